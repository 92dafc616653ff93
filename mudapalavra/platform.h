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

// Signal and stream settings the rest of the run relies on: standard input,
// output and error open (on the null device when the caller closed them),
// so that no file of the run takes their place.
void preparar_processo();

// The process's arguments as UTF-8 texts, element 0 being the program.
std::vector<std::string> argumentos_do_processo(int argc, char** argv);

enum class Fluxo { saida, erro };

// Writes texto whole to standard output or standard error, unbuffered.
void escrever_no_console(Fluxo fluxo, std::string_view texto);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string data_hora_local();

// Ends the process, removing a temporary file that is still registered.
[[noreturn]] void encerrar_processo(int status);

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

// The system's description of running out of memory.
std::string descricao_sem_memoria();

// ---- Files ----

using Alca = std::intptr_t;
inline constexpr Alca sem_alca = -1;

// What a failure means to the caller, beside its text.
enum class Causa {
  outra,
  ausente,   // the name reaches nothing
  recusada,  // the system refuses the right (owner, folder, rename)
  existe,    // the name was taken meanwhile
};

struct Erro {
  Causa causa = Causa::outra;
  std::string texto;
};

// True when the path names an entry, a link not followed.
bool entrada_existe(const std::string& caminho);

// Fills `nomes` with the names of the entries of the folder `pasta`, without
// "." and "..", in the system's order.
bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro);

// What tells one version of a file from another.
struct Identidade {
  std::uint64_t volume = 0;
  std::uint64_t numero = 0;  // inode, or the file ID on Windows
  std::uint64_t tamanho = 0;
  std::int64_t modificado = 0;  // nanoseconds, or the system's own unit
  std::int64_t alterado = 0;    // status change time
  std::uint32_t links = 0;
  bool regular = false;  // an ordinary file on a disk: no device, FIFO or pseudo-file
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
};

// Opens the file a path names for reading, links followed as the system
// allows. A FIFO, socket or device is refused (it could never end); a folder
// opens, and fails at the first read.
bool abrir_para_leitura(const std::string& caminho, Alca& alca, Erro& erro);

// Opens the same file again, for writing. A file that nobody may write is
// refused even where the system would let it through (root).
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
// ausente for a file that has no name left.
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
// give its temporary name back (append-only, immutable, sticky and not ours).
bool pasta_aceita_troca(const Local& local, Alca arquivo);

// A new private file in the folder of `local`, named after local.nome. A
// temporary one (`nomeado` false) is unnamed where the system allows and
// removed however the run ends; a named one is a backup and outlives a
// failed run.
bool criar_temporario(const Local& local, bool nomeado, Temporario& temporario, Erro& erro);

// Gives an unnamed temporary file a fresh name in its folder.
bool dar_nome(const Local& local, Temporario& temporario, Erro& erro);

// Puts the temporary file in the place of local.nome, keeping what the
// platform keeps over a replacement. Fails with recusada when the folder
// refuses, leaving both files as they were. Once it has succeeded,
// interruptions are held as by segurar_interrupcoes_ate_o_fim, with no
// moment between the two.
bool substituir_pelo_temporario(const Local& local, Temporario& temporario, Erro& erro);

// Gives the temporary file the name local.nome, which must still be free;
// fails with existe when another program took it meanwhile. Holds
// interruptions on success, as substituir_pelo_temporario does.
bool criar_pelo_temporario(const Local& local, Temporario& temporario, Erro& erro);

// Closes the temporary file and removes its name, if it has one; false when
// the name stays.
bool remover_temporario(const Local& local, Temporario& temporario);

// Removes the name in `local`.
void remover_nome(const Local& local);

// Makes the folder's entries durable.
void sincronizar_pasta(const Local& local);

// The owner, group and extended attributes (ACLs exactly) of `de` on `para`,
// before the text goes in. Fails with recusada when they can't be given.
bool copiar_dono_e_atributos(Alca de, Alca para, Erro& erro);

// What a write clears and must be given back once the text is in: the mode
// with its set-id bits and a file capability on Linux; nothing on Windows,
// where the replacement keeps the attributes and the creation time.
struct Permissoes {
  std::uint32_t modo = 0;
  std::string capacidade;
  bool com_capacidade = false;
};

bool guardar_permissoes(Alca alca, Permissoes& permissoes, Erro& erro);

// Fails with recusada when the system refuses part of them.
bool dar_permissoes(Alca alca, const Permissoes& permissoes, Erro& erro);

// The file permissions new files get: 0666 less the creation mask.
bool dar_modo_de_arquivo_novo(Alca alca, Erro& erro);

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
