#pragma once

// What the contract suite of platform.h (contrato_test.cpp) needs from the
// system it runs over beyond platform.h itself: a fresh folder per test, a
// file to start from, and the few things platform.h has no call for (a hard
// or symbolic link, another program's lock). One file per system implements
// it: contrato_posix.cpp, contrato_win32.cpp, and contrato_sistema.cpp for the
// stand-in in memory; CMake links one with the suite.

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace contrato {

// What the suite runs over in this binary: the one real system, or both
// models of the stand-in. Each becomes the parameter of every case.
std::vector<std::string> variantes();

// A fresh, empty folder for one case over `variante`, as the system spells
// its path; empty when none could be made.
std::string comecar(const std::string& variante);

// Removes the folder and all it holds; the case's handles are closed first.
void terminar(const std::string& pasta);

// Why `variante` is known not to keep the case `caso` ("Platform.Case", without
// the variant) today, or nullptr: the case then skips, saying so.
const char* lacuna(const std::string& variante, std::string_view caso);

// A file holding `bytes`, where the case starts from.
bool criar_arquivo(const std::string& caminho, const std::string& bytes);

// A second name for the file at `existente`; false where the file system
// has none.
bool criar_link_fisico(const std::string& existente, const std::string& novo);

// A symbolic link at `caminho` holding `alvo`; false where the system can't
// make one for this user.
bool criar_link(const std::string& caminho, const std::string& alvo);

// Another program's lock on the whole file, held until `soltar`; sem_alca
// where it can't be taken.
Alca travar(const std::string& caminho);
void soltar(Alca& trava);

// A file made through the primitives themselves, as the real systems make
// their fixtures: a backup's creation by name never takes a name in use,
// and outlives the handle.
inline bool criar_pelas_primitivas(const std::string& caminho, const std::string& bytes) {
  Local local;
  Erro erro;
  if (!abrir_pasta_de(caminho, local, erro)) return false;
  Temporario t;
  const bool feito = criar_com_nome(local, local.nome, Uso::copia, t, erro) &&
                     escrever_em(t.alca, 0, bytes.data(), bytes.size(), erro);
  fechar(t.alca);
  fechar_local(local);
  return feito;
}

}  // namespace contrato
