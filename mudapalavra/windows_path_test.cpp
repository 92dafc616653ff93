/*
 * Pins down the path rules of windows_path.h with tables of inputs and exact expected results, one
 * loop per table. Two tables go through caminho_estendido: the first without a callback for the
 * folders of other drives, the second with one that also records which drives it was asked about.
 * The other two cover reserved device names and root lengths. The functions under test only handle
 * text, so the cases open no file and share no state, and a new rule is usually covered by one
 * more row.
 */
#include "windows_path.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One path to extend, the current folder it is read from, and the exact text expected. The folder
// matters only to paths that are not absolute, but each row gives one, because caminho_estendido
// splits it before it looks at the kind of path.
struct CasoEstendido {
  const char* nome;
  std::string caminho;
  std::string pasta_atual;
  std::string esperado;
};

// Backslashes are doubled in these literals, so the expected "\\\\?\\C:\\x" is the text \\?\C:\x.
// In "dot and dot-dot", C:\Users\ana followed by ./../b/./pera.txt gives the components Users and
// ana, then `..` takes ana away and b and pera.txt are added, which leaves C:\Users\b\pera.txt.
const CasoEstendido casos_estendido[] = {
    {"drive absolute", "C:\\Dados\\pera.txt", "D:\\x", "\\\\?\\C:\\Dados\\pera.txt"},
    {"drive letter in upper case", "c:\\pera.txt", "D:\\x", "\\\\?\\C:\\pera.txt"},
    {"drive root", "C:\\", "D:\\x", "\\\\?\\C:\\"},
    {"forward slashes", "C:/Dados/sub/pera.txt", "D:\\x", "\\\\?\\C:\\Dados\\sub\\pera.txt"},
    {"repeated separators", "C:\\\\Dados//\\pera.txt", "D:\\x", "\\\\?\\C:\\Dados\\pera.txt"},
    {"share", "\\\\srv\\share\\d\\pera.txt", "C:\\x", "\\\\?\\UNC\\srv\\share\\d\\pera.txt"},
    {"share with slashes", "//srv/share/pera.txt", "C:\\x", "\\\\?\\UNC\\srv\\share\\pera.txt"},
    {"relative", "pera.txt", "C:\\Users\\ana", "\\\\?\\C:\\Users\\ana\\pera.txt"},
    {"relative in a folder", "sub/pera.txt", "C:\\Users\\ana", "\\\\?\\C:\\Users\\ana\\sub\\pera.txt"},
    {"relative from a drive root", "pera.txt", "C:\\", "\\\\?\\C:\\pera.txt"},
    {"relative from a share", "pera.txt", "\\\\srv\\share\\d", "\\\\?\\UNC\\srv\\share\\d\\pera.txt"},
    {"relative from an extended folder", "pera.txt", "\\\\?\\C:\\longa", "\\\\?\\C:\\longa\\pera.txt"},
    {"relative from an extended share", "pera.txt", "\\\\?\\UNC\\srv\\s\\d", "\\\\?\\UNC\\srv\\s\\d\\pera.txt"},
    {"dot", ".", "C:\\Users\\ana", "\\\\?\\C:\\Users\\ana"},
    {"dot and dot-dot", "./../b/./pera.txt", "C:\\Users\\ana", "\\\\?\\C:\\Users\\b\\pera.txt"},
    {"dot-dot never above the root", "..\\..\\..\\pera.txt", "C:\\x", "\\\\?\\C:\\pera.txt"},
    {"dot-dot never above the share", "\\\\srv\\s\\..\\..\\a", "C:\\x", "\\\\?\\UNC\\srv\\s\\a"},
    {"root of the current drive", "\\Dados\\pera.txt", "D:\\x\\y", "\\\\?\\D:\\Dados\\pera.txt"},
    {"root of the current share", "\\pera.txt", "\\\\srv\\s\\d", "\\\\?\\UNC\\srv\\s\\pera.txt"},
    {"drive-relative, current drive", "d:pera.txt", "D:\\x", "\\\\?\\D:\\x\\pera.txt"},
    {"drive alone", "D:", "D:\\x", "\\\\?\\D:\\x"},
    {"trailing dots and blanks of the last component", "pera.txt. .", "C:\\x", "\\\\?\\C:\\x\\pera.txt"},
    {"single trailing dot of a folder", "sub.\\pera.txt", "C:\\x", "\\\\?\\C:\\x\\sub\\pera.txt"},
    {"three dots are a name", "...\\pera.txt", "C:\\x", "\\\\?\\C:\\x\\...\\pera.txt"},
    {"trailing separator kept", "sub\\", "C:\\x", "\\\\?\\C:\\x\\sub\\"},
    {"empty", "", "C:\\x", ""},
    // Given in the extended form, the path is still spelled one way only:
    // the one every call of the run gets.
    {"extended with dot-dot and a slash", "\\\\?\\C:\\a/../b", "D:\\x", "\\\\?\\C:\\b"},
    {"extended with dots", "\\\\?\\C:\\a\\.\\sub\\..\\pera.txt", "D:\\x", "\\\\?\\C:\\a\\pera.txt"},
    {"extended with a trailing dot", "\\\\?\\C:\\a\\pera.txt.", "D:\\x", "\\\\?\\C:\\a\\pera.txt"},
    {"extended with slashes", "\\\\?\\c:/a//pera.txt", "D:\\x", "\\\\?\\C:\\a\\pera.txt"},
    {"extended drive alone", "\\\\?\\C:", "D:\\x", "\\\\?\\C:\\"},
    {"extended share", "\\\\?\\UNC\\srv\\s\\a", "D:\\x", "\\\\?\\UNC\\srv\\s\\a"},
    {"extended share with dot-dot", "\\\\?\\UNC\\srv\\s\\a\\..\\b.", "D:\\x", "\\\\?\\UNC\\srv\\s\\b"},
    {"extended volume kept", "\\\\?\\Volume{1}\\a\\..\\b", "D:\\x", "\\\\?\\Volume{1}\\a\\..\\b"},
    {"device path", "\\\\.\\COM1", "D:\\x", "\\\\.\\COM1"},
};

