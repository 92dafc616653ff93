#include "rewrite.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "replace.h"
#include "utf8.h"

namespace {

bool falhar(Falha& falha, Falha::Tipo tipo, Etapa etapa, Erro erro = {}) {
  falha = {tipo, etapa, std::move(erro), {}, false};
  return false;
}

bool do_sistema(Falha& falha, Etapa etapa, Erro erro) {
  return falhar(falha, Falha::Tipo::sistema, etapa, std::move(erro));
}

bool mesmo_arquivo(const Identidade& a, const Identidade& b) { return a.volume == b.volume && a.numero == b.numero; }

bool mesma_versao(const Identidade& a, const Identidade& b) {
  return mesmo_arquivo(a, b) && a.tamanho == b.tamanho && a.modificado == b.modificado && a.alterado == b.alterado;
}

// What a writer changes, which a rename or a new name leaves alone.
bool mesmo_conteudo(const Identidade& a, const Identidade& b) {
  return a.tamanho == b.tamanho && a.modificado == b.modificado;
}

// The name still reaches the file that was read, and nothing wrote to it.
bool inalterado(const Reescrita& r) {
  Identidade agora;
  Identidade pelo_nome;
  Erro ignorado;
  return consultar(r.lido, agora, ignorado) && consultar_nome(r.local, pelo_nome, ignorado) &&
         mesma_versao(agora, r.antes) && mesmo_arquivo(pelo_nome, r.antes);
}

// Opening a file of an overlay's lower layer for writing copies it up: the
// same bytes and modification time under a new status change time, maybe a
// new number, and fewer links where the copy broke them. That is no other
// program's change; anything more still is, and the checks before the
// commit find it. Called right after the file is opened for writing.
void aceitar_copia_para_cima(Reescrita& r) {
  Identidade agora;
  Erro ignorado;
  if (!r.antes.em_camadas || !consultar(r.lido, agora, ignorado)) return;
  if (agora.em_camadas && agora.tamanho == r.antes.tamanho && agora.modificado == r.antes.modificado &&
      agora.links <= r.antes.links) {
    r.antes = agora;
  }
}

// A signal came: while the file is as it was, or can be put back, the run
// gives up there, and the signal then acts.
bool sem_interrupcao(Falha& falha) {
  return !interrupcao_pendente() || falhar(falha, Falha::Tipo::interrompido, Etapa::gravar);
}

// Another program opened the file for writing since the run began to watch.
bool escritor_novo(const Reescrita& r) { return r.vigiado && escritor_apareceu(); }

// Another program reads the file and lets nobody write it, but lets it be
// renamed and removed (Windows' sharing modes): the new text may take its
// place, and nothing may go into the file itself.
bool so_por_troca(const Reescrita& r) { return r.recusa_de_gravar.causa == Causa::em_uso; }

// This run is about to open the file for writing itself, which the watch
// would take for another program's.
bool parar_de_vigiar(Reescrita& r, Falha& falha) {
  if (escritor_novo(r)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  if (r.vigiado) deixar_de_vigiar(r.lido);
  r.vigiado = false;
  return true;
}

// ---- Names of the run's own files ----

// `.NAME.mudapalavra-XXXXXXXX`: a name a person recognises should a killed
// run leave it, within the folder's name limit, never cutting a character,
// and with letters no other program can guess. A backup is
// `.NAME.mudapalavra-copia-XXXXXXXX`. Names are for people: no run decides
// anything by one.
constexpr std::string_view do_temporario = ".mudapalavra-";
constexpr std::string_view da_copia = ".mudapalavra-copia-";
constexpr std::size_t letras_sorteadas = 8;
constexpr int tentativas_de_nome = 100;

// What every such name for `base` in `pasta` starts with.
std::string inicio_do_nome(const Local& pasta, const std::string& base, std::string_view qual) {
  const std::size_t limite = tamanho_maximo_de_nome(pasta);
  const std::size_t fixo = 1 + qual.size() + letras_sorteadas;
  // Built by appending, which GCC's -O3 restrict check accepts.
  std::string inicio(1, '.');
  inicio.append(cortar_utf8(base, limite > fixo ? limite - fixo : 0));
  inicio.append(qual);
  return inicio;
}

bool sortear_nome(const Local& pasta, const std::string& base, std::string& nome, Erro& erro,
                  std::string_view qual = do_temporario) {
  static constexpr std::string_view letras = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char sorte[letras_sorteadas];
  if (!sortear_bytes(sorte, sizeof sorte, erro)) return false;
  std::string novo = inicio_do_nome(pasta, base, qual);
  for (const unsigned char c : sorte) novo.push_back(letras[c % letras.size()]);
  nome = std::move(novo);
  return true;
}

// Tries fresh names until `criar` takes one that was free.
template <typename Criar>
bool com_nome_novo_de(const Local& pasta, const std::string& base, std::string_view qual, Erro& erro, Criar criar) {
  for (int tentativa = 0; tentativa < tentativas_de_nome; ++tentativa) {
    std::string nome;
    if (!sortear_nome(pasta, base, nome, erro, qual)) return false;
    if (criar(nome)) return true;
    if (erro.causa != Causa::existe) return false;
  }
  return false;
}

template <typename Criar>
bool com_nome_novo(const Local& pasta, const std::string& base, Erro& erro, Criar criar) {
  return com_nome_novo_de(pasta, base, do_temporario, erro, criar);
}

// True for a name sortear_nome could have given, `inicio` being its start.
bool sorteado_de(const std::string& nome, const std::string& inicio) {
  if (nome.size() != inicio.size() + letras_sorteadas || !nome.starts_with(inicio)) return false;
  return std::all_of(nome.begin() + static_cast<std::ptrdiff_t>(inicio.size()), nome.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool criar_temporario(const Local& local, Uso uso, Temporario& temporario, Erro& erro) {
  if (criar_sem_nome(local, uso, temporario, erro)) return true;
  return com_nome_novo(local, local.nome, erro,
                       [&](const std::string& nome) { return criar_com_nome(local, nome, uso, temporario, erro); });
}

bool criar_copia_em(const Local& pasta, const std::string& base, Temporario& copia, Erro& erro) {
  return com_nome_novo_de(pasta, base, da_copia, erro, [&](const std::string& nome) {
    return criar_com_nome(pasta, nome, Uso::copia, copia, erro);
  });
}

// ---- In place ----

// Copies `tamanho` bytes from the start of `de` to the start of `para`, a
// block at a time.
bool copiar(Alca de, Alca para, std::uint64_t tamanho, std::string& bloco, Falha& falha) {
  Erro erro;
  for (std::uint64_t feito = 0; feito < tamanho;) {
    std::size_t lidos = 0;
    if (!ler_em(de, feito, bloco.data(), bloco.size(), lidos, erro)) return do_sistema(falha, Etapa::gravar, erro);
    if (lidos == 0) return falhar(falha, Falha::Tipo::menor, Etapa::gravar);
    if (lidos > tamanho - feito) lidos = static_cast<std::size_t>(tamanho - feito);
    if (!escrever_em(para, feito, bloco.data(), lidos, erro)) return do_sistema(falha, Etapa::gravar, erro);
    feito += lidos;
  }
  return true;
}

// FNV-1a, 64 bits: cheap, and any change of a byte shows.
constexpr std::uint64_t soma_inicial = 14695981039346656037ULL;

std::uint64_t somar(std::uint64_t soma, const char* dados, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    soma ^= static_cast<unsigned char>(dados[i]);
    soma *= 1099511628211ULL;
  }
  return soma;
}

// Copies the former text into the backup, keeping its checksum: whole, and
// up to where the rest of the text will be read from it.
bool copiar_para_a_copia(const Reescrita& r, NoLugar& n, Falha& falha) {
  const std::uint64_t marco = std::min(r.lidos, r.antes.tamanho);
  n.soma = soma_inicial;
  n.soma_lida = marco == 0 ? soma_inicial : 0;
  Erro erro;
  for (std::uint64_t feito = 0; feito < r.antes.tamanho;) {
    std::size_t lidos = 0;
    if (!ler_em(r.lido, feito, n.bloco.data(), n.bloco.size(), lidos, erro)) {
      return do_sistema(falha, Etapa::gravar, erro);
    }
    if (lidos == 0) return falhar(falha, Falha::Tipo::menor, Etapa::gravar);
    if (lidos > r.antes.tamanho - feito) lidos = static_cast<std::size_t>(r.antes.tamanho - feito);
    if (!escrever_em(n.copia.alca, feito, n.bloco.data(), lidos, erro)) return do_sistema(falha, Etapa::gravar, erro);
    if (feito < marco && marco <= feito + lidos) {
      n.soma_lida = somar(n.soma, n.bloco.data(), static_cast<std::size_t>(marco - feito));
    }
    n.soma = somar(n.soma, n.bloco.data(), lidos);
    feito += lidos;
  }
  return true;
}

// False only when the backup is sure to differ from what it was written
// with, in size or checksum; one that can't be read is left to the copy
// back, which fails on its own.
bool copia_confere(const Reescrita& r, NoLugar& n) {
  Identidade copia;
  Erro erro;
  if (!consultar(n.copia.alca, copia, erro)) return true;
  if (copia.tamanho != r.antes.tamanho) return false;
  std::uint64_t soma = soma_inicial;
  for (std::uint64_t feito = 0; feito < r.antes.tamanho;) {
    std::size_t lidos = 0;
    if (!ler_em(n.copia.alca, feito, n.bloco.data(), n.bloco.size(), lidos, erro)) return true;
    if (lidos == 0) return false;
    if (lidos > r.antes.tamanho - feito) lidos = static_cast<std::size_t>(r.antes.tamanho - feito);
    soma = somar(soma, n.bloco.data(), lidos);
    feito += lidos;
  }
  return soma == n.soma;
}

// The rest of the former text, read from the backup, must be what went into it.
bool conferir_o_lido(Reescrita& r, const char* dados, std::size_t lidos, bool fim, Falha& falha) {
  NoLugar* n = std::get_if<NoLugar>(&r.modo);
  if (n == nullptr || n->copia.alca == sem_alca) return true;
  n->soma_lida = somar(n->soma_lida, dados, lidos);
  if (fim && (r.lidos != r.antes.tamanho || n->soma_lida != n->soma)) {
    return falhar(falha, Falha::Tipo::copia_alterada, Etapa::gravar);
  }
  return true;
}

const Local& pasta_da_copia(const Reescrita& r, const NoLugar& n) {
  return n.na_temporaria ? n.pasta_temporaria : r.local;
}

// ---- The mark of a rewrite in place ----

// While the file is rewritten in place it carries a note of where its former
// text waits: the backup's path, volume, number, size and checksum. It goes
// on once the backup is whole and flushed, before the file's first byte
// changes, and comes off once the file is whole again. A later run reaches it
// through the file under any of its names, and trusts a backup only when it
// is that very file with those bytes: a name alone is never the former text.
constexpr std::string_view cabecalho_da_marca = "mudapalavra 1\n";

struct Marca {
  std::uint64_t volume = 0;
  std::uint64_t numero = 0;
  std::uint64_t tamanho = 0;
  std::uint64_t soma = 0;
  std::string copia;
};

std::string escrever_marca(const Marca& m) {
  std::string texto(cabecalho_da_marca);
  for (const std::uint64_t n : {m.volume, m.numero, m.tamanho, m.soma}) {
    texto += std::to_string(n);
    texto += ' ';
  }
  texto.back() = '\n';
  return texto + m.copia;
}

bool ler_numero(std::string_view& texto, char depois, std::uint64_t& n) {
  const char* fim = texto.data() + texto.size();
  const auto [para, erro] = std::from_chars(texto.data(), fim, n);
  if (erro != std::errc{} || para == fim || *para != depois) return false;
  texto.remove_prefix(static_cast<std::size_t>(para - texto.data()) + 1);
  return true;
}

// False for anything that is not a note of ours.
bool ler_marca_de(std::string_view texto, Marca& m) {
  if (!texto.starts_with(cabecalho_da_marca)) return false;
  texto.remove_prefix(cabecalho_da_marca.size());
  if (!ler_numero(texto, ' ', m.volume) || !ler_numero(texto, ' ', m.numero) || !ler_numero(texto, ' ', m.tamanho) ||
      !ler_numero(texto, '\n', m.soma)) {
    return false;
  }
  m.copia = texto;
  return !m.copia.empty();
}

// The commit where the system renames the new text over the file's name
// (Windows) first gives the former file a second name at the reserve, so
// that something is at the name at every moment. From just before that,
// the file carries a second kind of note: its own volume and number, and
// the reserve's path. A run killed before the commit leaves the file with
// that name; the next run finds the note through the file, and takes the
// name off when it still reaches that very file: nothing is lost, the same
// file is at the name. Once the commit is done, the note goes with the
// former file.
constexpr std::string_view cabecalho_do_segundo_nome = "mudapalavra 1 segundo nome\n";

struct SegundoNome {
  std::uint64_t volume = 0;
  std::uint64_t numero = 0;
  std::string reserva;
};

std::string escrever_segundo_nome(const SegundoNome& s) {
  return std::string(cabecalho_do_segundo_nome) + std::to_string(s.volume) + ' ' + std::to_string(s.numero) + '\n' +
         s.reserva;
}

// False for anything that is not such a note of ours, whole.
bool ler_segundo_nome(std::string_view texto, SegundoNome& s) {
  if (!texto.starts_with(cabecalho_do_segundo_nome)) return false;
  texto.remove_prefix(cabecalho_do_segundo_nome.size());
  if (!ler_numero(texto, ' ', s.volume) || !ler_numero(texto, '\n', s.numero)) return false;
  s.reserva = texto;
  return !s.reserva.empty() && s.reserva.find('\n') == std::string::npos;
}

// The second name a killed run left goes while it reaches the file itself,
// and the note with it; a note that came along with a copy of the file is
// another file's, and stays. `reabrir` when the file still has more than one
// name: a name taken off a file held open may go only once it is closed.
void tirar_segundo_nome_deixado(Reescrita& r, const SegundoNome& s, bool& reabrir) {
  if (s.volume != r.antes.volume || s.numero != r.antes.numero) return;
  Local aqui;
  Erro ignorado;
  if (!localizar_aberto(r.lido, aqui, ignorado)) return;
  // Only a name a run would have given it beside this one: whoever may write
  // the file may write the note too, and no note sends a run after any other
  // name of the file.
  const std::string pasta = caminho_no_local(aqui, "");
  const Local reserva{aqui.pasta, aqui.caminho_pasta,
                      s.reserva.starts_with(pasta) ? s.reserva.substr(pasta.size()) : std::string{}};
  Identidade ali;
  if (sorteado_de(reserva.nome, inicio_do_nome(aqui, aqui.nome, do_temporario)) &&
      consultar_nome(reserva, ali, ignorado) && mesmo_arquivo(ali, r.antes)) {
    (void)remover_nome(reserva);
  }
  fechar_local(aqui);
  (void)desmarcar_arquivo(r.lido, ignorado);
  // The file's own change, and maybe one name fewer.
  if (consultar(r.lido, r.antes, ignorado)) reabrir = r.antes.links > 1;
}

// The checksum of the first `tamanho` bytes of an open file; false when it
// can't be read or ends before.
bool somar_arquivo(Alca alca, std::uint64_t tamanho, std::string& bloco, std::uint64_t& soma) {
  soma = soma_inicial;
  Erro erro;
  for (std::uint64_t feito = 0; feito < tamanho;) {
    std::size_t lidos = 0;
    if (!ler_em(alca, feito, bloco.data(), bloco.size(), lidos, erro) || lidos == 0) return false;
    if (lidos > tamanho - feito) lidos = static_cast<std::size_t>(tamanho - feito);
    soma = somar(soma, bloco.data(), lidos);
    feito += lidos;
  }
  return true;
}

// The backup the note names is that very file, whole, with the bytes it was
// written with.
bool copia_da_marca_inteira(const Marca& m, std::string& bloco) {
  Local local;
  Alca alca = sem_alca;
  Identidade copia;
  Erro erro;
  std::uint64_t soma = 0;
  const bool inteira = abrir_pasta_de(m.copia, local, erro) && reabrir_pelo_nome(local, alca, erro) &&
                       consultar(alca, copia, erro) && copia.regular && copia.volume == m.volume &&
                       copia.numero == m.numero && copia.tamanho == m.tamanho &&
                       somar_arquivo(alca, m.tamanho, bloco, soma) && soma == m.soma;
  fechar(alca);
  fechar_local(local);
  return inteira;
}

// A note left by a run that ended before its time: the file may be torn, and
// its former text is whole in the backup. The run refuses, touching neither,
// until the user has looked: once the backup is gone, or its text is the
// file's again, the note says nothing more. A note that can't be read, or
// isn't ours, says nothing either. A second name is taken off (see
// tirar_segundo_nome_deixado).
bool conferir_marca(Reescrita& r, bool& reabrir, Falha& falha) {
  reabrir = false;
  if (r.lido == sem_alca || r.antes.pasta) return true;
  std::string texto;
  Erro erro;
  if (!ler_marca(r.lido, texto, erro)) return true;
  SegundoNome s;
  if (ler_segundo_nome(texto, s)) {
    tirar_segundo_nome_deixado(r, s, reabrir);
    return true;
  }
  Marca m;
  if (!ler_marca_de(texto, m)) return true;
  std::string bloco(tamanho_do_bloco, '\0');
  if (!copia_da_marca_inteira(m, bloco)) return true;
  std::uint64_t soma = 0;
  if (r.antes.tamanho == m.tamanho && somar_arquivo(r.lido, m.tamanho, bloco, soma) && soma == m.soma) return true;
  falhar(falha, Falha::Tipo::copia_deixada, Etapa::abrir);
  falha.copia = m.copia;
  return false;
}

// Where the file system keeps no notes, a failure's line naming the backup
// is all there is.
bool marcar(Reescrita& r, NoLugar& n, Falha& falha) {
  Identidade copia;
  Erro erro;
  if (!consultar(n.copia.alca, copia, erro)) return do_sistema(falha, Etapa::gravar, erro);
  const Marca m{copia.volume, copia.numero, r.antes.tamanho, n.soma,
                caminho_no_local(pasta_da_copia(r, n), n.copia.nome)};
  if (!marcar_arquivo(r.arquivo, escrever_marca(m), erro)) {
    return erro.causa == Causa::recusada || do_sistema(falha, Etapa::gravar, erro);
  }
  n.marcado = true;
  return sincronizar(r.arquivo, erro) || do_sistema(falha, Etapa::gravar, erro);
}

// The file is whole again. Should the note stay, the backup goes after it and
// leaves it saying nothing.
void tirar_marca(Reescrita& r, NoLugar& n) {
  Erro ignorado;
  if (n.marcado) (void)desmarcar_arquivo(r.arquivo, ignorado);
  n.marcado = false;
}

// A backup beside the file, else in the user's temporary folder, unless a
// power loss would empty that (`sem_lugar`).
bool criar_copia(const Reescrita& r, NoLugar& n, Erro& erro, bool& sem_lugar) {
  sem_lugar = false;
  if (criar_copia_em(r.local, r.local.nome, n.copia, erro)) return true;
  Erro segundo;
  if (!abrir_pasta_temporaria(n.pasta_temporaria, segundo)) return false;
  if (pasta_volatil(n.pasta_temporaria)) {
    fechar_local(n.pasta_temporaria);
    sem_lugar = true;
    return false;
  }
  n.na_temporaria = true;
  if (criar_copia_em(n.pasta_temporaria, r.local.nome, n.copia, segundo)) return true;
  fechar_local(n.pasta_temporaria);
  n.na_temporaria = false;
  return false;
}

// From here until the file is whole again, signals are noted instead of
// ending the run. The backup is flushed, with its folder, before the file is
// touched, so that it exists whole after a power loss at any later moment.
// r.modo already holds the NoLugar.
bool comecar_no_lugar(Reescrita& r, Falha& falha) {
  if (so_por_troca(r)) return falhar(falha, Falha::Tipo::em_uso, Etapa::gravar);
  NoLugar& n = std::get<NoLugar>(r.modo);
  // Allocated now, so that putting the text back never needs memory; no
  // larger than the most it will copy at once.
  const std::uint64_t maior = std::max<std::uint64_t>({r.antes.tamanho, r.escritos, 1});
  n.bloco.assign(static_cast<std::size_t>(std::min<std::uint64_t>(maior, tamanho_do_bloco)), '\0');
  segurar_interrupcoes();
  Erro erro;
  bool sem_lugar = false;
  if (!criar_copia(r, n, erro, sem_lugar)) {
    return sem_lugar ? falhar(falha, Falha::Tipo::sem_lugar, Etapa::gravar) : do_sistema(falha, Etapa::gravar, erro);
  }
  // Every way to rewrite a file ends here when the rename can't keep what
  // it carries: what a write clears and this user can't give back makes the
  // run refuse now, rather than succeed over the loss.
  if (!provar_permissoes(r.lido, n.copia.alca, r.permissoes, erro)) {
    if (erro.causa == Causa::recusada) return falhar(falha, Falha::Tipo::permissoes, Etapa::gravar);
    return do_sistema(falha, Etapa::gravar, erro);
  }
  if (!copiar_para_a_copia(r, n, falha)) return false;
  if (!sincronizar(n.copia.alca, erro)) return do_sistema(falha, Etapa::gravar, erro);
  // A folder opened for searching only can't be flushed by itself; its file
  // system can, through the backup.
  if (!sincronizar_pasta(pasta_da_copia(r, n)) && !sincronizar_volume(n.copia.alca, erro)) {
    return do_sistema(falha, Etapa::gravar, erro);
  }
  if (!inalterado(r)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  if (!marcar(r, n, falha)) return false;
  n.comecou = true;
  return true;
}

enum class Volta { feita, falhou, copia_alterada };

// Puts the former text back; otherwise the backup stays for the user. A
// backup that changed since it was written puts nothing back.
Volta restaurar(Reescrita& r, NoLugar& n) {
  Falha ignorada;
  Erro ignorado;
  if (!copia_confere(r, n)) return Volta::copia_alterada;
  if (!copiar(n.copia.alca, r.arquivo, r.antes.tamanho, n.bloco, ignorada) ||
      !truncar(r.arquivo, r.antes.tamanho, ignorado) || !sincronizar(r.arquivo, ignorado)) {
    return Volta::falhou;
  }
  tirar_marca(r, n);
  (void)dar_permissoes(r.arquivo, r.permissoes, ignorado);
  n.comecou = false;
  return Volta::feita;
}

// The backup's name goes; false, with the name kept, when it stays.
bool apagar_copia(const Reescrita& r, NoLugar& n) { return remover_temporario(pasta_da_copia(r, n), n.copia); }

bool concluir_no_lugar(Reescrita& r, std::string& copia_que_ficou, Falha& falha) {
  NoLugar& n = std::get<NoLugar>(r.modo);
  Erro erro;
  if (!truncar(r.arquivo, r.escritos, erro) || !sincronizar(r.arquivo, erro)) {
    return do_sistema(falha, Etapa::gravar, erro);
  }
  // The file holds the new text: the run ends normally, whatever comes.
  segurar_interrupcoes_ate_o_fim();
  tirar_marca(r, n);
  // A write by a process without privileges clears the set-id bits and a
  // capability; give back what the system allows.
  Erro ignorado;
  (void)dar_permissoes(r.arquivo, r.permissoes, ignorado);
  (void)sincronizar(r.arquivo, ignorado);
  n.comecou = false;
  const std::string caminho = caminho_no_local(pasta_da_copia(r, n), n.copia.nome);
  if (!apagar_copia(r, n)) copia_que_ficou = caminho;
  remover_temporario(r.local, n.texto_novo);
  return true;
}

// The whole new text is in the temporary file, but it can't take the file's
// place: copy it over the file, the safe way.
bool copiar_temporario_no_lugar(Reescrita& r, std::string& copia_que_ficou, Falha& falha) {
  if (so_por_troca(r)) return falhar(falha, Falha::Tipo::em_uso, Etapa::gravar);
  Temporario texto = std::exchange(std::get<Troca>(r.modo).temporario, Temporario{});
  NoLugar& n = r.modo.emplace<NoLugar>();
  n.texto_novo = texto;
  if (!parar_de_vigiar(r, falha)) return false;
  Erro erro;
  if (r.lido == sem_alca) {
    // Opened again by its name: it must still be the file that was read,
    // which a second name given and taken off since changes in nothing a
    // writer would.
    Identidade agora;
    if (!reabrir_pelo_nome(r.local, r.lido, erro) || !consultar(r.lido, agora, erro)) {
      return do_sistema(falha, Etapa::gravar, erro);
    }
    if (!mesmo_arquivo(agora, r.antes) || !mesmo_conteudo(agora, r.antes)) {
      return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
    }
  }
  if (r.arquivo == sem_alca && !reabrir_para_gravacao(r.lido, r.arquivo, erro)) {
    return do_sistema(falha, Etapa::gravar, erro);
  }
  if (!comecar_no_lugar(r, falha) || !copiar(n.texto_novo.alca, r.arquivo, r.escritos, n.bloco, falha)) return false;
  return concluir_no_lugar(r, copia_que_ficou, falha);
}

// ---- Holes ----

// Zeros in a file of the run's own need no disk: a stretch of them within
// one block is left unwritten, so that a block of nothing else stays a hole
// (the file starts empty, and its size is set at the end).

bool so_zeros(const char* dados, std::size_t n) {
  return n == 0 || (dados[0] == '\0' && std::memcmp(dados, dados + 1, n - 1) == 0);
}

bool escrever_com_buracos(Alca destino, std::uint64_t posicao, std::string_view texto, std::uint64_t& no_disco,
                          Erro& erro) {
  std::size_t pendente = 0;  // where the bytes still to be written begin
  for (std::size_t i = 0; i < texto.size();) {
    const auto ate_o_bloco = static_cast<std::size_t>(bloco_de_disco - (posicao + i) % bloco_de_disco);
    const std::size_t fim = std::min(texto.size(), i + ate_o_bloco);
    if (so_zeros(texto.data() + i, fim - i)) {
      if (i > pendente) {
        if (!escrever_em(destino, posicao + pendente, texto.data() + pendente, i - pendente, erro)) return false;
        no_disco = posicao + i;
      }
      pendente = fim;
    }
    i = fim;
  }
  if (pendente == texto.size()) return true;
  if (!escrever_em(destino, posicao + pendente, texto.data() + pendente, texto.size() - pendente, erro)) return false;
  no_disco = posicao + texto.size();
  return true;
}

// The temporary holds bytes up to `fim`; a shared start may hold more.
void no_disco_ate(Reescrita& r, std::uint64_t fim) { r.no_disco = std::max(r.no_disco, fim); }

// In place, every byte goes over the former text.
bool gravar_no_destino(Reescrita& r, Alca destino, std::string_view texto, Erro& erro) {
  if (std::holds_alternative<NoLugar>(r.modo))
    return escrever_em(destino, r.escritos, texto.data(), texto.size(), erro);
  return escrever_com_buracos(destino, r.escritos, texto, r.no_disco, erro);
}

// A new text that ends in a hole gets its size from truncation.
bool completar_buraco_final(Reescrita& r, Falha& falha) {
  Temporario* t = nullptr;
  if (Troca* troca = std::get_if<Troca>(&r.modo)) t = &troca->temporario;
  if (Novo* novo = std::get_if<Novo>(&r.modo)) t = &novo->temporario;
  // Or is cut where the text shared from the former one was longer.
  if (t == nullptr || r.no_disco == r.escritos) return true;
  Erro erro;
  if (!truncar(t->alca, r.escritos, erro)) return do_sistema(falha, Etapa::gravar, erro);
  r.no_disco = r.escritos;
  return true;
}

// ---- By rename ----

// The former file, swapped out to `antigo`, must still be the version that
// was read, and nobody may be writing it; otherwise it goes back, with
// whatever the other program wrote, and the run gives up.
bool conferir_o_que_saiu(Reescrita& r, Temporario& t, const std::string& nome_temporario, const std::string& antigo,
                         std::string& copia_que_ficou, Falha& falha) {
  const Local fora{r.local.pasta, r.local.caminho_pasta, antigo};
  Identidade saiu;
  Erro erro;
  const bool mudou = escritor_novo(r) || !consultar_nome(fora, saiu, erro) || !mesmo_conteudo(saiu, r.antes);
  bool em_uso = false;
  if (!mudou && remover_antigo(r.local, antigo, em_uso, erro)) return true;
  if (!mudou && !em_uso) {
    // The new text is in place; the former file stays, named.
    copia_que_ficou = caminho_no_local(r.local, antigo);
    return true;
  }
  t.nome = nome_temporario;
  if (!desfazer_permuta(r.local, antigo, t, erro)) {
    do_sistema(falha, Etapa::gravar, erro);
    falha.copia = caminho_no_local(r.local, antigo);
    return false;
  }
  sincronizar_pasta(r.local);
  return falhar(falha, em_uso ? Falha::Tipo::em_uso : Falha::Tipo::outro_programa, Etapa::gravar);
}

// The note comes off again; what that changes is the file's own.
bool tirar_a_nota(Reescrita& r, Erro& erro) {
  Erro ignorado;
  (void)desmarcar_arquivo(r.lido, ignorado);
  return consultar(r.lido, r.antes, erro);
}

// Where the commit renames the new text over the file's name, the former
// file first gets its second name at the reserve, the note naming it before
// (where the file system keeps notes): no moment then leaves the name empty.
// `dado` says that it has it. Without hard links the system's replacement
// does the commit (dado false), and nothing is changed.
bool dar_o_segundo_nome(Reescrita& r, const std::string& reserva, bool& dado, Falha& falha) {
  dado = false;
  if (permuta_do_sistema() != Permuta::segundo_nome) return true;
  Erro erro;
  const SegundoNome s{r.antes.volume, r.antes.numero, caminho_no_local(r.local, reserva)};
  const bool marcado = marcar_arquivo(r.lido, escrever_segundo_nome(s), erro);
  if (!marcado && erro.causa != Causa::recusada) return do_sistema(falha, Etapa::gravar, erro);
  // The note is the file's own change, which no check may take for another
  // program's; nobody else can write the file while the run holds it.
  if (marcado && !consultar(r.lido, r.antes, erro)) {
    Erro ignorado;
    (void)tirar_a_nota(r, ignorado);
    return do_sistema(falha, Etapa::gravar, erro);
  }
  Erro ligacao;
  dado = dar_segundo_nome(r.local, reserva, ligacao);
  if (dado) return true;
  if (marcado && !tirar_a_nota(r, erro)) return do_sistema(falha, Etapa::gravar, erro);
  return ligacao.causa == Causa::recusada || do_sistema(falha, Etapa::gravar, ligacao);
}

enum class Tirado { sim, em_uso, nao };

// The commit failed and the former file is whole at the name: its second
// name goes. Another program holding the file is why the commit failed: the
// name then goes by an ordinary removal, while it still reaches the file,
// and the file is in use. When it can't go, the note leaves it to the next
// run, and this one goes no further.
Tirado tirar_o_segundo_nome(const Reescrita& r, const std::string& reserva) {
  bool em_uso = false;
  Erro ignorado;
  if (remover_antigo(r.local, reserva, em_uso, ignorado)) return Tirado::sim;
  if (!em_uso) return Tirado::nao;
  const Local segundo{r.local.pasta, r.local.caminho_pasta, reserva};
  Identidade pelo_nome;
  const bool tirado = consultar_nome(segundo, pelo_nome, ignorado) && mesmo_arquivo(pelo_nome, r.antes) &&
                      remover_nome(segundo);
  return tirado ? Tirado::em_uso : Tirado::nao;
}

bool trocar(Reescrita& r, std::string& copia_que_ficou, Falha& falha) {
  Temporario& t = std::get<Troca>(r.modo).temporario;
  Erro erro;
  // The text is made durable before set-id bits or a capability go on; with
  // none, one flush after the mode does for both.
  const bool especiais = (r.permissoes.modo & 06000) != 0 || r.permissoes.com_capacidade;
  if (especiais && !sincronizar(t.alca, erro)) return do_sistema(falha, Etapa::gravar, erro);
  // The mode goes on last: the system may silently refuse set-gid, and a
  // write would clear set-id bits and capabilities.
  Erro recusa;
  if (!dar_permissoes(t.alca, r.permissoes, recusa)) {
    if (recusa.causa != Causa::recusada) return do_sistema(falha, Etapa::gravar, recusa);
    return copiar_temporario_no_lugar(r, copia_que_ficou, falha);
  }
  if (!sincronizar(t.alca, erro)) return do_sistema(falha, Etapa::gravar, erro);
  if (!inalterado(r)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  // Where the system moves the file aside first, it goes to a name that is free.
  std::string reserva;
  Identidade ocupado;
  Erro livre;
  for (int tentativa = 0;; ++tentativa) {
    if (tentativa == tentativas_de_nome) return do_sistema(falha, Etapa::gravar, {Causa::existe, livre.texto});
    if (!sortear_nome(r.local, r.local.nome, reserva, erro)) return do_sistema(falha, Etapa::gravar, erro);
    if (!consultar_nome({r.local.pasta, r.local.caminho_pasta, reserva}, ocupado, livre)) break;
  }
  // Named last, so that a run killed before the swap leaves as little as it can.
  if (t.nome.empty() && !com_nome_novo(r.local, r.local.nome, erro,
                                       [&](const std::string& nome) { return dar_nome(r.local, nome, t, erro); })) {
    return do_sistema(falha, Etapa::gravar, erro);
  }
  if (escritor_novo(r)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  if (!sem_interrupcao(falha)) return false;
  // Once the new text has taken the file's place, a signal waits for the
  // run's end.
  fechar(r.arquivo);
  segurar_interrupcoes();
  bool com_segundo_nome = false;
  if (!dar_o_segundo_nome(r, reserva, com_segundo_nome, falha)) return false;
  const std::string nome_temporario = t.nome;
  std::string antigo;
  bool ficou_na_reserva = false;
  if (!permutar_com_temporario(r.local, r.lido, t, reserva, com_segundo_nome, antigo, ficou_na_reserva, recusa)) {
    if (ficou_na_reserva) {
      do_sistema(falha, Etapa::gravar, recusa);
      falha.copia = caminho_no_local(r.local, reserva);
      return false;
    }
    const Tirado tirado = com_segundo_nome ? tirar_o_segundo_nome(r, reserva) : Tirado::sim;
    if (tirado == Tirado::em_uso) return falhar(falha, Falha::Tipo::em_uso, Etapa::gravar);
    if (recusa.causa != Causa::recusada || tirado == Tirado::nao) return do_sistema(falha, Etapa::gravar, recusa);
    return copiar_temporario_no_lugar(r, copia_que_ficou, falha);
  }
  if (!antigo.empty() && !conferir_o_que_saiu(r, t, nome_temporario, antigo, copia_que_ficou, falha)) return false;
  segurar_interrupcoes_ate_o_fim();
  // The new text is in place; a failure to flush the folder can't undo that.
  sincronizar_pasta(r.local);
  return true;
}

// ---- A new file ----

bool criar(Reescrita& r, Falha& falha) {
  Temporario& t = std::get<Novo>(r.modo).temporario;
  Erro erro;
  if (!sincronizar(t.alca, erro)) return do_sistema(falha, Etapa::gravar, erro);
  if (!sem_interrupcao(falha)) return false;
  segurar_interrupcoes();
  if (!criar_pelo_temporario(r.local, t, erro)) {
    if (erro.causa == Causa::existe) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
    return do_sistema(falha, Etapa::gravar, erro);
  }
  sincronizar_pasta(r.local);
  return true;
}

// From here the system tells when another program opens the file for
// writing; one that has it open for writing already could write at any
// moment, so the run leaves the file to it. Only the file as read stays
// open: this run's own opening for writing would count.
bool vigiar(Reescrita& r, Falha& falha) {
  fechar(r.arquivo);
  // A file this run has just made, through a link, is open for writing by
  // the run itself and nobody else.
  if (r.criado) return true;
  bool ha_escritor = false;
  Erro erro;
  r.vigiado = vigiar_escritores(r.lido, ha_escritor, erro);
  if (ha_escritor) return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
  return true;
}

bool preparar_existente(Reescrita& r, Falha& falha) {
  Erro erro;
  if (!r.recusa_de_gravar.texto.empty() && !so_por_troca(r)) {
    return do_sistema(falha, Etapa::abrir, r.recusa_de_gravar);
  }
  // Even where the system would let it through (root), a file that nobody
  // may write is left as it is.
  if (r.antes.somente_leitura) return do_sistema(falha, Etapa::abrir, erro_do_sistema(Motivo::sem_permissao));
  if (!reabrir_para_gravacao(r.lido, r.arquivo, erro) || !localizar_aberto(r.lido, r.local, erro) ||
      !guardar_permissoes(r.lido, r.permissoes, erro)) {
    return do_sistema(falha, Etapa::abrir, erro);
  }
  aceitar_copia_para_cima(r);
  // Nothing is made until the new text first differs from the former one.
  const bool troca_possivel = r.antes.links <= 1 && pasta_aceita_troca(r.local, r.lido);
  if (so_por_troca(r) && !troca_possivel) return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
  r.modo = Igual{troca_possivel};
  return !troca_possivel || vigiar(r, falha);
}

// The part of the former text before the first difference, copied by the
// system a run of data at a time: a stretch of zeros stays a hole, which a
// copy could fill in.
bool copiar_o_comeco(Reescrita& r, Alca destino, Falha& falha) {
  constexpr std::size_t trecho = std::size_t{64} << 10;
  // No bigger than the prefix: a small file touches a page, not sixteen.
  const auto maior = static_cast<std::size_t>(std::min<std::uint64_t>(trecho, r.escritos));
  if (r.comparacao.size() < maior) r.comparacao.resize(maior);
  Erro erro;
  std::uint64_t dados = 0;  // where the run of data being gathered began
  const auto copiar_dados_ate = [&](std::uint64_t fim) {
    if (fim > dados && !copiar_trecho(r.lido, destino, dados, fim - dados, erro)) return false;
    if (fim > dados) no_disco_ate(r, fim);
    return true;
  };
  for (std::uint64_t em = 0; em < r.escritos;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(trecho, r.escritos - em));
    std::size_t lidos = 0;
    if (!ler_em(r.lido, em, r.comparacao.data(), n, lidos, erro)) return do_sistema(falha, Etapa::ler, erro);
    if (lidos == 0) return falhar(falha, Falha::Tipo::menor, Etapa::gravar);
    for (std::size_t i = 0; i < lidos; i += bloco_de_disco) {
      const std::size_t m = std::min<std::size_t>(bloco_de_disco, lidos - i);
      if (!so_zeros(r.comparacao.data() + i, m)) continue;
      if (!copiar_dados_ate(em + i)) return do_sistema(falha, Etapa::gravar, erro);
      dados = em + i + m;
    }
    em += lidos;
  }
  if (!copiar_dados_ate(r.escritos)) return do_sistema(falha, Etapa::gravar, erro);
  return true;
}

// The temporary gets the part before the first difference: with a word as
// long, the whole file shared where the file system can, else that part
// copied by the system.
bool comecar_o_temporario(Reescrita& r, Troca& t, Falha& falha) {
  Erro erro;
  bool compartilhados = false;
  if (r.mesmo_lugar && !compartilhar_blocos(r.lido, t.temporario.alca, compartilhados, erro)) {
    return do_sistema(falha, Etapa::gravar, erro);
  }
  if (!compartilhados) return copiar_o_comeco(r, t.temporario.alca, falha);
  // How much of the file came is what the temporary holds now.
  Identidade copia;
  if (!consultar(t.temporario.alca, copia, erro)) return do_sistema(falha, Etapa::gravar, erro);
  t.compartilhados = copia.tamanho;
  no_disco_ate(r, copia.tamanho);
  if (r.escritos >= t.compartilhados) return true;
  // The new text's block so far is the former one's.
  const std::uint64_t comeco = r.escritos - r.escritos % bloco_de_disco;
  t.bloco.reserve(bloco_de_disco);
  t.bloco.resize(static_cast<std::size_t>(r.escritos - comeco));
  for (std::size_t feitos = 0; feitos < t.bloco.size();) {
    std::size_t lidos = 0;
    if (!ler_em(r.lido, comeco + feitos, t.bloco.data() + feitos, t.bloco.size() - feitos, lidos, erro)) {
      return do_sistema(falha, Etapa::ler, erro);
    }
    if (lidos == 0) return falhar(falha, Falha::Tipo::menor, Etapa::gravar);
    feitos += lidos;
  }
  return true;
}

// The new text differs from the former one from r.escritos on: the rewrite
// begins, with the part before copied by the system.
bool comecar_a_gravar(Reescrita& r, Falha& falha) {
  Erro erro;
  if (std::get<Igual>(r.modo).troca_possivel) {
    Troca troca;
    Erro recusa;
    if (criar_temporario(r.local, Uso::texto_novo, troca.temporario, recusa)) {
      if (copiar_dono_e_atributos(r.lido, troca.temporario, recusa) &&
          provar_permissoes(r.lido, troca.temporario.alca, r.permissoes, recusa)) {
        r.modo = troca;
        return comecar_o_temporario(r, std::get<Troca>(r.modo), falha);
      }
      remover_temporario(r.local, troca.temporario);
    }
    if (recusa.causa != Causa::recusada) return do_sistema(falha, Etapa::gravar, recusa);
    // In place after all.
    if (!parar_de_vigiar(r, falha)) return false;
    if (r.arquivo == sem_alca && !reabrir_para_gravacao(r.lido, r.arquivo, erro)) {
      return do_sistema(falha, Etapa::gravar, erro);
    }
  }
  // The part before the first difference is in the file already.
  r.modo.emplace<NoLugar>();
  return comecar_no_lugar(r, falha);
}

// How many bytes of `texto` equal the former text at the place they would take.
bool medir_igualdade(Reescrita& r, std::string_view texto, std::size_t& iguais, Falha& falha) {
  iguais = 0;
  // A piece that differs does so near its start as a rule: the first read
  // is short (in a short file, so is the buffer), each one after it
  // longer, up to a block.
  std::size_t passo = 1024;
  while (iguais < texto.size()) {
    const std::size_t pedido = std::min(texto.size() - iguais, passo);
    passo = std::min(passo * 16, tamanho_do_bloco);
    if (r.comparacao.size() < pedido) r.comparacao.resize(pedido);
    std::size_t lidos = 0;
    Erro erro;
    if (!ler_em(r.lido, r.escritos + iguais, r.comparacao.data(), pedido, lidos, erro)) {
      return do_sistema(falha, Etapa::ler, erro);
    }
    const std::string_view parte = texto.substr(iguais, lidos);
    // Equal as a rule: compared whole first, and byte by byte only once.
    std::size_t mesmos = parte.size();
    if (parte.compare(0, parte.size(), r.comparacao.data(), parte.size()) != 0) {
      mesmos = 0;
      while (parte[mesmos] == r.comparacao[mesmos]) ++mesmos;
    }
    iguais += mesmos;
    if (mesmos < pedido) return true;
  }
  return true;
}

// Whole stretches of this size, at the same place in both files, are
// compared, and those still equal are copied by the system; after a few
// that differ in a row (the text has shifted), no more are compared.
constexpr std::size_t trecho_comparado = std::size_t{64} << 10;
constexpr int diferentes_ate_desistir = 4;

// Bytes known to be at their own place: the runs of whole blocks with data
// among them are copied by the system, shared where it can; the edges are
// written, and zeros left as holes.
bool gravar_do_mesmo_lugar(Reescrita& r, Troca& t, std::string_view texto, Falha& falha) {
  Erro erro;
  while (!texto.empty()) {
    const std::size_t ate_o_bloco = (bloco_de_disco - r.escritos % bloco_de_disco) % bloco_de_disco;
    std::size_t n = 0;
    bool copiar = false;
    if (ate_o_bloco != 0 || texto.size() < bloco_de_disco) {
      n = ate_o_bloco != 0 ? std::min(texto.size(), ate_o_bloco) : texto.size();
    } else {
      const bool zeros = so_zeros(texto.data(), bloco_de_disco);
      while (n + bloco_de_disco <= texto.size() && so_zeros(texto.data() + n, bloco_de_disco) == zeros) {
        n += bloco_de_disco;
      }
      copiar = !zeros;
    }
    const bool gravado = copiar ? copiar_trecho(r.lido, t.temporario.alca, r.escritos, n, erro)
                                : gravar_no_destino(r, t.temporario.alca, texto.substr(0, n), erro);
    if (!gravado) return do_sistema(falha, Etapa::gravar, erro);
    if (copiar) no_disco_ate(r, r.escritos + n);
    r.escritos += n;
    texto.remove_prefix(n);
  }
  return true;
}

// Up to n bytes of the former text at `posicao`, in r.comparacao; fewer
// only where it ends.
bool ler_o_anterior(Reescrita& r, std::uint64_t posicao, std::size_t n, std::size_t& lidos, Falha& falha) {
  if (r.comparacao.size() < n) r.comparacao.resize(n);
  lidos = 0;
  while (lidos < n) {
    std::size_t m = 0;
    Erro erro;
    if (!ler_em(r.lido, posicao + lidos, r.comparacao.data() + lidos, n - lidos, m, erro)) {
      return do_sistema(falha, Etapa::ler, erro);
    }
    if (m == 0) break;
    lidos += m;
  }
  return true;
}

// `texto` goes at `posicao`, the start of a block over the shared bytes:
// only its blocks that differ from those are written, each run of them in
// one call, so that the others (holes too) stay shared.
bool gravar_o_que_difere(Reescrita& r, Troca& t, std::uint64_t posicao, std::string_view texto, Falha& falha) {
  Erro erro;
  const auto gravar = [&](std::size_t de, std::size_t ate) {
    return escrever_em(t.temporario.alca, posicao + de, texto.data() + de, ate - de, erro);
  };
  for (std::size_t feito = 0; feito < texto.size();) {
    const std::size_t n = std::min(texto.size() - feito, tamanho_do_bloco);
    std::size_t lidos = 0;
    if (!ler_o_anterior(r, posicao + feito, n, lidos, falha)) return false;
    std::size_t diferente = n;  // where the run of blocks that differ began, n for none
    for (std::size_t i = 0; i < n; i += bloco_de_disco) {
      const std::size_t m = std::min(bloco_de_disco, n - i);
      const bool difere = i + m > lidos || std::memcmp(texto.data() + feito + i, r.comparacao.data() + i, m) != 0;
      if (difere && diferente == n) diferente = i;
      if (difere || diferente == n) continue;
      if (!gravar(feito + diferente, feito + i)) return do_sistema(falha, Etapa::gravar, erro);
      diferente = n;
    }
    if (diferente != n && !gravar(feito + diferente, feito + n)) return do_sistema(falha, Etapa::gravar, erro);
    feito += n;
  }
  return true;
}

// The block gathered over the shared bytes goes to the temporary, if it
// differs from what is there.
bool gravar_o_bloco(Reescrita& r, Troca& t, Falha& falha) {
  if (t.bloco_mudado && !gravar_o_que_difere(r, t, r.escritos - t.bloco.size(), t.bloco, falha)) return false;
  t.bloco.clear();
  t.bloco_mudado = false;
  return true;
}

// Over the shared bytes, whole blocks of the text go to the temporary where
// they differ from them (bytes at their own place need no comparing); a
// block begun gathers in t.bloco.
bool gravar_sobre_compartilhados(Reescrita& r, Troca& t, std::string_view& texto, bool mudado, Falha& falha) {
  while (!texto.empty() && r.escritos < t.compartilhados) {
    const std::uint64_t ate_o_fim = t.compartilhados - r.escritos;
    if (t.bloco.empty() && (texto.size() >= bloco_de_disco || texto.size() >= ate_o_fim)) {
      // The shared bytes' last block may be a part of one.
      const std::size_t n = texto.size() >= ate_o_fim ? static_cast<std::size_t>(ate_o_fim)
                                                      : texto.size() - texto.size() % bloco_de_disco;
      if (mudado && !gravar_o_que_difere(r, t, r.escritos, texto.substr(0, n), falha)) return false;
      r.escritos += n;
      texto.remove_prefix(n);
      continue;
    }
    const std::uint64_t ate_o_bloco = std::min<std::uint64_t>(bloco_de_disco - t.bloco.size(), ate_o_fim);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(texto.size(), ate_o_bloco));
    t.bloco.append(texto.data(), n);
    t.bloco_mudado = t.bloco_mudado || mudado;
    r.escritos += n;
    texto.remove_prefix(n);
    if (n == ate_o_bloco && !gravar_o_bloco(r, t, falha)) return false;
  }
  return true;
}

bool gravar_trocando(Reescrita& r, Troca& t, std::string_view texto, std::uint64_t origem, Falha& falha) {
  if (r.escritos < t.compartilhados) {
    const std::size_t antes = texto.size();
    if (!gravar_sobre_compartilhados(r, t, texto, origem != r.escritos, falha)) return false;
    if (origem != sem_origem) origem += antes - texto.size();
    if (texto.empty()) return true;
  }
  if (origem == r.escritos) return gravar_do_mesmo_lugar(r, t, texto, falha);
  Erro erro;
  while (!texto.empty()) {
    // Once no more stretches are compared, the rest goes in one write.
    const bool comparando = t.diferentes_seguidos < diferentes_ate_desistir;
    const std::uint64_t ate_o_trecho = trecho_comparado - r.escritos % trecho_comparado;
    const auto n = comparando ? static_cast<std::size_t>(std::min<std::uint64_t>(texto.size(), ate_o_trecho))
                              : texto.size();
    const std::string_view parte = texto.substr(0, n);
    bool igual = false;
    // Zeros are left as a hole rather than copied, which could fill one in.
    if (n == trecho_comparado && comparando && !so_zeros(parte.data(), n)) {
      std::size_t iguais = 0;
      if (!medir_igualdade(r, parte, iguais, falha)) return false;
      igual = iguais == n;
      t.diferentes_seguidos = igual ? 0 : t.diferentes_seguidos + 1;
    }
    const bool gravado = igual ? copiar_trecho(r.lido, t.temporario.alca, r.escritos, n, erro)
                               : gravar_no_destino(r, t.temporario.alca, parte, erro);
    if (!gravado) return do_sistema(falha, Etapa::gravar, erro);
    if (igual) no_disco_ate(r, r.escritos + n);
    r.escritos += n;
    texto.remove_prefix(n);
  }
  return true;
}

// The new text is the former one: the file stays, as after a rewrite that
// changed nothing.
bool nada_a_mudar(Reescrita& r, Falha& falha) {
  if (escritor_novo(r) || !inalterado(r)) {
    return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  }
  // Its times, set as a rewrite sets them, would go into the file itself.
  if (so_por_troca(r)) return falhar(falha, Falha::Tipo::em_uso, Etapa::gravar);
  Erro erro;
  if (!tocar_no_arquivo(r.lido, erro) || !sincronizar(r.lido, erro)) return do_sistema(falha, Etapa::gravar, erro);
  segurar_interrupcoes_ate_o_fim();
  return true;
}

bool preparar_arquivo_novo(Reescrita& r, const std::string& caminho, Falha& falha) {
  Erro erro;
  if (!abrir_pasta_de(caminho, r.local, erro)) return do_sistema(falha, Etapa::abrir, erro);
  if (e_link(r.local)) {
    // Only the system decides where a dangling link may lead.
    fechar_local(r.local);
    if (!criar_pelo_link(caminho, r.lido, erro)) return do_sistema(falha, Etapa::abrir, erro);
    r.criado = true;
    if (!consultar(r.lido, r.antes, erro)) return do_sistema(falha, Etapa::abrir, erro);
    return preparar_existente(r, falha);
  }
  Identidade existente;
  Erro ausente;
  // Something took the name since it was read.
  if (consultar_nome(r.local, existente, ausente)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::abrir);
  Novo novo;
  if (!criar_temporario(r.local, Uso::arquivo_novo, novo.temporario, erro)) {
    return do_sistema(falha, Etapa::abrir, erro);
  }
  r.modo = novo;
  return true;
}

// What the next read asks for: what is left of the size the file had when
// opened, and one byte more to see its end, so that a small file gets a
// buffer of its own size; a file that grew since gets whole blocks.
std::size_t tamanho_da_leitura(const Reescrita& r) {
  if (r.lidos > r.antes.tamanho) return tamanho_do_bloco;
  return static_cast<std::size_t>(std::min<std::uint64_t>(r.antes.tamanho - r.lidos + 1, tamanho_do_bloco));
}

// Runs on one file take turns: a run waits a while for the one before it,
// then gives up. A file system without such locks lets it through.
constexpr int espera_pela_vez_ms = 10;
constexpr int vezes_de_esperar = 300;
constexpr int tentativas_de_abrir = 100;

// Where the turn is taken before the file is opened (Windows), or another
// program holds the file so that the run can't have it, the opening waits
// the same while.
bool abrir_na_vez(Reescrita& r, const std::string& caminho, Erro& erro) {
  for (int vez = 1;; ++vez) {
    if (abrir_para_leitura(caminho, r.lido, r.vez, r.recusa_de_gravar, erro)) return true;
    if (erro.causa != Causa::em_uso || vez == vezes_de_esperar) return false;
    esperar(espera_pela_vez_ms);
  }
}

bool esperar_a_vez(const Reescrita& r, bool& esperou) {
  esperou = false;
  for (int vez = 0; vez < vezes_de_esperar; ++vez) {
    bool ocupado = false;
    Erro erro;
    if (!trancar_arquivo(r.lido, ocupado, erro) || !ocupado || interrupcao_pendente()) return true;
    esperou = true;
    esperar(espera_pela_vez_ms);
  }
  return false;
}

Alca fonte(const Reescrita& r) {
  const NoLugar* n = std::get_if<NoLugar>(&r.modo);
  return n != nullptr && n->copia.alca != sem_alca ? n->copia.alca : r.lido;
}

void fechar_tudo(Reescrita& r) {
  if (NoLugar* n = std::get_if<NoLugar>(&r.modo)) fechar_local(n->pasta_temporaria);
  fechar(r.arquivo);
  fechar(r.lido);
  fechar_local(r.local);
  // The next run's turn comes once everything is done.
  fechar(r.vez);
}

// The file this run made through a link goes again while its name still
// reaches it; its identity may never have been taken.
void remover_criado(Reescrita& r) {
  Erro ignorado;
  Identidade pelo_nome;
  if (r.lido != sem_alca) {
    fechar_local(r.local);
    if (localizar_aberto(r.lido, r.local, ignorado)) remover_nome(r.local);
  } else if (consultar_nome(r.local, pelo_nome, ignorado) && mesmo_arquivo(pelo_nome, r.antes)) {
    remover_nome(r.local);
  }
  r.criado = false;
}

}  // namespace

bool abrir_reescrita(Reescrita& r, const std::string& caminho, Falha& falha) {
  for (int tentativa = 0;; ++tentativa) {
    Erro erro;
    if (!abrir_na_vez(r, caminho, erro)) {
      if (erro.causa == Causa::em_uso) return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
      return do_sistema(falha, Etapa::abrir, erro);
    }
    if (!consultar(r.lido, r.antes, erro)) {
      fechar(r.lido);
      return do_sistema(falha, Etapa::abrir, erro);
    }
    if (!r.antes.regular && !r.antes.pasta) {
      fechar(r.lido);
      return do_sistema(falha, Etapa::abrir, erro_do_sistema(Motivo::nao_e_arquivo));
    }
    if (r.antes.pasta) return true;
    bool esperou = false;
    if (!esperar_a_vez(r, esperou)) {
      fechar(r.lido);
      return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
    }
    // A run that went first may have changed the file, or put another one in
    // the name's place between this run's opening and its turn.
    Identidade pelo_caminho;
    if (esperou && !consultar(r.lido, r.antes, erro)) {
      fechar(r.lido);
      return do_sistema(falha, Etapa::abrir, erro);
    }
    if (!consultar_caminho_aberto(caminho, pelo_caminho, erro) || mesmo_arquivo(pelo_caminho, r.antes)) break;
    fechar(r.lido);
    fechar(r.vez);
    // Overtaken again and again: other programs keep putting files there.
    if (tentativa == tentativas_de_abrir) return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
  }
  Erro erro;
  bool travado = false;
  if (travado_por_outro(r.lido, travado, erro) && travado) {
    fechar(r.lido);
    return falhar(falha, Falha::Tipo::em_uso, Etapa::abrir);
  }
  return true;
}

bool ler_da_reescrita(Reescrita& r, Lidos& texto, bool& fim, Falha& falha) {
  fim = false;
  if (!sem_interrupcao(falha)) return false;
  const Alca de = fonte(r);
  if (de == sem_alca) {
    fim = true;
    return true;
  }
  const std::size_t antes = texto.size();
  const std::size_t pedido = tamanho_da_leitura(r);
  // A whole block gets room for what the next one keeps in front of it (a
  // word's start, a disk block's rest), so that the buffer is made once.
  if (pedido == tamanho_do_bloco && texto.capacity() < antes + pedido) texto.reserve(antes + pedido + bloco_de_disco);
  char* destino = texto.espaco(pedido);
  std::size_t lidos = 0;
  Erro erro;
  if (!ler_em(de, r.lidos, destino, pedido, lidos, erro)) return do_sistema(falha, Etapa::ler, erro);
  texto.acrescentar(lidos);
  r.lidos += lidos;
  fim = lidos == 0;
  // The backup holds exactly the former text; ending early, it was cut.
  if (fim && de != r.lido && r.lidos < r.antes.tamanho) return falhar(falha, Falha::Tipo::menor, Etapa::gravar);
  return conferir_o_lido(r, destino, lidos, fim, falha);
}

bool preparar_reescrita(Reescrita& r, const std::string& caminho, Falha& falha) {
  bool reabrir = false;
  if (!conferir_marca(r, reabrir, falha)) return false;
  if (reabrir) {
    fechar(r.lido);
    if (!abrir_reescrita(r, caminho, falha)) return false;
  }
  if (r.lido == sem_alca) return preparar_arquivo_novo(r, caminho, falha);
  return preparar_existente(r, falha);
}

bool gravar_na_reescrita(Reescrita& r, std::string_view texto, std::uint64_t origem, Falha& falha) {
  // The other program waits for this run: let it go at once.
  if (escritor_novo(r)) return falhar(falha, Falha::Tipo::outro_programa, Etapa::gravar);
  if (!sem_interrupcao(falha)) return false;
  if (std::holds_alternative<Igual>(r.modo)) {
    std::size_t iguais = texto.size();
    if (origem != r.escritos && !medir_igualdade(r, texto, iguais, falha)) return false;
    r.escritos += iguais;
    if (iguais == texto.size()) return true;
    texto.remove_prefix(iguais);
    origem = sem_origem;
    if (!comecar_a_gravar(r, falha)) return false;
  }
  if (Troca* t = std::get_if<Troca>(&r.modo)) return gravar_trocando(r, *t, texto, origem, falha);
  Alca destino = r.arquivo;
  if (Novo* n = std::get_if<Novo>(&r.modo)) destino = n->temporario.alca;
  Erro erro;
  if (!gravar_no_destino(r, destino, texto, erro)) return do_sistema(falha, Etapa::gravar, erro);
  r.escritos += texto.size();
  return true;
}

bool concluir_reescrita(Reescrita& r, std::string& copia_que_ficou, Falha& falha) {
  if (!sem_interrupcao(falha)) return false;
  if (Troca* t = std::get_if<Troca>(&r.modo); t != nullptr && !gravar_o_bloco(r, *t, falha)) return false;
  if (!completar_buraco_final(r, falha)) return false;
  bool feito = false;
  // Shorter than the former text: the rest goes.
  if (std::holds_alternative<Igual>(r.modo) && r.escritos != r.antes.tamanho && !comecar_a_gravar(r, falha)) {
    return false;
  }
  if (std::holds_alternative<Igual>(r.modo)) {
    feito = nada_a_mudar(r, falha);
  } else if (std::holds_alternative<Troca>(r.modo)) {
    feito = trocar(r, copia_que_ficou, falha);
  } else if (std::holds_alternative<Novo>(r.modo)) {
    feito = criar(r, falha);
  } else if (std::holds_alternative<NoLugar>(r.modo)) {
    // Once the file holds the new text, a signal waits for the run's end.
    feito = concluir_no_lugar(r, copia_que_ficou, falha);
  }
  if (!feito) return false;
  r.concluida = true;
  fechar_tudo(r);
  return true;
}

void desistir_da_reescrita(Reescrita& r, Falha& falha) {
  if (!r.concluida) {
    if (Troca* t = std::get_if<Troca>(&r.modo)) remover_temporario(r.local, t->temporario);
    if (Novo* n = std::get_if<Novo>(&r.modo)) remover_temporario(r.local, n->temporario);
    if (NoLugar* n = std::get_if<NoLugar>(&r.modo)) {
      remover_temporario(r.local, n->texto_novo);
      const Volta volta = n->comecou ? restaurar(r, *n) : Volta::feita;
      if (volta == Volta::feita) {
        // Not holding anything the file lacks, a backup that stays is only debris.
        tirar_marca(r, *n);
        apagar_copia(r, *n);
      } else {
        if (falha.copia.empty()) falha.copia = caminho_no_local(pasta_da_copia(r, *n), n->copia.nome);
        falha.copia_alterada = volta == Volta::copia_alterada;
        fechar(n->copia.alca);
      }
    }
    if (r.criado) remover_criado(r);
  }
  fechar_tudo(r);
  r.modo = std::monostate{};
}
