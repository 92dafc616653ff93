/*
 * Checks decomposition, combining classes and ordinary case pairs, first on hand-picked cases and
 * then on whole ranges of code points. The sweep in the middle ties the functions together:
 * mapping a decomposed name to upper case must not make it need decomposing or sorting again. When
 * the build has utf8proc, a last test derives the expected answers from that library, adjusted
 * where the functions differ from it by design.
 */
#include "unicode_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utf8.h"

#if MUDAPALAVRA_COM_UTF8PROC
#include "utf8proc_comum.h"
#endif

namespace {

#if MUDAPALAVRA_COM_UTF8PROC
#include "unicode_names_table.inc"
#endif

std::string utf8(char32_t cp) {
  std::string s;
  codificar_utf8(cp, s);
  return s;
}

struct CasoDecomposicao {
  const char* nome;
  std::string texto;
  std::u32string esperado;
};

// The mark cases rest on U+0323 having class 220 and U+0302 class 230. U+00E2 followed by U+0323
// first becomes a, U+0302, U+0323, and sorting then swaps the two marks, although they came from
// different characters. In the last case C3 is a lead byte cut short by the end, so it becomes
// U+DCC3 just as FF becomes U+DCFF.
const CasoDecomposicao casos_decomposicao[] = {
    {"ascii", "pera.txt", U"pera.txt"},
    {"e acute", "caf\u00E9", U"cafe\u0301"},
    {"already decomposed", "cafe\u0301", U"cafe\u0301"},
    {"capital a tilde", "\u00C3", U"A\u0303"},
    {"two levels", "\u1EA5", U"a\u0302\u0301"},
    {"marks sorted by class", "a\u0302\u0323", U"a\u0323\u0302"},
    {"precomposed then a mark of a lower class", "\u00E2\u0323", U"a\u0323\u0302"},
    {"equal classes keep their order", "a\u0301\u0300", U"a\u0301\u0300"},
    {"a base character ends a run", "a\u0302b\u0323", U"a\u0302b\u0323"},
    {"Hangul with a final", "\uD55C", U"\u1112\u1161\u11AB"},
    {"Hangul without a final", "\uAC00", U"\u1100\u1161"},
    {"last Hangul syllable", "\uD7A3", U"\u1112\u1175\u11C2"},
    {"Kelvin sign stays", "\u212A", U"\u212A"},
    {"angstrom sign stays", "\u212B", U"\u212B"},
    {"Greek oxia stays", "\u1F71", U"\u1F71"},
    {"compatibility ideograph stays", "\uF900", U"\uF900"},
    {"compatibility decomposition not applied", "\uFB01", U"\uFB01"},
    {"outside the BMP", "\U0001D15E", U"\U0001D157\U0001D165"},
    {"invalid bytes", "a\xFF\xC3", std::u32string{U'a', 0xDCFF, 0xDCC3}},
};

TEST(UnicodeNames, CanonicalDecomposition) {
  for (const auto& caso : casos_decomposicao) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(decompor_nome(caso.texto), caso.esperado);
  }
}

struct CasoPar {
  const char* nome;
  char32_t de;
  char32_t para;
};

// A case that maps to itself either has no upper case or fails the way back. The title-case U+01C5
// goes up to U+01C4, whose lower case is U+01C6, so it stays. U+0345 is a combining mark whose
// upper case is the letter U+0399; mapping it would turn a mark into a base character.
const CasoPar casos_par[] = {
    {"i", U'i', U'I'},
    {"already upper", U'I', U'I'},
    {"dotless i", U'\u0131', U'\u0131'},
    {"long s", U'\u017F', U'\u017F'},
    {"sigma", U'\u03C3', U'\u03A3'},
    {"final sigma", U'\u03C2', U'\u03C2'},
    {"micro sign", U'\u00B5', U'\u00B5'},
    {"mu", U'\u03BC', U'\u039C'},
    {"dz lower", U'\u01C6', U'\u01C4'},
    {"dz title", U'\u01C5', U'\u01C5'},
    {"lj title", U'\u01C8', U'\u01C8'},
    {"Cyrillic rounded ve", U'\u1C80', U'\u1C80'},
    {"Kelvin sign has no upper case", U'\u212A', U'\u212A'},
    {"Georgian Mkhedruli", U'\u10D0', U'\u1C90'},
    {"Georgian Nuskhuri", U'\u2D00', U'\u10A0'},
    {"Cherokee small", U'\uAB70', U'\u13A0'},
    {"Deseret, outside the BMP", U'\U00010428', U'\U00010428'},
    {"c cedilla", U'\u00E7', U'\u00C7'},
    {"y diaeresis", U'\u00FF', U'\u0178'},
    {"sharp s", U'\u00DF', U'\u00DF'},
    {"ypogegrammeni", U'\u0345', U'\u0345'},
};