TEST(WindowsPath, ExtendedForm) {
  for (const auto& caso : casos_estendido) {
    SCOPED_TRACE(caso.nome);
    // The `{}` is an empty std::function, which pasta_para_unidade tests before calling. The
    // drive-relative rows of this table name the drive of pasta_atual, so they are answered before
    // that test; a row on another drive would get that drive's root.
    EXPECT_EQ(caminho_estendido(caso.caminho, caso.pasta_atual, {}), caso.esperado);
  }
}

// Adds the folders kept per drive to what CasoEstendido holds. The keys of `pastas` must be
// upper-case letters, since the lookup is exact and caminho_estendido asks in upper case.
struct CasoUnidade {
  const char* nome;
  std::string caminho;
  std::string pasta_atual;
  std::map<char, std::string> pastas;  // what the system keeps for each drive
  std::string esperado;
};

// Several rows end at the drive's root because the folder given is refused. "C:dados" splits into
// the root C: and the rest dados, which does not start with a separator; "D:\\y" has the root D:
// where C: was wanted. Both leave C: alone, so C:pera.txt becomes \\?\C:\pera.txt.
const CasoUnidade casos_unidade[] = {
    {"another drive's folder", "C:pera.txt", "D:\\x", {{'C', "C:\\Dados"}}, "\\\\?\\C:\\Dados\\pera.txt"},
    {"lower-case letter", "c:sub\\pera.txt", "D:\\x", {{'C', "C:\\Dados"}}, "\\\\?\\C:\\Dados\\sub\\pera.txt"},
    {"folder of its own with dot-dot", "C:..\\pera.txt", "D:\\x", {{'C', "C:\\a\\b"}}, "\\\\?\\C:\\a\\pera.txt"},
    {"drive alone", "C:", "D:\\x", {{'C', "C:\\Dados"}}, "\\\\?\\C:\\Dados"},
    {"extended folder", "C:pera.txt", "D:\\x", {{'C', "\\\\?\\C:\\longa"}}, "\\\\?\\C:\\longa\\pera.txt"},
    {"relative folder: the root", "C:pera.txt", "D:\\x", {{'C', "C:dados"}}, "\\\\?\\C:\\pera.txt"},
    {"no folder kept: the root", "E:sub\\pera.txt", "D:\\x", {{'C', "C:\\Dados"}}, "\\\\?\\E:\\sub\\pera.txt"},
    {"folder on another drive: the root", "C:pera.txt", "D:\\x", {{'C', "D:\\y"}}, "\\\\?\\C:\\pera.txt"},
    {"a drive without a separator: the root", "C:pera.txt", "D:\\x", {{'C', "C:"}}, "\\\\?\\C:\\pera.txt"},
    {"current drive: the current folder", "D:pera.txt", "D:\\x", {{'D', "D:\\outra"}}, "\\\\?\\D:\\x\\pera.txt"},
    {"from a share, another drive", "C:pera.txt", "\\\\srv\\s\\d", {{'C', "C:\\Dados"}}, "\\\\?\\C:\\Dados\\pera.txt"},
    {"absolute path ignores it", "C:\\pera.txt", "D:\\x", {{'C', "C:\\Dados"}}, "\\\\?\\C:\\pera.txt"},
};

