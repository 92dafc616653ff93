#pragma once

// The one interface to the operating system: small calls, one per system
// facility, with no policy of their own. Texts are UTF-8 bytes in
// std::string; sizes and offsets are 64-bit. A call that can fail returns
// false and fills an Erro with the system's description of the failure,
// without a trailing line break; the caller adds the operation and the name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "erro.h"

// Signal and stream settings the rest of the run relies on: standard input,
// output and error open (on the null device when the caller closed them),
// so that no file of the run takes their place.
void preparar_processo();

// The process's arguments as UTF-8 texts, element 0 being the program.
std::vector<std::string> argumentos_do_processo(int argc, char** argv);

// The position of the first argument that UTF-8 can't carry as the system
// holds it (on Windows, UTF-16 with a lone surrogate, which
// argumentos_do_processo gives as U+FFFD), or 0 when every one is whole.
std::size_t argumento_invalido();

enum class Fluxo { saida, erro };

// Writes texto whole to standard output or standard error, unbuffered.
void escrever_no_console(Fluxo fluxo, std::string_view texto);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string data_hora_local();

// Ends the process, removing a temporary file that is still registered.
[[noreturn]] void encerrar_processo(int status);

// Memory set aside for when the rest runs out: n bytes taken from the
// system and never touched, so that they cost no page until then, and given
// back to it whole (liberar_memoria) for the allocator to take. Null when
// the system gives none.
char* reservar_memoria(std::size_t n);
void liberar_memoria(char* reserva, std::size_t n);

enum class Situacao { ausente, pasta, arquivo };

// What the path names, following symbolic links; ausente when its status
// cannot be queried at all.
Situacao consultar_caminho(const std::string& caminho);

// How this system spells paths. posix: `/` separates and a leading `/` is
// the root. windows: `\` and `/` separate; `C:`, `C:\`, `\`,
// `\\server\share\` and `\\?\...` are roots; a colon past the root names a
// data stream.
enum class EstiloDeCaminho { posix, windows };

EstiloDeCaminho estilo_dos_caminhos();

// ---- Files ----

using Alca = std::intptr_t;
inline constexpr Alca sem_alca = -1;

// The failures the rest of the program decides on its own, in the system's
// words.
enum class Motivo {
  sem_memoria,
  sem_permissao,  // as when opening a file that nobody may write
  nao_e_arquivo,  // a FIFO, device or pseudo-file given as a text file
};

Erro erro_do_sistema(Motivo motivo);

// True when the path names an entry, a link not followed.
bool entrada_existe(const std::string& caminho);

// Fills `nomes` with the names of the entries of the folder `pasta`, without
// "." and "..", in the system's order.
bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro);

// The name, spelled as the folder `pasta` holds it, of the entry that the
// one component `nome` reaches there, a link not followed, found without
// listing the folder. `grafia` is left empty when the system can't tell
// that spelling so: a file system that may fold case or composition in that
// folder, or one not known to compare names byte for byte. Fails when
// `nome` reaches nothing (Causa::ausente), when the folder can't be opened
// or read, and for a `nome` that is not one plain component (`.`, `..`, a
// separator; on Windows a wildcard).
bool grafia_da_entrada(const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro);

// What tells one version of a file from another.
struct Identidade {
  std::uint64_t volume = 0;
  std::uint64_t numero = 0;  // inode, or the file ID on Windows
  std::uint64_t tamanho = 0;
  std::int64_t modificado = 0;  // nanoseconds, or the system's own unit
  std::int64_t alterado = 0;    // status change time
  std::uint32_t links = 0;
  bool regular = false;  // an ordinary file on a disk: no device, FIFO or pseudo-file
  bool pasta = false;
  bool somente_leitura = false;  // no write permission for anyone, or Windows' read-only attribute
  // On a file system of layers (overlayfs), where opening a file of a lower
  // layer for writing first copies it up: the copy has the same bytes and
  // modification time, a new status change time and, where the layers lie on
  // different file systems or the copy breaks hard links, a new number.
  bool em_camadas = false;
};

// Where a file lives: its folder, held open where the system allows, and the
// file's name in it.
struct Local {
  Alca pasta = sem_alca;
  std::string caminho_pasta;
  std::string nome;
};

// A file of the run's own: the new text, or a copy of the former one. An
// empty `nome` means it has no name yet and vanishes when closed.
struct Temporario {
  Alca alca = sem_alca;
  std::string nome;
  // The new text as it took the file's place, for a swap back to tell
  // whether another program has written in it since.
  Identidade entrou;
  // The folder it was made in, held by the Local it was made in.
  Alca pasta = sem_alca;
};

