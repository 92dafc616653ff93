// The rewrite's promise, call by call: whichever call fails, and however,
// the file ends wholly old or wholly new, or the fatal line names a backup
// that holds the old text; nothing else is left behind; and the status and
// the last line say which.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rewrite.h"
#include "sistema_memoria.h"

namespace {

using sistema::Como;

constexpr std::string_view antigo = "uma melancia, outra melancia\n";
constexpr std::string_view novo = "uma uva, outra uva\n";
constexpr std::string_view especiais =
    "Arquivo NÃO alterado, pois este usuário não pode manter as permissões especiais do arquivo (setuid, setgid, "
    "capacidades): PERA.TXT";
constexpr std::string_view creditos = "Desenvolvido por ";
constexpr std::string_view data = "2026/12/17 12:00:00 ";
constexpr std::string_view guardado = "; o conteúdo anterior está guardado em: ";
constexpr std::string_view nao_apagada = "A cópia do conteúdo anterior não pôde ser apagada: ";

struct Cenario {
  const char* nome;
  Como como;
  bool sem_tmpfile;
  std::function<void()> montar;
  std::string argumento;                // the file as typed
  std::vector<std::string> do_arquivo;  // every name the file has, afterwards too; none for a new file
  std::string criado = "/p/PERA.TXT";   // where a new file appears
  bool recusado = false;                // the run refuses: the user can't keep what the file carries
  std::uint32_t modo = 0644;            // the file's mode, afterwards too
  std::string_view antes = antigo;      // the file's text, and what the run makes of it
  std::string_view depois = novo;
  const char* palavra_nova = "uva";
  const char* palavra_atual = "melancia";
};

// A new word as long as the former: every other byte stays at its place.
constexpr std::string_view novo_do_mesmo_tamanho = "uma laranjas, outra laranjas\n";

constexpr std::string_view sem_a_fruta = "uma uva, outra uva\n";

// A one-byte word for another: the new text comes without its place in the former one.
constexpr std::string_view com_letra_trocada = "uMa Melancia, outra Melancia\n";

void sem_ocorrencia() { sistema::criar_arquivo("/p/pera.txt", std::string(sem_a_fruta)); }

void um_arquivo() { sistema::criar_arquivo("/p/pera.txt", std::string(antigo)); }

void com_dois_nomes() {
  um_arquivo();
  sistema::criar_link_fisico("/p/pera.txt", "/p/outro.txt");
}

void set_uid() { sistema::criar_arquivo("/p/pera.txt", std::string(antigo), 04755); }

void set_uid_com_dois_nomes() {
  set_uid();
  sistema::criar_link_fisico("/p/pera.txt", "/p/outro.txt");
}

// On a file system that shares blocks between files, as btrfs and XFS do.
void um_arquivo_compartilhavel() {
  um_arquivo();
  sistema::compartilhar_blocos();
}

// The file, its new word as long as the former one.
Cenario do_mesmo_tamanho(const char* nome, Como como, std::function<void()> montar) {
  Cenario c{nome, como, false, std::move(montar), "pera.txt", {"/p/pera.txt"}};
  c.depois = novo_do_mesmo_tamanho;
  c.palavra_nova = "laranjas";
  return c;
}

Cenario de_um_byte(const char* nome, Como como, std::function<void()> montar) {
  Cenario c = do_mesmo_tamanho(nome, como, std::move(montar));
  c.depois = com_letra_trocada;
  c.palavra_atual = "m";
  c.palavra_nova = "M";
  return c;
}

const std::vector<Cenario>& cenarios() {
  static const std::vector<Cenario> tabela = {
      {"rename", Como::linux, false, um_arquivo, "pera.txt", {"/p/pera.txt"}},
      {"rename, named temporary", Como::linux, true, um_arquivo, "pera.txt", {"/p/pera.txt"}},
      {"rename refused by the mode",
       Como::linux,
       false,
       [] {
         set_uid();
         sistema::recusar_permissoes();
       },
       "pera.txt",
       {"/p/pera.txt"},
       "/p/PERA.TXT",
       true,
       04755},
      {"rename, set-id bits kept",
       Como::linux,
       false,
       set_uid,
       "pera.txt",
       {"/p/pera.txt"},
       "/p/PERA.TXT",
       false,
       04755},
      {"in place, set-id bits kept",
       Como::linux,
       false,
       set_uid_com_dois_nomes,
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"},
       "/p/PERA.TXT",
       false,
       04755},
      {"in place, set-id bits refused",
       Como::linux,
       false,
       [] {
         set_uid_com_dois_nomes();
         sistema::recusar_permissoes();
       },
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"},
       "/p/PERA.TXT",
       true,
       04755},
      {"owner can't be given, set-id bits refused",
       Como::linux,
       false,
       [] {
         set_uid();
         sistema::recusar_dono();
       },
       "pera.txt",
       {"/p/pera.txt"},
       "/p/PERA.TXT",
       true,
       04755},
      {"overlay lower layer, rename",
       Como::linux,
       false,
       [] {
         um_arquivo();
         sistema::em_camadas();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"overlay lower layer, in place",
       Como::linux,
       false,
       [] {
         com_dois_nomes();
         sistema::em_camadas();
       },
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"}},
      {"in place, hard links", Como::linux, false, com_dois_nomes, "pera.txt", {"/p/pera.txt", "/p/outro.txt"}},
      {"in place, folder refuses renames",
       Como::linux,
       false,
       [] {
         um_arquivo();
         sistema::recusar_troca_na_pasta("/p");
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"in place, owner can't be given",
       Como::linux,
       false,
       [] {
         um_arquivo();
         sistema::recusar_dono();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"in place, backup in the temporary folder",
       Como::linux,
       false,
       [] {
         com_dois_nomes();
         sistema::fechar_pasta_a_arquivos_novos("/p");
       },
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"}},
      {"new file", Como::linux, false, [] {}, "pera.txt", {}},
      {"new file, named temporary", Como::linux, true, [] {}, "pera.txt", {}},
      {"dangling link",
       Como::linux,
       false,
       [] { sistema::criar_link("/p/pera.txt", "alvo.txt"); },
       "pera.txt",
       {},
       "/p/alvo.txt"},
      {"windows replacement", Como::windows, false, um_arquivo, "pera.txt", {"/p/pera.txt"}},
      {"windows replacement refused by the owner",
       Como::windows,
       false,
       [] {
         um_arquivo();
         sistema::recusar_dono();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"windows replacement past a reader that lets nobody write",
       Como::windows,
       false,
       [] {
         um_arquivo();
         sistema::ler_sem_deixar_gravar();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"windows in place, hard links",
       Como::windows,
       false,
       com_dois_nomes,
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"}},
      {"windows in place, backup in the temporary folder",
       Como::windows,
       false,
       [] {
         com_dois_nomes();
         sistema::fechar_pasta_a_arquivos_novos("/p");
       },
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"}},
      {"windows new file", Como::windows, false, [] {}, "pera.txt", {}},
      {"windows replacement, no notes (Wine's folders)",
       Como::windows,
       false,
       [] {
         um_arquivo();
         sistema::sem_marcas();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"windows replacement, no hard links",
       Como::windows,
       false,
       [] {
         um_arquivo();
         sistema::sem_links_fisicos();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"windows replacement on vfat",
       Como::windows,
       false,
       [] {
         um_arquivo();
         sistema::sem_marcas();
         sistema::sem_links_fisicos();
       },
       "pera.txt",
       {"/p/pera.txt"}},
      {"nothing to replace",
       Como::linux,
       false,
       sem_ocorrencia,
       "pera.txt",
       {"/p/pera.txt"},
       "",
       false,
       0644,
       sem_a_fruta,
       sem_a_fruta},
      {"nothing to replace, in place",
       Como::linux,
       false,
       [] {
         sem_ocorrencia();
         sistema::criar_link_fisico("/p/pera.txt", "/p/outro.txt");
       },
       "pera.txt",
       {"/p/pera.txt", "/p/outro.txt"},
       "",
       false,
       0644,
       sem_a_fruta,
       sem_a_fruta},
      do_mesmo_tamanho("rename, a word as long, blocks shared", Como::linux, um_arquivo_compartilhavel),
      do_mesmo_tamanho("rename, a word as long, no sharing", Como::linux, um_arquivo),
      de_um_byte("rename, a one-byte word, blocks shared", Como::linux, um_arquivo_compartilhavel),
      do_mesmo_tamanho("windows, a word as long", Como::windows, um_arquivo_compartilhavel),
      {"windows, nothing to replace",
       Como::windows,
       false,
       sem_ocorrencia,
       "pera.txt",
       {"/p/pera.txt"},
       "",
       false,
       0644,
       sem_a_fruta,
       sem_a_fruta},
  };
  return tabela;
}

std::string ultima_linha(const std::string& texto) {
  std::string_view t = texto;
  if (t.ends_with('\n')) t.remove_suffix(1);
  return std::string(t.substr(t.rfind('\n') + 1));
}

constexpr std::string_view deixada = "Há uma cópia do conteúdo anterior deixada por uma execução interrompida: ";
constexpr std::string_view o_que_fazer = "; confira o arquivo e apague a cópia, ou volte o conteúdo dela";

// The backup the fatal line names, if any: one that holds the former text
// because this run could not put it back, or one a killed run left.
std::string copia_nomeada(const std::string& linha) {
  if (const auto em = linha.find(guardado); em != std::string::npos) return linha.substr(em + guardado.size());
  const auto em = linha.find(deixada);
  if (em == std::string::npos) return "";
  const auto inicio = em + deixada.size();
  return linha.substr(inicio, linha.find(o_que_fazer, inicio) - inicio);
}

std::vector<std::string> chamadas_limpas;

// What call n of the clean run was.
std::string nome_da_chamada(int n) {
  return n <= static_cast<int>(chamadas_limpas.size()) ? chamadas_limpas[static_cast<std::size_t>(n - 1)] : "none";
}

// ---- One row alone ----

// A table's row says what it is as `MODE;call=N;causa=CAUSE;dura=0|1` (call
// N fails, once or from then on), `MODE;signal=N` or `MODE;kill=N`. With
// MUDAPALAVRA_LINHA set to a row, or to part of one (a mode alone,
// `MODE;call=N`), a table runs only the rows it names; a failing row's
// trace prints the command that runs it alone.
std::vector<std::string> campos(std::string_view linha) {
  std::vector<std::string> partes;
  for (std::size_t i = 0;;) {
    const std::size_t fim = linha.find(';', i);
    partes.emplace_back(linha.substr(i, fim - i));
    if (fim == std::string_view::npos) return partes;
    i = fim + 1;
  }
}

const char* nome_da_causa(Causa causa) {
  switch (causa) {
    case Causa::outra: return "outra";
    case Causa::ausente: return "ausente";
    case Causa::recusada: return "recusada";
    case Causa::existe: return "existe";
    case Causa::em_uso: return "em_uso";
  }
  return "?";
}

std::string linha_de_falha(const char* modo, int n, Causa causa, bool dura) {
  return std::string(modo) + ";call=" + std::to_string(n) + ";causa=" + nome_da_causa(causa) +
         ";dura=" + (dura ? "1" : "0");
}

class Pedido {
 public:
  static const Pedido& do_ambiente() {
    static const Pedido pedido(std::getenv("MUDAPALAVRA_LINHA"));
    return pedido;
  }

  bool todas() const { return campos_.empty(); }

  bool quer_o_modo(std::string_view modo) const { return campos_.empty() || campos_.front() == modo; }

  bool quer(const std::string& linha) const {
    if (campos_.empty()) return true;
    const std::vector<std::string> dela = campos(linha);
    return dela.front() == campos_.front() && std::all_of(campos_.begin() + 1, campos_.end(), [&](const auto& c) {
             return std::find(dela.begin() + 1, dela.end(), c) != dela.end();
           });
  }

  // Why a table whose rows happen at `evento` (call, signal, kill), over
  // `modos`, has no row asked for; "" when it has, or every row runs.
  std::string fora(std::string_view evento, const std::vector<std::string>& modos) const {
    if (campos_.empty()) return "";
    for (const std::string& campo : campos_) {
      const std::string_view chave = std::string_view(campo).substr(0, campo.find('='));
      if ((chave == "call" || chave == "signal" || chave == "kill") && chave != evento) {
        return "MUDAPALAVRA_LINHA='" + texto_ + "' names a row of another table";
      }
    }
    if (std::find(modos.begin(), modos.end(), campos_.front()) == modos.end()) {
      return "MUDAPALAVRA_LINHA='" + texto_ + "' names no mode of this table";
    }
    return "";
  }

  // A row was asked for and none of this table's was it.
  void conferir(int linhas) const {
    if (!campos_.empty() && linhas == 0) ADD_FAILURE() << "MUDAPALAVRA_LINHA='" << texto_ << "' names no row";
  }

 private:
  explicit Pedido(const char* texto) : texto_(texto != nullptr ? texto : "") {
    if (!texto_.empty()) campos_ = campos(texto_);
  }

  std::string texto_;
  std::vector<std::string> campos_;  // the mode, then the fields
};

std::vector<std::string> nomes_dos_modos() {
  std::vector<std::string> nomes;
  nomes.reserve(cenarios().size());
  for (const Cenario& c : cenarios()) nomes.emplace_back(c.nome);
  return nomes;
}

// The command that runs this row alone.
std::string repetir(const std::string& linha) {
  const testing::TestInfo* teste = testing::UnitTest::GetInstance()->current_test_info();
  const std::vector<std::string> argumentos = testing::internal::GetArgvs();
  return "to run this row alone: MUDAPALAVRA_LINHA='" + linha + "' " +
         (argumentos.empty() ? std::string("mudapalavra_sistema_testes") : argumentos.front()) +
         " --gtest_filter=" + teste->test_suite_name() + "." + teste->name();
}

struct Resultado {
  int status;
  std::map<std::string, std::string> arquivos;
  std::string erro;
  int alcas;
};

Resultado rodar(const Cenario& c, std::optional<sistema::Falha> falha = {}, int interromper = 0) {
  sistema::reiniciar(c.como, c.sem_tmpfile);
  c.montar();
  if (falha) sistema::planejar_falha(*falha);
  if (interromper != 0) sistema::interromper_na_chamada(interromper);
  const int status = sistema::executar({"mudapalavra", c.argumento, c.palavra_atual, c.palavra_nova});
  return {status, sistema::arquivos(), sistema::erro(), sistema::alcas_abertas()};
}

// Checks the promise on one run; `antes` is the tree before it. Where every
// call from some point on fails, the empty file a dangling link made may
// stay: nothing can tell any more that it is still the run's own.
void conferir(const Cenario& c, const std::map<std::string, std::string>& antes, const Resultado& r,
              bool falhas_duram = false) {
  const std::string linha = ultima_linha(r.erro);
  const std::string copia = copia_nomeada(linha);
  const bool existia = !c.do_arquivo.empty();
  // A file made by the run bears the normalised name, or the link's target.
  std::vector<std::string> nomes = c.do_arquivo;
  if (nomes.empty()) nomes = {c.criado};
  // A file that did not exist is made with nothing in it to replace.
  const std::string_view esperado = existia ? c.depois : "";
  bool todos_antigos = true;
  bool todos_novos = true;
  for (const std::string& nome : nomes) {
    const auto achado = r.arquivos.find(nome);
    const bool ausente = achado == r.arquivos.end();
    const bool vazio_que_ficou = falhas_duram && !existia && !ausente && achado->second.empty();
    todos_antigos = todos_antigos && (existia ? !ausente && achado->second == c.antes : ausente || vazio_que_ficou);
    todos_novos = todos_novos && !ausente && achado->second == esperado;
  }
  if (!copia.empty()) {
    ASSERT_TRUE(r.arquivos.count(copia)) << "the named backup does not exist: " << copia;
    EXPECT_EQ(r.arquivos.at(copia), existia ? c.antes : "") << "the named backup does not hold the old text";
  }
  std::set<std::string> esperados(nomes.begin(), nomes.end());
  for (const auto& [nome, bytes] : antes) esperados.insert(nome);
  if (!copia.empty()) esperados.insert(copia);
  // A successful run names the former text it could not remove.
  if (const auto em = r.erro.find(nao_apagada); em != std::string::npos) {
    const std::string ficou = r.erro.substr(em + nao_apagada.size(), r.erro.find('\n', em) - em - nao_apagada.size());
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.arquivos.count(ficou)) << "the named copy does not exist: " << ficou;
    EXPECT_EQ(r.arquivos.at(ficou), existia ? c.antes : "");
    esperados.insert(ficou);
  }
  // A temporary file stays only where removing it failed.
  const auto& falhadas = sistema::chamadas_que_falharam();
  const bool remocao_falhou = std::find(falhadas.begin(), falhadas.end(), std::string("remover_temporario")) !=
                              falhadas.end();
  for (const auto& [nome, bytes] : r.arquivos) {
    if (remocao_falhou && nome.find(".mudapalavra-") != std::string::npos) continue;
    EXPECT_TRUE(esperados.count(nome)) << "left behind: " << nome;
  }
  switch (r.status) {
    case 0:
      EXPECT_FALSE(c.recusado) << "status 0 over what the user can't keep";
      EXPECT_TRUE(todos_novos) << "status 0 but the file is not the new text";
      EXPECT_TRUE(linha.starts_with(creditos)) << "status 0 without the banner: " << linha;
      EXPECT_EQ(r.alcas, 0) << "handles left open on success";
      break;
    case 1:
      EXPECT_TRUE(todos_antigos || !copia.empty()) << "status 1 but the file changed and no backup is named";
      EXPECT_TRUE(linha.starts_with(data)) << "status 1 without a fatal line: " << linha;
      break;
    case sistema::morto_por_sinal: EXPECT_TRUE(todos_antigos || todos_novos); break;
    default: ADD_FAILURE() << "status " << r.status;
  }
}

TEST(Reescrita, EveryCallOfEveryModeFailsOnce) {
  const Pedido& pedido = Pedido::do_ambiente();
  if (const std::string fora = pedido.fora("call", nomes_dos_modos()); !fora.empty()) GTEST_SKIP() << fora;
  int execucoes = 0;
  for (const Cenario& c : cenarios()) {
    if (!pedido.quer_o_modo(c.nome)) continue;
    SCOPED_TRACE(c.nome);
    const Resultado limpo = rodar(c);
    chamadas_limpas = sistema::nomes_das_chamadas();
    ASSERT_EQ(limpo.status, c.recusado ? 1 : 0) << limpo.erro;
    if (c.recusado) {
      EXPECT_EQ(ultima_linha(limpo.erro), std::string(data) + std::string(especiais));
    }
    conferir(c, {}, limpo);
    for (const std::string& nome : c.do_arquivo) {
      EXPECT_EQ(sistema::modo(nome), c.modo) << nome;
    }
    const int total = sistema::chamadas();
    for (int n = 1; n <= total + 1; ++n) {
      for (const Causa causa : {Causa::outra, Causa::recusada, Causa::ausente, Causa::existe, Causa::em_uso}) {
        for (const bool dura : {false, true}) {
          const std::string linha = linha_de_falha(c.nome, n, causa, dura);
          if (!pedido.quer(linha)) continue;
          SCOPED_TRACE(repetir(linha));
          SCOPED_TRACE("call " + std::to_string(n) + " (" + nome_da_chamada(n) + ") cause " +
                       std::to_string(static_cast<int>(causa)) + (dura ? " and every later call" : ""));
          sistema::reiniciar(c.como, c.sem_tmpfile);
          c.montar();
          const auto antes = sistema::arquivos();
          conferir(c, antes, rodar(c, sistema::Falha{n, causa, dura}), dura);
          ++execucoes;
        }
      }
    }
  }
  pedido.conferir(execucoes);
  std::printf("%zu modes, %d runs with a failed call\n", cenarios().size(), execucoes);
}

// Each call of each mode the replay asks for, as `tipo=N` rows: `faz(c, n)`
// runs it, under the traces a failing row prints; how many rows ran.
template <typename Faz>
int cada_chamada(const Pedido& pedido, const char* tipo, const char* o_que, Faz faz) {
  int linhas = 0;
  for (const Cenario& c : cenarios()) {
    if (!pedido.quer_o_modo(c.nome)) continue;
    SCOPED_TRACE(c.nome);
    rodar(c);
    chamadas_limpas = sistema::nomes_das_chamadas();
    const int total = sistema::chamadas();
    for (int n = 1; n <= total; ++n) {
      const std::string linha = std::string(c.nome) + ";" + tipo + "=" + std::to_string(n);
      if (!pedido.quer(linha)) continue;
      ++linhas;
      SCOPED_TRACE(repetir(linha));
      SCOPED_TRACE(std::string(o_que) + " at call " + std::to_string(n) + " (" + nome_da_chamada(n) + ")");
      faz(c, n);
    }
  }
  return linhas;
}

TEST(Reescrita, ASignalAtEveryCallOfEveryMode) {
  const Pedido& pedido = Pedido::do_ambiente();
  if (const std::string fora = pedido.fora("signal", nomes_dos_modos()); !fora.empty()) GTEST_SKIP() << fora;
  pedido.conferir(cada_chamada(pedido, "signal", "signal", [](const Cenario& c, int n) {
    sistema::reiniciar(c.como, c.sem_tmpfile);
    c.montar();
    const auto antes = sistema::arquivos();
    conferir(c, antes, rodar(c, {}, n));
  }));
}

// A backup that had to go to the temporary folder is named there when it
// can't be put back.
TEST(Reescrita, AKeptBackupIsNamedWhereItLies) {
  for (const Como como : {Como::linux, Como::windows}) {
    SCOPED_TRACE(como == Como::linux ? "linux" : "windows");
    const Cenario c{"",
                    como,
                    false,
                    [] {
                      com_dois_nomes();
                      sistema::fechar_pasta_a_arquivos_novos("/p");
                    },
                    "pera.txt",
                    {"/p/pera.txt", "/p/outro.txt"}};
    rodar(c);
    const int total = sistema::chamadas();
    bool nomeada = false;
    for (int n = 1; n <= total && !nomeada; ++n) {
      const Resultado r = rodar(c, sistema::Falha{n, Causa::outra, true});
      const std::string copia = copia_nomeada(ultima_linha(r.erro));
      if (copia.empty()) continue;
      nomeada = true;
      EXPECT_TRUE(copia.starts_with("/tmp/")) << copia;
      ASSERT_TRUE(r.arquivos.count(copia)) << copia;
      EXPECT_EQ(r.arquivos.at(copia), antigo);
    }
    EXPECT_TRUE(nomeada) << "no lasting failure left a backup";
  }
}

// Where a failure from some call on leaves the former text aside, under the
// name the swap gave it, the fatal line names it and it is there, whole.
TEST(Reescrita, TheFormerTextLeftAsideIsWhereTheLineSays) {
  for (const Como como : {Como::linux, Como::windows}) {
    SCOPED_TRACE(como == Como::linux ? "linux" : "windows");
    const Cenario c{"", como, false, um_arquivo, "pera.txt", {"/p/pera.txt"}};
    rodar(c);
    const int total = sistema::chamadas();
    int nomeadas = 0;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE("from call " + std::to_string(n) + ", " + nome_da_chamada(n));
      const Resultado r = rodar(c, sistema::Falha{n, Causa::outra, true});
      const std::string copia = copia_nomeada(ultima_linha(r.erro));
      if (copia.empty()) continue;
      ++nomeadas;
      ASSERT_TRUE(r.arquivos.count(copia)) << copia;
      EXPECT_EQ(r.arquivos.at(copia), antigo);
    }
    EXPECT_GT(nomeadas, 0) << "no lasting failure left the former text aside";
  }
}

// Zeros in the new text of a file of the run's own are left as holes, whole
// blocks of them, and the bytes read back the same; in place every byte is
// written.
TEST(Reescrita, ZeroBlocksOfANewTextAreNotWritten) {
  constexpr std::size_t bloco = bloco_de_disco;
  // The new text ends at a block's end, in zeros: its size comes from truncation.
  const std::string antes = std::string(3 * bloco, '\0') + "melancia" + std::string(5 * bloco - 3, '\0');
  const std::string depois = std::string(3 * bloco, '\0') + "uva" + std::string(5 * bloco - 3, '\0');
  ASSERT_EQ(depois.size() % bloco, 0U);
  const struct {
    const char* nome;
    Como como;
    bool sem_tmpfile;
    bool links;
    std::uint64_t escritos_no_maximo;
  } casos[] = {
      {"rename", Como::linux, false, false, bloco},
      {"rename, named temporary", Como::linux, true, false, bloco},
      {"windows replacement", Como::windows, false, false, bloco},
      // The backup, then the whole new text.
      {"in place", Como::linux, false, true, antes.size() + depois.size()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    sistema::reiniciar(c.como, c.sem_tmpfile);
    sistema::criar_arquivo("/p/pera.txt", antes);
    if (c.links) sistema::criar_link_fisico("/p/pera.txt", "/p/outro.txt");
    ASSERT_EQ(sistema::executar({"mudapalavra", "pera.txt", "melancia", "uva"}), 0) << sistema::erro();
    const auto arquivos = sistema::arquivos();
    ASSERT_TRUE(arquivos.count("/p/pera.txt"));
    EXPECT_TRUE(arquivos.at("/p/pera.txt") == depois) << "the bytes differ";
    EXPECT_LE(sistema::bytes_escritos(), c.escritos_no_maximo);
    EXPECT_EQ(arquivos.size(), c.links ? 2U : 1U);
  }
}

// The first write of the run that doesn't cover whole disk blocks (but for
// the last, partial one of a file of `tamanho` bytes), or "".
std::string escrita_partida(std::uint64_t tamanho) {
  for (const auto& [posicao, n] : sistema::escritas()) {
    if (posicao % bloco_de_disco != 0 || (n % bloco_de_disco != 0 && posicao + n != tamanho)) {
      return std::to_string(n) + " bytes at " + std::to_string(posicao);
    }
  }
  return "";
}

// The first disk block the run wrote that is the same in `antes` and
// `depois`, which should have stayed shared, or "".
std::string escrita_sem_mudanca(const std::string& antes, const std::string& depois) {
  for (const auto& [posicao, n] : sistema::escritas()) {
    for (std::uint64_t em = posicao - posicao % bloco_de_disco; em < posicao + n; em += bloco_de_disco) {
      const auto i = static_cast<std::size_t>(em);
      if (antes.compare(i, bloco_de_disco, depois, i, bloco_de_disco) == 0) return "the block at " + std::to_string(em);
    }
  }
  return "";
}

// A word for one as long, where the file system shares blocks: the
// temporary starts as the whole file, and only the blocks around each
// occurrence are written over it, each block whole (written in part, the
// file system would read it first), never the unchanged ones or the zeros
// between, even where the text comes without its place in the former one
// (a one-byte word); where it can't share, the unchanged blocks are copied
// by the system, one stretch at a time.
TEST(Reescrita, AWordAsLongWritesOnlyAroundEachOccurrence) {
  constexpr std::size_t bloco = bloco_de_disco;
  const std::string meio(300 * bloco + 5, 'x');  // more than one read, off the blocks' grain
  // Two in the first block, a third across its end, the first read before
  // the run knew it would write.
  const std::string tres_no_comeco = std::string(7, 'y') + "melancia," + "melancia" +
                                     std::string(bloco - 4 - 7 - 17, 'y');
  const struct {
    const char* nome;
    std::string antes;  // what comes before the first occurrence
    const char* atual;
    const char* nova;
    const char* fruta;  // what the run makes of "melancia"
    std::size_t blocos_escritos;
  } casos[] = {
      {"at the start", "", "melancia", "laranjas", "laranjas", 3},
      {"mid-block, two in a block and one across blocks", tres_no_comeco, "melancia", "laranjas", "laranjas", 4},
      {"one byte, at the start", "", "m", "M", "Melancia", 3},
      // The third's first byte is still in the first block.
      {"one byte, mid-block, three in a block", tres_no_comeco, "m", "M", "Melancia", 3},
  };
  for (const auto& caso : casos) {
    const auto texto = [&](const std::string& fruta) {
      std::string t = caso.antes + fruta + meio + std::string(2 * bloco, '\0') + fruta + meio + fruta;
      if (!caso.antes.empty()) t.replace(7, 8, fruta).replace(16, 8, fruta);
      return t;
    };
    for (const bool compartilhar : {true, false}) {
      SCOPED_TRACE(std::string(caso.nome) + (compartilhar ? ", shared" : ", not shared"));
      sistema::reiniciar(Como::linux);
      const std::string original = texto("melancia");
      sistema::criar_arquivo("/p/pera.txt", original);
      if (compartilhar) sistema::compartilhar_blocos();
      ASSERT_EQ(sistema::executar({"mudapalavra", "pera.txt", caso.atual, caso.nova}), 0) << sistema::erro();
      EXPECT_TRUE(sistema::arquivos() == (std::map<std::string, std::string>{{"/p/pera.txt", texto(caso.fruta)}}))
          << "the bytes differ";
      const auto& chamadas = sistema::nomes_das_chamadas();
      const auto copias = std::count(chamadas.begin(), chamadas.end(), std::string("copiar_trecho"));
      if (compartilhar) {
        EXPECT_EQ(copias, 0);
        EXPECT_EQ(sistema::bytes_escritos(), (caso.blocos_escritos - 1) * bloco + original.size() % bloco);
        EXPECT_EQ(escrita_partida(original.size()), "");
      } else {
        EXPECT_GE(copias, 2);
      }
    }
  }
}

// Occurrences anywhere, crowded or alone, at block edges and among zeros,
// over shared blocks: the file ends as the new text, each block written
// whole, and none written that did not change. A one-byte word every
// other turn, whose text comes without its place in the former one.
TEST(Reescrita, AWordAsLongOverSharedBlocksGivesTheNewTextAnywhere) {
  constexpr std::size_t bloco = bloco_de_disco;
  std::mt19937 sorte(20261217);
  const auto ate = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(sorte); };
  for (int volta = 0; volta < 200; ++volta) {
    // Now and then longer than a read, so that pieces end between reads too.
    std::string texto(volta % 20 == 0 ? tamanho_do_bloco + ate(4 * bloco) : 1 + ate(6 * bloco), 'x');
    for (char& c : texto) c = "ab \n"[ate(3)];
    for (std::size_t k = ate(3), n = ate(2 * bloco); k > 0; --k, n = ate(2 * bloco)) {
      const std::size_t em = ate(texto.size());
      texto.replace(em, std::min(n, texto.size() - em), std::min(n, texto.size() - em), '\0');
    }
    for (std::size_t k = ate(24); k > 0; --k) {
      // Near a block's edge as often as not.
      std::size_t em = ate(1) == 0 ? ate(texto.size()) : (ate(texto.size()) / bloco) * bloco + ate(16) - 8;
      em = std::min(em, texto.size());
      texto.replace(em, std::min<std::size_t>(8, texto.size() - em), "melancia");
    }
    const std::string atual = volta % 2 == 0 ? "melancia" : "m";
    const std::string nova = volta % 2 == 0 ? "laranjas" : "M";
    std::string esperado = texto;
    for (std::size_t em = esperado.find(atual); em != std::string::npos; em = esperado.find(atual, em + nova.size())) {
      esperado.replace(em, atual.size(), nova);
    }
    SCOPED_TRACE("turn " + std::to_string(volta) + ", " + std::to_string(texto.size()) + " bytes, " + atual);
    sistema::reiniciar(Como::linux);
    sistema::criar_arquivo("/p/pera.txt", texto);
    sistema::compartilhar_blocos();
    ASSERT_EQ(sistema::executar({"mudapalavra", "pera.txt", atual, nova}), 0) << sistema::erro();
    ASSERT_TRUE(sistema::arquivos() == (std::map<std::string, std::string>{{"/p/pera.txt", esperado}}))
        << "the bytes differ";
    ASSERT_EQ(escrita_partida(texto.size()), "");
    ASSERT_EQ(escrita_sem_mudanca(texto, esperado), "");
  }
}

}  // namespace

namespace {

// A run that replaces nothing keeps the very file, on both systems.
TEST(Reescrita, NothingToReplaceKeepsTheFile) {
  for (const Como como : {Como::linux, Como::windows}) {
    SCOPED_TRACE(como == Como::linux ? "linux" : "windows");
    sistema::reiniciar(como);
    sem_ocorrencia();
    const auto antes = sistema::numeros();
    EXPECT_EQ(sistema::executar({"mudapalavra", "pera.txt", "melancia", "uva"}), 0) << sistema::erro();
    EXPECT_EQ(sistema::numeros(), antes);
    EXPECT_EQ(sistema::arquivos(), (std::map<std::string, std::string>{{"/p/pera.txt", std::string(sem_a_fruta)}}));
  }
}

// A reader that lets nobody write the file, but lets it be replaced: the
// new text may take its place, and nothing goes into the file itself; where
// that is the only way (several names, or only its times to set), the run
// leaves the file to the reader.
TEST(Reescrita, AReaderThatLetsNobodyWriteLeavesOnlyTheReplacement) {
  const std::string em_uso = std::string(data) + "Arquivo em uso por outro programa, NÃO alterado: PERA.TXT";
  struct Caso {
    const char* nome;
    std::function<void()> montar;
    int status;
    std::map<std::string, std::string> depois;
  };
  const std::vector<Caso> casos = {
      {"one name", um_arquivo, 0, {{"/p/pera.txt", std::string(novo)}}},
      {"two names", com_dois_nomes, 1, {{"/p/pera.txt", std::string(antigo)}, {"/p/outro.txt", std::string(antigo)}}},
      {"nothing to replace", sem_ocorrencia, 1, {{"/p/pera.txt", std::string(sem_a_fruta)}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    sistema::reiniciar(Como::windows);
    caso.montar();
    sistema::ler_sem_deixar_gravar();
    EXPECT_EQ(sistema::executar({"mudapalavra", "pera.txt", "melancia", "uva"}), caso.status) << sistema::erro();
    if (caso.status != 0) {
      EXPECT_EQ(ultima_linha(sistema::erro()), em_uso);
      EXPECT_EQ(sistema::bytes_escritos(), 0U);
    }
    EXPECT_EQ(sistema::arquivos(), caso.depois);
    EXPECT_EQ(sistema::alcas_abertas(), 0);
  }
}

// Names decide nothing: files shaped like a run's own, beside the file or
// in the temporary folder, of this file or another, stay as they are and
// never stop the run; nor does a note on the file that isn't a run's, or
// that names a file other than the backup it was written for. A backup with
// nowhere durable to go is never made. Whichever call then fails, the
// promise holds.
TEST(Reescrita, NamesDecideNothing) {
  const std::string copia_aqui = "/p/.pera.txt.mudapalavra-copia-zzzzzzzz";
  const std::string copia_na_tmp = "/tmp/.pera.txt.mudapalavra-copia-zzzzzzzz";
  const std::string temporario = "/p/.pera.txt.mudapalavra-zzzzzzzz";
  const std::string copia_nova = "/p/.PERA.TXT.mudapalavra-copia-zzzzzzzz";
  const std::string de_outro = "/p/.outro.txt.mudapalavra-copia-zzzzzzzz";
  const std::string sem_lugar =
      "A cópia do conteúdo anterior não tem onde ficar a salvo de uma queda de energia (a pasta do arquivo não aceita "
      "arquivos novos e a pasta temporária é volátil), NÃO alterado: PERA.TXT";
  struct Caso {
    Cenario cenario;
    int status;
    std::string linha;  // the last line of a refusal, without its date
  };
  const auto com = [](const std::function<void()>& montar, const std::vector<std::string>& restos,
                      const std::string& marca = {}) {
    return [montar, restos, marca] {
      montar();
      for (const std::string& resto : restos) sistema::criar_arquivo(resto, std::string(antigo), 0600);
      if (!marca.empty()) sistema::marcar("/p/pera.txt", marca);
    };
  };
  const std::vector<Caso> casos = {
      {{"backups and temporaries by name",
        Como::linux,
        false,
        com(um_arquivo, {copia_aqui, copia_na_tmp, temporario, de_outro}),
        "pera.txt",
        {"/p/pera.txt"}},
       0,
       ""},
      {{"the same, in place",
        Como::linux,
        false,
        com(com_dois_nomes, {copia_aqui, copia_na_tmp}),
        "pera.txt",
        {"/p/pera.txt", "/p/outro.txt"}},
       0,
       ""},
      {{"a backup of a new file's name", Como::linux, true, com([] {}, {copia_nova}), "pera.txt", {}}, 0, ""},
      {{"windows, by name",
        Como::windows,
        false,
        com(um_arquivo, {copia_aqui, copia_na_tmp, temporario}),
        "pera.txt",
        {"/p/pera.txt"}},
       0,
       ""},
      {{"a note that is no run's",
        Como::linux,
        false,
        com(um_arquivo, {copia_aqui}, "de outro programa"),
        "pera.txt",
        {"/p/pera.txt"}},
       0,
       ""},
      // The number is no file's: the look-alike at that name is not the backup.
      {{"a note naming a look-alike",
        Como::linux,
        false,
        com(um_arquivo, {copia_aqui}, "mudapalavra 1\n1 99999 29 1\n" + copia_aqui),
        "pera.txt",
        {"/p/pera.txt"}},
       0,
       ""},
      {{"a backup with nowhere durable to go",
        Como::linux,
        false,
        [] {
          com_dois_nomes();
          sistema::fechar_pasta_a_arquivos_novos("/p");
          sistema::tornar_volatil("/tmp");
        },
        "pera.txt",
        {"/p/pera.txt", "/p/outro.txt"}},
       1,
       sem_lugar},
  };
  const Pedido& pedido = Pedido::do_ambiente();
  std::vector<std::string> modos;
  modos.reserve(casos.size());
  for (const Caso& caso : casos) modos.emplace_back(caso.cenario.nome);
  if (const std::string fora = pedido.fora("call", modos); !fora.empty()) GTEST_SKIP() << fora;
  int linhas = 0;
  for (const Caso& caso : casos) {
    const Cenario& c = caso.cenario;
    if (!pedido.quer_o_modo(c.nome)) continue;
    SCOPED_TRACE(c.nome);
    sistema::reiniciar(c.como, c.sem_tmpfile);
    c.montar();
    const auto antes = sistema::arquivos();
    const Resultado r = rodar(c);
    EXPECT_EQ(r.status, caso.status) << r.erro;
    if (caso.status != 0) {
      EXPECT_EQ(ultima_linha(r.erro), std::string(data) + caso.linha);
    }
    conferir(c, antes, r);
    for (const auto& [nome, bytes] : antes) {
      const bool do_arquivo = std::find(c.do_arquivo.begin(), c.do_arquivo.end(), nome) != c.do_arquivo.end();
      if (!do_arquivo) {
        EXPECT_EQ(r.arquivos.contains(nome) ? r.arquivos.at(nome) : "gone", bytes) << nome;
      }
    }
    EXPECT_EQ(r.alcas, 0) << "handles left open";
    const int total = sistema::chamadas();
    for (int n = 1; n <= total + 1; ++n) {
      for (const bool dura : {false, true}) {
        const std::string linha = linha_de_falha(c.nome, n, Causa::outra, dura);
        if (!pedido.quer(linha)) continue;
        ++linhas;
        SCOPED_TRACE(repetir(linha));
        SCOPED_TRACE("call " + std::to_string(n) + (dura ? " and every later call" : ""));
        conferir(c, antes, rodar(c, sistema::Falha{n, Causa::outra, dura}), dura);
      }
    }
  }
  pedido.conferir(linhas);
}

// A name the killed run gave the file itself, beside those it has: no text
// of its own, which the next run may take off.
bool segundo_nome_do_arquivo(const Cenario& c, const std::map<std::string, std::uint64_t>& numeros,
                             const std::string& nome) {
  return std::any_of(c.do_arquivo.begin(), c.do_arquivo.end(), [&](const std::string& do_arquivo) {
    return numeros.contains(do_arquivo) && numeros.at(do_arquivo) == numeros.at(nome);
  });
}

// Killed outright at call n (SIGKILL, TerminateProcess, a power loss with
// the disk as it was), then the same command again, the other programs of
// the first run gone: across the two runs the former or the new text is
// whole at the file's names, or whole where the second run's line says; a
// whole text the first run left is still there after the second; status 0
// only with the new text at every name. True when the second run named a
// backup.
bool morto_e_de_novo(const Cenario& c, int n) {
  const std::vector<std::string> argumentos = {"mudapalavra", c.argumento, c.palavra_atual, c.palavra_nova};
  sistema::reiniciar(c.como, c.sem_tmpfile);
  c.montar();
  sistema::matar_na_chamada(n);
  EXPECT_EQ(sistema::executar(argumentos), sistema::morto_de_vez);
  const auto deixados = sistema::arquivos();
  const auto numeros = sistema::numeros();
  sistema::nova_execucao();
  const int status = sistema::executar(argumentos);
  const Resultado r{status, sistema::arquivos(), sistema::erro(), sistema::alcas_abertas()};
  conferir(c, deixados, r);
  for (const auto& [nome, bytes] : deixados) {
    const bool do_arquivo = std::find(c.do_arquivo.begin(), c.do_arquivo.end(), nome) != c.do_arquivo.end();
    if (do_arquivo || segundo_nome_do_arquivo(c, numeros, nome) || (bytes != c.antes && bytes != c.depois)) continue;
    EXPECT_EQ(r.arquivos.contains(nome) ? r.arquivos.at(nome) : "gone", bytes) << "a text left at " << nome;
  }
  return !copia_nomeada(ultima_linha(r.erro)).empty();
}

// Only where no file has a second name does the system's replacement do the
// commit, and between its two renames nothing is at the name.
bool nome_vazio_na_chamada(const Cenario& c, int n) {
  if (nome_da_chamada(n) != "permutar_com_temporario (a segunda troca)") return false;
  std::printf("not kept without hard links: %s, killed between the replacement's two renames\n", c.nome);
  return true;
}

TEST(Reescrita, KilledAtAnyCallThenTheSameCommandAgain) {
  const Pedido& pedido = Pedido::do_ambiente();
  if (const std::string fora = pedido.fora("kill", nomes_dos_modos()); !fora.empty()) GTEST_SKIP() << fora;
  int recusas = 0;
  pedido.conferir(cada_chamada(pedido, "kill", "killed", [&](const Cenario& c, int n) {
    if (!nome_vazio_na_chamada(c, n)) recusas += morto_e_de_novo(c, n);
  }));
  if (pedido.todas()) {
    EXPECT_GT(recusas, 0) << "no kill left a torn file for the next run to find";
  }
}

// Another program writes the former file right after the commit, or holds
// it open: the run puts it back at the name, or, when it can't be sure to,
// leaves it where the line says, the new text at the name. Every call of
// that failed, and the run killed at every call, then the same command
// again, keep the promise.
TEST(Reescrita, TheSwapBackNeverEmptiesTheName) {
  const std::string changed = "Arquivo alterado por outro programa durante a execução, NÃO alterado: PERA.TXT";
  const struct {
    const char* nome;
    void (*sistema_de_arquivos)();
    void (*outro_programa)();
    bool antigo_no_nome;  // the former text is put back at the name
  } casos[] = {
      {"written", [] {}, sistema::mexer_no_antigo_apos_a_troca, true},
      {"written, no hard links", sistema::sem_links_fisicos, sistema::mexer_no_antigo_apos_a_troca, true},
      {"held", [] {}, sistema::segurar_o_antigo_apos_a_troca, false},
      {"held, no hard links", sistema::sem_links_fisicos, sistema::segurar_o_antigo_apos_a_troca, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto sistema_de_arquivos = caso.sistema_de_arquivos;
    const auto outro_programa = caso.outro_programa;
    const Cenario c{caso.nome,
                    Como::windows,
                    false,
                    [=] {
                      um_arquivo();
                      sistema_de_arquivos();
                      outro_programa();
                    },
                    "pera.txt",
                    {"/p/pera.txt"}};
    const Resultado limpo = rodar(c);
    chamadas_limpas = sistema::nomes_das_chamadas();
    ASSERT_EQ(limpo.status, 1) << limpo.erro;
    conferir(c, {}, limpo);
    const std::string copia = copia_nomeada(ultima_linha(limpo.erro));
    if (caso.antigo_no_nome) {
      EXPECT_EQ(ultima_linha(limpo.erro), std::string(data) + changed);
      EXPECT_EQ(limpo.arquivos, (std::map<std::string, std::string>{{"/p/pera.txt", std::string(antigo)}}));
    } else {
      EXPECT_TRUE(copia.starts_with("/p/.pera.txt.mudapalavra-")) << limpo.erro;
      EXPECT_EQ(limpo.arquivos,
                (std::map<std::string, std::string>{{"/p/pera.txt", std::string(novo)}, {copia, std::string(antigo)}}));
    }
    const int total = sistema::chamadas();
    for (int n = 1; n <= total + 1; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " (" + nome_da_chamada(n) + ")");
      for (const bool dura : {false, true}) {
        sistema::reiniciar(c.como, c.sem_tmpfile);
        c.montar();
        const auto antes = sistema::arquivos();
        conferir(c, antes, rodar(c, sistema::Falha{n, Causa::outra, dura}), dura);
      }
      if (n <= total && !nome_vazio_na_chamada(c, n)) morto_e_de_novo(c, n);
    }
  }
}

// A second name a killed run gave the file at the commit goes in the next
// run, which then commits by rename as always; a note that isn't whole, or
// came along with a copy of the file, takes nothing off.
TEST(Reescrita, ASecondNameLeftByAKilledRunGoes) {
  const std::string reserva = "/p/.pera.txt.mudapalavra-zzzzzzzz";
  const auto nota = [&](const std::string& numero, const std::string& resto) {
    return "mudapalavra 1 segundo nome\n1 " + numero + resto;
  };
  const struct {
    const char* nome;
    std::string (*marca)(const std::function<std::string(const std::string&, const std::string&)>&,
                         const std::string& numero, const std::string& reserva);
    bool tirado;
  } casos[] = {
      {"the note of the killed run",
       [](const auto& n, const auto& numero, const auto& r) { return n(numero, "\n" + r); }, true},
      {"a copy's note, another number", [](const auto& n, const auto&, const auto& r) { return n("99999", "\n" + r); },
       false},
      {"a space too many", [](const auto& n, const auto& numero, const auto& r) { return n(numero, " \n" + r); },
       false},
      {"no reserve", [](const auto& n, const auto& numero, const auto&) { return n(numero, "\n"); }, false},
      {"a line more", [](const auto& n, const auto& numero, const auto& r) { return n(numero, "\n" + r + "\nx"); },
       false},
      {"a sign", [](const auto& n, const auto& numero, const auto& r) { return n("+" + numero, "\n" + r); }, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    sistema::reiniciar(Como::windows);
    um_arquivo();
    sistema::criar_link_fisico("/p/pera.txt", reserva);
    const std::string numero = std::to_string(sistema::numeros().at("/p/pera.txt"));
    sistema::marcar("/p/pera.txt", caso.marca(nota, numero, reserva));
    EXPECT_EQ(sistema::executar({"mudapalavra", "pera.txt", "melancia", "uva"}), 0) << sistema::erro();
    const auto arquivos = sistema::arquivos();
    if (caso.tirado) {
      EXPECT_EQ(arquivos, (std::map<std::string, std::string>{{"/p/pera.txt", std::string(novo)}}));
      // By rename: a file of its own, not the one in place.
      EXPECT_NE(std::to_string(sistema::numeros().at("/p/pera.txt")), numero);
    } else {
      EXPECT_EQ(arquivos,
                (std::map<std::string, std::string>{{"/p/pera.txt", std::string(novo)}, {reserva, std::string(novo)}}));
    }
    EXPECT_EQ(sistema::alcas_abertas(), 0);
  }
}

// Whoever may write the file may write the note too: it never sends a run
// after a name the run would not have given, even one of the file's own.
TEST(Reescrita, ASecondNameNoteTakesOffNoOtherName) {
  for (const std::string outro : {"/p/outro.txt", "/tmp/.pera.txt.mudapalavra-zzzzzzzz"}) {
    SCOPED_TRACE(outro);
    sistema::reiniciar(Como::windows);
    um_arquivo();
    sistema::criar_link_fisico("/p/pera.txt", outro);
    const std::string numero = std::to_string(sistema::numeros().at("/p/pera.txt"));
    sistema::marcar("/p/pera.txt", "mudapalavra 1 segundo nome\n1 " + numero + "\n" + outro);
    EXPECT_EQ(sistema::executar({"mudapalavra", "pera.txt", "melancia", "uva"}), 0) << sistema::erro();
    EXPECT_EQ(sistema::arquivos(),
              (std::map<std::string, std::string>{{"/p/pera.txt", std::string(novo)}, {outro, std::string(novo)}}));
  }
}

}  // namespace
