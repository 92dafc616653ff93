#pragma once

// The file as the console speaks of it: the reader's and the writer's
// messages, over the rewrite that owns the file. Here, and only here, a
// failure becomes words and ends the run.

#include <string>
#include <string_view>

#include "platform.h"
#include "rewrite.h"

// True when the status of `filename` can be queried (links followed) and it
// is not a folder.
bool fileExists(const std::string& filename);

// The file being read and rewritten; `nome` is how the messages show it.
struct ArquivoTexto {
  std::string nome;
  bool existe = false;
  bool pasta = false;
  Reescrita reescrita;
};

// Opens the file at `caminho` for reading. A missing file or a folder is
// reported on the console and reads as empty; a file that exists but can't be
// opened (a link the system refuses to follow among them) is reported and
// ends the run with the file left as it was.
void abrir_arquivo_para_ler(ArquivoTexto& arquivo, const std::string& nomearquivo, const std::string& caminho);

// Appends the file's next bytes to texto; false, appending nothing, at the
// end. A read that fails is reported like a failed open.
bool ler_arquivo_e_jogar_em_string(ArquivoTexto& arquivo, Lidos& texto);

// Checks that the file can be rewritten (or created) and prepares the
// rewrite; otherwise writes the fatal line and ends the run. `mesmo_lugar`:
// the new text keeps the former one's bytes at their places but a few.
void abrir_arquivo_para_gravar(ArquivoTexto& arquivo, const std::string& caminho, bool mesmo_lugar);

// Appends texto to the file's new contents (`origem` as the rewrite takes
// it); on failure writes the fatal line and ends the run, the former contents
// intact.
void salvar_string_em_arquivo(ArquivoTexto& arquivo, std::string_view texto, std::uint64_t origem);

// Makes the new contents the file's, durably; on failure as above. A backup
// that could not be removed is named on the console.
void concluir_arquivo_gravado(ArquivoTexto& arquivo);

// Undoes the rewrite after memory ran out, and ends the run like a failed
// write.
[[noreturn]] void desistir_sem_memoria(ArquivoTexto& arquivo);

// Writes "YYYY/MM/DD HH:MM:SS texto\n" to standard error and ends the run
// with status 1, or by a signal that came meanwhile.
[[noreturn]] void registrar_erro_fatal(std::string_view texto);