TEST(UnicodeNames, OrdinaryCasePairs) {
  for (const auto& caso : casos_par) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(maiuscula_de_par_comum(caso.de), caso.para);
  }
}

// A name is compared decomposed and then mapped: the mapping must leave it
// decomposed, and its marks in order.
TEST(UnicodeNames, MappingKeepsTheDecomposition) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form, so decompor_nome would see their bytes as invalid ones.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const char32_t m = maiuscula_de_par_comum(cp);
    if (m == cp) continue;
    // A different class could put the marks of a run out of order after the mapping.
    ASSERT_EQ(classe_combinatoria(m), classe_combinatoria(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
    // Only a code point that is its own decomposition can occur in a decomposed name; U+00E9, for
    // one, never reaches the mapping whole.
    if (decompor_nome(utf8(cp)) == std::u32string(1, cp)) {
      ASSERT_EQ(decompor_nome(utf8(m)), std::u32string(1, m)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
}

#if MUDAPALAVRA_COM_UTF8PROC

// Runs one code point through utf8proc with the given options and decodes the result. The library
// allocates the output, and this function frees it; a negative length, which reports an error, is
// read as an empty result.
std::u32string pela_biblioteca(char32_t cp, int opcoes) {
  const std::string texto = utf8(cp);
  utf8proc_uint8_t* saida = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(texto.data()),
                                          static_cast<utf8proc_ssize_t>(texto.size()), &saida,
                                          static_cast<utf8proc_option_t>(opcoes));
  std::u32string resultado;
  const std::string_view feito(reinterpret_cast<const char*>(saida), n > 0 ? static_cast<std::size_t>(n) : 0);
  for (std::size_t i = 0; i < feito.size();) {
    // The loop relies on the library writing valid UTF-8, since k must be at least 1 for it to
    // advance.
    const std::size_t k = sequencia_utf8(feito, i);
    resultado += decodificar_utf8(feito, i, k);
    i += k;
  }
  std::free(saida);
  return resultado;
}

// Every code point agrees, as far as utf8proc's version lets it judge (utf8proc_comum.h).
TEST(UnicodeNames, AgreesWithUtf8procOnEveryCodePoint) {
  const std::string pular = utf8proc_comum::motivo_para_pular(versao_unicode_nomes);
  if (!pular.empty()) GTEST_SKIP() << pular;
  utf8proc_comum::conferir_cada_ponto(versao_unicode_nomes, [](char32_t cp, utf8proc_int32_t c) {
    const auto hex = [&] { return testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp); };
    int diferencas = 0;
    // A singleton composes to the one character it stands for, and stays.
    const std::u32string composto = pela_biblioteca(cp, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    // U+212B composes to U+00C5, a single different character, so it is expected to stay. U+00E9
    // composes to itself and is compared with its full decomposition instead.
    const bool singleton = composto.size() == 1 && composto[0] != cp;
    const std::u32string esperado = singleton ? std::u32string(1, cp)
                                              : pela_biblioteca(cp, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    // The three checks are independent and add to the same count, so one code point can report up
    // to three differences.
    if (decompor_nome(utf8(cp)) != esperado) {
      ADD_FAILURE() << hex() << ": decomposition differs";
      ++diferencas;
    }
    if (static_cast<int>(classe_combinatoria(cp)) != utf8proc_get_property(c)->combining_class) {
      ADD_FAILURE() << hex() << ": combining class differs";
      ++diferencas;
    }
    const auto maiuscula = static_cast<char32_t>(utf8proc_toupper(c));
    // utf8proc maps sharp s to capital sharp s on purpose; the data gives it no single upper case.
    const bool comum = cp <= 0xFFFF && cp != U'\u00DF' && maiuscula != cp &&
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(maiuscula))) == cp;
    // Dotless i goes up to I, whose lower case is i, so comum is false and the code point itself
    // is expected.
    if (maiuscula_de_par_comum(cp) != (comum ? maiuscula : cp)) {
      ADD_FAILURE() << hex() << ": ordinary case pair differs";
      ++diferencas;
    }
    return diferencas;
  });
}

#endif

}  // namespace
