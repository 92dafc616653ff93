// The rewrite done block by block, as the command drives it, gives the same
// text as substituir_tudo for every block size from one byte upward and any
// output limit: nothing lost or doubled where a block ends.
//
// Input: byte 0 is the current word's length (low 6 bits; with the high bit
// the word is cut from the text, at the offset byte 3 gives), byte 1 the new
// word's length (low 6 bits), byte 2 the output limit (0: none), then the
// words, then the text (at most 512 bytes are used).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "entrada.h"
#include "replace.h"

namespace {

void falhar(const char* o_que, std::size_t bloco, std::size_t limite) {
  (void)std::fprintf(stderr, "%s (block %zu, limit %zu)\n", o_que, bloco, limite);
  std::abort();
}

// The loop of the command's rewrite, with the file read `bloco` bytes at a
// time; also checks that what is carried over stays small and that every
// turn moves on.
std::string reescrever(std::string_view texto, std::string_view atual, std::string_view nova, std::size_t bloco,
                       std::size_t limite) {
  std::size_t lidos = 0;
  const auto ler = [&](std::string& destino) {
    if (lidos == texto.size()) return false;
    const std::string_view parte = texto.substr(lidos, bloco);
    destino.append(parte);
    lidos += parte.size();
    return true;
  };
  const std::size_t carga_maxima = std::max<std::size_t>(atual.size(), 4);
  const std::size_t voltas_maximas = 4 + texto.size() + (texto.size() + 1) * (nova.size() + 1) + texto.size();
  std::string total;
  std::string wtexto;
  std::string wnovo;
  bool wfim = !ler(wtexto);
  std::size_t wfeito = 0;
  for (std::size_t volta = 0;; ++volta) {
    if (volta > voltas_maximas) falhar("the rewrite does not move on", bloco, limite);
    const std::size_t consumidos = substituir_bloco(std::string_view(wtexto).substr(wfeito), wfim, atual, nova, wnovo,
                                                    limite);
    if (consumidos > wtexto.size() - wfeito) falhar("consumed more than it was given", bloco, limite);
    wfeito += consumidos;
    const bool wcheio = wnovo.size() >= limite;
    total += wnovo;
    wnovo.clear();
    if (wfim && wfeito == wtexto.size()) break;
    if (wcheio) continue;
    if (wfim) falhar("the last block was not consumed, with room left", bloco, limite);
    if (wtexto.size() - wfeito >= carga_maxima) falhar("carried more than a word or a character", bloco, limite);
    wtexto.erase(0, wfeito);
    wfeito = 0;
    wfim = !ler(wtexto);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  Entrada entrada(dados, tamanho);
  const std::uint8_t b0 = entrada.byte();
  const std::uint8_t b1 = entrada.byte();
  const std::uint8_t b2 = entrada.byte();
  const std::uint8_t b3 = entrada.byte();
  const auto [atual, nova, texto] = ler_palavras(entrada, b0, b1, b3, 512);
  const std::size_t limite = b2 == 0 ? static_cast<std::size_t>(-1) : b2;

  const std::string esperado = substituir_tudo(texto, atual, nova);
  for (std::size_t bloco = 1; bloco <= texto.size() + 1; ++bloco) {
    if (reescrever(texto, atual, nova, bloco, limite) != esperado)
      falhar("differs from substituir_tudo", bloco, limite);
  }
  return 0;
}
