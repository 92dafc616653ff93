/*
 * Checks the trimming, upper-casing and lookup of file names with tables of cases, without
 * touching a real folder: a map from folder name to entries stands in for the disk, and two
 * closures over it are handed to localizar_arquivo, one to list a folder and one to look up a
 * single entry. Lookup cases run in each path style they hold for and with each way a system may
 * answer about one entry, which must not change the path found. The listing closure also records
 * the folders it is asked for, so a second table can fix when a listing is avoided. Where the
 * build has utf8proc, the white space list is compared with it.
 */
#include "file_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "utf8.h"

#if MUDAPALAVRA_COM_UTF8PROC
#include <utf8proc.h>
#endif

namespace {

// Lets the trim tests walk tables of code points and still pass the byte strings aparar_espacos
// takes; 0x3000, for example, becomes the three bytes E3 80 80.
std::string utf8(char32_t cp) {
  std::string s;
  codificar_utf8(cp, s);
  return s;
}

// One row for a function from text to text, shared by the trim and the normalise tables. `nome`
// only labels a failure; the strings are std::string so that rows can hold bytes that are not
// valid UTF-8.
struct CasoTexto {
  const char* nome;
  std::string entrada;
  std::string esperado;
};

#if MUDAPALAVRA_COM_UTF8PROC

// White_Space is the space, line and paragraph separators, and the controls
// tab to carriage return and next line.
TEST(Trim, WhiteSpaceListAgreesWithUtf8proc) {
  // Walks the whole code space, not just the list, so it catches an entry missing from
  // espacos_unicode as well as one that should not be there.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are halves of UTF-16 pairs, not characters, and have no valid UTF-8 form, so a
    // file name can't contain one as white space.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    // The general category alone is not enough: tab to carriage return and U+0085 are white space
    // but have the category of control characters, so they are added by number.
    const bool branco = c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP ||
                        (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
    // An ASSERT, so the first disagreement ends the test; an EXPECT could print a failure for each
    // of more than a million code points.
    ASSERT_EQ(espaco_unicode(cp), branco) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

#endif

// The same character is put at both ends and in the middle: the outer two must go and the inner
// one must stay, which shows that trimming stops at the first character that is not blank.
TEST(Trim, EveryWhiteSpaceAtBothEnds) {
  for (const char32_t cp : espacos_unicode) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    const std::string s = utf8(cp);
    EXPECT_EQ(aparar_espacos(s + "a" + s + "b" + s), "a" + s + "b");
    // With nothing but blanks the loop at the start eats the whole text, and the loop at the end
    // must then cope with an empty view.
    EXPECT_EQ(aparar_espacos(s + s), "");
  }
}

// Characters that look blank or act as separators but are not white space.
const char32_t nao_espacos[] = {
    U'\u001C', U'\u001F', U'\u180E', U'\u200B', U'\u2060', U'\uFEFF', U'_',
};

// Plain spaces surround each character, so trimming has work to do on both sides and must then
// stop. For U+200B, the outer spaces go and the text left still starts and ends with U+200B.
TEST(Trim, KeepsCharactersThatAreNotWhiteSpace) {
  for (const char32_t cp : nao_espacos) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    const std::string s = utf8(cp);
    EXPECT_EQ(aparar_espacos(" " + s + "a" + s + " "), s + "a" + s);
  }
}

// The later rows hold bytes that are not valid UTF-8. Such a byte has no white space sequence
// starting or ending at it, so it stops the trimming and protects the blank behind it: "a \x80"
// keeps its space. \xC2 and \xE3\x80 are the beginnings of U+00A0 and U+3000 cut short, \xA0 and
// \x85 are those characters in Latin-1, and \xC0\xA0 would decode to a plain space if overlong
// forms were accepted.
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

// The name is treated as one text, not component by component, so only its two ends are trimmed: "
// meu arquivo.txt" loses the first blank and keeps the inner one. A name of blanks alone becomes
// empty, and an invalid byte passes through while the letters after it are still upper-cased.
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

// A folder tree in memory: each folder as the lookup names it, and its
// entries. A folder not in the map can't be listed.
using Arvore = std::map<std::string, std::vector<std::string>>;

// How the fake system answers the lookup of one entry (grafia_da_entrada).
enum class Consulta {
  nenhuma,    // never without a listing: every folder is listed
  exata,      // names compared byte for byte, as on ext4 or btrfs
  sem_caixa,  // a name reaches an entry of another ASCII case, spelling untold: a casefold folder
  do_disco,   // a name reaches an entry of another ASCII case, told as on disk: Windows
};

// Kept by hand: a way of answering added to the enum is not tried by the search table until it is
// listed here too.
constexpr Consulta todas_as_consultas[] = {Consulta::nenhuma, Consulta::exata, Consulta::sem_caixa, Consulta::do_disco};

const char* nome_da(Consulta consulta) {
  switch (consulta) {
    case Consulta::nenhuma: return "no lookup";
    case Consulta::exata: return "exact lookup";
    case Consulta::sem_caixa: return "case-folding lookup";
    case Consulta::do_disco: return "lookup telling the spelling on disk";
  }
  // Each enumerator returns from inside the switch; this line only gives a result for a value
  // outside the enum.
  return "";
}

// Folds A to Z alone and compares byte by byte, so "Ç" and "ç" stay different here. The fake
// lookup therefore misses such an entry and localizar_arquivo has to find it by listing, where the
// full comparison rule applies.
bool mesma_caixa_ascii(std::string_view a, std::string_view b) {
  const auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The form of std::equal with both ends given returns false for different lengths instead of
  // reading past the shorter name.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return minuscula(x) == minuscula(y); });
}

// The fake system over a tree, noting each folder it lists.
struct Sistema {
  // Keeps a reference to the tree, so the tree must outlive this object; a temporary passed here
  // would leave it dangling.
  explicit Sistema(const Arvore& a, Consulta c = Consulta::exata) : arvore(a), consulta(c) {}

