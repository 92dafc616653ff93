// substituir_tudo and procurar against plain, obviously correct versions, for
// any text and any pair of words (empty ones and invalid UTF-8 included).
//
// Input: byte 0 is the current word's length (low 6 bits; with the high bit
// the word is cut from the text, at the offset byte 2 gives), byte 1 the new
// word's length (low 6 bits), then the words, then the text.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "entrada.h"
#include "ingenuo.h"
#include "replace.h"
#include "utf8.h"

namespace {

void falhar(const char* o_que) {
  (void)std::fprintf(stderr, "%s\n", o_que);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  Entrada entrada(dados, tamanho);
  const std::uint8_t b0 = entrada.byte();
  const std::uint8_t b1 = entrada.byte();
  const std::uint8_t b2 = entrada.byte();
  const auto [atual, nova, texto] = ler_palavras(entrada, b0, b1, b2);

  if (procurar(texto, atual) != procurar_ingenuo(texto, atual)) falhar("procurar differs from the naive search");
  if (substituir_tudo(texto, atual, nova) != substituir_ingenuo(texto, atual, nova)) {
    falhar("substituir_tudo differs from the naive replace");
  }
  return 0;
}
