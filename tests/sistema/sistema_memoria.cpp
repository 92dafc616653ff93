/*
 * Answers the primitives of platform.h from memory: a map of paths to shared nodes, a table of
 * handles and a logical clock take the place of the disk, modelled on Linux or on Windows. The
 * whole state sits in one global, e, which reiniciar wipes and nova_execucao carries over in part.
 * A test picks the system with reiniciar, then fills the tree and turns on refusals, then calls
 * executar, which runs the command in this same process and turns a thrown Fim into its status. On
 * the way, sorte_falha counts and names the calls and can make one fail, interrupt the run or kill
 * it. The tree, the writes, the call names and the output can be read back afterwards.
 */
#include "sistema_memoria.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "driver.h"
#include "platform.h"

namespace sistema {
namespace {

// One inode. Names in the tree and open handles share it through Ponteiro, so two paths to the
// same node are hard links, and a file whose name was erased lives on while a handle holds it.
struct No {
  enum class Tipo { arquivo, pasta, link } tipo = Tipo::arquivo;
  std::string bytes;  // a link's target
  // What identidade_de reports as the file's number. A copy-up changes it on the same node, so
  // compare nodes by pointer and use the number for what the command sees.
  std::uint64_t numero = 0;
  // Ticks of Estado::relogio, not wall time. Content changes move both stamps through tocar; a
  // mark or a copy-up moves alterado alone.
  std::int64_t modificado = 0;
  std::int64_t alterado = 0;
  std::uint32_t modo = 0644;
  bool copiado = false;  // up from an overlay's lower layer
  std::string marca;     // the note a rewrite in place leaves on the file
};

using Ponteiro = std::shared_ptr<No>;

// What a handle may do with its file, and lets other handles do, as
// Windows' access and sharing modes.
enum Acesso : unsigned { ler = 1, escrever = 2, apagar = 4 };
constexpr unsigned tudo = ler | escrever | apagar;

// One open handle. The access and sharing bits matter to partilha_recusa and nowhere else; what
// permits a write is gravar.
struct Aberta {
  // Null for the handle that stands for the run's turn on Windows, which has no file behind it.
  Ponteiro no;
  bool gravar = false;
  std::string caminho;  // the name it was opened by, as the systems keep it
  unsigned acesso = 0;
  unsigned partilha = tudo;
  bool trancada = false;  // the run's own lock, taken through this handle
  bool de_outro = false;  // another program's, holding a lock on the file
};

// Default values describe a system that refuses nothing. A new field that must outlast a run also
// has to be copied in nova_execucao, or it falls back to its default there.
struct Estado {
  Como como = Como::linux;
  bool sem_tmpfile = false;
  // Keys are absolute paths with no trailing slash. The root has no key: entrada answers for it.
  std::map<std::string, Ponteiro> arvore;  // full path -> entry
  std::map<Alca, Aberta> alcas;
  // Goes up within a run and is not handed out twice, so a closed handle finds nothing in alcas
  // instead of reaching a later file.
  Alca proxima_alca = 3;
  std::uint64_t proximo_numero = 100;
  std::int64_t relogio = 1;
  std::set<std::string> pastas_fechadas;
  std::set<std::string> pastas_sem_troca;
  std::set<std::string> pastas_volateis;
  bool permissoes_recusadas = false;
  bool dono_recusado = false;
  bool em_camadas = false;
  bool blocos_compartilhaveis = false;
  bool sem_marcas = false;
  bool sem_links = false;
  bool antigo_mexido = false;
  bool antigo_segurado = false;
  bool trocado = false;  // the new text has taken the file's place
  bool leitor_sem_escritores = false;
  std::vector<Escrita> escritas;
  std::optional<Falha> falha;
  // Zero means off, here and in matar_em: sorte_falha adds to chamadas before it compares, so the
  // first call is number 1.
  int interromper_em = 0;
  int matar_em = 0;
  int chamadas = 0;
  // Next value sortear_bytes gives. It continues across runs, so a second run does not begin by
  // drawing the first run's bytes again.
  int sorteio = 0;
  // While set, an interruption is only noted in interrompido, and the run goes on until
  // soltar_interrupcoes delivers it.
  bool segurando = false;
  bool interrompido = false;
  // Once set, soltar_interrupcoes returns at once and interrupcao_pendente answers no, so a noted
  // interruption no longer ends the run.
  bool ate_o_fim = false;
  std::vector<std::string> nomes;  // of the calls so far
  std::vector<std::string> falhadas;
  std::string temporario_pendente;  // the run's named temporary file, removed at exit
  // On Windows it is marked for deletion until it takes the file's place:
  // even a forced end removes it then.
  bool temporario_desmarcado = false;
  std::string saida;
  std::string erro;
};

Estado e;

// The wording is the Linux one for both models; where a Windows text is wanted, the caller passes
// it to falhar. Causa::outra leaves the switch and gets the general input/output text.
std::string descricao(Causa causa) {
  switch (causa) {
    case Causa::ausente: return "No such file or directory";
    case Causa::recusada: return "Permission denied";
    case Causa::existe: return "File exists";
    case Causa::em_uso: return "Device or resource busy";
    case Causa::outra: break;
  }
  return "Input/output error";
}

// Returns false so that a primitive can fail in one statement. The checks that answer true for a
// refusal negate it instead: they fill erro and yield true together.
bool falhar(Erro& erro, Causa causa, std::string texto = {}) {
  erro = {causa, texto.empty() ? descricao(causa) : std::move(texto)};
  return false;
}

// Every call that can fail passes here first: it is counted, and fails when
// its number comes.
// A process killed outright: no handler runs. Only what the system itself
// removes goes: on Windows, a file still marked for deletion.
[[noreturn]] void morrer() {
  // On Linux, then, a killed run leaves its named temporary file in the tree, and the next run
  // finds it there, since nova_execucao keeps the tree.
  if (e.como == Como::windows && !e.temporario_desmarcado && !e.temporario_pendente.empty()) {
    e.arvore.erase(e.temporario_pendente);
  }
  throw Fim{morto_de_vez};
}

// True means that the calling primitive must fail, with erro already filled. The order is kill,
// interruption, planned failure. A primitive made of several steps calls this once a step under
// different names, so that a test can stop it between two of them.
bool sorte_falha(Erro& erro, const char* nome) {
  ++e.chamadas;
  e.nomes.emplace_back(nome);
  if (e.matar_em != 0 && e.chamadas == e.matar_em) morrer();
  // The comparison is >= and interrompido makes it fire once: a number set to 5 after 7 calls have
  // passed still interrupts, at call 8.
  if (e.interromper_em != 0 && e.chamadas >= e.interromper_em && !e.interrompido) {
    e.interrompido = true;
    // With signals held, the call goes on as usual and may succeed. Otherwise the handler's work
    // is done here: the pending temporary file goes, on both systems, and the run ends.
    if (!e.segurando) {
      if (!e.temporario_pendente.empty()) e.arvore.erase(e.temporario_pendente);
      throw Fim{morto_por_sinal};
    }
  }
  if (!e.falha) return false;
  // With chamada 4, call 4 alone fails; with dura set as well, calls 4, 5, 6 and so on fail.
  const bool agora = e.chamadas == e.falha->chamada || (e.falha->dura && e.chamadas > e.falha->chamada);
  if (!agora) return false;
  // A folder that exists can't be missing when it is listed.
  falhar(erro,
         e.falha->causa == Causa::ausente && std::string_view(nome) == "listar_pasta" ? Causa::outra : e.falha->causa);
  // Only planned failures are listed. A refusal that comes from the state of the tree, such as a
  // missing file, does not appear in chamadas_que_falharam.
  e.falhadas.emplace_back(nome);
  return true;
}

// "/p/a" gives "/p", "/a" gives "/", and a bare "a" gives ".".
std::string pasta_de(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  if (barra == 0) return "/";
  return barra == std::string::npos ? "." : caminho.substr(0, barra);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back. "a/"
// gives an empty name, which abrir_pasta_de takes as a sign of a folder.
std::string base_de(const std::string& caminho) { return caminho.substr(caminho.rfind('/') + 1); }

// Keeps the root from giving "//x", which would match no key of the tree.
std::string juntar(const std::string& pasta, const std::string& nome) {
  return pasta.ends_with('/') ? pasta + nome : pasta + "/" + nome;
}

// `.` and `..` resolved, relative paths taken from /p.
std::string absoluto(const std::string& caminho) {
  // The work is on the text alone, with no look at the tree: "x/../y" becomes "/p/x/../y" and then
  // "/p/y", even where x is a link.
  const std::string inteiro = caminho.starts_with('/') ? caminho : "/p/" + caminho;
  std::vector<std::string> partes;
  // Starts past the leading slash. Doubled slashes give empty parts, which are dropped; at the
  // last part fim is the size, so i passes it and the loop ends.
  for (std::size_t i = 1; i <= inteiro.size();) {
    std::size_t fim = inteiro.find('/', i);
    if (fim == std::string::npos) fim = inteiro.size();
    const std::string parte = inteiro.substr(i, fim - i);
    if (parte == "..") {
      // At the root there is nothing to take off, so ".." stays at the root.
      if (!partes.empty()) partes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    i = fim + 1;
  }
  std::string resultado;
  for (const std::string& parte : partes) resultado += "/" + parte;
  return resultado.empty() ? "/" : resultado;
}

// An exact lookup that neither follows links nor resolves dots: callers pass the path through
// absoluto, and through seguir where the target is meant. Null when nothing is there.
Ponteiro entrada(const std::string& caminho) {
  if (caminho == "/") {
    // Kept outside e, so resets do not touch it, and outside the tree, so walks over the tree do
    // not meet it.
    static const Ponteiro raiz = std::make_shared<No>(No{No::Tipo::pasta, "", 1, 0, 0, 0755, false, {}});
    return raiz;
  }
  const auto achado = e.arvore.find(caminho);
  return achado == e.arvore.end() ? nullptr : achado->second;
}

// The path with its links followed; the path itself when nothing is there.
std::string seguir(std::string caminho) {
  // The bound ends a cycle of links: after eight hops the path returned may still be a link, which
  // consultar_caminho and abrir_para_leitura report as absent. The path is looked up whole, so a
  // link standing for a folder in its middle is not followed.
  for (int i = 0; i < 8; ++i) {
    const Ponteiro no = entrada(caminho);
    if (!no || no->tipo != No::Tipo::link) return caminho;
    // A relative target starts at the link's own folder: "/p/d/l" pointing to "../x" leads to
    // "/p/x". An absolute target is used as spelled and has to match a key.
    caminho = no->bytes.starts_with('/') ? no->bytes : absoluto(juntar(pasta_de(caminho), no->bytes));
  }
  return caminho;
}

// Counted from the tree at each question, so no counter can go stale. A file without a name, as
// criar_sem_nome makes it, has 0.
std::uint32_t links(const Ponteiro& no) {
  return static_cast<std::uint32_t>(
      std::count_if(e.arvore.begin(), e.arvore.end(), [&](const auto& par) { return par.second == no; }));
}

// The first name in path order when there are several; empty once the last name is gone.
std::string nome_de(const Ponteiro& no) {
  for (const auto& [caminho, outro] : e.arvore) {
    if (outro == no) return caminho;
  }
  return {};
}

// Each call takes a new tick, so two writes leave different times even when the bytes are the
// same. The checks before undoing a swap depend on that.
void tocar(No& no) { no.modificado = no.alterado = ++e.relogio; }

// Leaves acesso at 0 and partilha at tudo, so a handle made here neither blocks an opening on
// Windows nor is a reason to refuse one.
Alca abrir_alca(Ponteiro no, bool gravar, std::string caminho = {}) {
  const Alca alca = e.proxima_alca++;
  e.alcas[alca] = {std::move(no), gravar, std::move(caminho)};
  return alca;
}

// Windows: a handle of the file that refuses this one's access, or holds one
// that this one's sharing refuses, keeps it from being opened.
bool partilha_recusa(const Ponteiro& no, unsigned acesso, unsigned partilha, Erro& erro) {
  const bool recusa = e.como == Como::windows && std::any_of(e.alcas.begin(), e.alcas.end(), [&](const auto& par) {
                        const Aberta& outra = par.second;
                        // Both directions are tested. Two openings with lido_acesso (1 + 2) and
                        // lido_partilha (1 + 4) clash, because the write bit, 2, is not shared; a
                        // handle that reads and shares everything, as travar takes, passes beside
                        // them.
                        return outra.no == no && ((acesso & ~outra.partilha) != 0 || (outra.acesso & ~partilha) != 0);
                      });
  return recusa &&
         !falhar(erro, Causa::outra, "The process cannot access the file because it is being used by another process.");
}

// Records the modes without testing them; abrir_para_leitura and reabrir_pelo_nome ask
// partilha_recusa beforehand.
Alca abrir_partilhada(Ponteiro no, bool gravar, unsigned acesso, unsigned partilha, std::string caminho = {}) {
  const Alca alca = abrir_alca(std::move(no), gravar, std::move(caminho));
  e.alcas[alca].acesso = acesso;
  e.alcas[alca].partilha = partilha;
  return alca;
}

// Windows holds the file it reads with the right to write it, letting others
// only read and rename it.
constexpr unsigned lido_acesso = ler | escrever;
constexpr unsigned lido_partilha = ler | apagar;

// The pointer goes into a std::map, so opening or closing other handles leaves it valid; closing
// this one does not.
Aberta* aberta(Alca alca) {
  const auto achada = e.alcas.find(alca);
  return achada == e.alcas.end() ? nullptr : &achada->second;
}

bool pasta_aceita_novos(const std::string& pasta) { return !e.pastas_fechadas.contains(pasta); }

bool nome_longo_demais(const Local& local, const std::string& nome, Erro& erro) {
  // True means refused, with erro filled. Sizes are in bytes: a name of 255 passes, one of 256
  // does not.
  return nome.size() > tamanho_maximo_de_nome(local) && !falhar(erro, Causa::outra, "File name too long");
}

// A folder handle stands for its path: Linux holds folders open, Windows
// names them only.
Local local_em(const std::string& pasta, const std::string& nome) {
  // On Linux this is a real entry in alcas, counted by alcas_abertas until fechar_local closes it.
  const Alca alca = e.como == Como::linux ? abrir_alca(entrada(pasta), false) : sem_alca;
  return {alca, pasta, nome};
}

// Lookups in a folder go by this path; the folder's handle is not consulted.
std::string no_local(const Local& local, const std::string& nome) { return juntar(local.caminho_pasta, nome); }

// A snapshot: later changes to the node do not reach it, which is what lets the swap compare the
// file now with the file as it went in.
Identidade identidade_de(const Ponteiro& no) {
  Identidade id;
  id.volume = 1;
  id.numero = no->numero;
  id.tamanho = no->bytes.size();
  id.modificado = no->modificado;
  id.alterado = no->alterado;
  id.links = links(no);
  id.regular = no->tipo == No::Tipo::arquivo;
  id.pasta = no->tipo == No::Tipo::pasta;
  // No write bit for owner, group or others: 0444 counts as read-only, 0644 keeps 0200 and does
  // not.
  id.somente_leitura = (no->modo & 0222) == 0;
  // Tells the kind of file system, so it stays true after the copy-up.
  id.em_camadas = e.em_camadas && id.regular;
  return id;
}

// The node starts as an empty regular file with no name. The caller puts it in the tree, or it
// lives by its handle alone.
Ponteiro novo_no() {
  auto no = std::make_shared<No>();
  no->numero = e.proximo_numero++;
  tocar(*no);
  return no;
}

// The new text at the name is still as it took the file's place.
bool trocado_intacto(const Local& local, const Identidade& entrou) {
  const Ponteiro agora = entrada(no_local(local, local.nome));
  // A number of zero matches nothing. alterado is left out on purpose of the comparison: a mark
  // moves it without changing the text.
  return agora && entrou.numero != 0 && agora->numero == entrou.numero && agora->bytes.size() == entrou.tamanho &&
         agora->modificado == entrou.modificado;
}

// Works like a rename: the node keeps its number and times, and what stood at the new name loses
// that name. The old name must exist, since operator[] would put a null node in the tree, and the
// two names must differ, since the second line would erase the result.
void mover(const std::string& de, const std::string& para) {
  e.arvore[para] = e.arvore[de];
  e.arvore.erase(de);
}

}  // namespace

void reiniciar(Como como, bool sem_tmpfile) {
  e = Estado{};
  e.como = como;
  e.sem_tmpfile = sem_tmpfile;
  // Linux holds every signal from the start; Windows' handler ends the run
  // at once until it is told to hold.
  e.segurando = como == Como::linux;
  // absoluto takes relative paths from /p, and abrir_pasta_temporaria hands out /tmp; both have to
  // exist before a run.
  criar_pasta("/p");
  criar_pasta("/tmp");
}

// This and the next three take paths as keys, without absoluto, so they must be absolute and
// already resolved. Missing parent folders are not made.
void criar_pasta(const std::string& caminho) {
  auto no = novo_no();
  no->tipo = No::Tipo::pasta;
  e.arvore[caminho] = no;
}

// A path already in use gets a new node: a handle or a hard link to the former one keeps the
// former bytes.
void criar_arquivo(const std::string& caminho, const std::string& bytes, std::uint32_t modo) {
  auto no = novo_no();
  no->bytes = bytes;
  no->modo = modo;
  e.arvore[caminho] = no;
}

// The target is stored as given and read when the link is followed, so it may name something that
// does not exist yet.
void criar_link(const std::string& caminho, const std::string& alvo) {
  auto no = novo_no();
  no->tipo = No::Tipo::link;
  no->bytes = alvo;
  e.arvore[caminho] = no;
}

// Both names hold the same node, so a write through one shows in the other and links counts 2. The
// existing name must be in the tree.
void criar_link_fisico(const std::string& existente, const std::string& novo) { e.arvore[novo] = e.arvore[existente]; }

// The path must be spelled as in Local::caminho_pasta, which is what the checks look up; the same
// goes for the next two.
void fechar_pasta_a_arquivos_novos(const std::string& pasta) { e.pastas_fechadas.insert(pasta); }
void recusar_troca_na_pasta(const std::string& pasta) { e.pastas_sem_troca.insert(pasta); }
void tornar_volatil(const std::string& pasta) { e.pastas_volateis.insert(pasta); }
// Bites on set-id modes alone: 04755 is refused, 0755 still goes through.
void recusar_permissoes() { e.permissoes_recusadas = true; }
// Makes copiar_dono_e_atributos fail, and provar_permissoes too when the mode has set-id bits.
void recusar_dono() { e.dono_recusado = true; }
void em_camadas() { e.em_camadas = true; }
void compartilhar_blocos() { e.blocos_compartilhaveis = true; }
// One plan at a time: a second call replaces the first.
void planejar_falha(Falha falha) { e.falha = falha; }
void interromper_na_chamada(int chamada) { e.interromper_em = chamada; }
void matar_na_chamada(int chamada) { e.matar_em = chamada; }
void sem_marcas() { e.sem_marcas = true; }
void sem_links_fisicos() { e.sem_links = true; }
// Acts through depois_da_troca, which the two Windows ways of replacing a file call; the same goes
// for the next one.
void mexer_no_antigo_apos_a_troca() { e.antigo_mexido = true; }
void segurar_o_antigo_apos_a_troca() { e.antigo_segurado = true; }
// Opening to read still succeeds but reports the refusal beside it; reabrir_pelo_nome fails, and
// the handle from reabrir_para_gravacao cannot write.
void ler_sem_deixar_gravar() { e.leitor_sem_escritores = true; }
// Sets the note without a call being counted or a time moved. The path must be an existing key.
void marcar(const std::string& caminho, const std::string& marca) { entrada(caminho)->marca = marca; }

// Plays another program that holds a lock: travado_por_outro looks for de_outro. Its modes let the
// run open the file on Windows. The handle also counts in alcas_abertas, and nova_execucao drops
// it.
Alca travar(const std::string& caminho) {
  const Alca alca = abrir_partilhada(entrada(seguir(absoluto(caminho))), false, ler, tudo);
  e.alcas[alca].de_outro = true;
  return alca;
}

// A second run on the same machine. The tree and the traits of the system go over; handles, call
// counts, output and planned failures or interruptions start afresh, and so do the knobs on the
// former file and on writers, which have to be set again.
void nova_execucao() {
  Estado depois;
  depois.como = e.como;
  depois.sem_tmpfile = e.sem_tmpfile;
  depois.arvore = std::move(e.arvore);
  // Numbers and clock continue, so a new node can't repeat the number of a surviving one, nor look
  // older than it.
  depois.proximo_numero = e.proximo_numero;
  depois.relogio = e.relogio;
  depois.pastas_fechadas = std::move(e.pastas_fechadas);
  depois.pastas_sem_troca = std::move(e.pastas_sem_troca);
  depois.pastas_volateis = std::move(e.pastas_volateis);
  depois.permissoes_recusadas = e.permissoes_recusadas;
  depois.dono_recusado = e.dono_recusado;
  depois.em_camadas = e.em_camadas;
  depois.blocos_compartilhaveis = e.blocos_compartilhaveis;
  depois.sem_marcas = e.sem_marcas;
  depois.sem_links = e.sem_links;
  depois.sorteio = e.sorteio;
  depois.segurando = e.como == Como::linux;
  e = std::move(depois);
}

int chamadas() { return e.chamadas; }
const std::vector<std::string>& nomes_das_chamadas() { return e.nomes; }
const std::vector<std::string>& chamadas_que_falharam() { return e.falhadas; }

// Folders and links are left out, and a file with two names appears twice. A temporary file left
// behind shows up here.
std::map<std::string, std::string> arquivos() {
  std::map<std::string, std::string> todos;
  for (const auto& [caminho, no] : e.arvore) {
    if (no->tipo == No::Tipo::arquivo) todos[caminho] = no->bytes;
  }
  return todos;
}

// Compared before and after a run, this tells a file rewritten in place, whose number stays, from
// one that was replaced, whose number changes.
std::map<std::string, std::uint64_t> numeros() {
  std::map<std::string, std::uint64_t> todos;
  for (const auto& [caminho, no] : e.arvore) {
    if (no->tipo == No::Tipo::arquivo) todos[caminho] = no->numero;
  }
  return todos;
}

int alcas_abertas() { return static_cast<int>(e.alcas.size()); }
// Adds up what escrever_em wrote. Bytes moved by copiar_trecho or compartilhar_blocos are not in
// it, so it shows how much really passed through the command.
std::uint64_t bytes_escritos() {
  std::uint64_t n = 0;
  for (const Escrita& escrita : e.escritas) n += escrita.n;
  return n;
}
const std::vector<Escrita>& escritas() { return e.escritas; }

// Looks at the exact path and does not follow a link; 0 when nothing is there.
std::uint32_t modo(const std::string& caminho) {
  const Ponteiro no = entrada(caminho);
  return no ? no->modo : 0;
}
const std::string& saida() { return e.saida; }
const std::string& erro() { return e.erro; }

// The strings are copied because argv needs writable characters, and the list ends in a null
// pointer as main's does. State is not reset here: a second run without nova_execucao goes on
// counting from the first one's calls.
int executar(const std::vector<std::string>& argumentos) {
  std::vector<std::string> copia = argumentos;
  std::vector<char*> argv;
  argv.reserve(copia.size() + 1);
  for (std::string& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    // The run ends by returning or by a Fim thrown from deep inside a primitive: a normal exit, an
    // interruption or a kill. The test gets a status either way.
    return rodar_o_comando(static_cast<int>(copia.size()), argv.data());
  } catch (const Fim& fim) {
    return fim.status;
  }
}

}  // namespace sistema

using sistema::e;
using sistema::Fim;

// ---- The primitives of platform.h ----

void preparar_processo() {}

std::vector<std::string> argumentos_do_processo(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::size_t argumento_invalido() { return 0; }

// Not counted as a call, so what the run prints does not shift the number at which a planned
// failure comes.
void escrever_no_console(Fluxo fluxo, std::string_view texto) {
  (fluxo == Fluxo::saida ? e.saida : e.erro).append(texto);
}

// A fixed moment, so output that carries the time is the same in each run.
std::string data_hora_local() { return "2026/12/17 12:00:00"; }

// Does not return: the throw unwinds to executar, which gives back the status. The pending
// temporary file is removed first, as at an ordinary exit.
void encerrar_processo(int status) {
  if (!e.temporario_pendente.empty()) e.arvore.erase(e.temporario_pendente);
  throw Fim{status};
}

// Gives null instead of throwing when memory runs out. The block must go back through
// liberar_memoria, whose delete[] matches this new[].
char* reservar_memoria(std::size_t n) { return new (std::nothrow) char[n]; }

// NOLINTNEXTLINE(readability-non-const-parameter): platform.h's signature, which the systems write through
void liberar_memoria(char* reserva, std::size_t /*n*/) { delete[] reserva; }

// Follows links, so a link with no target counts as absent here, while entrada_existe, which does
// not follow them, says that it exists.
Situacao consultar_caminho(const std::string& caminho) {
  const sistema::Ponteiro no = sistema::entrada(sistema::seguir(sistema::absoluto(caminho)));
  if (!no || no->tipo == sistema::No::Tipo::link) return Situacao::ausente;
  return no->tipo == sistema::No::Tipo::pasta ? Situacao::pasta : Situacao::arquivo;
}

// The tree's paths are spelled alike for both; what the name rules follow is
// the system modelled.
EstiloDeCaminho estilo_dos_caminhos() {
  return e.como == sistema::Como::windows ? EstiloDeCaminho::windows : EstiloDeCaminho::posix;
}

Erro erro_do_sistema(Motivo motivo) {
  switch (motivo) {
    case Motivo::sem_memoria: return {Causa::outra, "Cannot allocate memory"};
    case Motivo::sem_permissao: return {Causa::recusada, "Permission denied"};
    case Motivo::nao_e_arquivo: break;
  }
  return {Causa::outra, "Invalid argument"};
}

bool entrada_existe(const std::string& caminho) { return sistema::entrada(sistema::absoluto(caminho)) != nullptr; }

bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro) {
  // __func__ is the name the call is recorded under, and sorte_falha compares it with
  // "listar_pasta": renaming this function would change how a planned absence is reported.
  if (sistema::sorte_falha(erro, __func__)) return false;
  const std::string inteiro = sistema::absoluto(pasta);
  const sistema::Ponteiro no = sistema::entrada(inteiro);
  if (!no) return sistema::falhar(erro, Causa::ausente);
  for (const auto& [caminho, outro] : e.arvore) {
    // Direct children only: "/p/a/b" has "/p/a" as its folder and is not listed in "/p". Names are
    // added to what nomes already holds.
    if (caminho != inteiro && sistema::pasta_de(caminho) == inteiro) nomes.push_back(sistema::base_de(caminho));
  }
  return true;
}

// The tree keys entries by their exact path: a name reaches only the entry
// spelled so.
bool grafia_da_entrada(const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro) {
  grafia.clear();
  if (sistema::sorte_falha(erro, __func__)) return false;
  // These would make the joined path lead out of the folder or to the folder itself, so they are
  // refused before the lookup.
  if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos) {
    return sistema::falhar(erro, Causa::outra, "Invalid argument");
  }
  const sistema::Ponteiro no = sistema::entrada(sistema::absoluto(pasta));
  if (!no) return sistema::falhar(erro, Causa::ausente);
  if (no->tipo != sistema::No::Tipo::pasta) return sistema::falhar(erro, Causa::ausente, "Not a directory");
  if (!sistema::entrada(sistema::juntar(sistema::absoluto(pasta), nome))) return sistema::falhar(erro, Causa::ausente);
  grafia = nome;
  return true;
}

// The path reached, links followed, is kept in the handle for localizar_aberto. A refusal to write
// goes to recusa_de_gravar while the opening itself succeeds, so the caller can still read the
// file.
bool abrir_para_leitura(const std::string& caminho, Alca& alca, Alca& vez, Erro& recusa_de_gravar, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const std::string alcancado = sistema::seguir(sistema::absoluto(caminho));
  const sistema::Ponteiro no = sistema::entrada(alcancado);
  if (!no || no->tipo == sistema::No::Tipo::link) return sistema::falhar(erro, Causa::ausente);
  if (sistema::partilha_recusa(no, sistema::lido_acesso, sistema::lido_partilha, erro)) return false;
  alca = sistema::abrir_partilhada(no, false, sistema::lido_acesso, sistema::lido_partilha, alcancado);
  if (e.leitor_sem_escritores) sistema::falhar(recusa_de_gravar, Causa::em_uso);
  // Windows keeps the run's turn in a handle of its own, which the run must
  // close like any other.
  if (e.como == sistema::Como::windows) vez = sistema::abrir_alca(nullptr, false);
  return true;
}

// Starts from the node in the handle, not from a name, so it reaches the same file even if the
// name has changed since. The sharing check is skipped: lido's own modes would refuse a second
// opening like it.
bool reabrir_para_gravacao(Alca lido, Alca& alca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(lido);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  if (a->no->tipo == sistema::No::Tipo::pasta) return sistema::falhar(erro, Causa::outra, "Is a directory");
  // The copy-up: the same bytes and modification time, a new inode.
  if (e.em_camadas && !a->no->copiado) {
    a->no->copiado = true;
    a->no->numero = e.proximo_numero++;
    a->no->alterado = ++e.relogio;
  }
  // The same opening again, as DuplicateHandle gives it: the reading the
  // first one has, no more.
  alca = sistema::abrir_partilhada(a->no, !e.leitor_sem_escritores, a->acesso, a->partilha, a->caminho);
  return true;
}

// Looks the name up afresh, without following a link there. On Windows a handle from
// abrir_para_leitura still open on this file makes it fail, so that one has to be closed first.
bool reabrir_pelo_nome(const Local& local, Alca& alca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (e.leitor_sem_escritores) return sistema::falhar(erro, Causa::em_uso);
  const std::string caminho = sistema::no_local(local, local.nome);
  const sistema::Ponteiro no = sistema::entrada(caminho);
  if (!no) return sistema::falhar(erro, Causa::ausente);
  if (sistema::partilha_recusa(no, sistema::lido_acesso, sistema::lido_partilha, erro)) return false;
  alca = sistema::abrir_partilhada(no, true, sistema::lido_acesso, sistema::lido_partilha, caminho);
  return true;
}

bool ler_em(Alca alca, std::uint64_t posicao, char* destino, std::size_t capacidade, std::size_t& lidos, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  if (a->no->tipo == sistema::No::Tipo::pasta) return sistema::falhar(erro, Causa::outra, "Is a directory");
  const std::string& bytes = a->no->bytes;
  // Reading at or past the end succeeds with 0 bytes, which is how the caller sees the end. With
  // 10 bytes, posicao 8 and capacidade 4, lidos is 2.
  lidos = posicao >= bytes.size() ? 0 : std::min<std::size_t>(capacidade, bytes.size() - posicao);
  // string::copy throws when the position is past the end, so it is not called with nothing to
  // read.
  if (lidos > 0) bytes.copy(destino, lidos, posicao);
  return true;
}

bool escrever_em(Alca alca, std::uint64_t posicao, const char* dados, std::size_t n, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr || !a->gravar) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  std::string& bytes = a->no->bytes;
  // Grows first, filling a gap with zeros: 3 bytes, posicao 5 and n 2 give 7 bytes, with 3 and 4
  // zero. After that the replacement keeps the size, and its position is within the string.
  if (bytes.size() < posicao + n) bytes.resize(posicao + n, '\0');
  bytes.replace(posicao, n, dados, n);
  e.escritas.push_back({posicao, n});
  sistema::tocar(*a->no);
  return true;
}

