#pragma once

// How a file is rewritten without ever losing it, written once above the
// platform's primitives.
//
// The new text never goes straight over the former one. As a rule it gathers
// in a temporary file beside the target that takes the file's place at the
// end (Troca). Where the file's identity would not survive that (several
// hard links, an owner that can't be given back, a folder that refuses new
// files or renames), the former text is first copied to a backup, flushed,
// and the new text is then written over the file itself (NoLugar); any
// failure puts the former text back from the backup. A file that did not
// exist is made from a temporary file too (Novo). Before anything takes the
// file's place, the run checks that no other program changed the file since
// it was read. What a write clears (set-id bits, a capability) and this user
// could not give back makes the run refuse before the file is touched.
//
// One Reescrita owns every handle and file of the run: the file as read, the
// source the text comes from (the file, or the backup once an in-place
// rewrite has begun), the destination and the backup. The policy writes no
// text and never ends the process: a failure comes back as a Falha.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform.h"

class Lidos;

// The rewrite reads and writes a file this many bytes at a time, so that
// memory stays small whatever the file's size. A block small enough to stay
// in a core's cache from the read to the search and the write is faster
// than a larger one, by more than the calls it adds.
inline constexpr std::size_t tamanho_do_bloco = std::size_t{256} << 10;

// The grain in which the rewrite leaves holes and shares unchanged stretches
// with the former file.
inline constexpr std::size_t bloco_de_disco = 4096;

// The step that failed, as the messages name it ("open", "read", "write").
enum class Etapa { abrir, ler, gravar };

struct Falha {
  enum class Tipo {
    sistema,         // a call failed; `erro` says why
    outro_programa,  // another program changed or took the file meanwhile
    em_uso,          // another program holds the file open for writing, or locked
    interrompido,    // a signal came while the file was not whole
    menor,           // the file or its backup ended before its known size
    permissoes,      // this user could not give back what the file carries (set-id bits, a capability)
    copia_deixada,   // a run that ended before its time left the file torn; `copia` holds its former text
    sem_lugar,       // the backup has nowhere to go that a power loss would not empty
    copia_alterada,  // the backup no longer holds the bytes it was written with
  } tipo = Tipo::sistema;
  Etapa etapa = Etapa::gravar;
  Erro erro;
  // Where the former text lies when the file's name does not hold it whole:
  // a backup that could not be put back, the former file a swap could not
  // take back, or the backup a killed run left.
  std::string copia;
  // That backup no longer holds what it was written with, and nothing was
  // put back from it.
  bool copia_alterada = false;
};

// So far the new text is the former one, byte for byte: nothing is written
// anywhere until they first differ, and a run that changes nothing leaves
// the file as it is, its times set as a rewrite sets them.
struct Igual {
  bool troca_possivel = false;  // the new text may take the file's place by rename
};

// The new text gathers in a temporary file that takes the file's place.
// Stretches equal to the former text at the same place are copied by the
// system, which may share them instead of copying.
struct Troca {
  Temporario temporario;
  int diferentes_seguidos = 0;  // stretches compared in vain, one after another
  // The former text's bytes the temporary shares from its start: those at
  // their own place need nothing more.
  std::uint64_t compartilhados = 0;
  // Over them, the new text from the start of its disk block to where it has
  // come, and whether that may differ from the shared bytes (it is written
  // only if it does): a block is written whole, or the file system would
  // first read the rest of it from the disk.
  std::string bloco;
  bool bloco_mudado = false;
};

// The new text goes over the file; the former one waits in a backup, in the
// file's folder or, when that refuses new files, in the temporary folder.
struct NoLugar {
  Temporario copia;
  Temporario texto_novo;   // the whole new text, when it could not take the file's place by rename
  Local pasta_temporaria;  // open only when the backup lies there
  bool na_temporaria = false;
  std::string bloco;     // allocated before the file is touched
  bool comecou = false;  // the file itself has been written to
  // A checksum of the backup's bytes as they were written, whole, and of
  // those up to where the rest of the text is read from it, then on.
  std::uint64_t soma = 0;
  std::uint64_t soma_lida = 0;
  bool marcado = false;  // the file carries the note that names the backup
};

// The file did not exist: it is made from a temporary file.
struct Novo {
  Temporario temporario;
};

struct Reescrita {
  // The run's turn on the file's name, where the system keeps it apart from
  // the file (Windows), until the run ends.
  Alca vez = sem_alca;
  // The file as read.
  Alca lido = sem_alca;
  Identidade antes;
  Erro recusa_de_gravar;  // why the system opened it for reading only
  std::uint64_t lidos = 0;
  // Where it lives, and the same file open for writing.
  Local local;
  Alca arquivo = sem_alca;
  Permissoes permissoes;
  bool criado = false;   // made by this run, through a dangling link
  bool vigiado = false;  // the system tells when another program opens the file for writing
  // Set by the caller: the new text keeps nearly every byte of the former at
  // its place, so a temporary that shares all of the file's blocks, with the
  // rest written over them, costs least.
  bool mesmo_lugar = false;
  std::variant<std::monostate, Igual, Troca, NoLugar, Novo> modo;
  std::string comparacao;  // the former text at the place of the new, to compare
  std::uint64_t escritos = 0;
  std::uint64_t no_disco = 0;  // the end of what was written: short of escritos where zeros were left as a hole
  bool concluida = false;
};

// Opens the file at `caminho` for reading. A FIFO, socket, device or
// pseudo-file is refused (it could never end, or writing it changes the
// system); a folder opens, and fails at the first read. Fails with
// Causa::ausente when nothing is there.
bool abrir_reescrita(Reescrita& r, const std::string& caminho, Falha& falha);

// Appends the next bytes of the former text to `texto`; `fim` at the end.
bool ler_da_reescrita(Reescrita& r, Lidos& texto, bool& fim, Falha& falha);

// Opens the file for the rewrite (or prepares to create it when it was not
// read). A file that carries the note of an in-place rewrite that never
// ended, naming a backup that is whole and differs from the file, makes the
// run refuse (Falha::Tipo::copia_deixada). In place, the backup is made here
// and the rest of the former text is read from it. On failure nothing has
// changed.
bool preparar_reescrita(Reescrita& r, const std::string& caminho, Falha& falha);

// Appends bytes to the new text. `origem` is where they lie, unchanged, in
// the former text as read, or sem_origem (replace.h) when they were made:
// bytes known to be where they were need no comparing.
bool gravar_na_reescrita(Reescrita& r, std::string_view texto, std::uint64_t origem, Falha& falha);

// Makes the new text the file's contents, durably. `copia_que_ficou` names a
// backup that could not be removed afterwards.
bool concluir_reescrita(Reescrita& r, std::string& copia_que_ficou, Falha& falha);

// Undoes whatever the rewrite has done and closes everything: the former
// text back, nothing left behind. Safe in any state, any number of times.
// Where the former text could not be put back, `falha` says where it stays
// (Falha::copia); a backup that no longer holds what it was written with is
// never put back (Falha::copia_alterada).
void desistir_da_reescrita(Reescrita& r, Falha& falha);
