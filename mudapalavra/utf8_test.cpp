/*
 * Checks the UTF-8 helpers at the edges of what the encoding allows: the smallest and largest
 * sequence of each length, overlong forms, surrogates and sequences cut short. Tables cover the
 * validator and the test for an incomplete ending, and one sweep then sends each encodable code
 * point through encoder, validator and decoder together. The last test covers cutting a text to a
 * byte limit.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Holds the bytes, the offset where the check starts, and the expected length, 0 meaning no valid
// sequence there. The nul case needs the string constructor that takes a count, as a plain literal
// would end at the zero byte and leave nothing to read.
struct CasoSequencia {
  const char* nome;
  std::string bytes;
  std::size_t i;
  std::size_t esperado;
};

// Literals are split where a hex escape would swallow the next letter.
const CasoSequencia casos_sequencia[] = {
    {"ascii", "A", 0, 1},
    {"nul", std::string("\0", 1), 0, 1},
    {"two bytes", "\xC3\xA7", 0, 2},
    {"smallest two bytes", "\xC2\x80", 0, 2},
    {"largest two bytes", "\xDF\xBF", 0, 2},
    {"three bytes", "\xE2\x82\xAC", 0, 3},
    {"smallest three bytes", "\xE0\xA0\x80", 0, 3},
    {"last before surrogates", "\xED\x9F\xBF", 0, 3},
    {"first after surrogates", "\xEE\x80\x80", 0, 3},
    {"four bytes", "\xF0\x90\x90\xA8", 0, 4},
    {"largest code point", "\xF4\x8F\xBF\xBF", 0, 4},
    {"inside a text", "a\xC3\xA7", 1, 2},
    {"overlong two bytes C0", "\xC0\xAF", 0, 0},
    {"overlong two bytes C1", "\xC1\xBF", 0, 0},
    {"overlong three bytes", "\xE0\x80\xAF", 0, 0},
    {"overlong three bytes, top", "\xE0\x9F\xBF", 0, 0},
    {"overlong four bytes", "\xF0\x80\x80\xAF", 0, 0},
    {"overlong four bytes, top", "\xF0\x8F\xBF\xBF", 0, 0},
    {"high surrogate", "\xED\xA0\x80", 0, 0},
    {"low surrogate", "\xED\xBF\xBF", 0, 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
    {"lead F5", "\xF5\x80\x80\x80", 0, 0},
    {"lead FF", "\xFF", 0, 0},
    {"stray continuation", "\x80", 0, 0},
    {"continuation inside a sequence", "a\xC3\xA7", 2, 0},
    {"truncated two bytes at end", "\xC3", 0, 0},
    {"truncated three bytes at end", "\xE2\x82", 0, 0},
    {"truncated four bytes at end", "\xF0\x9F\x98", 0, 0},
    {"truncated two bytes then ascii",
     "\xC3"
     "A",
     0, 0},
    {"truncated three bytes then ascii",
     "\xE2\x82"
     "A",
     0, 0},
    {"truncated four bytes then ascii",
     "\xF0\x9F\x98"
     "A",
     0, 0},
    {"second byte not a continuation",
     "\xE2"
     "A\x82",
     0, 0},
};

// Many of the rejected cases turn on the second byte. E0 9F BF would decode to U+07FF, which fits
// in two bytes, and F4 90 80 80 to U+110000, one past the last code point.
TEST(Utf8, SequenceLength) {
  for (const auto& caso : casos_sequencia) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(sequencia_utf8(caso.bytes, caso.i), caso.esperado);
  }
}

struct CasoInicio {
  const char* nome;
  std::string bytes;
  std::size_t i;
  bool esperado;
};

// False covers both a sequence that is already complete and one that no further byte can repair.
// ED A0 could only continue as a surrogate, so it is false, while ED 9F is true. E0 alone is true
// because A0 may follow it, even though E0 80 is already overlong.
const CasoInicio casos_inicio[] = {
    {"two-byte lead", "\xC3", 0, true},
    {"three-byte lead", "\xE2", 0, true},
    {"three bytes, two present", "\xE2\x82", 0, true},
    {"four bytes, three present", "\xF0\x9F\x98", 0, true},
    {"E0 alone", "\xE0", 0, true},
    {"E0 with its smallest second byte", "\xE0\xA0", 0, true},
    {"ED below the surrogates", "\xED\x9F", 0, true},
    {"F0 alone", "\xF0", 0, true},
    {"F4 within range", "\xF4\x8F", 0, true},
    {"at the end of a text", "a\xC3", 1, true},
    {"ascii", "A", 0, false},
    {"stray continuation", "\x80", 0, false},
    {"C0 lead", "\xC0", 0, false},
    {"F5 lead", "\xF5", 0, false},
    {"overlong three bytes", "\xE0\x80", 0, false},
    {"overlong four bytes", "\xF0\x80", 0, false},
    {"surrogate", "\xED\xA0", 0, false},
    {"above U+10FFFF", "\xF4\x90", 0, false},
    {"already complete", "\xC3\xA7", 0, false},
    {"truncated then ascii",
     "\xE2\x82"
     "A",
     0, false},
    {"lead then ascii",
     "\xC3"
     "A",
     0, false},
};

TEST(Utf8, StartOfIncompleteSequence) {
  for (const auto& caso : casos_inicio) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(inicio_de_sequencia_utf8(caso.bytes, caso.i), caso.esperado);
  }
}

TEST(Utf8, EveryCodePointRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // The encoder would write a surrogate as three bytes, which the validator rejects.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    codificar_utf8(cp, bytes);
    // The expected length comes from the code point's range, so an encoder and a validator that
    // were wrong in the same way would still be noticed.
    const std::size_t tamanho = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), tamanho) << "U+" << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(sequencia_utf8(bytes, 0), tamanho) << "U+" << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(decodificar_utf8(bytes, 0, tamanho), cp) << "U+" << std::hex << static_cast<unsigned>(cp);
    // Each proper prefix must count as incomplete. The cut starts at 1 because the function reads
    // the first byte, and stops before the full length, where the answer is false.
    for (std::size_t corte = 1; corte < tamanho; ++corte) {
      ASSERT_TRUE(inicio_de_sequencia_utf8(bytes.substr(0, corte), 0))
          << "U+" << std::hex << static_cast<unsigned>(cp) << " cut after " << corte;
    }
  }
}

// Temporary file names are cut to the folder's limit: never inside a
// character, however the bytes fall.
TEST(Utf8, CutNeverSplitsACharacter) {
  // Each entry is the text, the limit in bytes and the expected start. With a E2 82 AC and a limit
  // of 3, the a is taken, the next step would end at 4, and the cut stays at 1. Invalid bytes
  // count one by one, so FF FE a fits in 3. A text already within the limit comes back whole, even
  // when it ends in a lone C3.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> casos = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"\xC3\xA3\xC3\xA3", 3, "\xC3\xA3"},
      {"a\xE2\x82\xAC", 3, "a"},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xFF\xFE"
       "ab",
       3,
       "\xFF\xFE"
       "a"},
      {"a\xC3", 2, "a\xC3"},
      {"", 0, ""},
  };
  for (const auto& [texto, limite, esperado] : casos) {
    // PrintToString keeps a failure readable when the text holds bytes that are not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(texto) + " limit " + std::to_string(limite));
    EXPECT_EQ(cortar_utf8(texto, limite), esperado);
  }
}

}  // namespace