// There is nothing to flush; the call is counted so that a test can make it fail.
bool sincronizar(Alca alca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  return sistema::aberta(alca) != nullptr || sistema::falhar(erro, Causa::outra, "Bad file descriptor");
}

// Cuts, or extends with zeros. It is not recorded in escritas.
bool truncar(Alca alca, std::uint64_t tamanho, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr || !a->gravar) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  a->no->bytes.resize(tamanho, '\0');
  sistema::tocar(*a->no);
  return true;
}

// Leaves sem_alca behind, so closing twice does no harm. A lock taken through the handle goes with
// it, and so does a file that had no name.
void fechar(Alca& alca) {
  if (alca != sem_alca) e.alcas.erase(alca);
  alca = sem_alca;
}

bool consultar(Alca alca, Identidade& identidade, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  identidade = sistema::identidade_de(a->no);
  return true;
}

bool localizar_aberto(Alca alca, Local& local, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  // The name it was opened by, while that still reaches it; else any of its names.
  const std::string caminho = sistema::entrada(a->caminho) == a->no ? a->caminho : sistema::nome_de(a->no);
  // An open file whose last name was erased has no place to report.
  if (caminho.empty()) return sistema::falhar(erro, Causa::ausente);
  local = sistema::local_em(sistema::pasta_de(caminho), sistema::base_de(caminho));
  return true;
}

