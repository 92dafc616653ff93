#pragma once

// What the Unicode unit tests share when they hold a generated table against
// utf8proc over every code point. Included only where utf8proc is installed.

#include <utf8proc.h>

#include <sstream>
#include <string>
#include <vector>

namespace utf8proc_comum {

inline std::vector<int> versao(const char* texto) {
  std::vector<int> partes;
  std::istringstream in(texto);
  for (std::string parte; std::getline(in, parte, '.');) partes.push_back(std::stoi(parte));
  return partes;
}

// Why utf8proc can't judge a table of Unicode `versao_da_tabela`, or "" when
// it can. A library that knows a newer Unicode can't be used: its new
// characters can't be told from real disagreements without the newer data.
inline std::string motivo_para_pular(const char* versao_da_tabela) {
  if (versao(utf8proc_unicode_version()) <= versao(versao_da_tabela)) return "";
  return std::string("utf8proc has Unicode ") + utf8proc_unicode_version() + ", newer than the table's " +
         versao_da_tabela;
}

// Calls `diferencas(cp, c)` (c: cp as utf8proc takes it) for every code point
// but surrogates, and stops once it has counted 20 differences. When utf8proc
// knows the table's Unicode every code point is asked; when it knows an older
// one, only those it has assigned: the others may differ.
template <typename Conferir>
void conferir_cada_ponto(const char* versao_da_tabela, Conferir diferencas) {
  const bool mesma_versao = versao(utf8proc_unicode_version()) == versao(versao_da_tabela);
  int contadas = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF && contadas < 20; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto c = static_cast<utf8proc_int32_t>(cp);
    if (!mesma_versao && utf8proc_category(c) == UTF8PROC_CATEGORY_CN) continue;
    contadas += diferencas(cp, c);
  }
}

}  // namespace utf8proc_comum
