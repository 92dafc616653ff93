#pragma once

#include <string>
#include <string_view>

// True when the status of `filename` can be queried (links followed) and it
// is not a folder.
bool fileExists(const std::string& filename);

// The bytes of the file at `caminho`, shown to the user as `nomearquivo`.
// A missing file or a folder is reported on the console and gives what could
// be read (nothing); a file that exists but can't be read is reported and
// ends the run with the file left as it was.
std::string ler_arquivo_e_jogar_em_string(const std::string& nomearquivo, const std::string& caminho);

// Makes `texto` the whole contents of the file at `caminho`, creating it when
// missing. Returns only on success; otherwise writes the fatal line and ends
// the run with status 1, the file's former contents intact.
void salvar_string_em_arquivo(const std::string& nomearquivo, const std::string& caminho, std::string_view texto);

// Writes "YYYY/MM/DD HH:MM:SS texto\n" to standard error and ends the run
// with status 1.
[[noreturn]] void registrar_erro_fatal(std::string_view texto);