bool abrir_pasta_de(const std::string& caminho, Local& local, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (caminho.empty()) return sistema::falhar(erro, Causa::ausente);
  // As typed: a name that can only be a folder.
  const std::string digitado = sistema::base_de(caminho);
  if (digitado.empty() || digitado == "." || digitado == "..") {
    return sistema::falhar(erro, Causa::outra, "Is a directory");
  }
  const std::string inteiro = sistema::absoluto(caminho);
  const std::string pasta = sistema::pasta_de(inteiro);
  const sistema::Ponteiro no = sistema::entrada(pasta);
  if (!no) return sistema::falhar(erro, Causa::ausente);
  if (no->tipo != sistema::No::Tipo::pasta) return sistema::falhar(erro, Causa::ausente, "Not a directory");
  // A link to a folder is refused like the folder itself. For a link to a file, local keeps the
  // link's own name, not the target's, and e_link can then tell.
  const sistema::Ponteiro proprio = sistema::entrada(sistema::seguir(inteiro));
  if (proprio && proprio->tipo == sistema::No::Tipo::pasta) {
    return sistema::falhar(erro, Causa::outra, "Is a directory");
  }
  local = sistema::local_em(pasta, sistema::base_de(inteiro));
  return true;
}

bool abrir_pasta_temporaria(Local& local, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  local = sistema::local_em("/tmp", "");
  return true;
}