// Opens whatever a path names for reading, links followed as the system
// allows, without waiting for a FIFO's writer. Where the system grants
// reading only, `recusa_de_gravar` tells why writing was refused (Windows
// holds the file with the right to write it, when it may, from the start):
// Causa::em_uso when another program reads the file and lets nobody write
// it, but lets it be renamed and removed, so that a new file may still take
// its place.
// Where a second run could not even open a file the first holds (Windows'
// sharing modes), the run's turn on the name is taken first, before the
// file is opened, and `vez` keeps it until it is closed, past the moment
// the run closes the file itself for the new text to take its place. Fails
// with Causa::em_uso while another run has the turn, or another program
// holds the file so that this run can't have it: both may end in a moment.
// Elsewhere `vez` stays empty, and trancar_arquivo takes the turn on the
// open file.
bool abrir_para_leitura(const std::string& caminho, Alca& alca, Alca& vez, Erro& recusa_de_gravar, Erro& erro);

// Opens the same file again, for writing. Where the system can't reopen the
// open file itself (Linux without /proc), the name it was opened by serves,
// and must still reach the same file.
bool reabrir_para_gravacao(Alca lido, Alca& alca, Erro& erro);

// Opens the file named in `local` for reading, a link not followed.
bool reabrir_pelo_nome(const Local& local, Alca& alca, Erro& erro);

// Reads up to `capacidade` bytes at `posicao`; `lidos` is 0 at the end.
bool ler_em(Alca alca, std::uint64_t posicao, char* destino, std::size_t capacidade, std::size_t& lidos, Erro& erro);

// Writes all n bytes at `posicao`.
bool escrever_em(Alca alca, std::uint64_t posicao, const char* dados, std::size_t n, Erro& erro);

bool sincronizar(Alca alca, Erro& erro);

bool truncar(Alca alca, std::uint64_t tamanho, Erro& erro);

void fechar(Alca& alca);

bool consultar(Alca alca, Identidade& identidade, Erro& erro);

// The folder and name of an open file, spelled as on disk. Fails with
// ausente for a file that has no name left. Where the system can't tell
// (Linux without /proc, a path longer than the system spells), the name the
// file was opened by serves, its links followed, when it reaches the file;
// caminho_pasta may then be relative to the working folder.
bool localizar_aberto(Alca alca, Local& local, Erro& erro);

// The folder the path's last component is in, opened, and that component.
// Fails for an empty name or one that can only be a folder.
bool abrir_pasta_de(const std::string& caminho, Local& local, Erro& erro);

// The user's folder for temporary files.
bool abrir_pasta_temporaria(Local& local, Erro& erro);

void fechar_local(Local& local);

// The path of `nome` in the folder of `local`, as messages show it.
std::string caminho_no_local(const Local& local, const std::string& nome);

// True when the name in `local` is a symbolic link.
bool e_link(const Local& local);

// Creates the file a dangling link points to, through the system's own
// open, whose protections apply. Nothing is created when the name is no
// longer a dangling link.
bool criar_pelo_link(const std::string& caminho, Alca& alca, Erro& erro);

// What the name in `local` reaches now, without following a link.
bool consultar_nome(const Local& local, Identidade& identidade, Erro& erro);

// False when the folder would refuse to take the new text by rename or to
// give its temporary name back (append-only, immutable, sticky and not ours),
// or when the file is a mount point (a file bound over another), which no
// rename may replace; where the system can't tell, the rename's refusal
// (Causa::recusada) says it.
bool pasta_aceita_troca(const Local& local, Alca arquivo);

// Random bytes no other program can predict.
bool sortear_bytes(unsigned char* destino, std::size_t n, Erro& erro);

// The longest name, in bytes of UTF-8, that a file in the folder may have.
std::size_t tamanho_maximo_de_nome(const Local& local);

// What a file of the run's own is for. The new text of an existing file and
// a backup are private (0600) until the file's own owner and permissions are
// given; a file that is to become a new file gets what the system gives a
// file created by name in that folder (its default ACL, else 0666 less the
// creation mask, the folder's group where the system gives it).
enum class Uso { texto_novo, arquivo_novo, copia };

// A new file without a name in the folder of `local`, gone when closed.
// Fails where the system or the file system has no such files, or where it
// could not be given a name later.
bool criar_sem_nome(const Local& local, Uso uso, Temporario& temporario, Erro& erro);

