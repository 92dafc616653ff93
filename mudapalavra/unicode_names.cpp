/*
 * Brings file names to a form in which composed and decomposed spellings hold the same code
 * points. Each valid UTF-8 sequence is decoded and replaced by its parts, from the Hangul formula
 * or from a table, and only then are the marks sorted over the whole text, because marks from
 * neighbouring characters can fall in one run. The lookups are binary searches, so the included
 * tables must stay sorted by code point.
 */
#include "unicode_names.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "unicode_upper.h"
#include "utf8.h"

namespace {

#include "unicode_names_table.inc"

// Hangul syllables decompose by formula (The Unicode Standard, 3.12).
constexpr char32_t hangul_s = 0xAC00, hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr char32_t hangul_v_n = 21, hangul_t_n = 28, hangul_s_n = 11172;

void decompor_um(char32_t cp, std::u32string& saida) {
  if (cp >= hangul_s && cp < hangul_s + hangul_s_n) {
    const char32_t s = cp - hangul_s;
    saida += static_cast<char32_t>(hangul_l + s / (hangul_v_n * hangul_t_n));
    saida += static_cast<char32_t>(hangul_v + (s % (hangul_v_n * hangul_t_n)) / hangul_t_n);
    // A remainder of 0 means no final consonant. U+D55C has s = 10588, giving 0x1100 + 18, 0x1161
    // + 0 and 0x11A7 + 4.
    if (s % hangul_t_n != 0) saida += static_cast<char32_t>(hangul_t + s % hangul_t_n);
    return;
  }
  const auto* const fim = std::end(tabela_decomposicoes);
  const auto* const achada = std::lower_bound(std::begin(tabela_decomposicoes), fim, cp,
                                              [](const Decomposicao& d, char32_t c) { return d.de < c; });
  if (achada == fim || achada->de != cp) {
    saida += cp;
    return;
  }
  // The sequence isn't decomposed again, so an entry must hold the full decomposition.
  saida.append(sequencias_decompostas + achada->inicio, achada->tamanho);
}

// Sorts each run of marks by class, keeping the order of equal classes.
void ordenar_marcas(std::u32string& texto) {
  for (std::size_t i = 0; i < texto.size();) {
    if (classe_combinatoria(texto[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < texto.size() && classe_combinatoria(texto[j]) != 0) ++j;
    std::stable_sort(texto.begin() + static_cast<std::ptrdiff_t>(i), texto.begin() + static_cast<std::ptrdiff_t>(j),
                     [](char32_t a, char32_t b) { return classe_combinatoria(a) < classe_combinatoria(b); });
    i = j;
  }
}

}  // namespace

unsigned classe_combinatoria(char32_t cp) {
  const auto* const fim = std::end(tabela_classes);
  const auto* const faixa = std::upper_bound(std::begin(tabela_classes), fim, cp,
                                             [](char32_t c, const ClasseCombinatoria& f) { return c < f.primeiro; });
  // The candidate is the range before the first one that starts after cp; at the beginning there
  // is none to step back to.
  if (faixa == std::begin(tabela_classes)) return 0;
  const auto& anterior = *(faixa - 1);
  return cp <= anterior.ultimo ? anterior.classe : 0;
}

std::u32string decompor_nome(std::string_view texto) {
  std::u32string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t n = sequencia_utf8(texto, i);
    if (n == 0) {
      // Bytes below 0x80 are valid by themselves, so only U+DC80 to U+DCFF can come out of here.
      saida += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(texto[i++]));
      continue;
    }
    decompor_um(decodificar_utf8(texto, i, n), saida);
    i += n;
  }
  ordenar_marcas(saida);
  return saida;
}

char32_t maiuscula_de_par_comum(char32_t cp) {
  if (cp > 0xFFFF || std::binary_search(std::begin(sem_par_comum), std::end(sem_par_comum), cp)) return cp;
  return maiuscula_de(cp);
}