void fechar_local(Local& local) { fechar(local.pasta); }

std::string caminho_no_local(const Local& local, const std::string& nome) { return sistema::no_local(local, nome); }

bool e_link(const Local& local) {
  const sistema::Ponteiro no = sistema::entrada(sistema::no_local(local, local.nome));
  return no && no->tipo == sistema::No::Tipo::link;
}

// For a link whose target does not exist: the file is made at the target and the link stays. It
// gets its final name at once and is not noted as temporary, so an interruption leaves it there.
bool criar_pelo_link(const std::string& caminho, Alca& alca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const std::string alvo = sistema::seguir(sistema::absoluto(caminho));
  if (sistema::entrada(alvo)) return sistema::falhar(erro, Causa::existe);
  if (!sistema::entrada(sistema::pasta_de(alvo))) return sistema::falhar(erro, Causa::ausente);
  if (!sistema::pasta_aceita_novos(sistema::pasta_de(alvo))) return sistema::falhar(erro, Causa::recusada);
  const sistema::Ponteiro no = sistema::novo_no();
  e.arvore[alvo] = no;
  alca = sistema::abrir_partilhada(no, true, sistema::lido_acesso, sistema::lido_partilha, alvo);
  return true;
}

bool consultar_nome(const Local& local, Identidade& identidade, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Ponteiro no = sistema::entrada(sistema::no_local(local, local.nome));
  if (!no) return sistema::falhar(erro, Causa::ausente);
  identidade = sistema::identidade_de(no);
  return true;
}

