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

// The command's own rewrite loop, with the file read `bloco` bytes at a
// time; also checks that what is carried over stays small, that every turn
// moves on and that a long piece with an origin lies on whole `alinhamento`s.
std::string reescrever(std::string_view texto, std::string_view atual, std::string_view nova, std::size_t bloco,
                       std::size_t limite, std::size_t alinhamento) {
  const std::size_t carga_maxima = std::max<std::size_t>(atual.size(), 4) + alinhamento - 1;
  const std::size_t voltas_maximas = 4 + texto.size() + (texto.size() + 1) * (nova.size() + 1) + texto.size();
  std::size_t lidos = 0;
  std::size_t voltas = 0;
  const auto ler = [&](Lidos& destino) {
    if (lidos > 0 && destino.size() >= carga_maxima) falhar("carried more than a word or a character", bloco, limite);
    if (lidos == texto.size()) return false;
    const std::string_view parte = texto.substr(lidos, bloco);
    destino.append(parte);
    lidos += parte.size();
    return true;
  };
  std::string total;
  const auto gravar = [&](std::string_view parte, std::uint64_t origem) {
    if (++voltas > voltas_maximas) falhar("the rewrite does not move on", bloco, limite);
    if (origem != sem_origem && (parte.size() > limite || texto.substr(origem, parte.size()) != parte)) {
      falhar("a piece said to be unchanged is not where it was", bloco, limite);
    }
    if (atual != nova && origem != sem_origem && parte.size() > alinhamento &&
        (total.size() % alinhamento != 0 || parte.size() % alinhamento != 0)) {
      falhar("a long piece with an origin is not on whole blocks", bloco, limite);
    }
    total.append(parte);
  };
  Lidos inicio;
  const bool fim = !ler(inicio);
  substituir_em_blocos(std::move(inicio), fim, ler, gravar, atual, nova, limite, alinhamento);
  if (lidos != texto.size()) falhar("stopped before the end of the text", bloco, limite);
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
  // Aligned as the command aligns its pieces to disk blocks, a quarter of the limit.
  const std::size_t alinhamento = b2 == 0 ? 4096 : std::max<std::size_t>(1, b2 / 4);
  for (std::size_t bloco = 1; bloco <= texto.size() + 1; ++bloco) {
    for (const std::size_t grao : {std::size_t{1}, alinhamento}) {
      if (reescrever(texto, atual, nova, bloco, limite, grao) != esperado)
        falhar("differs from substituir_tudo", bloco, limite);
    }
  }
  return 0;
}
