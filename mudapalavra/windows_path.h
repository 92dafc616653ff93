#pragma once

// How Windows spells a path: roots, the extended form the file calls take,
// and the names it keeps for devices. Plain text work, in UTF-8, for both
// builds: it includes nothing of the program, so the Windows side of the
// platform and the name lookup can both use it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// True when p starts with a drive letter and a colon (`C:`).
bool letra_de_unidade(std::string_view p);

// Length of the part of p that names a root: `C:\`, `C:` (the drive's
// current folder), `\`, `\\server\share\`, `\\?\C:\`, `\\?\UNC\server\share\`,
// a device under the root of the system's object names
// (`\\?\GLOBALROOT\Device\HarddiskVolume1\`, `\\?\GLOBALROOT\??\Z:\`, and
// the same after `\\.\`), or a whole `\\?\name\` or `\\.\name\`; 0 for a
// relative path. `\` and `/` both separate.
std::size_t raiz_windows(std::string_view p);

// What the system does to a component it resolves: a single dot at the end
// of a folder's name goes, and every dot and blank at the end of the last one.
void aparar_como_o_windows(std::string& componente, bool ultimo);

// True for a name Win32 reads as a device in any folder: CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9, COM and LPT with a superscript 1, 2 or 3,
// CONIN$ and CONOUT$, in any case, with or without an extension (`NUL.tar.gz`
// is NUL), and with blanks before the dot or the end.
bool nome_de_dispositivo(std::string_view componente);

// The current folder the system keeps for a drive (`C:\Dados`), given its
// upper-case letter; empty when there is none, which means its root.
using PastaDaUnidade = std::function<std::string(char unidade)>;

// The extended form (`\\?\C:\...`, `\\?\UNC\server\share\...`) of a Windows
// path given in UTF-8, which the file calls take past 260 characters. The
// system does not normalise that form, so it is done here: `/` becomes `\`,
// repeated separators go, `.` and `..` are resolved (never above the root),
// and components are trimmed as aparar_como_o_windows says. A relative path
// is taken from `pasta_atual`, a path that starts with `\` from its drive or
// share, `X:name` from pasta_atual when that is on drive X, else from what
// pasta_da_unidade gives for X. A path given in the `\\?\X:\` or
// `\\?\UNC\` form is normalised the same way, so that every call sees one
// spelling of it; other `\\?\` and `\\.\` paths and the empty path are
// returned unchanged.
std::string caminho_estendido(std::string_view caminho, std::string_view pasta_atual,
                              const PastaDaUnidade& pasta_da_unidade);