bool pasta_aceita_troca(const Local& local, Alca /*arquivo*/) {
  return !e.pastas_sem_troca.contains(local.caminho_pasta);
}

bool sortear_bytes(unsigned char* destino, std::size_t n, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  // A counter cut to a byte: from a fresh state, n = 4 gives 0, 1, 2, 3 and the next call goes on
  // at 4, wrapping after 255.
  for (std::size_t i = 0; i < n; ++i) destino[i] = static_cast<unsigned char>(e.sorteio++);
  return true;
}

std::size_t tamanho_maximo_de_nome(const Local& /*local*/) { return 255; }

bool criar_sem_nome(const Local& local, Uso uso, Temporario& temporario, Erro& erro) {
  // Decided before sorte_falha, so asking for what the system lacks does not use up a call number.
  if (e.como == sistema::Como::windows || e.sem_tmpfile || uso == Uso::copia) {
    return sistema::falhar(erro, Causa::outra, "Not supported");
  }
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (!sistema::pasta_aceita_novos(local.caminho_pasta)) return sistema::falhar(erro, Causa::recusada);
  // The node goes into no path: it lives by the handle, and a run that dies here leaves nothing in
  // the tree. That is why temporario_pendente is not set.
  const sistema::Ponteiro no = sistema::novo_no();
  // A file that will take an existing one's place stays closed to others until dar_permissoes sets
  // its mode; a new file has the usual mode from the start.
  no->modo = uso == Uso::arquivo_novo ? 0644 : 0600;
  temporario = {sistema::abrir_alca(no, true), "", {}, local.pasta};
  return true;
}