// A new file named `nome` in the folder of `local`, never one that exists
// (fails with existe). The run's own temporary file is removed however the
// run ends (on Windows it is marked for deletion until it takes the file's
// place, so that even a forced end removes it); a backup (Uso::copia)
// outlives a failed run. Refused where the folder would not let it be
// removed again (append-only).
bool criar_com_nome(const Local& local, const std::string& nome, Uso uso, Temporario& temporario, Erro& erro);

// Gives an unnamed temporary file the name `nome` in its folder; fails with
// existe when the name is taken. Where every temporary file has a name
// (Windows) there is nothing to do.
bool dar_nome(const Local& local, const std::string& nome, Temporario& temporario, Erro& erro);

// How permutar_com_temporario keeps the former file aside. troca: the two
// names swap in one step (Linux). segundo_nome: the former file is first
// given a second name at the reserve (dar_segundo_nome), then the new text
// is renamed over the file's name in one step (Windows); a run killed
// between leaves the file with that second name.
enum class Permuta { troca, segundo_nome };

Permuta permuta_do_sistema();

// Gives the file named in `local` the second name `nome` in the same
// folder, never over an entry that exists (fails with existe). Fails with
// recusada where the file system has no hard links (FAT, exFAT).
bool dar_segundo_nome(const Local& local, const std::string& nome, Erro& erro);

// Puts the temporary file in the place of local.nome, keeping what the
// platform keeps over a replacement, and the former file under the name
// `antigo` in the same folder, so that it can be looked at and put back:
// Linux swaps the two names in one step. On Windows, with
// `com_segundo_nome` (the former file already has its second name at
// `reserva`), the temporary file gets the former one's named streams and is
// renamed over the file's name in one step; without, the system's
// replacement moves the former file to the free name `reserva` first, and
// for a moment nothing is at the name. Either way `lido` is closed first,
// which the system can't replace while open. `antigo` stays empty where
// the system can only rename over the file, the former one gone. Fails with
// recusada when the folder refuses, leaving both files as they were; when
// the replacement fails half-way with the former file unable to go back,
// `ficou_na_reserva` says that it now lies at `reserva`. On success
// temporario.entrou is the new text as it took the file's place.
bool permutar_com_temporario(const Local& local, Alca& lido, Temporario& temporario, const std::string& reserva,
                             bool com_segundo_nome, std::string& antigo, bool& ficou_na_reserva, Erro& erro);

// Puts the former file, now at `antigo`, back in its place, and the new text
// back under the temporary name temporario.nome had before the swap (on
// Windows where the file system has no hard links, the new text goes); on
// failure temporario.nome names nothing that the run may remove. First it
// makes sure that the former file can come back (on Windows: `antigo`
// opened for deletion, shared with nobody), and fails, leaving both where
// they are, when it can't. The name is never empty meanwhile, and never
// loses a file another program made there. Where the system can tell,
// fails, the new text left at the name, when another program may have
// written in it since (temporario.entrou): what it wrote there is its own.
bool desfazer_permuta(const Local& local, const std::string& antigo, Temporario& temporario, Erro& erro);

// Removes the former file at `antigo`; fails with `em_uso` where the system
// tells that another program still has it open (Windows, after waiting a
// moment for it), leaving it.
bool remover_antigo(const Local& local, const std::string& antigo, bool& em_uso, Erro& erro);

// Gives the temporary file the name local.nome, which must still be free;
// fails with existe when another program took it meanwhile. Holds
// interruptions for the rest of the run on success, with no moment between.
bool criar_pelo_temporario(const Local& local, Temporario& temporario, Erro& erro);

// Closes the temporary file and removes its name, if it has one; false when
// the name stays.
bool remover_temporario(const Local& local, Temporario& temporario);

// Removes the name in `local`; false when it stays. Where the system keeps a
// removed name until the file's last handle closes, it is removed all the same.
bool remover_nome(const Local& local);

// Copies `n` bytes at `posicao` of `de` to the same place in `para`, in the
// system where it can, which may share the file system's blocks instead of
// copying them.
bool copiar_trecho(Alca de, Alca para, std::uint64_t posicao, std::uint64_t n, Erro& erro);

// Makes `para`, still empty, share every block of `de`, size included, where
// the file system can share blocks between files (`compartilhados`); where it
// can't, `para` stays empty and that is no failure.
bool compartilhar_blocos(Alca de, Alca para, bool& compartilhados, Erro& erro);