TEST(WindowsPath, DriveRelativeFromThatDrivesFolder) {
  for (const auto& caso : casos_unidade) {
    SCOPED_TRACE(caso.nome);
    // Declared inside the loop so that each case starts with no letters recorded.
    std::string pedidas;
    // An unknown drive answers with an empty string, which is how the callback says that no folder
    // is kept.
    const PastaDaUnidade pasta_da_unidade = [&](char unidade) {
      pedidas += unidade;
      const auto achada = caso.pastas.find(unidade);
      return achada == caso.pastas.end() ? std::string() : achada->second;
    };
    EXPECT_EQ(caminho_estendido(caso.caminho, caso.pasta_atual, pasta_da_unidade), caso.esperado);
    // The drive's folder is asked for in upper case, and only for another drive.
    const bool outra = letra_de_unidade(caso.caminho) && (caso.caminho.size() == 2 || caso.caminho[2] != '\\') &&
                       (caso.caminho[0] & ~0x20) != caso.pasta_atual[0];
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: 'c' is 0x63 and becomes
    // 0x43, 'C'. Comparing the whole string also proves that the folder was asked for once, not
    // twice. pasta_atual[0] is compared as it stands, so rows must spell their current drive in
    // upper case; a share starts with a backslash and so counts as another drive.
    EXPECT_EQ(pedidas, outra ? std::string(1, static_cast<char>(caso.caminho[0] & ~0x20)) : std::string());
  }
}

// A single component, never a whole path: nome_de_dispositivo does not look for separators.
struct CasoDispositivo {
  std::string componente;
  bool reservado;
};

// The name is cut at its first dot and then loses its trailing blanks, so "nul .txt" becomes "nul
// " and then "nul". A blank in front stays, which makes " nul" an ordinary name, and ".nul" has
// nothing before its dot. "com10.txt" leaves the number "10", two characters that match no
// accepted form.
const CasoDispositivo casos_dispositivo[] = {
    {"CON", true},
    {"con", true},
    {"Prn", true},
    {"aux", true},
    {"NUL", true},
    {"nul.txt", true},
    {"NUL.tar.gz", true},
    {"nul .txt", true},
    {"nul  ", true},
    {"nul.", true},
    {"COM0", true},
    {"com1", true},
    {"COM9.log", true},
    {"LPT0", true},
    {"lpt1.txt", true},
    {"LPT9", true},
    {"COM\u00B9", true},
    {"com\u00B2.txt", true},
    {"LPT\u00B3", true},
    {"lpt\u00B9", true},
    {"CONIN$", true},
    {"conout$.txt", true},
    {"CONOUT$ ", true},
    // Names that only look like them.
    {"nula.txt", false},
    {"console.txt", false},
    {"com10.txt", false},
    {"lpt.txt", false},
    {"com", false},
    {"COMA", false},
    {"com\u2074", false},
    {"com\u2081", false},
    {"conin", false},
    {"conin$$", false},
    {" nul", false},
    {"_nul", false},
    {"nul_", false},
    {"n\u00FAl", false},
    {".nul", false},
    {"", false},
    {".", false},
    {"..", false},
};

TEST(WindowsPath, ReservedDeviceNames) {
  for (const auto& caso : casos_dispositivo) {
    SCOPED_TRACE(caso.componente);
    EXPECT_EQ(nome_de_dispositivo(caso.componente), caso.reservado);
  }
}

// `tamanho` counts bytes from the start of the path, including the separator that closes the root
// when there is one.
struct CasoRaiz {
  std::string caminho;
  std::size_t tamanho;
};

const CasoRaiz casos_raiz[] = {
    {"pera.txt", 0},
    {"C:pera.txt", 2},
    {"C:\\pera.txt", 3},
    {"c:/pera.txt", 3},
    {"\\pera.txt", 1},
    {"\\\\srv\\share\\pera.txt", 12},
    {"//srv/share/pera.txt", 12},
    {"\\\\?\\C:\\pera.txt", 7},
    {"\\\\?\\UNC\\srv\\s\\pera.txt", 14},
    {"\\\\.\\COM1", 8},
    {"\\\\?\\Volume{1}\\a", 14},
    // A device under the root of the system's object names: the colon of a
    // drive there is part of the root.
    {"\\\\?\\GLOBALROOT\\??\\Z:\\pera.txt", 21},
    {"\\\\?\\GLOBALROOT\\??\\Z:", 20},
    {"\\\\.\\GLOBALROOT\\??\\c:\\pera.txt", 21},
    {"\\\\?\\globalroot\\global??\\Z:\\a", 27},
    {"\\\\?\\GLOBALROOT\\DosDevices\\Z:\\a", 29},
    {"\\\\?\\GLOBALROOT\\??\\Volume{1}\\a", 28},
    {"\\\\?\\GLOBALROOT\\??\\UNC\\srv\\s\\a", 28},
    {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\pera.txt", 38},
    {"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\a", 48},
    {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", 37},
    {"\\\\?\\GLOBALROOT\\", 15},
    {"\\\\?\\GLOBALROOT", 14},
    {"\\\\?\\GLOBALROOTS\\a", 16},
};

TEST(WindowsPath, RootLength) {
  for (const auto& caso : casos_raiz) {
    SCOPED_TRACE(caso.caminho);
    EXPECT_EQ(raiz_windows(caso.caminho), caso.tamanho);
  }
}

}  // namespace