bool criar_com_nome(const Local& local, const std::string& nome, Uso uso, Temporario& temporario, Erro& erro) {
  // A copy is meant to outlast the run, so it is not noted as pending and an interruption does not
  // remove it.
  const bool da_execucao = uso != Uso::copia;
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (!sistema::pasta_aceita_novos(local.caminho_pasta)) return sistema::falhar(erro, Causa::recusada);
  if (sistema::nome_longo_demais(local, nome, erro)) return false;
  const std::string caminho = sistema::no_local(local, nome);
  // An existing entry is not replaced; the caller learns that the name is taken and may try
  // another.
  if (sistema::entrada(caminho)) return sistema::falhar(erro, Causa::existe);
  const sistema::Ponteiro no = sistema::novo_no();
  no->modo = uso == Uso::arquivo_novo ? 0644 : 0600;
  e.arvore[caminho] = no;
  if (da_execucao) e.temporario_pendente = caminho;
  temporario = {sistema::abrir_partilhada(no, true, sistema::tudo, sistema::tudo), nome, {}, local.pasta};
  return true;
}

bool dar_nome(const Local& local, const std::string& nome, Temporario& temporario, Erro& erro) {
  // On Windows the temporary file had its name from the start, as criar_sem_nome refuses there, so
  // there is nothing to do or count.
  if (e.como == sistema::Como::windows) return true;
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(temporario.alca);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  if (sistema::nome_longo_demais(local, nome, erro)) return false;
  const std::string caminho = sistema::no_local(local, nome);
  if (sistema::entrada(caminho)) return sistema::falhar(erro, Causa::existe);
  // Adds a name to the open node. From here on the file is in the tree and would survive a kill,
  // so it is noted as pending for the other ends of a run.
  e.arvore[caminho] = a->no;
  e.temporario_pendente = caminho;
  temporario.nome = nome;
  return true;
}

Permuta permuta_do_sistema() { return e.como == sistema::Como::windows ? Permuta::segundo_nome : Permuta::troca; }

// A hard link: the file stays reachable by its own name throughout. On Windows this has to come
// before permutar_com_temporario is told com_segundo_nome, which then replaces the name without
// moving the former file anywhere.
bool dar_segundo_nome(const Local& local, const std::string& nome, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (e.sem_links) return sistema::falhar(erro, Causa::recusada, "Incorrect function.");
  const std::string caminho = sistema::no_local(local, nome);
  if (sistema::entrada(caminho)) return sistema::falhar(erro, Causa::existe);
  e.arvore[caminho] = e.arvore[sistema::no_local(local, local.nome)];
  return true;
}

namespace sistema {
namespace {

// What another program does with the former file once the new text is in.
void depois_da_troca(const std::string& fora) {
  // From now on antigo_segurado can answer yes; before the swap the same knob has no effect.
  e.trocado = true;
  if (e.antigo_mexido) tocar(*e.arvore[fora]);
}

bool antigo_segurado() { return e.antigo_segurado && e.trocado; }

// Windows, the former file already under its second name: the mark for
// deletion comes off, the former file's streams go to the new text with a
// time of the last write set by hand, and the new text is renamed over the
// name through its own handle, in one step.
bool renomear_sobre_o_nome(const Local& local, Temporario& temporario, const std::string& reserva, std::string& antigo,
                           Erro& erro) {
  // Taken before the handle closes at the end. Nothing in the tree moves until the three gates
  // below have passed, so a failure in one of them leaves both files where they were.
  const Ponteiro no = aberta(temporario.alca)->no;
  if (sorte_falha(erro, "permutar_com_temporario")) return false;
  // A kill at one of the next two gates therefore leaves the temporary file behind. On an ordinary
  // failure the mark is put back, and a kill removes the file again.
  e.temporario_desmarcado = true;
  if (sorte_falha(erro, "permutar_com_temporario (os fluxos)")) {
    e.temporario_desmarcado = false;
    return false;
  }
  // The rename keeps number and time, so what is noted here still describes the file at its new
  // name, and voltar_o_antigo compares against it.
  temporario.entrou = identidade_de(no);
  if (sorte_falha(erro, "permutar_com_temporario (a troca)")) {
    e.temporario_desmarcado = false;
    return false;
  }
  mover(no_local(local, temporario.nome), no_local(local, local.nome));
  e.temporario_pendente.clear();
  temporario.nome.clear();
  fechar(temporario.alca);
  antigo = reserva;
  depois_da_troca(no_local(local, reserva));
  return true;
}

// Windows without hard links: the handles are closed first, the file goes
// to the backup name, then the temporary file takes its place.
bool substituir_pelo_sistema(const Local& local, Temporario& temporario, const std::string& reserva,
                             std::string& antigo, bool& ficou_na_reserva, Erro& erro) {
  const std::string alvo = no_local(local, local.nome);
  const std::string origem = no_local(local, temporario.nome);
  // Keeps the node at hand: the handle is closed before anything moves, and reabrir needs the node
  // if a step fails.
  const Ponteiro no = aberta(temporario.alca)->no;
  fechar(temporario.alca);
  e.temporario_desmarcado = true;
  temporario.entrou = identidade_de(no);
  const std::string reservado = no_local(local, reserva);
  // Gives the caller a handle to the temporary file again, though not one for writing, and puts
  // back the mark for deletion.
  const auto reabrir = [&] {
    temporario.alca = abrir_alca(no, false);
    e.temporario_desmarcado = false;
  };
  if (sorte_falha(erro, "permutar_com_temporario")) {
    reabrir();
    return false;
  }
  // From here to the second move the name has no file at all: a run killed at the next gate leaves
  // the former file under the backup name.
  mover(alvo, reservado);
  Erro segundo;
  if (sorte_falha(segundo, "permutar_com_temporario (a segunda troca)")) {
    Erro volta;
    if (sorte_falha(volta, "permutar_com_temporario (a volta)")) {
      // Both the second move and the way back failed, so the former file is only at the backup
      // name and the caller has to say so. If call 9 alone fails here, the way back at call 10
      // works; with dura both fail and this is set.
      ficou_na_reserva = true;
    } else {
      mover(reservado, alvo);
    }
    reabrir();
    return falhar(erro, Causa::outra, "Unable to move the replacement file to the file to be replaced.");
  }
  mover(origem, alvo);
  e.temporario_pendente.clear();
  temporario.nome.clear();
  antigo = reserva;
  depois_da_troca(reservado);
  return true;
}

// Windows: the former file, opened for deletion and shared with nobody, goes
// back over the new text, which keeps the temporary name where the file
// system gives second names; what another program wrote in the new text
// stays at the name.
bool voltar_o_antigo(const Local& local, const std::string& antigo, Temporario& temporario, const std::string& nome,
                     Erro& erro) {
  const std::string alvo = no_local(local, local.nome);
  const std::string fora = no_local(local, antigo);
  const std::string segundo = no_local(local, nome);
  if (sorte_falha(erro, "desfazer_permuta")) return false;
  if (antigo_segurado()) return falhar(erro, Causa::outra, "Device or resource busy");
  if (sorte_falha(erro, "desfazer_permuta (o texto novo)")) return false;
  const Ponteiro texto_novo = entrada(alvo);
  const Identidade agora = texto_novo ? identidade_de(texto_novo) : Identidade{};
  // Another program's write moves modificado, and a replacement changes the number. In either case
  // the new text is no longer the run's to take away.
  if (!texto_novo || agora.numero != temporario.entrou.numero || agora.modificado != temporario.entrou.modificado) {
    return falhar(erro, Causa::outra, "Device or resource busy");
  }
  const bool ligado = !e.sem_links;
  if (ligado && sorte_falha(erro, "desfazer_permuta (o segundo nome)")) return false;
  // Done before the former file goes back, since that move takes the new text's name away; without
  // this second name the text would be lost from the tree.
  if (ligado) e.arvore[segundo] = texto_novo;
  if (sorte_falha(erro, "desfazer_permuta (a volta)")) {
    // Takes the extra name off again, so a failed return leaves the tree as it was found.
    if (ligado) e.arvore.erase(segundo);
    return false;
  }
  mover(fora, alvo);
  // Without hard links the new text is gone, and temporario.nome stays empty, so a later cleanup
  // looks for no file.
  if (!ligado) return true;
  // The new text is a temporary file again: pending, and marked for deletion, so an interruption
  // or a kill removes it.
  e.temporario_pendente = segundo;
  e.temporario_desmarcado = false;
  temporario.nome = nome;
  return true;
}

}  // namespace
}  // namespace sistema

