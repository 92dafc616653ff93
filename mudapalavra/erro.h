#pragma once

// A failed call of the system, as every layer passes it on: what it means to
// the caller, and the system's own description, without a trailing line
// break.

#include <string>

enum class Causa {
  outra,
  ausente,   // the name reaches nothing
  recusada,  // the system refuses the right (owner, folder, rename)
  existe,    // the name was taken meanwhile
  em_uso,    // another program holds the file so that this one can't have it now (Windows' sharing modes)
};

struct Erro {
  Causa causa = Causa::outra;
  std::string texto;
};