  const Arvore& arvore;
  Consulta consulta;
  // Grows for as long as the object lives, one item per call of the listing closure, so a test
  // that checks it needs a new Sistema for each lookup.
  std::vector<std::string> listadas;

  // The closure holds `this`, so it may be used only while this object exists and stays where it
  // is. The tests pass it straight into localizar_arquivo, inside the object's scope.
  ListarPasta listar() {
    return [this](const std::string& pasta, std::vector<std::string>& nomes, Erro& erro) {
      // Noted before the folder is searched for, so a listing that fails counts too: the "missing
      // folder" row expects "SUB" among the folders listed although the tree has no such folder.
      listadas.push_back(pasta);
      const auto achada = arvore.find(pasta);
      if (achada == arvore.end()) {
        // The cause matters: for `ausente` localizar_arquivo puts the component in upper case at
        // once. With another cause it would go on to call entrada_existe, which is not handed in
        // and would step outside the fake tree.
        erro = {Causa::ausente, "no such folder"};
        return false;
      }
      // The entries keep the order of the table, so a row can place the exact spelling after
      // another match. With "Pera.txt" before "pera.txt" and "pera.txt" typed, the first only
      // counts as a match and the second must still win.
      nomes = achada->second;
      return true;
    };
  }

  // Has three outcomes: false when the name reaches nothing, true with the spelling when it is
  // known, and true with an empty `grafia` when an entry is reached but its spelling can't be
  // told. Only a spelling equal to the one typed spares localizar_arquivo the listing.
  GrafiaDaEntrada grafia() {
    return [this](const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro) {
      // localizar_arquivo reuses one string for all components. Without this, the spelling found
      // for an earlier component could survive into an answer that is meant to tell none.
      grafia.clear();
      // Set beforehand so that each return of false below carries a cause; it means nothing when
      // the closure returns true.
      erro = {Causa::ausente, "no such entry"};
      const auto achada = arvore.find(pasta);
      if (consulta == Consulta::nenhuma || achada == arvore.end()) return false;
      const std::vector<std::string>& nomes = achada->second;
      // Here a name reaches only the entry with the same bytes, so the spelling on disk is the
      // name asked for.
      if (consulta == Consulta::exata) {
        if (std::find(nomes.begin(), nomes.end(), nome) == nomes.end()) return false;
        grafia = nome;
        return true;
      }
      // Takes the first match in table order, even when an exact one follows. Asked for "pera.txt"
      // among "Pera.txt" and "pera.txt" it reaches "Pera.txt", and the caller must notice the
      // difference and list the folder.
      const auto alcancado = std::find_if(nomes.begin(), nomes.end(),
                                          [&](const std::string& n) { return mesma_caixa_ascii(n, nome); });
      if (alcancado == nomes.end()) return false;
      // For `sem_caixa` the spelling stays empty although the entry was reached. An empty answer
      // never equals the component looked up, which is not empty, so the folder gets listed even
      // for an exact name.
      if (consulta == Consulta::do_disco) grafia = *alcancado;
      return true;
    };
  }
};

// Which path styles a row holds for; `ambos` runs the same row twice with the same expectation.
enum class Para { posix, windows, ambos };

// The keys of `arvore` must be spelled as localizar_arquivo asks for them: "." when no path has
// been built yet, the root alone in upper case with its own separator ("C:\\"), and past the root
// the path resolved so far without its last separator ("C:\\Users"). A key spelled otherwise makes
// the folder look missing.
struct CasoBusca {
  const char* nome;
  Para para;
  Arvore arvore;
  std::string digitado;
  Localizacao resultado;
  std::string caminho;  // when found
};

constexpr auto achado = Localizacao::encontrado;
constexpr auto ambiguo = Localizacao::ambiguo;
constexpr auto dois_pontos = Localizacao::dois_pontos;
constexpr auto dispositivo = Localizacao::dispositivo;

// Follow "./SUB/../sub/PERA.txt" to see how keys arise: "SUB" is sought in "." and becomes "sub",
// the next "sub" is sought in "./sub/..", and the file in "./sub/../sub". In the Windows rows
// trailing dots are dropped for comparison only: "sub." matches "Sub" and takes its spelling, but
// "novo.txt." matches nothing and stays "NOVO.TXT.", dot included. Rows that expect a refusal for
// a colon or a device often have an empty tree, since that answer comes before any folder is read.
const CasoBusca casos_busca[] = {
    {"spelled as on disk", Para::ambos, {{".", {"pera.txt"}}}, "pera.txt", achado, "pera.txt"},
    {"another case", Para::ambos, {{".", {"outro.txt", "Pera.Txt"}}}, "pera.txt", achado, "Pera.Txt"},
    {"blanks around", Para::ambos, {{".", {"pera.txt"}}}, "\u00A0 pera.txt\t", achado, "pera.txt"},
    {"inner blank kept", Para::ambos, {{".", {"meu arquivo.txt"}}}, "MEU ARQUIVO.TXT", achado, "meu arquivo.txt"},
    // Their upper case is I, S and Greek capital mu, but not as ordinary case
    // pairs: a file system's own folding keeps them apart.
    {"dotless i typed as is", Para::ambos, {{".", {"\u0131.txt"}}}, "\u0131.txt", achado, "\u0131.txt"},
    {"long s typed as is", Para::ambos, {{".", {"\u017F.txt"}}}, "\u017F.txt", achado, "\u017F.txt"},
    {"micro sign typed as is", Para::ambos, {{".", {"\u00B5.txt"}}}, "\u00B5.txt", achado, "\u00B5.txt"},
    {"dotless i not reached by I", Para::ambos, {{".", {"\u0131.txt"}}}, "I.txt", achado, "I.TXT"},
    {"micro sign not reached by mu", Para::ambos, {{".", {"\u00B5.txt"}}}, "\u039C.TXT", achado, "\u039C.TXT"},
    {"dotless i not reached by i", Para::ambos, {{".", {"\u0131.txt"}}}, "i.txt", achado, "I.TXT"},
    {"long s not reached by s", Para::ambos, {{".", {"\u017Fecret.txt"}}}, "secret.txt", achado, "SECRET.TXT"},
    {"s not reached by long s", Para::posix, {{".", {"secret.txt"}}}, "\u017Fecret.txt", achado, "SECRET.TXT"},
    // There the upper-case name would reach secret.txt through the system's own folding.
    {"s not reached by long s, nor by its upper case",
     Para::windows,
     {{".", {"secret.txt"}}},
     "\u017Fecret.txt",
     ambiguo,
     ""},
    {"final sigma not reached by sigma", Para::ambos, {{".", {"\u03C2.txt"}}}, "\u03C3.txt", achado, "\u03A3.TXT"},
    {"Deseret small not reached by capital",
     Para::ambos,
     {{".", {"\U00010428.txt"}}},
     "\U00010400.txt",
     achado,
     "\U00010400.TXT"},
    {"upper case of a dotless i typed", Para::ambos, {{".", {"I.TXT"}}}, "\u0131.txt", achado, "I.TXT"},
    {"decomposed on disk, composed typed",
     Para::ambos,
     {{".", {"cafe\u0301.txt"}}},
     "caf\u00E9.txt",
     achado,
     "cafe\u0301.txt"},
    {"decomposed on disk, upper case typed",
     Para::ambos,
     {{".", {"cafe\u0301.txt"}}},
     "CAF\u00C9.TXT",
     achado,
     "cafe\u0301.txt"},
    {"composed on disk, decomposed typed",
     Para::ambos,
     {{".", {"caf\u00E9.txt"}}},
     "cafe\u0301.txt",
     achado,
     "caf\u00E9.txt"},
    {"both spellings, one typed",
     Para::ambos,
     {{".", {"cafe\u0301.txt", "caf\u00E9.txt"}}},
     "caf\u00E9.txt",
     achado,
     "caf\u00E9.txt"},
    {"both spellings, neither typed",
     Para::ambos,
     {{".", {"cafe\u0301.txt", "caf\u00E9.txt"}}},
     "CAF\u00C9.TXT",
     ambiguo,
     ""},
    {"decomposed folder",
     Para::ambos,
     {{".", {"ac\u0327a\u0303o"}}, {"ac\u0327a\u0303o", {"a.txt"}}},
     "A\u00C7\u00C3O/a.txt",
     achado,
     "ac\u0327a\u0303o/a.txt"},
    {"typed spelling wins", Para::ambos, {{".", {"Pera.txt", "pera.txt"}}}, "pera.txt", achado, "pera.txt"},
    {"typed spelling wins, trimmed", Para::ambos, {{".", {"pera.txt", "Pera.txt"}}}, " Pera.txt\n", achado, "Pera.txt"},
    {"several and none as typed", Para::ambos, {{".", {"Pera.txt", "pera.txt"}}}, "PERA.TXT", ambiguo, ""},
    {"i and dotless i, typed i", Para::ambos, {{".", {"\u0131.txt", "i.txt"}}}, "i.txt", achado, "i.txt"},
    {"i and dotless i, typed dotless",
     Para::ambos,
     {{".", {"i.txt", "\u0131.txt"}}},
     "\u0131.txt",
     achado,
     "\u0131.txt"},
    {"i and dotless i, typed I", Para::ambos, {{".", {"\u0131.txt", "i.txt"}}}, "I.TXT", achado, "i.txt"},
    {"missing file", Para::ambos, {{".", {"outro.txt"}}}, "novo.txt", achado, "NOVO.TXT"},
    {"folder that can't be listed", Para::ambos, {}, "novo.txt", achado, "NOVO.TXT"},
    {"missing folder", Para::ambos, {{".", {"outra"}}}, "sub/novo.txt", achado, "SUB/NOVO.TXT"},
    {"folder found, file missing", Para::ambos, {{".", {"Sub"}}, {"Sub", {}}}, "sub/novo.txt", achado, "Sub/NOVO.TXT"},
    {"every folder matched",
     Para::ambos,
     {{".", {"Sub"}}, {"Sub", {"ação"}}, {"Sub/ação", {"Pera.txt"}}},
     "SUB/AÇÃO/pera.TXT",
     achado,
     "Sub/ação/Pera.txt"},
    {"ambiguous folder",
     Para::ambos,
     {{".", {"Sub", "sub"}}, {"Sub", {"a.txt"}}, {"sub", {"a.txt"}}},
     "SUB/a.txt",
     ambiguo,
     ""},
    {"dot and dot-dot kept, their folders listed as typed",
     Para::ambos,
     {{".", {"sub"}}, {"./sub/..", {"sub"}}, {"./sub/../sub", {"pera.txt"}}},
     "./SUB/../sub/PERA.txt",
     achado,
     "./sub/../sub/pera.txt"},
    {"empty component kept",
     Para::ambos,
     {{".", {"sub"}}, {"sub/", {"pera.txt"}}},
     "sub//PERA.TXT",
     achado,
     "sub//pera.txt"},
    {"trailing separator kept", Para::ambos, {{".", {"Sub"}}}, "sub/", achado, "Sub/"},
    {"empty name", Para::ambos, {{".", {"pera.txt"}}}, " \t ", achado, ""},
    // The system's pattern characters are plain characters to the lookup.
    {"greater-than", Para::ambos, {{".", {"abc.txt"}}}, "a>c.txt", achado, "A>C.TXT"},
    {"question mark", Para::ambos, {{".", {"abc.txt"}}}, "a?c.txt", achado, "A?C.TXT"},
    {"asterisk", Para::ambos, {{".", {"abc.txt"}}}, "a*c.txt", achado, "A*C.TXT"},
    {"double quote", Para::ambos, {{".", {"abc.txt"}}}, "a\"c.txt", achado, "A\"C.TXT"},
    {"less-than", Para::ambos, {{".", {"abc.txt"}}}, "a<c.txt", achado, "A<C.TXT"},
    {"pattern character on disk", Para::posix, {{".", {"abc.txt", "a?c.txt"}}}, "A?C.TXT", achado, "a?c.txt"},

    {"posix root not looked up",
     Para::posix,
     {{"/", {"Home"}}, {"/Home", {"ana"}}, {"/Home/ana", {"Pera.txt"}}},
     "/HOME/ANA/pera.txt",
     achado,
     "/Home/ana/Pera.txt"},
    {"posix root alone", Para::posix, {}, "/", achado, "/"},
    {"backslash is a plain character on posix", Para::posix, {{".", {"a\\b.txt"}}}, "A\\B.TXT", achado, "a\\b.txt"},
    {"colon is a plain character on posix",
     Para::posix,
     {{".", {"f.txt:Zone.Identifier"}}},
     "f.txt:zone.identifier",
     achado,
     "f.txt:Zone.Identifier"},
    {"colon in a new name on posix", Para::posix, {{".", {"f.txt"}}}, "f.txt:x", achado, "F.TXT:X"},

    {"backslashes", Para::windows, {{".", {"Sub"}}, {"Sub", {"pera.txt"}}}, "sub\\PERA.TXT", achado, "Sub\\pera.txt"},
    {"both separators",
     Para::windows,
     {{".", {"Sub"}}, {"Sub", {"Pasta"}}, {"Sub/Pasta", {"pera.txt"}}},
     "sub/pasta\\PERA.TXT",
     achado,
     "Sub/Pasta\\pera.txt"},
    {"drive root not looked up",
     Para::windows,
     {{"C:\\", {"Users"}}, {"C:\\Users", {"ana"}}, {"C:\\Users\\ana", {"Notas.txt"}}},
     "c:\\users\\ANA\\notas.txt",
     achado,
     "C:\\Users\\ana\\Notas.txt"},
    {"drive root with a slash", Para::windows, {{"C:/", {"Dados"}}}, "c:/dados", achado, "C:/Dados"},
    {"drive-relative", Para::windows, {{"C:", {"pera.txt"}}}, "c:PERA.TXT", achado, "C:pera.txt"},
    {"root of the current drive",
     Para::windows,
     {{"\\", {"Dados"}}, {"\\Dados", {"pera.txt"}}},
     "\\dados\\PERA.TXT",
     achado,
     "\\Dados\\pera.txt"},
    {"share root not looked up",
     Para::windows,
     {{"\\\\SRV\\SHARE\\", {"Pera.txt"}}},
     "\\\\srv\\share\\pera.txt",
     achado,
     "\\\\SRV\\SHARE\\Pera.txt"},
    {"share with slashes",
     Para::windows,
     {{"//SRV/SHARE/", {"Pera.txt"}}},
     "//srv/share/pera.txt",
     achado,
     "//SRV/SHARE/Pera.txt"},
    {"extended root not looked up",
     Para::windows,
     {{"\\\\?\\C:\\", {"Dados"}}, {"\\\\?\\C:\\Dados", {"pera.txt"}}},
     "\\\\?\\c:\\dados\\PERA.TXT",
     achado,
     "\\\\?\\C:\\Dados\\pera.txt"},
    {"extended share root not looked up",
     Para::windows,
     {{"\\\\?\\UNC\\SRV\\SHARE\\", {"a.txt"}}},
     "\\\\?\\UNC\\srv\\share\\A.TXT",
     achado,
     "\\\\?\\UNC\\SRV\\SHARE\\a.txt"},
    {"drive under the root of object names not looked up",
     Para::windows,
     {{"\\\\?\\GLOBALROOT\\??\\Z:\\", {"Pera.txt"}}},
     "\\\\?\\globalroot\\??\\z:\\pera.txt",
     achado,
     "\\\\?\\GLOBALROOT\\??\\Z:\\Pera.txt"},
    {"volume device not looked up",
     Para::windows,
     {{"\\\\?\\GLOBALROOT\\DEVICE\\HARDDISKVOLUME1\\", {"Dados"}},
      {"\\\\?\\GLOBALROOT\\DEVICE\\HARDDISKVOLUME1\\Dados", {"pera.txt"}}},
     "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\dados\\PERA.TXT",
     achado,
     "\\\\?\\GLOBALROOT\\DEVICE\\HARDDISKVOLUME1\\Dados\\pera.txt"},
    {"stream of a file", Para::windows, {{".", {"f.txt"}}}, "f.txt:Zone.Identifier", dois_pontos, ""},
    {"stream past a drive", Para::windows, {}, "c:\\dir\\f.txt:x", dois_pontos, ""},
    {"stream past a drive-relative name", Para::windows, {}, "c:f.txt:x", dois_pontos, ""},
    {"stream past an extended root", Para::windows, {}, "\\\\?\\C:\\f.txt::$DATA", dois_pontos, ""},
    {"stream past a drive under the root of object names",
     Para::windows,
     {},
     "\\\\?\\GLOBALROOT\\??\\Z:\\f.txt:x",
     dois_pontos,
     ""},
    {"stream past a volume device", Para::windows, {}, "\\\\.\\GLOBALROOT\\Device\\V1\\f.txt:x", dois_pontos, ""},
    {"colon where no drive letter can be", Para::windows, {}, "1:pera.txt", dois_pontos, ""},
    {"colon in a folder", Para::windows, {}, "ab:c/pera.txt", dois_pontos, ""},
    {"device name", Para::windows, {{".", {"nul"}}}, "nul", dispositivo, ""},
    {"device name with an extension", Para::windows, {}, "Aux.tar.gz", dispositivo, ""},
    {"device name as a folder", Para::windows, {}, "sub\\com1\\pera.txt", dispositivo, ""},
    {"device name past a drive", Para::windows, {}, "C:\\dados\\lpt\u00B9.txt", dispositivo, ""},
    {"device name past an extended root", Para::windows, {}, "\\\\?\\C:\\con", dispositivo, ""},
    {"device name with blanks before the dot", Para::windows, {}, "prn  .txt", dispositivo, ""},
    {"console names", Para::windows, {}, "conout$", dispositivo, ""},
    {"names that look like devices", Para::windows, {{".", {"nula.txt"}}}, "NULA.TXT", achado, "nula.txt"},
    {"device name is a name on posix", Para::posix, {{".", {"nul"}}}, "NUL", achado, "nul"},
    {"trailing dot dropped as the system does",
     Para::windows,
     {{".", {"Sub"}}, {"Sub", {"pera.txt"}}},
     "sub.\\PERA.TXT. .",
     achado,
     "Sub\\pera.txt"},
    {"trailing dot is a character on posix", Para::posix, {{".", {"pera.txt"}}}, "pera.txt.", achado, "PERA.TXT."},
    {"trailing dot of a missing name kept for the system",
     Para::windows,
     {{".", {"outro.txt"}}},
     "novo.txt.",
     achado,
     "NOVO.TXT."},
};

// A row for one system applies when both comparisons agree: `windows` with the windows style gives
// false == false, which is true, and `windows` with posix gives false == true, which is not.
bool vale_para(Para para, EstiloDeCaminho estilo) {
  return para == Para::ambos || (para == Para::posix) == (estilo == EstiloDeCaminho::posix);
}

const char* nome_do(EstiloDeCaminho estilo) { return estilo == EstiloDeCaminho::posix ? "posix" : "windows"; }

// Whatever the system can tell of one entry, the listing picks the same.
TEST(FileName, FindsEachComponentByTheSameNameRule) {
  for (const auto& caso : casos_busca) {
    for (const EstiloDeCaminho estilo : {EstiloDeCaminho::posix, EstiloDeCaminho::windows}) {
      if (!vale_para(caso.para, estilo)) continue;
      // The path must come out the same however the system answers about one entry. With an exact
      // lookup "pera.txt" may be settled without a listing, with `nenhuma` only by one, and a row
      // passes only if both routes agree.
      for (const Consulta consulta : todas_as_consultas) {
        SCOPED_TRACE(testing::Message() << caso.nome << ", " << nome_do(estilo) << ", " << nome_da(consulta));
        Sistema sistema{caso.arvore, consulta};
        // A text no row expects. A lookup that reported success without writing the path would
        // leave it here and fail, even in the "empty name" row, whose path is empty.
        std::string caminho = "unchanged";
        EXPECT_EQ(localizar_arquivo(caso.digitado, estilo, sistema.listar(), sistema.grafia(), caminho),
                  caso.resultado);
        // After a refusal the path is not a result: it may be untouched, or hold only the
        // components resolved before the ambiguous one.
        if (caso.resultado == achado) {
          EXPECT_EQ(caminho, caso.caminho);
        }
      }
    }
  }
}

// Each row here must be found, so there is no field for the result. `listadas` is exact: an extra
// folder, a missing one, a repeated one or another order fails.
struct CasoListagem {
  const char* nome;
  Para para;
  Consulta consulta;
  Arvore arvore;
  std::string digitado;
  std::string caminho;
  std::vector<std::string> listadas;  // the folders listed, in order
};

// For "sub/Pera.txt" with an exact lookup, "sub" is not an entry of ".", so "." is listed and
// gives "Sub"; the lookup in "Sub" then shows "Pera.txt" as typed and that folder is not listed.
// With "sub/novo.txt" and nothing on disk, "sub" becomes "SUB" after the listing of ".", and a
// listing of "SUB" is still tried, and recorded, before the file name is put in upper case.
const CasoListagem casos_listagem[] = {
    {"exact path lists nothing",
     Para::ambos,
     Consulta::exata,
     {{".", {"Sub"}}, {"Sub", {"outro.txt", "Pera.txt"}}},
     "Sub/Pera.txt",
     "Sub/Pera.txt",
     {}},
    {"only the folder of a component in another case",
     Para::ambos,
     Consulta::exata,
     {{".", {"Sub"}}, {"Sub", {"Pera.txt"}}},
     "sub/Pera.txt",
     "Sub/Pera.txt",
     {"."}},
    {"another case lists its folder",
     Para::ambos,
     Consulta::exata,
     {{".", {"Pera.txt"}}},
     "pera.txt",
     "Pera.txt",
     {"."}},
    {"composed typed, decomposed on disk",
     Para::ambos,
     Consulta::exata,
     {{".", {"cafe\u0301.txt"}}},
     "caf\u00E9.txt",
     "cafe\u0301.txt",
     {"."}},
    {"missing file lists its folder",
     Para::ambos,
     Consulta::exata,
     {{".", {"outro.txt"}}},
     "novo.txt",
     "NOVO.TXT",
     {"."}},
    {"missing folder", Para::ambos, Consulta::exata, {{".", {}}}, "sub/novo.txt", "SUB/NOVO.TXT", {".", "SUB"}},
    {"exact name beside others that match it",
     Para::ambos,
     Consulta::exata,
     {{".", {"Pera.txt", "pera.txt", "PERA.TXT"}}},
     "pera.txt",
     "pera.txt",
     {}},
    {"dot and dot-dot never looked up",
     Para::ambos,
     Consulta::exata,
     {{".", {"sub"}}, {"./sub/..", {"sub"}}, {"./sub/../sub", {"pera.txt"}}},
     "./sub/../sub/pera.txt",
     "./sub/../sub/pera.txt",
     {}},
    {"root not looked up",
     Para::posix,
     Consulta::exata,
     {{"/", {"Home"}}, {"/Home", {"ana"}}, {"/Home/ana", {"Pera.txt"}}},
     "/Home/ana/Pera.txt",
     "/Home/ana/Pera.txt",
     {}},
    // There the system reaches Pera.txt by pera.txt without saying how it is
    // spelled: only the listing can tell.
    {"case-folding folder, exact name",
     Para::ambos,
     Consulta::sem_caixa,
     {{".", {"pera.txt"}}},
     "pera.txt",
     "pera.txt",
     {"."}},
    {"case-folding folder, another case",
     Para::ambos,
     Consulta::sem_caixa,
     {{".", {"Pera.txt"}}},
     "pera.txt",
     "Pera.txt",
     {"."}},
    {"spelling told, exact", Para::ambos, Consulta::do_disco, {{".", {"Pera.txt"}}}, "Pera.txt", "Pera.txt", {}},
    {"spelling told, another case",
     Para::ambos,
     Consulta::do_disco,
     {{".", {"Pera.txt"}}},
     "pera.txt",
     "Pera.txt",
     {"."}},
    // The lookup reached the other entry first; the listing finds the one typed.
    {"spelling told, another entry first",
     Para::ambos,
     Consulta::do_disco,
     {{".", {"Pera.txt", "pera.txt"}}},
     "pera.txt",
     "pera.txt",
     {"."}},
    {"trailing dots dropped before the lookup",
     Para::windows,
     Consulta::do_disco,
     {{".", {"Sub"}}, {"Sub", {"pera.txt"}}},
     "Sub.\\pera.txt. .",
     "Sub\\pera.txt",
     {}},
    {"drive root not looked up",
     Para::windows,
     Consulta::do_disco,
     {{"C:\\", {"Users"}}, {"C:\\Users", {"ana"}}},
     "C:\\Users\\ana",
     "C:\\Users\\ana",
     {}},
    {"no lookup: every folder listed",
     Para::ambos,
     Consulta::nenhuma,
     {{".", {"Sub"}}, {"Sub", {"Pera.txt"}}},
     "Sub/Pera.txt",
     "Sub/Pera.txt",
     {".", "Sub"}},
};

TEST(FileName, ListsOnlyTheFoldersWhereTheSpellingIsNotKnown) {
  for (const auto& caso : casos_listagem) {
    for (const EstiloDeCaminho estilo : {EstiloDeCaminho::posix, EstiloDeCaminho::windows}) {
      if (!vale_para(caso.para, estilo)) continue;
      SCOPED_TRACE(testing::Message() << caso.nome << ", " << nome_do(estilo));
      // A new object for each style, so the folders listed in the first pass don't add to those of
      // the second.
      Sistema sistema{caso.arvore, caso.consulta};
      std::string caminho;
      // An ASSERT because the path and the listings of a lookup that stopped halfway would only
      // give misleading failures after it.
      ASSERT_EQ(localizar_arquivo(caso.digitado, estilo, sistema.listar(), sistema.grafia(), caminho), achado);
      EXPECT_EQ(caminho, caso.caminho);
      EXPECT_EQ(sistema.listadas, caso.listadas);
    }
  }
}

// `entrada` is the name on disk and `digitado` the one typed. They can't be swapped: only the
// typed name is also tried in full upper case, so "I.TXT" on disk answers to a typed dotless i,
// while a dotless i on disk does not answer to "I.TXT".
struct CasoNome {
  const char* nome;
  std::string entrada;
  std::string digitado;
  bool mesmo;
};

// Many pairs appear in both directions because the rule is not symmetric. Deseret shows it: its
// case pair is not folded for comparison, so the small letter on disk is not reached by the
// capital, but the capital on disk is the upper case of the small one typed. Marks of different
// combining classes, such as U+0323 and U+0302, are sorted by decomposition and match in either
// order; acute and grave share a class, so their order counts. An invalid byte must stay distinct
// from U+FFFD, or two different broken names could match.
const CasoNome casos_mesmo_nome[] = {
    {"equal", "pera.txt", "pera.txt", true},
    {"ascii case", "Pera.TXT", "pera.txt", true},
    {"c cedilla", "a\u00E7\u00E3o", "A\u00C7\u00C3O", true},
    {"i and I", "i.txt", "I.TXT", true},
    {"dotless i typed, its upper case on disk", "I.TXT", "\u0131.txt", true},
    {"dotless i and i", "\u0131.txt", "i.txt", false},
    {"i and dotless i", "i.txt", "\u0131.txt", false},
    {"dotless i and I", "\u0131.txt", "I.TXT", false},
    {"dotted capital I and i", "\u0130.txt", "i.txt", false},
    {"long s and s", "\u017Fecret", "secret", false},
    {"s and long s", "secret", "\u017Fecret", false},
    {"long s and S", "\u017Fecret", "SECRET", false},
    {"final sigma and sigma", "\u03C2.txt", "\u03C3.txt", false},
    {"sigma and final sigma", "\u03C3.txt", "\u03C2.txt", false},
    {"final sigma and capital sigma", "\u03C2.txt", "\u03A3.TXT", false},
    {"sigma and capital sigma", "\u03C3.txt", "\u03A3.TXT", true},
    {"micro sign and mu", "\u00B5.txt", "\u03BC.txt", false},
    {"mu and micro sign", "\u03BC.txt", "\u00B5.txt", false},
    {"mu and capital mu", "\u03BC.txt", "\u039C.TXT", true},
    {"micro sign and capital mu", "\u00B5.txt", "\u039C.TXT", false},
    {"dz title and dz lower", "\u01C5.txt", "\u01C6.txt", false},
    {"dz lower and dz title", "\u01C6.txt", "\u01C5.txt", false},
    {"dz lower and dz upper", "\u01C6.txt", "\u01C4.txt", true},
    {"dz title and dz upper", "\u01C5.txt", "\u01C4.txt", false},
    {"Kelvin sign and k", "\u212A.txt", "k.txt", false},
    {"Kelvin sign and K", "\u212A.txt", "K.txt", false},
    {"k and Kelvin sign", "k.txt", "\u212A.txt", false},
    {"ohm sign and omega", "\u2126", "\u03C9", false},
    {"angstrom sign and a with ring", "\u212B", "\u00E5", false},
    {"Deseret small and capital", "\U00010428.txt", "\U00010400.txt", false},
    {"Deseret capital typed small: its upper case", "\U00010400.TXT", "\U00010428.txt", true},
    {"Georgian Mkhedruli and Mtavruli", "\u10D0.txt", "\u1C90.txt", true},
    {"Georgian Mtavruli and Mkhedruli", "\u1C90.txt", "\u10D0.txt", true},
    {"Georgian Mtavruli typed Mkhedruli: its upper case", "\u1C90.TXT", "\u10D0.txt", true},
    {"Cherokee small and capital", "\uAB70", "\u13A0", true},
    {"Georgian Nuskhuri and Asomtavruli", "\u2D00.txt", "\u10A0.txt", true},
    {"Cyrillic rounded ve and ve", "\u1C80", "\u0432", false},
    {"NFD on disk, NFC typed", "cafe\u0301.txt", "caf\u00E9.txt", true},
    {"NFC on disk, NFD typed", "caf\u00E9.txt", "cafe\u0301.txt", true},
    {"NFD on disk, NFC upper case typed", "cafe\u0301.txt", "CAF\u00C9.TXT", true},
    {"marks in another order", "a\u0323\u0302", "a\u0302\u0323", true},
    {"marks of one class keep their order", "a\u0301\u0300", "a\u0300\u0301", false},
    {"precomposed with a mark beside", "\u1EAD", "a\u0302\u0323", true},
    {"Hangul syllable and its jamo", "\uD55C", "\u1112\u1161\u11AB", true},
    {"Hangul syllable without a final", "\uAC00", "\u1100\u1161", true},
    {"another accent", "cafe\u0300.txt", "caf\u00E9.txt", false},
    {"accent missing", "cafe.txt", "caf\u00E9.txt", false},
    {"compatibility forms stay apart", "\uFB01m", "fim", false},
    {"full width stays apart", "\uFF41", "a", false},
    {"invalid bytes compared as bytes", "\xFF.txt", "\xFF.TXT", true},
    {"different invalid bytes", "\xFE.txt", "\xFF.txt", false},
    {"invalid byte and U+FFFD", "\xFF.txt", "\uFFFD.txt", false},
};

// Tests the rule by itself, without a folder: here one entry is compared with one name, so the
// choice among several matches and the refusal of ambiguous ones play no part.
TEST(FileName, SameNameRule) {
  for (const auto& caso : casos_mesmo_nome) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(mesmo_nome(caso.entrada, caso.digitado), caso.mesmo);
  }
}

