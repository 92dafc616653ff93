#include "windows_path.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool separador(char c) { return c == '\\' || c == '/'; }

// Where the component that starts at `i` ends: at the next separator or the end.
std::size_t fim_do_componente(std::string_view p, std::size_t i) {
  while (i < p.size() && !separador(p[i])) ++i;
  return i;
}

// Just past the separator after the component that starts at `i`.
std::size_t depois_do_componente(std::string_view p, std::size_t i) {
  const std::size_t fim = fim_do_componente(p, i);
  return fim < p.size() ? fim + 1 : fim;
}

char maiuscula_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool iguais_sem_caixa_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return maiuscula_ascii(x) == maiuscula_ascii(y); });
}

// The `\\?\` forms that name a drive or a share, which the system would
// otherwise take literally, `.`, `..`, `/` and trailing dots included.
bool estendido_de_unidade_ou_compartilhamento(std::string_view p) {
  if (p.starts_with("\\\\?\\UNC\\")) return true;
  const std::string_view resto = p.substr(std::min<std::size_t>(4, p.size()));
  return p.starts_with("\\\\?\\") && letra_de_unidade(resto) && (resto.size() == 2 || separador(resto[2]));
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
    p[0] = maiuscula_ascii(p[0]);
  } else {
    const std::size_t servidor = fim_do_componente(p, 2);
    n = servidor < p.size() ? fim_do_componente(p, servidor + 1) : servidor;
  }
  n = std::min(n, p.size());
  raiz = p.substr(0, n);
  resto = p.substr(n);
}

// The folder a drive-relative `X:name` starts from.
std::string pasta_para_unidade(std::string_view p, std::string_view pasta_atual,
                               const PastaDaUnidade& pasta_da_unidade) {
  std::string raiz;
  std::string resto;
  separar_raiz_absoluta(pasta_atual, raiz, resto);
  std::string unidade{maiuscula_ascii(p[0]), ':'};
  if (iguais_sem_caixa_ascii(raiz, unidade)) return raiz + resto;
  // Only a folder on that very drive is taken: anything else means its root.
  const std::string dela = pasta_da_unidade ? pasta_da_unidade(unidade[0]) : std::string();
  separar_raiz_absoluta(dela, raiz, resto);
  if (raiz == unidade && (resto.empty() || separador(resto[0]))) return raiz + resto;
  return unidade;
}

bool componente_e(std::string_view p, std::size_t i, std::string_view nome) {
  return iguais_sem_caixa_ascii(p.substr(i, fim_do_componente(p, i) - i), nome);
}

// Past `\\?\GLOBALROOT\` (or `\\.\GLOBALROOT\`), from `i`, comes a path from
// the root of the system's object names, where a file system is reached
// through its device: a folder of devices and one in it
// (`Device\HarddiskVolume1\`), or in a folder of DOS device names (`??`,
// `GLOBAL??`, `DosDevices`) a drive (`Z:\`), a volume (`Volume{...}\`) or
// `UNC\server\share\`. The colon of a drive there is no data stream's.
std::size_t depois_de_globalroot(std::string_view p, std::size_t i) {
  const bool nomes_dos = componente_e(p, i, "??") || componente_e(p, i, "GLOBAL??") || componente_e(p, i, "DosDevices");
  std::size_t j = depois_do_componente(p, i);
  if (nomes_dos && componente_e(p, j, "UNC")) j = depois_do_componente(p, depois_do_componente(p, j));
  return depois_do_componente(p, j);
}

}  // namespace

bool letra_de_unidade(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::size_t raiz_windows(std::string_view p) {
  const auto sep = [&](std::size_t i) { return i < p.size() && separador(p[i]); };
  if (p.starts_with("\\\\?\\UNC\\")) return depois_do_componente(p, depois_do_componente(p, 8));
  if ((p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) && componente_e(p, 4, "GLOBALROOT")) {
    return depois_de_globalroot(p, depois_do_componente(p, 4));
  }
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) {
    const std::size_t i = letra_de_unidade(p.substr(4)) ? 6 : fim_do_componente(p, 4);
    return sep(i) ? i + 1 : i;
  }
  if (sep(0) && sep(1)) return depois_do_componente(p, depois_do_componente(p, 2));
  if (letra_de_unidade(p)) return sep(2) ? 3 : 2;
  return sep(0) ? 1 : 0;
}

void aparar_como_o_windows(std::string& componente, bool ultimo) {
  if (componente == "." || componente == "..") return;
  if (ultimo) {
    while (!componente.empty() && (componente.back() == '.' || componente.back() == ' ')) componente.pop_back();
  } else if (componente.size() >= 2 && componente.back() == '.' && componente[componente.size() - 2] != '.') {
    componente.pop_back();
  }
}

bool nome_de_dispositivo(std::string_view componente) {
  std::string_view nome = componente.substr(0, componente.find('.'));
  while (!nome.empty() && nome.back() == ' ') nome.remove_suffix(1);
  for (const std::string_view reservado : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (iguais_sem_caixa_ascii(nome, reservado)) return true;
  }
  if (nome.size() < 4 ||
      (!iguais_sem_caixa_ascii(nome.substr(0, 3), "COM") && !iguais_sem_caixa_ascii(nome.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view numero = nome.substr(3);
  // The superscripts one, two and three in UTF-8.
  return (numero.size() == 1 && numero[0] >= '0' && numero[0] <= '9') || numero == "\u00B9" || numero == "\u00B2" ||
         numero == "\u00B3";
}

std::string caminho_estendido(std::string_view caminho, std::string_view pasta_atual,
                              const PastaDaUnidade& pasta_da_unidade) {
  if (caminho.empty() || caminho.starts_with("\\\\.\\") ||
      (caminho.starts_with("\\\\?\\") && !estendido_de_unidade_ou_compartilhamento(caminho))) {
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
    absoluto = pasta_para_unidade(p, pasta_atual, pasta_da_unidade) + "\\" + p.substr(2);
  } else if (p.front() == '\\') {
    absoluto = base + p;
  } else {
    absoluto = base + resto + "\\" + p;
  }

  std::string raiz;
  separar_raiz_absoluta(absoluto, raiz, resto);
  std::vector<std::string> partes;
  for (std::size_t i = 0; i <= resto.size();) {
    const std::size_t fim = fim_do_componente(resto, i);
    std::string parte = resto.substr(i, fim - i);
    if (parte == "..") {
      if (!partes.empty()) partes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(std::move(parte));
    }
    i = fim + 1;
  }
  for (std::size_t k = 0; k < partes.size(); ++k) {
    aparar_como_o_windows(partes[k], k + 1 == partes.size() && !barra_no_fim);
  }
  if (!partes.empty() && partes.back().empty()) partes.pop_back();

  std::string estendido = raiz.starts_with("\\\\") ? "\\\\?\\UNC" + raiz.substr(1) : "\\\\?\\" + raiz;
  for (const std::string& parte : partes) estendido += "\\" + parte;
  if (partes.empty() || barra_no_fim) estendido += '\\';
  return estendido;
}
