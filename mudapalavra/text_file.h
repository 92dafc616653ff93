#pragma once

#include <string>
#include <string_view>

#include "platform.h"
#include "rewrite.h"

// True when the status of `filename` can be queried (links followed) and it
// is not a folder.
bool fileExists(const std::string& filename);

// A file being read block by block; `nome` is how the messages show it.
// `fonte` is where the rest of the text comes from: the file, or its backup
// once an in-place rewrite has begun.
struct ArquivoLido {
  std::string nome;
  Alca alca = sem_alca;
  Alca fonte = sem_alca;
  std::uint64_t posicao = 0;
  Identidade identidade;
  bool existe = false;
  bool pasta = false;
  Reescrita* reescrita = nullptr;  // undone when a later read fails
};

// A file being rewritten; `nome` is how the messages show it.
struct ArquivoGravado {
  std::string nome;
  Reescrita reescrita;
};

// Opens the file at `caminho` for reading. A missing file or a folder is
// reported on the console and reads as empty; a file that exists but can't be
// opened (a link the system refuses to follow among them) is reported and
// ends the run with the file left as it was.
ArquivoLido abrir_arquivo_para_ler(const std::string& nomearquivo, const std::string& caminho);

// Appends the file's next bytes to texto; false, appending nothing, at the
// end. A read that fails is reported like a failed open.
bool ler_arquivo_e_jogar_em_string(ArquivoLido& arquivo, std::string& texto);

// Checks that the file read as `lido` can be rewritten (or created) and
// prepares the rewrite in `arquivo`; otherwise writes the fatal line and
// ends the run.
void abrir_arquivo_para_gravar(const std::string& caminho, ArquivoLido& lido, ArquivoGravado& arquivo);

// Appends texto to the file's new contents; on failure writes the fatal line
// and ends the run, the former contents intact.
void salvar_string_em_arquivo(ArquivoGravado& arquivo, std::string_view texto);

// Makes the new contents the file's, durably; on failure as above. A backup
// that could not be removed is named on the console.
void concluir_arquivo_gravado(ArquivoGravado& arquivo);

// Undoes the rewrite after memory ran out, and ends the run like a failed
// write.
[[noreturn]] void desistir_sem_memoria(ArquivoGravado& arquivo);

// Writes "YYYY/MM/DD HH:MM:SS texto\n" to standard error and ends the run
// with status 1.
[[noreturn]] void registrar_erro_fatal(std::string_view texto);
