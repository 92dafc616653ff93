#include "file_name.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "unicode_upper.h"
#include "utf8.h"

namespace {

// Length of the white space character that starts at texto[i], or 0.
std::size_t espaco_em(std::string_view texto, std::size_t i) {
  const std::size_t n = sequencia_utf8(texto, i);
  return n != 0 && espaco_unicode(decodificar_utf8(texto, i, n)) ? n : 0;
}

// Length of the white space character that ends texto, or 0. UTF-8 lets at
// most one valid sequence end at a given byte, so trying each length is exact.
std::size_t espaco_no_fim(std::string_view texto) {
  for (std::size_t n = 1; n <= 4 && n <= texto.size(); ++n) {
    const std::size_t i = texto.size() - n;
    if (sequencia_utf8(texto, i) == n) return espaco_unicode(decodificar_utf8(texto, i, n)) ? n : 0;
  }
  return 0;
}

bool separador(EstiloDeCaminho estilo, char c) { return c == '/' || (estilo == EstiloDeCaminho::windows && c == '\\'); }

bool letra_de_unidade(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Where the component that starts at `i` ends: at the next separator or the end.
std::size_t fim_do_componente(std::string_view p, std::size_t i, EstiloDeCaminho estilo) {
  while (i < p.size() && !separador(estilo, p[i])) ++i;
  return i;
}

// Just past the separator after the component that starts at `i`.
std::size_t depois_do_componente(std::string_view p, std::size_t i, EstiloDeCaminho estilo) {
  const std::size_t fim = fim_do_componente(p, i, estilo);
  return fim < p.size() ? fim + 1 : fim;
}

// Length of the part of `p` that names a root, never looked up.
std::size_t tamanho_da_raiz(std::string_view p, EstiloDeCaminho estilo) {
  if (estilo == EstiloDeCaminho::posix) return std::min(p.find_first_not_of('/'), p.size());
  const auto sep = [&](std::size_t i) { return i < p.size() && separador(estilo, p[i]); };
  if (p.starts_with("\\\\?\\UNC\\")) return depois_do_componente(p, depois_do_componente(p, 8, estilo), estilo);
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) {
    const std::size_t i = letra_de_unidade(p.substr(4)) ? 6 : fim_do_componente(p, 4, estilo);
    return sep(i) ? i + 1 : i;
  }
  if (sep(0) && sep(1)) return depois_do_componente(p, depois_do_componente(p, 2, estilo), estilo);
  if (letra_de_unidade(p)) return sep(2) ? 3 : 2;
  return sep(0) ? 1 : 0;
}

// The entry of `nomes` that the typed component names, matched by upper
// case; `ambiguo` when several do and none is spelled as typed.
bool escolher_entrada(const std::vector<std::string>& nomes, const std::string& digitado, std::string& escolhido) {
  const std::string procurado = converter_para_maiusculas(digitado);
  escolhido = procurado;
  std::size_t achados = 0;
  for (const std::string& nome : nomes) {
    if (nome == digitado) {
      escolhido = nome;
      return true;
    }
    if (converter_para_maiusculas(nome) == procurado && achados++ == 0) escolhido = nome;
  }
  return achados <= 1;
}

std::string minuscula_ascii(std::string_view texto) {
  std::string s(texto);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// An absolute path, in `X:\...` or `\\server\share\...` form or an extended
// one, split into its root (`X:` or `\\server\share`, no separator after it)
// and what follows it.
void separar_raiz_absoluta(std::string_view caminho, std::string& raiz, std::string& resto) {
  std::string p(caminho);
  if (p.starts_with("\\\\?\\UNC\\")) {
    // Cut in place, which GCC's -O3 restrict check accepts.
    p.erase(0, 6);
    p[0] = '\\';
  } else if (p.starts_with("\\\\?\\")) {
    p = p.substr(4);
  }
  std::size_t n = 2;
  if (letra_de_unidade(p)) {
    if (p[0] >= 'a') p[0] = static_cast<char>(p[0] - 'a' + 'A');
  } else {
    const std::size_t servidor = fim_do_componente(p, 2, EstiloDeCaminho::windows);
    n = servidor < p.size() ? fim_do_componente(p, servidor + 1, EstiloDeCaminho::windows) : servidor;
  }
  n = std::min(n, p.size());
  raiz = p.substr(0, n);
  resto = p.substr(n);
}

// The system drops a single dot at the end of a component, and every dot and
// blank at the end of the last one.
void aparar_como_o_sistema(std::string& componente, bool ultimo) {
  if (ultimo) {
    while (!componente.empty() && (componente.back() == '.' || componente.back() == ' ')) componente.pop_back();
  } else if (componente.size() >= 2 && componente.back() == '.' && componente[componente.size() - 2] != '.') {
    componente.pop_back();
  }
}

}  // namespace

bool espaco_unicode(char32_t cp) {
  return std::find(std::begin(espacos_unicode), std::end(espacos_unicode), cp) != std::end(espacos_unicode);
}

std::string_view aparar_espacos(std::string_view texto) {
  std::size_t n = 0;
  while (!texto.empty() && (n = espaco_em(texto, 0)) != 0) texto.remove_prefix(n);
  while ((n = espaco_no_fim(texto)) != 0) texto.remove_suffix(n);
  return texto;
}

std::string normalizar_nome_arquivo(std::string_view nome) {
  return std::string(aparar_espacos(converter_para_maiusculas(nome)));
}

Localizacao localizar_arquivo(std::string_view digitado, EstiloDeCaminho estilo, const ListarPasta& listar,
                              std::string& caminho) {
  // Separators and colons are ASCII, which upper-casing and trimming leave
  // alone, so the typed text and the normalised name split alike.
  const std::string_view texto = aparar_espacos(digitado);
  const std::size_t raiz = tamanho_da_raiz(texto, estilo);
  if (estilo == EstiloDeCaminho::windows && texto.find(':', raiz) != std::string_view::npos) {
    return Localizacao::dois_pontos;
  }
  caminho = converter_para_maiusculas(texto.substr(0, raiz));
  const std::size_t fim_da_raiz = caminho.size();
  std::vector<std::string> nomes;
  Erro erro;
  for (std::size_t i = raiz; i <= texto.size();) {
    const std::size_t fim = fim_do_componente(texto, i, estilo);
    const std::string componente(texto.substr(i, fim - i));
    std::string escolhido = componente;
    if (!componente.empty() && componente != "." && componente != "..") {
      std::string pasta = caminho.empty() ? "." : caminho;
      if (caminho.size() > fim_da_raiz) pasta.pop_back();
      nomes.clear();
      if (listar(pasta, nomes, erro)) {
        if (!escolher_entrada(nomes, componente, escolhido)) return Localizacao::ambiguo;
      } else if (erro.causa == Causa::ausente || !entrada_existe(pasta + "/" + componente)) {
        // No folder, or no entry spelled as typed: the name stays as every
        // message shows it.
        escolhido = converter_para_maiusculas(componente);
      }
      // Otherwise the folder can't be listed (execute-only, an I/O error)
      // but the name typed reaches something: the system resolves it.
    }
    caminho += escolhido;
    caminho += texto.substr(fim, 1);  // the separator as typed, none at the end
    i = fim + 1;
  }
  return Localizacao::encontrado;
}

std::string caminho_estendido(std::string_view caminho, std::string_view pasta_atual) {
  if (caminho.empty() || caminho.starts_with("\\\\?\\") || caminho.starts_with("\\\\.\\")) {
    return std::string(caminho);
  }
  std::string p(caminho);
  std::replace(p.begin(), p.end(), '/', '\\');
  const bool barra_no_fim = p.back() == '\\';
  std::string base;
  std::string resto;
  separar_raiz_absoluta(pasta_atual, base, resto);
  std::string absoluto;
  if (p.starts_with("\\\\") || (letra_de_unidade(p) && p.size() > 2 && p[2] == '\\')) {
    absoluto = p;
  } else if (letra_de_unidade(p)) {
    const bool mesma_unidade = minuscula_ascii(base) == minuscula_ascii(p.substr(0, 2));
    absoluto = (mesma_unidade ? base + resto : p.substr(0, 2)) + "\\" + p.substr(2);
  } else if (p.front() == '\\') {
    absoluto = base + p;
  } else {
    absoluto = base + resto + "\\" + p;
  }

  std::string raiz;
  separar_raiz_absoluta(absoluto, raiz, resto);
  std::vector<std::string> partes;
  for (std::size_t i = 0; i <= resto.size();) {
    const std::size_t fim = fim_do_componente(resto, i, EstiloDeCaminho::windows);
    std::string parte = resto.substr(i, fim - i);
    if (parte == "..") {
      if (!partes.empty()) partes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(std::move(parte));
    }
    i = fim + 1;
  }
  for (std::size_t k = 0; k < partes.size(); ++k) {
    aparar_como_o_sistema(partes[k], k + 1 == partes.size() && !barra_no_fim);
  }
  if (!partes.empty() && partes.back().empty()) partes.pop_back();

  std::string estendido = raiz.starts_with("\\\\") ? "\\\\?\\UNC" + raiz.substr(1) : "\\\\?\\" + raiz;
  for (const std::string& parte : partes) estendido += "\\" + parte;
  if (partes.empty() || barra_no_fim) estendido += '\\';
  return estendido;
}
