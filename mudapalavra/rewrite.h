#pragma once

// How a file is rewritten without ever losing it, written once above the
// platform's primitives.
//
// The new text never goes straight over the former one. As a rule it gathers
// in a temporary file beside the target that takes the file's place at the
// end (troca). Where the file's identity would not survive that (several
// hard links, an owner that can't be given back, a folder that refuses new
// files or renames), the former text is first copied to a backup, flushed,
// and the new text is then written over the file itself (no_lugar); any
// failure puts the former text back from the backup. A file that did not
// exist is made from a temporary file too (novo). Before anything takes the
// file's place, the run checks that no other program changed the file since
// it was read.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

struct Reescrita {
  enum class Modo { troca, no_lugar, novo } modo = Modo::troca;
  Alca lido = sem_alca;     // the file as read; owned by the reader unless criado
  Alca arquivo = sem_alca;  // the same file, open for writing
  Identidade antes;         // the file as it was when read
  Permissoes permissoes;    // what a write would clear, to give back
  Local local;              // where the file lives
  Temporario temporario;    // troca and novo: the new text
  Local local_copia;        // no_lugar: where the backup lives
  Temporario copia;         // no_lugar: the former text
  std::string bloco;        // no_lugar: for copying, allocated once
  std::uint64_t escritos = 0;
  bool criado = false;          // the file was made by this run, through a dangling link
  bool comecou = false;         // no_lugar: the file itself has been written to
  bool outro_programa = false;  // the failure is another program's change
  bool na_gravacao = false;     // the failure came after the file was opened for writing
  std::string copia_guardada;   // a backup that stayed, for the message
};

// Opens the file at `caminho` for the rewrite. `lido` is the open file as the
// reader read it, with `antes` its identity then, or sem_alca when it did not
// exist. In place, the backup is made here and `fonte` becomes the backup, so
// that the rest of the text is read from it. On failure nothing has changed.
bool preparar_reescrita(const std::string& caminho, Alca lido, const Identidade& antes, Reescrita& r, Alca& fonte,
                        Erro& erro);

// Appends bytes to the new text.
bool gravar_na_reescrita(Reescrita& r, std::string_view texto, Erro& erro);

// Makes the new text the file's contents, durably.
bool concluir_reescrita(Reescrita& r, Erro& erro);

// Undoes an unfinished rewrite: the former text back, nothing left behind but
// a backup that could not be put back (named in copia_guardada). A signal
// that came meanwhile ends the process here.
void desistir_da_reescrita(Reescrita& r);
