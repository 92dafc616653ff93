#pragma once

// A stand-in for the system below platform.h, in memory: a tree of entries
// with bytes, identity and permissions, open handles, a console, and a
// counter that fails the Nth call. It behaves as Linux (unnamed temporaries,
// both names swapped in one step) or as Windows (named temporaries, the
// former file given a second name before the new text is renamed over the
// file's name; without hard links, a replacement that moves the file to a
// backup name first and can fail half-way). Process exit becomes an
// exception that the test catches.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace sistema {

enum class Como { linux, windows };

// What the run's last call raised instead of ending the process.
struct Fim {
  int status;
};

// The status of a process ended by a signal that was noted while held.
inline constexpr int morto_por_sinal = -1;
// And of one killed outright (SIGKILL, TerminateProcess): nothing of its own runs.
inline constexpr int morto_de_vez = -2;

struct Falha {
  int chamada = 0;  // 1 for the first call that can fail
  Causa causa = Causa::outra;
  bool dura = false;  // every call from that one on fails too
};

// A fresh, empty tree with the working folder /p and the temporary folder
// /tmp; nothing open, the console empty, no failure planned.
void reiniciar(Como como, bool sem_tmpfile = false);

void criar_pasta(const std::string& caminho);
void criar_arquivo(const std::string& caminho, const std::string& bytes, std::uint32_t modo = 0644);
void criar_link(const std::string& caminho, const std::string& alvo);
// A second name for the file at `existente`.
void criar_link_fisico(const std::string& existente, const std::string& novo);

// Knobs a case sets before the run.
void fechar_pasta_a_arquivos_novos(const std::string& pasta);  // creating a file there is refused
void recusar_troca_na_pasta(const std::string& pasta);         // as an append-only or sticky folder
void tornar_volatil(const std::string& pasta);                 // as tmpfs: a power loss empties it
void recusar_permissoes();                                     // set-id bits can't be given back
void recusar_dono();                                           // the owner can't be given
void em_camadas();           // the files lie in an overlay's lower layer: opening one for writing copies it up
void compartilhar_blocos();  // as btrfs or XFS: a file can share another's blocks
void planejar_falha(Falha falha);
// A signal arrives when the call with this number starts.
void interromper_na_chamada(int chamada);
// The process is killed outright when the call with this number starts.
void matar_na_chamada(int chamada);
void sem_marcas();         // as vfat or exFAT: a file carries no notes
void sem_links_fisicos();  // as vfat or exFAT: a file has one name only
// Another program reads the file and lets nobody write it, but lets it be
// renamed and removed (Windows' sharing modes).
void ler_sem_deixar_gravar();
void marcar(const std::string& caminho, const std::string& marca);  // a note on the file, as a rewrite leaves one
// Another program, from the moment the new text has taken the file's place,
// writes the former file (its time of the last write moves), or holds it
// open (the system refuses to remove it, or to move it, for a while).
void mexer_no_antigo_apos_a_troca();
void segurar_o_antigo_apos_a_troca();
// Another program's lock on the file, held until the handle returned is closed.
Alca travar(const std::string& caminho);

// The process ended; the files stay as it left them, and the next run starts
// with no handle open, the console empty and nothing planned.
void nova_execucao();

// After the run.
int chamadas();  // calls that could fail, so far
const std::vector<std::string>& nomes_das_chamadas();
const std::vector<std::string>& chamadas_que_falharam();
std::map<std::string, std::string> arquivos();   // every file reachable by a name, with its bytes
std::map<std::string, std::uint64_t> numeros();  // and its inode number
int alcas_abertas();
std::uint64_t bytes_escritos();  // by escrever_em, over the whole run
struct Escrita {
  std::uint64_t posicao;
  std::uint64_t n;
};
const std::vector<Escrita>& escritas();  // each of escrever_em's, in order
std::uint32_t modo(const std::string& caminho);
const std::string& saida();
const std::string& erro();

// Runs the driver as the program would with these arguments; the status it
// ended with.
int executar(const std::vector<std::string>& argumentos);

}  // namespace sistema
