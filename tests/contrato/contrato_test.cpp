// What each primitive of platform.h promises, written once against
// platform.h and run over the real POSIX system, the real Windows system
// (under Wine) and both models of the stand-in in memory: a stand-in that
// passes what the real systems pass can't drift from them unseen. Where the
// systems differ as platform.h says, a case asks estilo_dos_caminhos() or
// the primitive's own answer which side it is on.

#include "contrato.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// The two texts differ in length as well as in content, 17 bytes against 25, so a file that was
// only partly replaced matches neither.
constexpr std::string_view antigo = "o texto de antes\n";
constexpr std::string_view novo = "o texto novo, mais longo\n";

// Asked at run time, because one binary may run the cases over both a Linux and a Windows model.
// It is true for the Windows model too, not just on the real system.
bool no_windows() { return estilo_dos_caminhos() == EstiloDeCaminho::windows; }

// Time stamps move by the system's clock tick, which may be coarse.
void esperar_um_tique() { esperar(30); }

// The labels are also used to build file names such as "feito-copia", and one case compares the
// sorted listing with them, so changing a label changes that expectation.
const char* nome_do_uso(Uso uso) {
  switch (uso) {
    case Uso::texto_novo: return "texto_novo";
    case Uso::arquivo_novo: return "arquivo_novo";
    case Uso::copia: return "copia";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function, which is undefined.
  return "?";
}

// Gives every case a fresh folder and owns all the handles it opens. Cases take slots from the
// helpers and may close them early through the reference; TearDown closes what is left. Helpers
// that return a value check with EXPECT, since ASSERT needs a void function, so after a failed
// opening the case goes on with an unopened handle.
class Platform : public testing::TestWithParam<std::string> {
 protected:
  // The known gap is looked up before the folder is made, so a skipped case creates nothing.
  // GoogleTest still calls TearDown after a skip or a failure here, and then pasta_ is empty,
  // which terminar has to accept.
  void SetUp() override {
    const testing::TestInfo* teste = testing::UnitTest::GetInstance()->current_test_info();
    // "Systems/Platform" and "Case/variant" make "Platform.Case".
    const std::string suite = teste->test_suite_name();
    const std::string nome = teste->name();
    // For "Systems/Swap" and "UndoingItPutsBothBack/posix" this gives
    // "Swap.UndoingItPutsBothBack", the spelling lacuna compares with. A suite without a prefix
    // would also work: find gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::string caso = suite.substr(suite.find('/') + 1) + "." + nome.substr(0, nome.find('/'));
    if (const char* razao = contrato::lacuna(GetParam(), caso)) GTEST_SKIP() << razao;
    pasta_ = contrato::comecar(GetParam());
    ASSERT_FALSE(pasta_.empty()) << "no fresh folder for the case";
  }

  // Every handle and lock goes before the folder does, because Windows does not remove a file that
  // is still held open. Slots that a case never filled or has already closed are passed as well,
  // so closing must accept sem_alca.
  void TearDown() override {
    for (Temporario& t : temporarios_) fechar(t.alca);
    for (Alca& alca : alcas_) fechar(alca);
    for (Alca& trava : travas_) contrato::soltar(trava);
    for (Local& local : locais_) fechar_local(local);
    contrato::terminar(pasta_);
  }

  const std::string& pasta() const { return pasta_; }

  // The path is joined by caminho_no_local itself, from a Local without an open folder, so the
  // cases spell paths with the separator the platform uses.
  std::string caminho(const std::string& nome) const { return caminho_no_local(Local{sem_alca, pasta_, {}}, nome); }

  // The ASSERT leaves only this helper when it fails; the case that called it carries on, already
  // marked as failed.
  void arquivo(const std::string& nome, std::string_view bytes) {
    ASSERT_TRUE(contrato::criar_arquivo(caminho(nome), std::string(bytes))) << nome;
  }

  // The folder, held open where the system allows, with `nome` in it;
  // closed at the end of the case.
  Local& local(const std::string& nome) {
    // Only the folder has to exist. Many cases pass a name that is never created, such as
    // "qualquer", just to get the folder open.
    Local& l = locais_.emplace_back();
    Erro erro;
    EXPECT_TRUE(abrir_pasta_de(caminho(nome), l, erro)) << erro.texto;
    return l;
  }

  // An empty Local for a call under test to fill. It is kept in the deque so that TearDown closes
  // whatever the call opened.
  Local& local_vazio() { return locais_.emplace_back(); }

  // Handles that live until the end of the case unless closed before.
  Alca& alca() { return alcas_.emplace_back(sem_alca); }
  Temporario& temporario() { return temporarios_.emplace_back(); }
  Alca& trava() { return travas_.emplace_back(sem_alca); }

  // On Windows a handle that may write keeps every other opening of the file
  // out (its sharing mode): a case reads through the handle it holds.
  Alca& abrir(const std::string& nome) {
    // The opening may need a second handle; that one gets a slot of its own through the inner
    // alca() call, so it too stays open until the end of the case. Adding that slot does not move
    // `a`.
    Alca& a = alca();
    Erro recusa;
    Erro erro;
    EXPECT_TRUE(abrir_para_leitura(caminho(nome), a, alca(), recusa, erro)) << nome << ": " << erro.texto;
    return a;
  }

  // The reading handle has to be open for the reopening and is closed right after it, so the case
  // is left with the writing handle.
  Alca& abrir_para_gravar(const std::string& nome) {
    Alca& lido = abrir(nome);
    Alca& a = alca();
    Erro erro;
    EXPECT_TRUE(reabrir_para_gravacao(lido, a, erro)) << nome << ": " << erro.texto;
    fechar(lido);
    return a;
  }

  // Every byte the handle reads from the start.
  static std::string ler_tudo(Alca a) {
    // The next position is the number of bytes collected so far, so a short read is simply
    // continued and only a read of zero bytes ends the loop. A failure comes back as text, which
    // makes the caller's comparison fail and print the cause.
    std::string tudo;
    char bloco[65536];
    for (;;) {
      std::size_t lidos = 0;
      Erro erro;
      if (!ler_em(a, tudo.size(), bloco, sizeof bloco, lidos, erro)) return "<unreadable: " + erro.texto + ">";
      if (lidos == 0) return tudo;
      tudo.append(bloco, lidos);
    }
  }

  // The bytes the name holds, opened afresh.
  std::string bytes_de(const std::string& nome) {
    // These handles are local and closed at once instead of taken from the deques. Left open until
    // the end of the case, they would keep later openings of the same file out on Windows.
    Alca a = sem_alca;
    Alca vez = sem_alca;
    Erro recusa;
    Erro erro;
    if (!abrir_para_leitura(caminho(nome), a, vez, recusa, erro))
      return "<" + nome + " can't be opened: " + erro.texto + ">";
    std::string tudo = ler_tudo(a);
    fechar(a);
    fechar(vez);
    return tudo;
  }

  // The folder's entries, sorted.
  std::vector<std::string> nomes() const {
    // Sorted because a folder has no promised order. Cases compare the whole list, so a forgotten
    // temporary file fails them just as a missing file does.
    std::vector<std::string> lista;
    Erro erro;
    EXPECT_TRUE(listar_pasta(pasta_, lista, erro)) << erro.texto;
    std::sort(lista.begin(), lista.end());
    return lista;
  }

  static Identidade identidade(Alca a) {
    Identidade id;
    Erro erro;
    EXPECT_TRUE(consultar(a, id, erro)) << erro.texto;
    return id;
  }

  // Combines the open folder of `l` with another name, so one Local is enough to ask about any
  // entry beside it. A link is described as itself, not as its target.
  static Identidade do_nome(const Local& l, const std::string& nome) {
    Identidade id;
    Erro erro;
    EXPECT_TRUE(consultar_nome(Local{l.pasta, l.caminho_pasta, nome}, id, erro)) << nome << ": " << erro.texto;
    return id;
  }

  static void escrever(Alca a, std::uint64_t posicao, std::string_view bytes) {
    Erro erro;
    ASSERT_TRUE(escrever_em(a, posicao, bytes.data(), bytes.size(), erro)) << erro.texto;
  }

 private:
  std::string pasta_;
  // Deques: a reference handed out stays valid as more are added.
  std::deque<Alca> alcas_;
  std::deque<Temporario> temporarios_;
  std::deque<Alca> travas_;
  std::deque<Local> locais_;
};

using Nomes = std::vector<std::string>;

// ---- Creation and naming ----

TEST_P(Platform, CreatingByNameNeverTakesANameInUse) {
  arquivo("dele.txt", antigo);
  const Local& l = local("dele.txt");
  for (const Uso uso : {Uso::texto_novo, Uso::arquivo_novo, Uso::copia}) {
    SCOPED_TRACE(nome_do_uso(uso));
    Temporario& t = temporario();
    Erro erro;
    EXPECT_FALSE(criar_com_nome(l, "dele.txt", uso, t, erro));
    EXPECT_EQ(erro.causa, Causa::existe) << erro.texto;
  }
  // A refusal must leave no trace: the file there keeps its bytes, and no extra entry appears
  // beside it.
  EXPECT_EQ(bytes_de("dele.txt"), antigo);
  EXPECT_EQ(nomes(), Nomes{"dele.txt"});
}

// Private until the file's own permissions are given, or what a file made
// by name there gets; on Windows permissions are nothing to keep.
TEST_P(Platform, CreatingByNameMakesAnEmptyFileWithTheModeOfItsUse) {
  const Local& l = local("qualquer");
  Alca& pelo_sistema = alca();
  Erro erro;
  // A file made by plain name creation serves as the measure for Uso::arquivo_novo. Its mode
  // depends on the process and the folder, so it is read here and not written into the case as a
  // number.
  ASSERT_TRUE(criar_pelo_link(caminho("pelo_sistema"), pelo_sistema, erro)) << erro.texto;
  Permissoes de_um_arquivo_novo;
  ASSERT_TRUE(guardar_permissoes(pelo_sistema, de_um_arquivo_novo, erro)) << erro.texto;
  for (const Uso uso : {Uso::texto_novo, Uso::arquivo_novo, Uso::copia}) {
    SCOPED_TRACE(nome_do_uso(uso));
    const std::string nome = std::string("feito-") + nome_do_uso(uso);
    Temporario& t = temporario();
    ASSERT_TRUE(criar_com_nome(l, nome, uso, t, erro)) << erro.texto;
    EXPECT_EQ(t.nome, nome);
    const Identidade id = identidade(t.alca);
    EXPECT_TRUE(id.regular);
    EXPECT_EQ(id.tamanho, 0U);
    // Asking by name and asking by handle must reach the same file, which shows that the name was
    // really given to the file just made.
    EXPECT_EQ(do_nome(l, nome).numero, id.numero);
    escrever(t.alca, 0, novo);
    EXPECT_EQ(ler_tudo(t.alca), novo);
    Permissoes p;
    ASSERT_TRUE(guardar_permissoes(t.alca, p, erro)) << erro.texto;
    if (uso == Uso::arquivo_novo) {
      EXPECT_EQ(p.modo, de_um_arquivo_novo.modo);
    } else if (!no_windows()) {
      // 0600 lets only the owner read and write, so the new text is not exposed before the file's
      // own permissions are applied.
      EXPECT_EQ(p.modo, 0600U);
    }
  }
  EXPECT_EQ(nomes(), (Nomes{"feito-arquivo_novo", "feito-copia", "feito-texto_novo", "pelo_sistema"}));
}

// The run's own temporary file goes however the run ends: on Windows it is
// marked for deletion, and goes with its last handle; POSIX removes it on
// the way out. A backup stays.
TEST_P(Platform, OnlyWindowsRemovesTheRunsOwnFileWithItsHandle) {
  const Local& l = local("qualquer");
  for (const Uso uso : {Uso::texto_novo, Uso::arquivo_novo, Uso::copia}) {
    SCOPED_TRACE(nome_do_uso(uso));
    const std::string nome = std::string("feito-") + nome_do_uso(uso);
    Temporario& t = temporario();
    Erro erro;
    ASSERT_TRUE(criar_com_nome(l, nome, uso, t, erro)) << erro.texto;
    escrever(t.alca, 0, novo);
    // Closing the last handle is the step being tested; what the name does afterwards is the
    // result.
    fechar(t.alca);
    // The condition expects all three files to stay on POSIX. On Windows only the one made with
    // Uso::copia stays, and the other two are gone.
    EXPECT_EQ(entrada_existe(caminho(nome)), !no_windows() || uso == Uso::copia);
  }
}

TEST_P(Platform, AnUnnamedFileHasNoNameUntilItIsGivenOne) {
  arquivo("tomado", antigo);
  const Local& l = local("qualquer");
  Temporario& t = temporario();
  Erro erro;
  // A refusal has two readings. On POSIX the folder's file system may lack unnamed files, and the
  // case skips; on Windows it is the expected answer, and the case goes on to check that dar_nome
  // succeeds without renaming anything.
  if (!criar_sem_nome(l, Uso::texto_novo, t, erro)) {
    EXPECT_EQ(nomes(), Nomes{"tomado"});
    if (!no_windows()) GTEST_SKIP() << "no unnamed files in this folder: " << erro.texto;
    // Every file has a name on Windows: giving one is nothing to do.
    ASSERT_TRUE(criar_com_nome(l, "temporario", Uso::texto_novo, t, erro)) << erro.texto;
    ASSERT_TRUE(dar_nome(l, "outro", t, erro)) << erro.texto;
    EXPECT_EQ(t.nome, "temporario");
    EXPECT_EQ(nomes(), (Nomes{"temporario", "tomado"}));
    EXPECT_TRUE(remover_temporario(l, t));
    EXPECT_EQ(nomes(), Nomes{"tomado"});
    return;
  }
  EXPECT_FALSE(no_windows()) << "an unnamed file on Windows";
  EXPECT_TRUE(t.nome.empty());
  EXPECT_EQ(nomes(), Nomes{"tomado"});
  // An open file without a name has no place to be located at, which must be reported as absent
  // and not as some other failure.
  EXPECT_FALSE(localizar_aberto(t.alca, local_vazio(), erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  escrever(t.alca, 0, novo);
  // A name already in use is refused and the file stays unnamed, so the same temporary can be
  // given a free name a few lines later.
  EXPECT_FALSE(dar_nome(l, "tomado", t, erro));
  EXPECT_EQ(erro.causa, Causa::existe) << erro.texto;
  EXPECT_TRUE(t.nome.empty());
  EXPECT_EQ(bytes_de("tomado"), antigo);
  ASSERT_TRUE(dar_nome(l, "dado", t, erro)) << erro.texto;
  EXPECT_EQ(t.nome, "dado");
  EXPECT_EQ(bytes_de("dado"), novo);
  EXPECT_TRUE(remover_temporario(l, t));
  EXPECT_EQ(nomes(), Nomes{"tomado"});
  // Closed without a name, it leaves nothing.
  Temporario& outro = temporario();
  ASSERT_TRUE(criar_sem_nome(l, Uso::arquivo_novo, outro, erro)) << erro.texto;
  escrever(outro.alca, 0, novo);
  fechar(outro.alca);
  EXPECT_EQ(nomes(), Nomes{"tomado"});
}

TEST_P(Platform, ATemporaryTakesAFreeNameButNeverATakenOne) {
  arquivo("dele.txt", antigo);
  // Pairs a free name and a taken one with both ways of making the temporary. Where unnamed files
  // can't be made, those two rows are passed over and the named ones still run.
  const struct {
    const char* nome;
    bool sem_nome;
  } casos[] = {{"novo.txt", false}, {"sem-nome.txt", true}, {"dele.txt", false}, {"dele.txt", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + (c.sem_nome ? ", unnamed" : ", named"));
    const Local& l = local(c.nome);
    Temporario& t = temporario();
    Erro erro;
    if (c.sem_nome && !criar_sem_nome(l, Uso::arquivo_novo, t, erro)) continue;
    if (!c.sem_nome) {
      // The ending .tmp is what the last check of the loop looks for, so the name given here must
      // keep it.
      ASSERT_TRUE(criar_com_nome(l, std::string(".") + c.nome + ".tmp", Uso::arquivo_novo, t, erro)) << erro.texto;
    }
    escrever(t.alca, 0, novo);
    const bool livre = std::string_view(c.nome) != "dele.txt";
    EXPECT_EQ(criar_pelo_temporario(l, t, erro), livre) << erro.texto;
    if (livre) {
      // An empty name after success means there is no temporary entry left to remove. After a
      // refusal the temporary still exists, and the case removes it itself.
      EXPECT_TRUE(t.nome.empty());
      EXPECT_EQ(bytes_de(c.nome), novo);
    } else {
      EXPECT_EQ(erro.causa, Causa::existe) << erro.texto;
      EXPECT_EQ(bytes_de(c.nome), antigo);
      EXPECT_TRUE(remover_temporario(l, t));
    }
    const Nomes presentes = nomes();
    EXPECT_TRUE(std::none_of(presentes.begin(), presentes.end(), [](const std::string& n) {
      return n.ends_with(".tmp");
    })) << "a temporary name stayed";
  }
}

// ---- Reading, writing, truncating ----

TEST_P(Platform, ReadingGivesWhatLiesThereAndNothingAtOrPastTheEnd) {
  arquivo("a.txt", "0123456789");
  const Alca a = abrir("a.txt");
  // The file has 10 bytes, at positions 0 to 9. Position 7 with room for 100 gives the 3 bytes
  // left, position 9 the last one, and position 10, exactly the end, gives none and is still a
  // success.
  const struct {
    std::uint64_t posicao;
    std::size_t capacidade;
    std::string_view esperado;
  } casos[] = {{0, 100, "0123456789"}, {4, 3, "456"}, {7, 100, "789"}, {9, 1, "9"}, {10, 100, ""}, {1000, 100, ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE("at " + std::to_string(c.posicao) + ", up to " + std::to_string(c.capacidade));
    std::string destino(c.capacidade, '#');
    // Starts at a wrong value so that a call which forgets to set it is caught: at position 10 the
    // result would be 99 '#' characters and not an empty string.
    std::size_t lidos = 99;
    Erro erro;
    ASSERT_TRUE(ler_em(a, c.posicao, destino.data(), destino.size(), lidos, erro)) << erro.texto;
    EXPECT_EQ(destino.substr(0, lidos), c.esperado);
  }
}

TEST_P(Platform, WritingPastTheEndFillsTheGapWithZeros) {
  arquivo("a.txt", "abc");
  const Alca a = abrir_para_gravar("a.txt");
  // The file ends at 3 and the write starts at 6, so bytes 3 to 5 are the gap. The expected text
  // is given with its length, 9, because a plain literal would be cut at the first zero.
  escrever(a, 6, "xyz");
  EXPECT_EQ(ler_tudo(a), std::string("abc\0\0\0xyz", 9));
  escrever(a, 1, "BC");
  EXPECT_EQ(ler_tudo(a), std::string("aBC\0\0\0xyz", 9));
  // More than one call of the system's takes.
  std::string grande(3 << 20, 'g');
  // Puts a changing letter at every 4093rd byte: 'a' at 0, 'l' at 4093, since 4093 % 26 is 11. The
  // step is no multiple of 4096, so blocks that are lost, repeated or swapped change the text.
  for (std::size_t i = 0; i < grande.size(); i += 4093) grande[i] = static_cast<char>('a' + i % 26);
  escrever(a, 9, grande);
  EXPECT_EQ(identidade(a).tamanho, 9 + grande.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a failure.
  EXPECT_TRUE(ler_tudo(a) == std::string("aBC\0\0\0xyz", 9) + grande) << "the bytes differ";
}

TEST_P(Platform, TruncatingCutsOrExtendsWithZeros) {
  arquivo("a.txt", "abcdefgh");
  const Alca a = abrir_para_gravar("a.txt");
  // Each row starts from what the one before it left: 8 bytes go to 4, then 6, 3 and 0. Growing
  // from 4 to 6 must give zeros and not bring back the "ef" that was cut, so the order of the rows
  // matters.
  const struct {
    std::uint64_t tamanho;
    std::string esperado;
  } casos[] = {{4, "abcd"}, {6, std::string("abcd\0\0", 6)}, {3, "abc"}, {0, ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE("to " + std::to_string(c.tamanho));
    Erro erro;
    ASSERT_TRUE(truncar(a, c.tamanho, erro)) << erro.texto;
    EXPECT_EQ(identidade(a).tamanho, c.tamanho);
    EXPECT_EQ(ler_tudo(a), c.esperado);
  }
}

// ---- Identity ----

TEST_P(Platform, WritesMoveTheSizeAndTimesButNeverTheNumber) {
  arquivo("a.txt", "abc");
  arquivo("b.txt", "abc");
  const Alca a = abrir_para_gravar("a.txt");
  const Identidade antes = identidade(a);
  EXPECT_TRUE(antes.regular);
  EXPECT_FALSE(antes.pasta);
  EXPECT_FALSE(antes.somente_leitura);
  EXPECT_EQ(antes.tamanho, 3U);
  EXPECT_EQ(antes.links, 1U);
  // The changes are lambdas without captures, which is what lets them be stored as plain function
  // pointers. `tamanho` is the size after the row, counted on from the row before: 3 + 3 is 6, a
  // write inside keeps 6, and the cut leaves 2.
  const struct {
    const char* nome;
    void (*mudar)(Alca);
    std::uint64_t tamanho;
  } casos[] = {
      {"a write past the end", [](Alca alca) { escrever(alca, 3, "def"); }, 6},
      {"a write inside", [](Alca alca) { escrever(alca, 0, "A"); }, 6},
      {"a cut",
       [](Alca alca) {
         Erro erro;
         ASSERT_TRUE(truncar(alca, 2, erro)) << erro.texto;
       },
       2},
  };
  // Times are compared with the previous step and not with the start; otherwise one early change
  // would hide a later write that moved nothing.
  Identidade ultima = antes;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Without the wait two steps could fall in the same clock tick and get equal stamps, and the
    // strict comparisons below would fail.
    esperar_um_tique();
    c.mudar(a);
    const Identidade depois = identidade(a);
    EXPECT_EQ(depois.tamanho, c.tamanho);
    EXPECT_EQ(depois.numero, antes.numero);
    EXPECT_EQ(depois.volume, antes.volume);
    EXPECT_GT(depois.modificado, ultima.modificado);
    EXPECT_GT(depois.alterado, ultima.alterado);
    ultima = depois;
  }
  const Identidade outro = identidade(abrir("b.txt"));
  EXPECT_EQ(outro.volume, antes.volume);
  // Both files were made with the same bytes, so the number has to tell files apart by something
  // other than their contents.
  EXPECT_NE(outro.numero, antes.numero);
}

TEST_P(Platform, AHardLinkIsCountedAndReachesTheSameFile) {
  arquivo("a.txt", antigo);
  if (!contrato::criar_link_fisico(caminho("a.txt"), caminho("b.txt"))) GTEST_SKIP() << "no hard links here";
  Alca& a = abrir("a.txt");
  const Identidade id = identidade(a);
  EXPECT_EQ(id.links, 2U);
  const Local& l = local("b.txt");
  EXPECT_EQ(do_nome(l, "b.txt").numero, id.numero);
  // Closed first: Windows removes a name of an open file with its last handle.
  fechar(a);
  remover_nome(l);
  EXPECT_EQ(nomes(), Nomes{"a.txt"});
  // With the second name removed the count is back to 1, and the file is still reached by its
  // first name.
  EXPECT_EQ(identidade(abrir("a.txt")).links, 1U);
}

TEST_P(Platform, ANameIsConsultedWithoutFollowingALink) {
  arquivo("alvo.txt", antigo);
  if (!contrato::criar_link(caminho("link"), "alvo.txt")) GTEST_SKIP() << "no symbolic links for this user";
  // Fails instead of skipping: the first link has just shown that this user can make them.
  ASSERT_TRUE(contrato::criar_link(caminho("solto"), "nada.txt"));
  const Local& l = local("link");
  const Identidade alvo = do_nome(l, "alvo.txt");
  // Asking by name describes the link itself, so its number differs from the target's.
  // consultar_caminho_aberto below follows the link and must give the target's number.
  EXPECT_NE(do_nome(l, "link").numero, alvo.numero);
  EXPECT_TRUE(e_link(l));
  EXPECT_FALSE(e_link(Local{l.pasta, l.caminho_pasta, "alvo.txt"}));
  Identidade seguido;
  Erro erro;
  ASSERT_TRUE(consultar_caminho_aberto(caminho("link"), seguido, erro)) << erro.texto;
  EXPECT_EQ(seguido.numero, alvo.numero);
  EXPECT_EQ(consultar_caminho(caminho("link")), Situacao::arquivo);
  // A dangling link is an entry that reaches nothing.
  EXPECT_TRUE(entrada_existe(caminho("solto")));
  EXPECT_EQ(consultar_caminho(caminho("solto")), Situacao::ausente);
  EXPECT_TRUE(e_link(Local{l.pasta, l.caminho_pasta, "solto"}));
}

TEST_P(Platform, WhatIsNotThereIsAbsent) {
  // Opens the folder, which exists, for a name that does not; the absence must be reported by the
  // queries and not by this opening.
  const Local& l = local("nada");
  Identidade id;
  Erro erro;
  EXPECT_FALSE(consultar_nome(l, id, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  Alca& a = alca();
  Erro recusa;
  EXPECT_FALSE(abrir_para_leitura(caminho("nada"), a, alca(), recusa, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  EXPECT_FALSE(consultar_caminho_aberto(caminho("nada"), id, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  EXPECT_EQ(consultar_caminho(caminho("nada")), Situacao::ausente);
  EXPECT_FALSE(entrada_existe(caminho("nada")));
  std::string grafia;
  // Looking up how an entry is spelled on disk is also a question about something that has to
  // exist, so it gives the same cause as the openings.
  EXPECT_FALSE(grafia_da_entrada(pasta(), "nada", grafia, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  std::vector<std::string> lista;
  EXPECT_FALSE(listar_pasta(caminho("nada"), lista, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
  // The folder itself is found by the same query, which shows that it does not simply answer
  // `ausente` to everything.
  EXPECT_EQ(consultar_caminho(pasta()), Situacao::pasta);
}

// ---- Where a file lives ----

TEST_P(Platform, AnOpenFileIsLocatedByItsFolderAndNameOnDisk) {
  arquivo("nome.txt", antigo);
  Identidade da_pasta;
  Erro erro;
  // The folder is recognised by its number and not by its path, because the path found for an open
  // file may be spelled differently, for example when the temporary folder is reached through a
  // link.
  ASSERT_TRUE(consultar_caminho_aberto(pasta(), da_pasta, erro)) << erro.texto;
  // One at a time: on Windows an open file keeps other openings out.
  const auto conferir = [&](const std::string& aberto_por, Alca& a) {
    SCOPED_TRACE("opened as " + aberto_por);
    Local& l = local_vazio();
    ASSERT_TRUE(localizar_aberto(a, l, erro)) << erro.texto;
    // The name must be the one on disk, however the file was opened: through the link or as
    // NOME.TXT, the answer is still nome.txt.
    EXPECT_EQ(l.nome, "nome.txt");
    EXPECT_EQ(do_nome(l, l.nome).numero, identidade(a).numero);
    Identidade pasta_achada;
    ASSERT_TRUE(consultar_caminho_aberto(l.caminho_pasta, pasta_achada, erro)) << erro.texto;
    EXPECT_EQ(pasta_achada.numero, da_pasta.numero);
    fechar(a);
  };
  conferir("its name", abrir("nome.txt"));
  if (contrato::criar_link(caminho("link"), "nome.txt")) conferir("a link", abrir("link"));
  // Where the system folds case, another spelling reaches the file.
  Alca& outra_grafia = alca();
  Erro recusa;
  // Where case matters this opening fails, and nothing is checked for this spelling.
  if (abrir_para_leitura(caminho("NOME.TXT"), outra_grafia, alca(), recusa, erro)) conferir("NOME.TXT", outra_grafia);
  // A file with no name left. Windows keeps the name of an open file until
  // its last handle goes.
  const Alca a = abrir("nome.txt");
  // The file stays open while its name is removed, so `a` can reach it but no name does. Where the
  // name is still there afterwards, the case ends, since there is nothing without a name to
  // locate.
  remover_nome(local("nome.txt"));
  if (entrada_existe(caminho("nome.txt"))) return;
  Local& sem_nome = local_vazio();
  EXPECT_FALSE(localizar_aberto(a, sem_nome, erro));
  EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
}

TEST_P(Platform, TheFolderOfAPathOpensOnlyForANameThatCanBeAFile) {
  arquivo("a.txt", antigo);
  Identidade da_pasta;
  Erro erro;
  ASSERT_TRUE(consultar_caminho_aberto(pasta(), da_pasta, erro)) << erro.texto;
  // One name exists and the other does not; the folder must open for both, because a path to a
  // file still to be created is valid here.
  for (const char* nome : {"a.txt", "novo.txt"}) {
    SCOPED_TRACE(nome);
    const Local& l = local(nome);
    EXPECT_EQ(l.nome, nome);
    Identidade achada;
    ASSERT_TRUE(consultar_caminho_aberto(l.caminho_pasta, achada, erro)) << erro.texto;
    EXPECT_EQ(achada.numero, da_pasta.numero);
  }
  // For rows where `ausente` is false only the refusal is checked, not its cause. A missing folder
  // and a file used as a folder must both be reported as absent.
  const struct {
    const char* nome;
    std::string caminho;
    bool ausente;  // the cause is Causa::ausente
  } casos[] = {
      {"an empty path", "", false},
      {"the folder itself", pasta(), false},
      {"a trailing separator", caminho("b") + "/", false},
      {"a dot", caminho("."), false},
      {"two dots", caminho(".."), false},
      {"a missing folder", caminho_no_local(Local{sem_alca, caminho("nada"), {}}, "b.txt"), true},
      {"a file as the folder", caminho_no_local(Local{sem_alca, caminho("a.txt"), {}}, "b.txt"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + ": " + c.caminho);
    Local& l = local_vazio();
    EXPECT_FALSE(abrir_pasta_de(c.caminho, l, erro));
    if (c.ausente) {
      EXPECT_EQ(erro.causa, Causa::ausente) << erro.texto;
    }
  }
}

TEST_P(Platform, APathInALocalIsTheFolderThenTheName) {
  const Local& l = local("x.txt");
  std::string sem = l.caminho_pasta;
  while (!sem.empty() && (sem.back() == '/' || (no_windows() && sem.back() == '\\'))) sem.pop_back();
  const std::string p = caminho_no_local(Local{l.pasta, sem, {}}, "y.txt");
  // The path is the folder, one separator and the 5 characters of y.txt, so a doubled or missing
  // separator changes the length.
  ASSERT_EQ(p.size(), sem.size() + 1 + 5) << p;
  EXPECT_TRUE(p.starts_with(sem)) << p;
  EXPECT_TRUE(p.ends_with("y.txt")) << p;
  // Taken from the path just built and reused below, so the folder is spelled with the very
  // separator this system chose.
  const char separador = p[sem.size()];
  EXPECT_TRUE(separador == '/' || (no_windows() && separador == '\\')) << p;
  // A folder spelled with its separator gets no second one.
  const std::string com = sem + separador;
  EXPECT_EQ(caminho_no_local(Local{l.pasta, com, {}}, "y.txt"), p);
  // It reaches the file of that name in the folder.
  ASSERT_TRUE(contrato::criar_arquivo(p, std::string(antigo)));
  EXPECT_EQ(nomes(), Nomes{"y.txt"});
  EXPECT_EQ(bytes_de("y.txt"), antigo);
}

// ---- Removal ----

TEST_P(Platform, RemovingATemporaryRemovesItsNameWhereItHasOne) {
  const Local& l = local("qualquer");
  const struct {
    const char* nome;
    bool sem_nome;
    bool ja_removido;  // another took the name away first
  } casos[] = {{"named", false, false}, {"unnamed", true, false}, {"named, its name already gone", false, true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Temporario& t = temporario();
    Erro erro;
    if (c.sem_nome && !criar_sem_nome(l, Uso::texto_novo, t, erro)) continue;
    if (!c.sem_nome) {
      ASSERT_TRUE(criar_com_nome(l, "temporario", Uso::texto_novo, t, erro)) << erro.texto;
    }
    escrever(t.alca, 0, novo);
    // Takes the name away behind the temporary's back. Removing it afterwards must still succeed,
    // since what is wanted, no such name, already holds.
    if (c.ja_removido) remover_nome(Local{l.pasta, l.caminho_pasta, "temporario"});
    EXPECT_TRUE(remover_temporario(l, t));
    // After removal both the handle and the name are cleared, so TearDown has nothing left to
    // close for it.
    EXPECT_EQ(t.alca, sem_alca);
    EXPECT_TRUE(t.nome.empty());
    EXPECT_EQ(nomes(), Nomes{});
  }
}

TEST_P(Platform, RemovingANameLeavesNothingThere) {
  arquivo("a.txt", antigo);
  arquivo("b.txt", antigo);
  // The second file is there to show that only the name asked for goes.
  remover_nome(local("a.txt"));
  EXPECT_FALSE(entrada_existe(caminho("a.txt")));
  EXPECT_EQ(nomes(), Nomes{"b.txt"});
}

// ---- The note ----

TEST_P(Platform, ANoteGoesWithTheFileUnderAnyOfItsNames) {
  arquivo("a.txt", antigo);
  Alca& a = abrir_para_gravar("a.txt");
  // Starts as "?" so that reading an empty note has to overwrite it; a call that left the string
  // alone would be noticed.
  std::string marca = "?";
  Erro erro;
  ASSERT_TRUE(ler_marca(a, marca, erro)) << erro.texto;
  EXPECT_EQ(marca, "") << "a note on a new file";
  // A file system that keeps no notes must say so with Causa::recusada. Reading then still
  // succeeds with an empty note, and so does removing one, so callers need no special path.
  if (!marcar_arquivo(a, "mudapalavra 1\numa nota", erro)) {
    EXPECT_EQ(erro.causa, Causa::recusada) << erro.texto;
    ASSERT_TRUE(ler_marca(a, marca, erro)) << erro.texto;
    EXPECT_EQ(marca, "");
    EXPECT_TRUE(desmarcar_arquivo(a, erro)) << erro.texto;
    GTEST_SKIP() << "this file system keeps no notes (" << erro.texto << "): only the refusal was checked";
  }
  // Takes the handle by value, so the same check works for handles opened for writing and for
  // reading.
  const auto nota_em = [&](Alca b) {
    std::string lida = "?";
    EXPECT_TRUE(ler_marca(b, lida, erro)) << erro.texto;
    return lida;
  };
  EXPECT_EQ(nota_em(a), "mudapalavra 1\numa nota");
  // The note is none of the file's bytes, nor an entry of its folder.
  EXPECT_EQ(identidade(a).tamanho, antigo.size());
  EXPECT_EQ(ler_tudo(a), antigo);
  EXPECT_EQ(nomes(), Nomes{"a.txt"});
  // A second note replaces the first; it is not added to it.
  ASSERT_TRUE(marcar_arquivo(a, "outra", erro)) << erro.texto;
  EXPECT_EQ(nota_em(a), "outra");
  // Under another name, through a handle for reading.
  fechar(a);
  if (contrato::criar_link_fisico(caminho("a.txt"), caminho("b.txt"))) {
    Alca& b = abrir("b.txt");
    EXPECT_EQ(nota_em(b), "outra");
    // Closed before a.txt is opened again: both names lead to one file, and on Windows an open
    // handle would keep the next opening out.
    fechar(b);
  }
  const Alca de_novo = abrir_para_gravar("a.txt");
  EXPECT_EQ(nota_em(de_novo), "outra");
  ASSERT_TRUE(desmarcar_arquivo(de_novo, erro)) << erro.texto;
  EXPECT_EQ(nota_em(de_novo), "");
  EXPECT_TRUE(desmarcar_arquivo(de_novo, erro)) << "removing no note: " << erro.texto;
  EXPECT_EQ(ler_tudo(de_novo), antigo);
}

// ---- Other programs ----

// A second run, through a handle of its own, finds the first one's lock
// taken; on Windows the first run's sharing mode keeps its opening out, and
// there is no lock to take.
TEST_P(Platform, TheRunsLockIsTakenOnceWhereTheSystemKeepsOne) {
  arquivo("a.txt", antigo);
  Alca& primeiro = abrir("a.txt");
  // The result starts at the opposite of what is expected, here and in the cases below, so a call
  // that never sets it can't pass.
  bool ocupado = true;
  Erro erro;
  ASSERT_TRUE(trancar_arquivo(primeiro, ocupado, erro)) << erro.texto;
  EXPECT_FALSE(ocupado);
  Alca& segundo = alca();
  Erro recusa;
  const bool aberto = abrir_para_leitura(caminho("a.txt"), segundo, alca(), recusa, erro);
  if (no_windows()) {
    EXPECT_FALSE(aberto) << "a second opening beside the run's";
    // Taking the lock again through the same handle is not reported as busy.
    ASSERT_TRUE(trancar_arquivo(primeiro, ocupado, erro)) << erro.texto;
    EXPECT_FALSE(ocupado);
    return;
  }
  ASSERT_TRUE(aberto) << erro.texto;
  ASSERT_TRUE(trancar_arquivo(segundo, ocupado, erro)) << erro.texto;
  EXPECT_TRUE(ocupado);
  bool travado = true;
  ASSERT_TRUE(travado_por_outro(segundo, travado, erro)) << erro.texto;
  // The first handle still holds the run's lock at this point. travado_por_outro must look past
  // it, or two runs would be mistaken for a run and a foreign program.
  EXPECT_FALSE(travado) << "the run's own lock taken for another program's";
  fechar(primeiro);
  ASSERT_TRUE(trancar_arquivo(segundo, ocupado, erro)) << erro.texto;
  // Closing the first handle is all that frees the lock, so a run that ends without unlocking does
  // not leave the file locked.
  EXPECT_FALSE(ocupado) << "the lock outlived its handle";
}

TEST_P(Platform, AnotherProgramsLockIsSeen) {
  arquivo("a.txt", antigo);
  const Alca a = abrir("a.txt");
  bool travado = true;
  Erro erro;
  ASSERT_TRUE(travado_por_outro(a, travado, erro)) << erro.texto;
  EXPECT_FALSE(travado);
  Alca& de_fora = trava();
  // Stored in a slot of the fixture, so the lock is released by TearDown even when an ASSERT ends
  // the case early.
  de_fora = contrato::travar(caminho("a.txt"));
  if (de_fora == sem_alca) GTEST_SKIP() << "no lock could be taken here";
  ASSERT_TRUE(travado_por_outro(a, travado, erro)) << erro.texto;
  EXPECT_TRUE(travado);
  contrato::soltar(de_fora);
  ASSERT_TRUE(travado_por_outro(a, travado, erro)) << erro.texto;
  EXPECT_FALSE(travado);
}

// ---- The swap ----

class Swap : public Platform {
 protected:
  // The file holding `antigo`, open as a run holds it, and the new text in a
  // temporary file of the run's own beside it.
  void SetUp() override {
    Platform::SetUp();
    // A skip or a failed ASSERT leaves only Platform::SetUp, not this function. Without the test,
    // the lines below would go on in a case that has no folder.
    if (IsSkipped() || HasFatalFailure()) return;
    arquivo("f.txt", antigo);
    // Pointers into the fixture's deques: they own nothing, stay valid as more slots are added,
    // and are closed by TearDown.
    lido_ = &abrir("f.txt");
    local_ = &local("f.txt");
    t_ = &temporario();
    Erro erro;
    ASSERT_TRUE(criar_com_nome(*local_, nome_temporario, Uso::texto_novo, *t_, erro)) << erro.texto;
    escrever(t_->alca, 0, novo);
    // The new text is flushed before any swap, in the order a run needs: once the name points to
    // the temporary, its bytes must already be on the disk.
    ASSERT_TRUE(sincronizar(t_->alca, erro)) << erro.texto;
  }

  // Swaps, as the run does: where the system commits with a second name,
  // the former file gets it first. False when the former file is gone,
  // with nothing to put back.
  bool permutar() {
    bool ficou_na_reserva = true;
    Erro erro;
    // The second name is asked for only where the system commits that way. If giving it fails, the
    // flag is false and the swap goes ahead without it.
    const bool com_segundo_nome = permuta_do_sistema() == Permuta::segundo_nome &&
                                  dar_segundo_nome(*local_, reserva, erro);
    EXPECT_TRUE(
        permutar_com_temporario(*local_, *lido_, *t_, reserva, com_segundo_nome, antigo_, ficou_na_reserva, erro))
        << erro.texto;
    // The former file must not be left only at the reserve by a swap that succeeded.
    EXPECT_FALSE(ficou_na_reserva);
    EXPECT_EQ(bytes_de("f.txt"), novo);
    // antigo_ holds the name under which the former file was kept. It is empty where the swap was
    // a plain rename over the file, and the cases then have nothing further to check.
    return !antigo_.empty();
  }

  // Both names lie in the same folder as f.txt and start with a dot, which sorts them before it;
  // the expected listings rely on that order.
  static constexpr const char* nome_temporario = ".f.txt.temporario";
  static constexpr const char* reserva = ".f.txt.reserva";
  Alca* lido_ = nullptr;
  Local* local_ = nullptr;
  Temporario* t_ = nullptr;
  std::string antigo_;
};

TEST_P(Swap, TheTemporaryTakesThePlaceAndTheFormerFileStaysAside) {
  if (!permutar()) {
    EXPECT_FALSE(no_windows()) << "Windows keeps the former file at the reserve";
    EXPECT_EQ(nomes(), Nomes{"f.txt"});
    GTEST_SKIP() << "this file system only renames over the file: the former one is gone";
  }
  // Linux swaps the two names; Windows moves the former file to the reserve.
  EXPECT_EQ(antigo_, no_windows() ? reserva : nome_temporario);
  EXPECT_EQ(bytes_de(antigo_), antigo);
  // Exactly two entries: the swap leaves neither a third name nor a stray reserve.
  EXPECT_EQ(nomes(), (Nomes{antigo_, "f.txt"}));
  if (no_windows()) {
    EXPECT_EQ(*lido_, sem_alca) << "Windows can't replace a file it holds open";
  }
}

TEST_P(Swap, UndoingItPutsBothBack) {
  if (!permutar()) GTEST_SKIP() << "this file system only renames over the file: nothing to put back";
  // Tells desfazer_permuta under which name the new text is to be put back, whatever the swap did
  // to this field.
  t_->nome = nome_temporario;
  Erro erro;
  ASSERT_TRUE(desfazer_permuta(*local_, antigo_, *t_, erro)) << erro.texto;
  EXPECT_EQ(bytes_de("f.txt"), antigo);
  EXPECT_EQ(t_->nome, nome_temporario);
  // Where the run holds it again (Windows, marked for deletion), through its handle.
  EXPECT_EQ(t_->alca != sem_alca ? ler_tudo(t_->alca) : bytes_de(nome_temporario), novo);
  EXPECT_EQ(nomes(), (Nomes{nome_temporario, "f.txt"}));
  EXPECT_TRUE(remover_temporario(*local_, *t_));
  EXPECT_EQ(nomes(), Nomes{"f.txt"});
}

// What another program wrote in the new text since the swap is its own.
TEST_P(Swap, ItIsNotUndoneOverAnotherProgramsWrite) {
  if (!permutar()) GTEST_SKIP() << "this file system only renames over the file: nothing to put back";
  // Lets the clock move on, so that the write below gets a later stamp than the swap and can be
  // told from it.
  esperar_um_tique();
  Alca& outro = abrir_para_gravar("f.txt");
  escrever(outro, 0, "de outro programa\n");
  fechar(outro);
  t_->nome = nome_temporario;
  Erro erro;
  EXPECT_FALSE(desfazer_permuta(*local_, antigo_, *t_, erro));
  // The write covers the first 18 of the new text's 25 bytes and leaves the last 7 as they were,
  // so only the first 18 are compared.
  EXPECT_EQ(bytes_de("f.txt").substr(0, 18), "de outro programa\n");
  // The refusal must also leave the former file whole at its side name, so that neither text is
  // lost.
  EXPECT_EQ(bytes_de(antigo_), antigo);
}

TEST_P(Swap, TheFormerFileIsRemovedOnceTheNewTextHolds) {
  if (!permutar()) GTEST_SKIP() << "this file system only renames over the file: the former one is gone already";
  bool em_uso = true;
  Erro erro;
  ASSERT_TRUE(remover_antigo(*local_, antigo_, em_uso, erro)) << erro.texto;
  EXPECT_FALSE(em_uso);
  EXPECT_EQ(nomes(), Nomes{"f.txt"});
  EXPECT_EQ(bytes_de("f.txt"), novo);
}

// Windows tells that another program still holds the former file open;
// POSIX removes the name all the same.
TEST_P(Swap, TheFormerFileHeldOpenStaysWhereTheSystemTells) {
  if (!permutar()) GTEST_SKIP() << "this file system only renames over the file: the former one is gone already";
  const Alca segurado = abrir(antigo_);
  // Starts at the opposite of the answer expected on each system, so the call has to set it on
  // both.
  bool em_uso = !no_windows();
  Erro erro;
  EXPECT_EQ(remover_antigo(*local_, antigo_, em_uso, erro), !no_windows()) << erro.texto;
  EXPECT_EQ(em_uso, no_windows());
  EXPECT_EQ(entrada_existe(caminho(antigo_)), no_windows());
  // The handle reads the old text in both outcomes: on Windows the file is still there, and on
  // POSIX an open file outlives its name.
  EXPECT_EQ(ler_tudo(segurado), antigo);
}

// ---- Copies and times ----

TEST_P(Platform, ACopiedStretchLandsAtTheSamePlace) {
  std::string fonte(300 * 1024 + 7, '\0');
  // The letters go up by 7 modulo 26 and repeat only after 26 bytes, so a stretch copied from a
  // nearby wrong place does not match.
  for (std::size_t i = 0; i < fonte.size(); ++i) fonte[i] = static_cast<char>('a' + (i * 7) % 26);
  arquivo("de.txt", fonte);
  const std::string xis(1000, 'X');
  const Alca de = abrir("de.txt");
  // `posicao` applies to both files. "over the end" puts 20 bytes at 990 in a file of 1000, which
  // grows to 1010; the last row starts at 100000 in an empty file, which ends at 105000 with zeros
  // before the copy.
  const struct {
    const char* nome;
    std::string antes;  // what the copy goes over
    std::uint64_t posicao;
    std::uint64_t n;
  } casos[] = {
      {"a few bytes inside", xis, 4, 6},
      {"over the end", xis, 990, 20},
      {"the whole file", "", 0, fonte.size()},
      {"past the end of an empty file", "", 100000, 5000},
  };
  int i = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string nome = "para-" + std::to_string(i++);
    arquivo(nome, c.antes);
    const Alca para = abrir_para_gravar(nome);
    Erro erro;
    ASSERT_TRUE(copiar_trecho(de, para, c.posicao, c.n, erro)) << erro.texto;
    std::string esperado = c.antes;
    // Builds the expected file by hand: extended with zeros only when the stretch passes the end,
    // so a copy inside keeps the old size and the bytes after it.
    if (esperado.size() < c.posicao + c.n) esperado.resize(c.posicao + c.n, '\0');
    esperado.replace(c.posicao, c.n, fonte, c.posicao, c.n);
    EXPECT_TRUE(ler_tudo(para) == esperado) << "the bytes differ";
  }
}

TEST_P(Platform, SharingBlocksGivesTheWholeFileOrLeavesItEmpty) {
  // Three blocks of 4096 and 100 bytes more, 12388 in all, so the end does not fall on a block
  // boundary. The 'c' at 5000 makes the second block differ from its neighbours.
  std::string fonte(3 * 4096 + 100, 'b');
  fonte[5000] = 'c';
  arquivo("de.txt", fonte);
  const Alca de = abrir("de.txt");
  const Local& l = local("de.txt");
  Temporario& para = temporario();
  Erro erro;
  ASSERT_TRUE(criar_com_nome(l, "para.txt", Uso::texto_novo, para, erro)) << erro.texto;
  bool compartilhados = true;
  ASSERT_TRUE(compartilhar_blocos(de, para.alca, compartilhados, erro)) << erro.texto;
  // Both answers are accepted, but nothing between them: the whole source when the blocks are
  // shared, an empty file when they are not, which leaves the caller free to copy the bytes
  // itself.
  EXPECT_TRUE(ler_tudo(para.alca) == (compartilhados ? fonte : "")) << "the bytes differ";
  EXPECT_EQ(identidade(para.alca).tamanho, compartilhados ? fonte.size() : 0U);
  EXPECT_TRUE(ler_tudo(de) == fonte) << "the source changed";
  EXPECT_TRUE(remover_temporario(l, para));
}

TEST_P(Platform, TouchingAFileMovesItsTimesAndNothingElse) {
  arquivo("a.txt", antigo);
  const Alca a = abrir_para_gravar("a.txt");
  const Identidade antes = identidade(a);
  esperar_um_tique();
  Erro erro;
  ASSERT_TRUE(tocar_no_arquivo(a, erro)) << erro.texto;
  const Identidade depois = identidade(a);
  EXPECT_GT(depois.modificado, antes.modificado);
  EXPECT_GT(depois.alterado, antes.alterado);
  EXPECT_EQ(depois.numero, antes.numero);
  // Size and contents are checked as well, because a way of moving the times that writes to the
  // file could change them.
  EXPECT_EQ(depois.tamanho, antes.tamanho);
  EXPECT_EQ(ler_tudo(a), antigo);
}

// ---- Names ----

TEST_P(Platform, RandomBytesDifferFromDrawToDraw) {
  unsigned char um[32] = {};
  unsigned char outro[32] = {};
  Erro erro;
  ASSERT_TRUE(sortear_bytes(um, sizeof um, erro)) << erro.texto;
  ASSERT_TRUE(sortear_bytes(outro, sizeof outro, erro)) << erro.texto;
  // Both buffers start as zeros, so a call that fills nothing leaves them equal and fails here.
  // Two honest draws of 32 bytes agree with a chance of 1 in 2^256.
  EXPECT_FALSE(std::equal(std::begin(um), std::end(um), std::begin(outro)));
  EXPECT_TRUE(sortear_bytes(um, 0, erro)) << erro.texto;
}

TEST_P(Platform, ANameAsLongAsTheFolderAllowsAndNoLonger) {
  const Local& l = local("qualquer");
  // The limit is asked of the folder, since it depends on the file system. The case then tries it
  // from both sides: n characters must be accepted and n + 1 refused.
  const std::size_t n = tamanho_maximo_de_nome(l);
  EXPECT_GE(n, 64U);
  Temporario& cabe = temporario();
  Erro erro;
  EXPECT_TRUE(criar_com_nome(l, std::string(n, 'a'), Uso::copia, cabe, erro)) << erro.texto;
  Temporario& passa = temporario();
  EXPECT_FALSE(criar_com_nome(l, std::string(n + 1, 'b'), Uso::copia, passa, erro));
  EXPECT_EQ(nomes(), Nomes{std::string(n, 'a')});
}

// GoogleTest accepts only letters, digits and underscores in these names, so each variant must be
// spelled that way. The name follows the slash that SetUp cuts at.
std::string variante(const testing::TestParamInfo<std::string>& parametro) { return parametro.param; }

// The prefix "Systems/" comes from here. Swap needs a line of its own because a derived fixture is
// a separate suite; it does not run the cases of Platform again.
INSTANTIATE_TEST_SUITE_P(Systems, Platform, testing::ValuesIn(contrato::variantes()), variante);
INSTANTIATE_TEST_SUITE_P(Systems, Swap, testing::ValuesIn(contrato::variantes()), variante);

}  // namespace
