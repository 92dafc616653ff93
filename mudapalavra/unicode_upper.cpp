#include "unicode_upper.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "utf8.h"

namespace {

#include "unicode_upper_table.inc"

bool espaco_unicode(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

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

}  // namespace

char32_t maiuscula_de(char32_t cp) {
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

std::string_view aparar_espacos(std::string_view texto) {
  std::size_t n = 0;
  while (!texto.empty() && (n = espaco_em(texto, 0)) != 0) texto.remove_prefix(n);
  while ((n = espaco_no_fim(texto)) != 0) texto.remove_suffix(n);
  return texto;
}

std::string normalizar_nome_arquivo(std::string_view nome) {
  return std::string(aparar_espacos(converter_para_maiusculas(nome)));
}
