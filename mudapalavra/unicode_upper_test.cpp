/*
 * Checks the simple upper-case mapping on single code points and on whole texts, where bytes that
 * are not valid UTF-8 must come through untouched. The text cases serve twice, once for their
 * expected results and once to show that a second conversion changes nothing. With utf8proc in the
 * build, the mapping is also compared with the library's.
 */
#include "unicode_upper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "utf8.h"

#if MUDAPALAVRA_COM_UTF8PROC
#include "utf8proc_comum.h"
#endif

namespace {

#if MUDAPALAVRA_COM_UTF8PROC
#include "unicode_upper_table.inc"
#endif

std::string utf8(char32_t cp) {
  std::string s;
  codificar_utf8(cp, s);
  return s;
}

struct CasoLetra {
  const char* nome;
  char32_t de;
  char32_t para;
};

const CasoLetra casos_letra[] = {
    {"c cedilla", U'\u00E7', U'\u00C7'},
    {"a tilde", U'\u00E3', U'\u00C3'},
    {"sharp s has no single upper case", U'\u00DF', U'\u00DF'},
    {"dz digraph, lower", U'\u01C6', U'\u01C4'},
    {"dz digraph, title", U'\u01C5', U'\u01C4'},
    {"y diaeresis leaves Latin-1", U'\u00FF', U'\u0178'},
    {"dotless i", U'\u0131', U'I'},
    {"final sigma", U'\u03C2', U'\u03A3'},
    {"deseret, outside the BMP", U'\U00010428', U'\U00010400'},
    {"adlam", U'\U0001E922', U'\U0001E900'},
    {"ascii", U'q', U'Q'},
    {"already upper", U'Q', U'Q'},
    {"capital sharp s", U'\u1E9E', U'\u1E9E'},
    {"digit", U'7', U'7'},
    {"ideograph", U'\u4E2D', U'\u4E2D'},
    {"last code point", U'\U0010FFFF', U'\U0010FFFF'},
};

TEST(UnicodeUpper, SimpleMappingOfOneCodePoint) {
  for (const auto& caso : casos_letra) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(maiuscula_de(caso.de), caso.para);
    EXPECT_EQ(converter_para_maiusculas(utf8(caso.de)), utf8(caso.para));
  }
}

struct CasoTexto {
  const char* nome;
  std::string entrada;
  std::string esperado;
};

// Literals are split where a hex escape would swallow the next letter.
const CasoTexto casos_texto[] = {
    {"empty", "", ""},
    {"portuguese name", "ação.txt", "AÇÃO.TXT"},
    {"sharp s kept", "straße", "STRAßE"},
    {"mixed scripts", "ǆ𐐨 ok", "Ǆ𐐀 OK"},
    {"already upper", "PERA.TXT", "PERA.TXT"},
    {"stray continuation", "\x80", "\x80"},
    {"stray continuation between letters",
     "a\x80"
     "b",
     "A\x80"
     "B"},
    {"truncated at end", "ç\xC3", "Ç\xC3"},
    {"truncated three bytes at end", "a\xE2\x82", "A\xE2\x82"},
    {"truncated then a letter",
     "\xC3"
     "a",
     "\xC3"
     "A"},
    {"overlong",
     "a\xC0\xAF"
     "b",
     "A\xC0\xAF"
     "B"},
    {"surrogate", "\xED\xA0\x80ç", "\xED\xA0\x80Ç"},
    {"bytes F5 to FF",
     "\xF5\xF8\xFE\xFF"
     "a",
     "\xF5\xF8\xFE\xFF"
     "A"},
    {"latin-1 bytes", "a\xE7\xE3o", "A\xE7\xE3O"},
};

// After an invalid byte, reading resumes at the very next one. In the Latin-1 case E7 looks like
// the lead of three bytes, but E3 is no continuation, so E7 is kept alone; E3 fails the same way
// before the o, which still becomes O.
TEST(UnicodeUpper, TextKeepsInvalidBytes) {
  for (const auto& caso : casos_texto) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(converter_para_maiusculas(caso.entrada), caso.esperado);
  }
}

TEST(UnicodeUpper, Idempotent) {
  for (const auto& caso : casos_texto) {
    SCOPED_TRACE(caso.nome);
    // A second pass has to find the same sequences, so a converted character must not join the
    // invalid bytes beside it into a new valid one.
    const std::string uma_vez = converter_para_maiusculas(caso.entrada);
    EXPECT_EQ(converter_para_maiusculas(uma_vez), uma_vez);
  }
  // Surrogates need no skipping here, because maiuscula_de takes the number itself and nothing is
  // encoded.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const char32_t m = maiuscula_de(cp);
    // A mapped value must not have a further mapping: U+01C6 goes straight to U+01C4, without
    // stopping at the title-case U+01C5.
    ASSERT_EQ(maiuscula_de(m), m) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

#if MUDAPALAVRA_COM_UTF8PROC

// Every code point agrees, as far as utf8proc's version lets it judge
// (utf8proc_comum.h). utf8proc maps sharp s to capital sharp s on purpose; the
// Unicode data gives it no single upper case, and the file name keeps it.
TEST(UnicodeUpper, AgreesWithUtf8procOnEveryCodePoint) {
  const std::string pular = utf8proc_comum::motivo_para_pular(versao_unicode_maiusculas);
  if (!pular.empty()) GTEST_SKIP() << pular;
  // The lambda returns the number of differences, so it uses ADD_FAILURE; the ASSERT macros return
  // without a value and don't fit a function that returns one.
  utf8proc_comum::conferir_cada_ponto(versao_unicode_maiusculas, [](char32_t cp, utf8proc_int32_t c) {
    const auto esperado = static_cast<char32_t>(utf8proc_toupper(c));
    if (maiuscula_de(cp) == esperado) return 0;
    if (cp == U'\u00DF' && esperado == U'\u1E9E') return 0;
    ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": table gives U+"
                  << static_cast<unsigned>(maiuscula_de(cp)) << ", utf8proc U+" << static_cast<unsigned>(esperado);
    return 1;
  });
}

#endif

}  // namespace