// On success antigo names the former file, temporario has no name and no handle, and its entrou
// holds the identity that desfazer_permuta checks. ficou_na_reserva can turn true on failure
// alone. On Windows lido is closed even if the replacement then fails.
bool permutar_com_temporario(const Local& local, Alca& lido, Temporario& temporario, const std::string& reserva,
                             bool com_segundo_nome, std::string& antigo, bool& ficou_na_reserva, Erro& erro) {
  ficou_na_reserva = false;
  antigo.clear();
  const std::string alvo = sistema::no_local(local, local.nome);
  const std::string origem = sistema::no_local(local, temporario.nome);
  if (e.como == sistema::Como::linux) {
    // Both names swapped in one step.
    if (sistema::sorte_falha(erro, __func__)) return false;
    // Both names must exist. With old text at "a" and new at "t", "a" gets the new, "t" the old,
    // and antigo becomes "t".
    std::swap(e.arvore[alvo], e.arvore[origem]);
    temporario.entrou = sistema::identidade_de(e.arvore[alvo]);
    // The temporary name now holds the former file: still noted as pending, it would be erased by
    // an interruption, and the old text with it.
    e.temporario_pendente.clear();
    antigo = temporario.nome;
    temporario.nome.clear();
    fechar(temporario.alca);
    return true;
  }
  // Windows closes the file as read first.
  fechar(lido);
  if (com_segundo_nome) return sistema::renomear_sobre_o_nome(local, temporario, reserva, antigo, erro);
  return sistema::substituir_pelo_sistema(local, temporario, reserva, antigo, ficou_na_reserva, erro);
}

bool desfazer_permuta(const Local& local, const std::string& antigo, Temporario& temporario, Erro& erro) {
  if (e.como == sistema::Como::windows) {
    // Comes in as the name the new text should take. It is emptied until voltar_o_antigo has put a
    // file there, so that a failure does not leave remover_temporario a name that is not the
    // run's.
    const std::string nome = std::exchange(temporario.nome, std::string{});
    return sistema::voltar_o_antigo(local, antigo, temporario, nome, erro);
  }
  // Linux: the temporary name holds the former file until the swap back.
  temporario.nome.clear();
  // The name was emptied first for the case of failure: remover_temporario would otherwise erase
  // the former file, which is still there.
  if (sistema::sorte_falha(erro, __func__)) return false;
  // Linux: what another program wrote in the new text since the swap is its
  // own, and stays.
  if (e.como == sistema::Como::linux && !sistema::trocado_intacto(local, temporario.entrou)) {
    return sistema::falhar(erro, Causa::outra, "Device or resource busy");
  }
  const std::string alvo = sistema::no_local(local, local.nome);
  const std::string fora = sistema::no_local(local, antigo);
  const sistema::Ponteiro texto_novo = e.arvore[alvo];
  e.arvore[alvo] = e.arvore[fora];
  e.arvore[fora] = texto_novo;
  // After the swap back this name holds the new text, so it may be removed again when the run
  // ends.
  e.temporario_pendente = fora;
  temporario.nome = antigo;
  return true;
}

bool remover_antigo(const Local& local, const std::string& antigo, bool& em_uso, Erro& erro) {
  em_uso = false;
  if (sistema::sorte_falha(erro, __func__)) return false;
  // em_uso sets this case apart from other failures: someone else holds the former file, and it
  // stays in the tree.
  if (sistema::antigo_segurado()) {
    em_uso = true;
    return sistema::falhar(erro, Causa::outra, "Device or resource busy");
  }
  e.arvore.erase(sistema::no_local(local, antigo));
  return true;
}

bool criar_pelo_temporario(const Local& local, Temporario& temporario, Erro& erro) {
  // Windows: the mark for deletion goes first.
  e.temporario_desmarcado = true;
  if (sistema::sorte_falha(erro, __func__)) return false;
  const std::string alvo = sistema::no_local(local, local.nome);
  // For a file that did not exist: if something has appeared at the name meanwhile, it is left
  // alone and the caller is told.
  if (sistema::entrada(alvo)) return sistema::falhar(erro, Causa::existe);
  if (temporario.nome.empty()) {
    // The node is put in the tree before the handle closes, because for an unnamed file that
    // handle is what keeps it alive.
    e.arvore[alvo] = sistema::aberta(temporario.alca)->no;
  } else {
    sistema::mover(sistema::no_local(local, temporario.nome), alvo);
    e.temporario_pendente.clear();
    temporario.nome.clear();
  }
  fechar(temporario.alca);
  return true;
}

bool remover_temporario(const Local& local, Temporario& temporario) {
  bool removido = true;
  // An unnamed file disappears with its handle, so there is no removal to count or to fail.
  if (!temporario.nome.empty()) {
    Erro ignorado;
    const std::string caminho = sistema::no_local(local, temporario.nome);
    // When the removal fails the file stays in the tree, but its name is forgotten all the same:
    // nothing tries again, and the false returned is the caller's sign that it was left behind.
    removido = !sistema::sorte_falha(ignorado, __func__);
    if (removido) e.arvore.erase(caminho);
    if (e.temporario_pendente == caminho) e.temporario_pendente.clear();
    temporario.nome.clear();
  }
  fechar(temporario.alca);
  return removido;
}

// True only when there was an entry to remove. It is not counted as a call.
bool remover_nome(const Local& local) { return e.arvore.erase(sistema::no_local(local, local.nome)) == 1; }

