#include "unicode_upper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "utf8.h"

#if MUDAPALAVRA_COM_UTF8PROC
#include <utf8proc.h>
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

TEST(UnicodeUpper, TextKeepsInvalidBytes) {
  for (const auto& caso : casos_texto) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(converter_para_maiusculas(caso.entrada), caso.esperado);
  }
}

TEST(UnicodeUpper, Idempotent) {
  for (const auto& caso : casos_texto) {
    SCOPED_TRACE(caso.nome);
    const std::string uma_vez = converter_para_maiusculas(caso.entrada);
    EXPECT_EQ(converter_para_maiusculas(uma_vez), uma_vez);
  }
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const char32_t m = maiuscula_de(cp);
    ASSERT_EQ(maiuscula_de(m), m) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

const char32_t espacos[] = {
    U'\t',     U'\n',     U'\v',     U'\f',     U'\r',     U' ',      U'\u0085', U'\u00A0', U'\u1680',
    U'\u2000', U'\u2001', U'\u2002', U'\u2003', U'\u2004', U'\u2005', U'\u2006', U'\u2007', U'\u2008',
    U'\u2009', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000',
};

TEST(Trim, EveryWhiteSpaceAtBothEnds) {
  for (const char32_t cp : espacos) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    const std::string s = utf8(cp);
    EXPECT_EQ(aparar_espacos(s + "a" + s + "b" + s), "a" + s + "b");
    EXPECT_EQ(aparar_espacos(s + s), "");
  }
}

// Characters that look blank or act as separators but are not white space.
const char32_t nao_espacos[] = {
    U'\u001C', U'\u001F', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', U'_',
};

TEST(Trim, KeepsCharactersThatAreNotWhiteSpace) {
  for (const char32_t cp : nao_espacos) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    const std::string s = utf8(cp);
    EXPECT_EQ(aparar_espacos(" " + s + "a" + s + " "), s + "a" + s);
  }
}

const CasoTexto casos_aparar[] = {
    {"empty", "", ""},
    {"nothing to trim", "a b", "a b"},
    {"mixed run at both ends", " \t\u3000\u00A0a\u0085\r\n", "a"},
    {"inner run kept", " a \u3000\u00A0 b ", "a \u3000\u00A0 b"},
    {"all kinds, nothing else", " \t\n\u0085\u00A0\u3000\u2029", ""},
    {"stray byte at end stops", "a \x80", "a \x80"},
    {"stray byte at start stops", "\x80 a", "\x80 a"},
    {"truncated no-break space at end", "a \xC2", "a \xC2"},
    {"truncated ideographic space at end", "a \xE3\x80", "a \xE3\x80"},
    {"latin-1 no-break space byte",
     "\xA0"
     "a\xA0",
     "\xA0"
     "a\xA0"},
    {"latin-1 next line byte",
     "\x85"
     "a",
     "\x85"
     "a"},
    {"overlong space",
     "\xC0\xA0"
     "a",
     "\xC0\xA0"
     "a"},
};

TEST(Trim, OnlyValidWhiteSpaceAtTheEnds) {
  for (const auto& caso : casos_aparar) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(aparar_espacos(caso.entrada), caso.esperado);
  }
}

const CasoTexto casos_nome[] = {
    {"blanks around", "  pera.txt ", "PERA.TXT"},
    {"unicode spaces around", "\u00A0ação.txt\u3000", "AÇÃO.TXT"},
    {"inner blank kept", " meu arquivo.txt", "MEU ARQUIVO.TXT"},
    {"folders", "dir/sub/ç.txt\n", "DIR/SUB/Ç.TXT"},
    {"only blanks", " \t ", ""},
    {"invalid byte kept", " \xFFx.txt ", "\xFFX.TXT"},
};

TEST(NormalizeFileName, UpperCaseThenTrim) {
  for (const auto& caso : casos_nome) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(normalizar_nome_arquivo(caso.entrada), caso.esperado);
  }
}

#if MUDAPALAVRA_COM_UTF8PROC

std::vector<int> versao(const char* texto) {
  std::vector<int> partes;
  std::istringstream in(texto);
  for (std::string parte; std::getline(in, parte, '.');) partes.push_back(std::stoi(parte));
  return partes;
}

// When utf8proc knows the same Unicode version as the table, every code point
// must agree. When it knows an older one, only characters it has not assigned
// yet may differ. When it knows a newer one we cannot tell its new characters
// from real disagreements without the newer data, so the test skips.
// utf8proc maps sharp s to capital sharp s on purpose; the Unicode data gives
// it no single upper case, and the file name keeps it.
TEST(UnicodeUpper, AgreesWithUtf8procOnEveryCodePoint) {
  const std::vector<int> tabela = versao(versao_unicode_maiusculas);
  const std::vector<int> biblioteca = versao(utf8proc_unicode_version());
  if (biblioteca > tabela) {
    GTEST_SKIP() << "utf8proc has Unicode " << utf8proc_unicode_version() << ", newer than the table's "
                 << versao_unicode_maiusculas;
  }
  const bool mesma_versao = biblioteca == tabela;
  int diferencas = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto c = static_cast<utf8proc_int32_t>(cp);
    const auto esperado = static_cast<char32_t>(utf8proc_toupper(c));
    if (maiuscula_de(cp) == esperado) continue;
    if (cp == U'\u00DF' && esperado == U'\u1E9E') continue;
    if (!mesma_versao && utf8proc_category(c) == UTF8PROC_CATEGORY_CN) continue;
    ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": table gives U+"
                  << static_cast<unsigned>(maiuscula_de(cp)) << ", utf8proc U+" << static_cast<unsigned>(esperado);
    if (++diferencas == 20) break;
  }
}

#endif

}  // namespace
