#pragma once

// The file name: how the argument becomes the name every message shows, and
// how that name is found among the entries on disk. Written once for both
// systems; the folder listing and the lookup of one entry are handed in, so
// it runs on a fake tree too.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// The Unicode White_Space characters, trimmed off both ends of a file name.
inline constexpr char32_t espacos_unicode[] = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// True for a code point of espacos_unicode.
bool espaco_unicode(char32_t cp);

// texto without the Unicode white space at its start and end.
std::string_view aparar_espacos(std::string_view texto);

// The file name as every message shows it: upper case, then trimmed.
std::string normalizar_nome_arquivo(std::string_view nome);

// Fills `nomes` with the entries of the folder `pasta` ("." for the current
// one), without "." and ".."; false when it can't be listed.
using ListarPasta = std::function<bool(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro)>;

// Fills `grafia` with the name, as the folder `pasta` spells it, of the
// entry the component `nome` reaches there, without listing the folder; ""
// when that can't be told so (see grafia_da_entrada in platform.h); false
// when `nome` reaches nothing or the folder can't be read.
using GrafiaDaEntrada =
    std::function<bool(const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro)>;

enum class Localizacao {
  encontrado,   // `caminho` holds the path to use
  ambiguo,      // several entries match and none is spelled as typed
  dois_pontos,  // a Windows name with a colon past its root
  dispositivo,  // a Windows name with a component kept for a device
};

// True when the folder entry `entrada` is the component typed as
// `digitado`: equal to it; or equal to its upper case, the name a missing
// file is created with; or equal to it once both are in canonical
// decomposition and the letters of ordinary case pairs (see
// maiuscula_de_par_comum) are in upper case.
bool mesmo_nome(std::string_view entrada, std::string_view digitado);

// The path that reaches the file the user typed as `digitado`. Each
// component past the root is matched against the entries of its folder by
// mesmo_nome: the entry spelled as typed (trimmed) wins, else the only one
// that matches. The folder is listed only when `grafia` can't show such an
// entry, so that an existing path typed as on disk costs a few calls however
// large its folders are. A component nothing matches, in a folder that may not
// exist, stays in upper case, so a missing file is created with that name;
// in the Windows style, whose file systems fold case themselves, a name
// whose upper case is another entry's up to ordinary case pairs is
// ambiguous instead (`ſecret.txt` beside `secret.txt`).
// `.`, `..` and empty components, and the separators, are kept as typed; in
// the Windows style, components lose the trailing dots and blanks the
// system drops, and a name kept for a device (nome_de_dispositivo) in any
// component is refused before any folder is read.
Localizacao localizar_arquivo(std::string_view digitado, EstiloDeCaminho estilo, const ListarPasta& listar,
                              const GrafiaDaEntrada& grafia, std::string& caminho);
