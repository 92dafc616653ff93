#include "file_name.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "unicode_names.h"
#include "unicode_upper.h"
#include "utf8.h"
#include "windows_path.h"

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

// Where the component that starts at `i` ends: at the next separator or the end.
std::size_t fim_do_componente(std::string_view p, std::size_t i, EstiloDeCaminho estilo) {
  while (i < p.size() && !separador(estilo, p[i])) ++i;
  return i;
}

// Length of the part of `p` that names a root, never looked up.
std::size_t tamanho_da_raiz(std::string_view p, EstiloDeCaminho estilo) {
  if (estilo == EstiloDeCaminho::windows) return raiz_windows(p);
  return std::min(p.find_first_not_of('/'), p.size());
}

// The name as comparison sees it: decomposed, and the letters of ordinary
// case pairs in upper case.
std::u32string chave_de_comparacao(std::string_view nome) {
  std::u32string chave = decompor_nome(nome);
  for (char32_t& cp : chave) cp = maiuscula_de_par_comum(cp);
  return chave;
}

// The entry of `nomes` that the typed component names, into `escolhido`,
// left alone when none does; false when several do and none is spelled as
// typed. On a system that folds case itself (`sem_caixa`), also false when
// none does but the upper-case name would reach one through that folding:
// ſecret.txt must not become secret.txt there either.
bool escolher_entrada(const std::vector<std::string>& nomes, const std::string& digitado, bool sem_caixa,
                      std::string& escolhido) {
  const std::string procurado = converter_para_maiusculas(digitado);
  const std::u32string chave = chave_de_comparacao(digitado);
  const std::u32string chave_procurada = chave_de_comparacao(procurado);
  std::size_t achados = 0;
  bool alcancaria_outro = false;
  for (const std::string& nome : nomes) {
    if (nome == digitado) {
      escolhido = nome;
      return true;
    }
    const std::u32string dele = chave_de_comparacao(nome);
    if ((nome == procurado || dele == chave) && achados++ == 0) escolhido = nome;
    alcancaria_outro = alcancaria_outro || dele == chave_procurada;
  }
  return achados == 1 || (achados == 0 && !(sem_caixa && alcancaria_outro));
}

// True when a component past the root is a name Windows keeps for a device.
bool nomeia_dispositivo(std::string_view texto, std::size_t raiz) {
  for (std::size_t i = raiz; i <= texto.size();) {
    const std::size_t fim = fim_do_componente(texto, i, EstiloDeCaminho::windows);
    if (nome_de_dispositivo(texto.substr(i, fim - i))) return true;
    i = fim + 1;
  }
  return false;
}

}  // namespace

bool mesmo_nome(std::string_view entrada, std::string_view digitado) {
  return entrada == digitado || entrada == converter_para_maiusculas(digitado) ||
         chave_de_comparacao(entrada) == chave_de_comparacao(digitado);
}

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
                              const GrafiaDaEntrada& grafia, std::string& caminho) {
  // Separators and colons are ASCII, which upper-casing and trimming leave
  // alone, so the typed text and the normalised name split alike.
  const std::string_view texto = aparar_espacos(digitado);
  const std::size_t raiz = tamanho_da_raiz(texto, estilo);
  if (estilo == EstiloDeCaminho::windows && texto.find(':', raiz) != std::string_view::npos) {
    return Localizacao::dois_pontos;
  }
  if (estilo == EstiloDeCaminho::windows && nomeia_dispositivo(texto, raiz)) return Localizacao::dispositivo;
  caminho = converter_para_maiusculas(texto.substr(0, raiz));
  const std::size_t fim_da_raiz = caminho.size();
  std::vector<std::string> nomes;
  std::string no_disco;
  Erro erro;
  for (std::size_t i = raiz; i <= texto.size();) {
    const std::size_t fim = fim_do_componente(texto, i, estilo);
    const std::string componente(texto.substr(i, fim - i));
    // Compared as the system will resolve it, trailing dots and blanks gone.
    std::string comparado = componente;
    if (estilo == EstiloDeCaminho::windows) aparar_como_o_windows(comparado, fim == texto.size());
    std::string escolhido = componente;
    if (!comparado.empty() && componente != "." && componente != "..") {
      std::string pasta = caminho.empty() ? "." : caminho;
      if (caminho.size() > fim_da_raiz) pasta.pop_back();
      nomes.clear();
      if (grafia(pasta, comparado, no_disco, erro) && no_disco == comparado) {
        // An entry spelled as typed wins whatever else the folder holds, so
        // the listing could only pick this one.
        escolhido = comparado;
      } else if (listar(pasta, nomes, erro)) {
        escolhido = converter_para_maiusculas(componente);
        if (!escolher_entrada(nomes, comparado, estilo == EstiloDeCaminho::windows, escolhido)) {
          return Localizacao::ambiguo;
        }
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