// Sets the file's modification and change times to now, as a write would.
bool tocar_no_arquivo(Alca alca, Erro& erro);

// Makes the folder's entries durable; false where the system can't flush
// it (a folder opened for searching only) or fails to.
bool sincronizar_pasta(const Local& local);

// Makes every entry of the file system holding the open file durable, its
// folder's among them: for a folder that can't be flushed by itself.
bool sincronizar_volume(Alca alca, Erro& erro);

// True when the folder lies on a file system that a power loss empties
// (tmpfs, ramfs; a RAM disk).
bool pasta_volatil(const Local& local);

// A note the file itself carries while it is rewritten in place, or has a
// second name for the commit (Windows), which a later run reaches through the file under any of its names: an extended
// attribute on Linux, a named data stream on Windows. Only a process that
// may write the file can set or remove it. marcar_arquivo fails with
// recusada where the file system keeps no such notes (vfat, exFAT, Wine's
// folders); ler_marca leaves `marca` empty when there is none, or none can
// be kept.
bool marcar_arquivo(Alca arquivo, const std::string& marca, Erro& erro);
bool ler_marca(Alca arquivo, std::string& marca, Erro& erro);
bool desmarcar_arquivo(Alca arquivo, Erro& erro);

// The owner, group and extended attributes (ACLs exactly) of `de` on `para`,
// before the text goes in, with what else the file carries that its owner
// may set: on Linux the inode flags (NOCOW and compression take effect only
// on an empty file) and XFS's project id and extent size hints, exactly, so
// that the folder's own do not come along; on Windows the DACL as the file
// has it (protected from the folder's inheritance or not), the creation
// time and the hidden, system and not-indexed attributes. Fails with
// recusada when they can't be given.
bool copiar_dono_e_atributos(Alca de, const Temporario& para, Erro& erro);

// What a write clears and must be given back once the text is in: the mode
// with its set-id bits and a file capability on Linux; nothing on Windows,
// where the replacement keeps the creation time.
struct Permissoes {
  std::uint32_t modo = 0;
  std::string capacidade;
  bool com_capacidade = false;
};

bool guardar_permissoes(Alca alca, Permissoes& permissoes, Erro& erro);

// Whether this process, once it has written `arquivo`, can give it back
// `permissoes` (those of `arquivo`) where the write clears them: tried on
// `proprio`, an empty file of the run's own, after giving it the owner and
// group of `arquivo`; `proprio` is left with them and private (0600, no
// capability). True at once when the permissions hold nothing a write clears
// (no set-id bit, no capability; always on Windows). Fails with recusada when
// the system refuses part of them, or the owner or group.
bool provar_permissoes(Alca arquivo, Alca proprio, const Permissoes& permissoes, Erro& erro);

// Fails with recusada when the system refuses part of them.
bool dar_permissoes(Alca alca, const Permissoes& permissoes, Erro& erro);

// ---- Other programs ----

// Takes the run's own lock on the open file, so that a second run waits for
// the first; `ocupado` when another holds it now. Where the turn was taken
// before the file was opened (abrir_para_leitura's `vez`, on Windows),
// there is nothing to take.
bool trancar_arquivo(Alca lido, bool& ocupado, Erro& erro);

// `travado` when another program holds a lock on the file or part of it.
bool travado_por_outro(Alca lido, bool& travado, Erro& erro);

// Asks the system to tell when another program opens the file for writing
// from now on (and makes that program wait for this run's decision);
// `ha_escritor` when one has it open for writing already. Fails where the
// system has no such means for this user and file system. This process's
// own opening for writing counts too: stop first.
bool vigiar_escritores(Alca lido, bool& ha_escritor, Erro& erro);
bool escritor_apareceu();
void deixar_de_vigiar(Alca lido);

// What the path reaches now, links followed.
bool consultar_caminho_aberto(const std::string& caminho, Identidade& identidade, Erro& erro);

void esperar(int milissegundos);

// Signals and Ctrl+C: those that would end the process (a signal the
// caller set to be ignored stays ignored). While held, they are noted
// instead of ending the run, so that the file can be put back first;
// soltar_interrupcoes then lets a noted one end the process by it (on
// Windows with STATUS_CONTROL_C_EXIT).
void segurar_interrupcoes();
bool interrupcao_pendente();
void soltar_interrupcoes();

// The file holds the new text: for the rest of the run interruptions are
// held and dropped, soltar_interrupcoes releases nothing, and
// interrupcao_pendente is false, so that the run ends normally and says so.
void segurar_interrupcoes_ate_o_fim();