bool copiar_trecho(Alca de, Alca para, std::uint64_t posicao, std::uint64_t n, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(de);
  sistema::Aberta* b = sistema::aberta(para);
  if (a == nullptr || b == nullptr || !b->gravar) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  // The whole stretch must lie within the source; there is no short copy. With 10 bytes, posicao 8
  // and n 4 fail, as 12 passes the end.
  if (a->no->bytes.size() < posicao + n) return sistema::falhar(erro, Causa::outra);
  std::string& destino = b->no->bytes;
  if (destino.size() < posicao + n) destino.resize(posicao + n, '\0');
  // The bytes land at the same position in the destination, which was extended with zeros if it
  // was shorter.
  destino.replace(posicao, n, a->no->bytes, posicao, n);
  sistema::tocar(*b->no);
  return true;
}

bool compartilhar_blocos(Alca de, Alca para, bool& compartilhados, Erro& erro) {
  compartilhados = false;
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(de);
  sistema::Aberta* b = sistema::aberta(para);
  if (a == nullptr || b == nullptr || !b->gravar) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  // A system that can't share blocks is not an error: the answer is true with compartilhados
  // false, and the caller must look at the flag before it skips copying.
  if (!e.blocos_compartilhaveis || e.como == sistema::Como::windows) return true;
  // Takes over the whole content, length included. The two strings are separate afterwards, so a
  // later write to one does not show in the other.
  b->no->bytes = a->no->bytes;
  sistema::tocar(*b->no);
  compartilhados = true;
  return true;
}

bool tocar_no_arquivo(Alca alca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(alca);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  sistema::tocar(*a->no);
  return true;
}

bool sincronizar_pasta(const Local& /*local*/) {
  Erro ignorado;
  return !sistema::sorte_falha(ignorado, __func__);
}

bool sincronizar_volume(Alca /*alca*/, Erro& erro) { return !sistema::sorte_falha(erro, __func__); }

bool pasta_volatil(const Local& local) { return e.pastas_volateis.contains(local.caminho_pasta); }

bool marcar_arquivo(Alca arquivo, const std::string& marca, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(arquivo);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  if (e.sem_marcas) return sistema::falhar(erro, Causa::recusada, "Operation not supported");
  a->no->marca = marca;
  // A note is not content: modificado stays, so the check that the text is intact still passes.
  a->no->alterado = ++e.relogio;
  return true;
}

// A file without a note gives success and an empty marca. sem_marcas refuses the writing of notes,
// not their reading.
bool ler_marca(Alca arquivo, std::string& marca, Erro& erro) {
  marca.clear();
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(arquivo);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  marca = a->no->marca;
  return true;
}

bool desmarcar_arquivo(Alca arquivo, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(arquivo);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  // Tested before the note is cleared: taking off a note that was not there leaves the time alone.
  if (!a->no->marca.empty()) a->no->alterado = ++e.relogio;
  a->no->marca.clear();
  return true;
}

// The nodes have no owner, so nothing is copied; what is modelled is whether the system allows it.
bool copiar_dono_e_atributos(Alca /*de*/, const Temporario& /*para*/, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  return !e.dono_recusado || sistema::falhar(erro, Causa::recusada, "Operation not permitted");
}

// The handle must be open, here and in the two functions that set a mode.
bool guardar_permissoes(Alca alca, Permissoes& permissoes, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  permissoes.modo = sistema::aberta(alca)->no->modo;
  return true;
}

// Set-id bits are what the knob refuses.
bool especiais(const Permissoes& permissoes) { return (permissoes.modo & 06000) != 0; }

bool provar_permissoes(Alca /*arquivo*/, Alca proprio, const Permissoes& permissoes, Erro& erro) {
  // 06000 joins set-user-id and set-group-id: 04755 leaves 04000 and is tried, 0755 leaves 0 and
  // passes without using up a call number.
  if (!especiais(permissoes)) return true;
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (e.permissoes_recusadas || e.dono_recusado)
    return sistema::falhar(erro, Causa::recusada, "Operation not permitted");
  // The trial is on the run's own file, which ends closed to others and without the special bits;
  // dar_permissoes sets the real mode later.
  sistema::aberta(proprio)->no->modo = 0600;
  return true;
}

bool dar_permissoes(Alca alca, const Permissoes& permissoes, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  if (e.permissoes_recusadas && especiais(permissoes)) {
    return sistema::falhar(erro, Causa::recusada, "Operation not permitted");
  }
  sistema::aberta(alca)->no->modo = permissoes.modo;
  return true;
}

// Linux: one lock a file, which a second handle finds taken. Windows' sharing
// modes keep writers out: nothing to take.
bool trancar_arquivo(Alca lido, bool& ocupado, Erro& erro) {
  ocupado = false;
  if (sistema::sorte_falha(erro, __func__)) return false;
  sistema::Aberta* a = sistema::aberta(lido);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  if (e.como == sistema::Como::windows) return true;
  // A lock held elsewhere is an answer, not a failure: ocupado is true and so is the result. The
  // locks travar plays are not trancada and are left to travado_por_outro.
  ocupado = std::any_of(e.alcas.begin(), e.alcas.end(), [&](const auto& par) {
    return par.first != lido && par.second.trancada && par.second.no == a->no;
  });
  // The lock is this flag on the handle, so closing the handle releases it.
  if (!ocupado) a->trancada = true;
  return true;
}

bool travado_por_outro(Alca lido, bool& travado, Erro& erro) {
  travado = false;
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Aberta* a = sistema::aberta(lido);
  if (a == nullptr) return sistema::falhar(erro, Causa::outra, "Bad file descriptor");
  travado = std::any_of(e.alcas.begin(), e.alcas.end(),
                        [&](const auto& par) { return par.second.de_outro && par.second.no == a->no; });
  return true;
}

bool vigiar_escritores(Alca /*lido*/, bool& ha_escritor, Erro& erro) {
  // The model can't watch for writers: this fails without being counted, and escritor_apareceu
  // keeps answering no.
  ha_escritor = false;
  return sistema::falhar(erro, Causa::outra, "Not supported");
}

bool escritor_apareceu() { return false; }

void deixar_de_vigiar(Alca /*lido*/) {}

// Answers for the path as it stands now, links followed, without leaving a handle open. The caller
// can compare it with the identity of a file it already has.
bool consultar_caminho_aberto(const std::string& caminho, Identidade& identidade, Erro& erro) {
  if (sistema::sorte_falha(erro, __func__)) return false;
  const sistema::Ponteiro no = sistema::entrada(sistema::seguir(sistema::absoluto(caminho)));
  if (!no) return sistema::falhar(erro, Causa::ausente);
  identidade = sistema::identidade_de(no);
  return true;
}

// Returns at once, so waiting between attempts costs a test no time.
void esperar(int /*milissegundos*/) {}

void segurar_interrupcoes() { e.segurando = true; }

void segurar_interrupcoes_ate_o_fim() {
  e.segurando = true;
  e.ate_o_fim = true;
}

// Lets the command stop by itself at a convenient point while signals are held.
bool interrupcao_pendente() { return e.interrompido && !e.ate_o_fim; }

void soltar_interrupcoes() {
  if (e.ate_o_fim) return;
  // Back to how the model starts: Linux goes on holding, while on Windows the next interruption
  // ends the run at once.
  e.segurando = e.como == sistema::Como::linux;
  // An interruption noted while signals were held takes effect here: the pending temporary file
  // goes and the run ends, as it would have at the call itself.
  if (e.interrompido) {
    if (!e.temporario_pendente.empty()) e.arvore.erase(e.temporario_pendente);
    throw Fim{sistema::morto_por_sinal};
  }
}
