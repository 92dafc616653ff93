/*
 * Both functions walk left to right by plain comparison and neither calls the other; the replace
 * never looks again at text it has written.
 */
#pragma once

// Obviously correct, quadratic search and replace: the yardstick that the
// unit tests and the fuzz targets hold the fast routines against.

#include <algorithm>
#include <string>
#include <string_view>

#include "utf8.h"

inline std::size_t procurar_ingenuo(std::string_view palheiro, std::string_view agulha) {
  if (agulha.size() > palheiro.size()) return std::string_view::npos;
  // With `<=`, an empty word is found at 0, even in an empty text.
  for (std::size_t i = 0; i + agulha.size() <= palheiro.size(); ++i) {
    if (palheiro.substr(i, agulha.size()) == agulha) return i;
  }
  return std::string_view::npos;
}

inline std::string substituir_ingenuo(std::string_view texto, std::string_view atual, std::string_view nova) {
  if (atual == nova) return std::string(texto);
  std::string saida;
  std::size_t i = 0;
  // An empty word matches before each character and at the end: "ab" with "-" gives "-a-b-".
  if (atual.empty()) {
    while (i < texto.size()) {
      // An invalid byte yields 0; counting it as 1 keeps the loop moving.
      const std::size_t n = std::max<std::size_t>(1, sequencia_utf8(texto, i));
      saida.append(nova).append(texto.substr(i, n));
      i += n;
    }
    return saida.append(nova);
  }
  while (i < texto.size()) {
    // Matches don't overlap: "aaa" with "aa" to "b" gives "ba".
    if (texto.substr(i, atual.size()) == atual) {
      saida.append(nova);
      i += atual.size();
    } else {
      saida += texto[i++];
    }
  }
  return saida;
}
