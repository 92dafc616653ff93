#include "unicode_upper.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "utf8.h"

namespace {

#include "unicode_upper_table.inc"

}  // namespace

char32_t maiuscula_de(char32_t cp) {
  // ASCII, as most names are, without a look at the table: its pages are
  // then never touched (the table maps a-z to A-Z and nothing else below
  // 0x80).
  if (cp < 0x80) return cp >= U'a' && cp <= U'z' ? cp - (U'a' - U'A') : cp;
  const auto* const fim = std::end(tabela_maiusculas);
  const auto* const par = std::lower_bound(std::begin(tabela_maiusculas), fim, cp,
                                           [](const ParMaiuscula& p, char32_t c) { return p.de < c; });
  return par != fim && par->de == cp ? par->para : cp;
}

std::string converter_para_maiusculas(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t n = sequencia_utf8(texto, i);
    if (n == 0) {
      saida += texto[i++];
      continue;
    }
    codificar_utf8(maiuscula_de(decodificar_utf8(texto, i, n)), saida);
    i += n;
  }
  return saida;
}
