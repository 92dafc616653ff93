#pragma once

// The one interface to the operating system. Texts are UTF-8 bytes in
// std::string; sizes are 64-bit. A call that can fail returns false and fills
// `erro` with the system's description of the failure, without a trailing
// line break; the caller adds the operation and the name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Signal and stream settings the rest of the run relies on.
void preparar_processo();

// The process's arguments as UTF-8 texts, element 0 being the program.
std::vector<std::string> argumentos_do_processo(int argc, char** argv);

enum class Fluxo { saida, erro };

// Writes texto whole to standard output or standard error, unbuffered.
void escrever_no_console(Fluxo fluxo, std::string_view texto);

// The local date and time as "YYYY/MM/DD HH:MM:SS".
std::string data_hora_local();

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

// Fills `nomes` with the names of the entries of the folder `pasta`, without
// "." and "..", in the system's order.
bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, std::string& erro);

struct Leitura {
  std::intptr_t alca = -1;
};

bool abrir_para_leitura(const std::string& caminho, Leitura& leitura, std::string& erro);

// Reads up to `capacidade` bytes; `lidos` is 0 at the end of the file.
bool ler_bloco(Leitura& leitura, char* destino, std::size_t capacidade, std::size_t& lidos, std::string& erro);

void fechar_leitura(Leitura& leitura);

// A rewrite in progress. The new text never goes straight into the file: it
// goes to a temporary file that takes the file's place at the end, or, where
// the file's identity would not survive that, is copied over it at the end.
struct Gravacao {
  enum class Modo { substituir, no_lugar } modo = Modo::substituir;
  std::intptr_t original = -1;    // the file itself, open for writing
  std::intptr_t temporario = -1;  // where the text gathers
  std::string alvo;               // the file that receives the text, links followed
  std::string nome_temporario;    // empty while the temporary file has no name
  std::string memoria;            // the text, where no temporary file could be made
  std::uint64_t tamanho = 0;
  bool criado = false;  // the file did not exist before this run
};

// Checks that the file can be rewritten and prepares the temporary file.
// Fails, touching nothing, for a read-only file, a folder, a missing folder,
// an empty name, or a file that is not a regular file or a device.
bool abrir_para_gravacao(const std::string& caminho, Gravacao& gravacao, std::string& erro);

bool gravar_bloco(Gravacao& gravacao, std::string_view texto, std::string& erro);

// Makes the text the file's contents, durably. On failure the former
// contents are intact, except where only an in-place write was possible.
bool concluir_gravacao(Gravacao& gravacao, std::string& erro);

// Removes every trace of an unfinished rewrite.
void desistir_da_gravacao(Gravacao& gravacao);