// With nothing on disk the path is the normalised name: the messages and the
// file created agree.
TEST(FileName, NothingOnDiskGivesTheNormalisedName) {
  // A named object, since Sistema keeps only a reference to the tree. With no folder in it, both
  // the lookup and the listing of each component fail as absent.
  const Arvore vazia;
  for (const char* digitado :
       {" pera.txt ", "sub/ação/ǆ.txt", "\u0131\u017F\u00B5", "/a//b/./../c", "C:\\x\\y", "\\\\srv\\sh\\f"}) {
    SCOPED_TRACE(digitado);
    // Both styles must give the same text although they split it differently: "C:\\x\\y" is a
    // single component in the posix style, and a drive root followed by two components in the
    // Windows one.
    for (const EstiloDeCaminho estilo : {EstiloDeCaminho::posix, EstiloDeCaminho::windows}) {
      Sistema sistema{vazia};
      std::string caminho;
      ASSERT_EQ(localizar_arquivo(digitado, estilo, sistema.listar(), sistema.grafia(), caminho), achado);
      // The lookup upper-cases piece by piece and keeps separators, ".", ".." and empty components
      // as typed, while normalizar_nome_arquivo converts the whole text at once. For " pera.txt "
      // both must give "PERA.TXT".
      EXPECT_EQ(caminho, normalizar_nome_arquivo(digitado));
    }
  }
}

}  // namespace
