#include "replace.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ingenuo.h"
#include "utf8.h"

namespace {

using namespace std::string_literals;

// The file rewrite's own loop, fed `tamanho` bytes at a time, its output
// taken in pieces of about `limite` bytes. A piece said to lie unchanged
// in the text must lie there: the rewrite then skips comparing it; where
// the words differ, a long one must lie on whole `alinhamento`s of the new
// text. `como_lido` counts the bytes handed on with an origin.
std::string em_blocos(std::string_view texto, std::string_view atual, std::string_view nova, std::size_t tamanho,
                      std::size_t limite, std::size_t alinhamento = 1, std::size_t* como_lido = nullptr) {
  std::size_t lidos = 0;
  const auto ler = [&](Lidos& destino) {
    if (lidos == texto.size()) return false;
    const std::string_view parte = texto.substr(lidos, tamanho);
    destino.append(parte);
    lidos += parte.size();
    return true;
  };
  Lidos inicio;
  const bool fim = !ler(inicio);
  std::string total;
  const auto gravar = [&](std::string_view parte, std::uint64_t origem) {
    if (origem != sem_origem) {
      EXPECT_LE(parte.size(), limite);
      EXPECT_EQ(texto.substr(origem, parte.size()), parte) << "origem " << origem;
      if (atual != nova && parte.size() > alinhamento) {
        EXPECT_EQ(total.size() % alinhamento, 0U) << "origem " << origem;
        EXPECT_EQ(parte.size() % alinhamento, 0U) << "origem " << origem;
      }
      if (como_lido != nullptr) *como_lido += parte.size();
    }
    total.append(parte);
  };
  substituir_em_blocos(std::move(inicio), fim, ler, gravar, atual, nova, limite, alinhamento);
  return total;
}

struct Caso {
  std::string texto, atual, nova, esperado;
};

const std::vector<Caso>& casos() {
  static const std::vector<Caso> tabela = {
      {"melancia e uva", "melancia", "uva", "uva e uva"},
      {"Melancia", "melancia", "uva", "Melancia"},
      {"aaa", "aa", "b", "ba"},
      {"aaaa", "aa", "b", "bb"},
      {"banana", "a", "aa", "baanaanaa"},
      {"abc", "", "x", "xaxbxcx"},
      {"", "", "x", "x"},
      {"", "a", "x", ""},
      {"\xC3\xA9", "", "x", "x\xC3\xA9x"},
      {"a\xFF"
       "b",
       "", "-", "-a-\xFF-b-"},
      {"\xC3", "", "x", "x\xC3x"},
      {"\xE2\x82", "", "x", "x\xE2x\x82x"},
      {"\xC0\xAF", "", "x", "x\xC0x\xAFx"},
      {"\xED\xA0\x80", "", "x", "x\xEDx\xA0x\x80x"},
      {"\xF0\x9F\x98\x80!", "", "x", "x\xF0\x9F\x98\x80x!x"},
      {"igual", "igual", "igual", "igual"},
      {"abc", "", "", "abc"},
      {"linha um\r\nlinha dois\r\n", "linha", "l", "l um\r\nl dois\r\n"},
      {"\xEF\xBB\xBFpera", "pera", "uva", "\xEF\xBB\xBFuva"},
      {"a\0b\0c"s, "\0"s, "--", "a--b--c"},
      {"uma frase aqui, uma frase ali", "uma frase", "outra", "outra aqui, outra ali"},
      {"sem nada", "xyz", "abc", "sem nada"},
      {"curto", "curto demais", "x", "curto"},
      {"fim", "fim", "", ""},
      {"a,b,,c,", ",", ";", "a;b;;c;"},
      {"a,b,,c,", ",", "", "abc"},
      {"a,b,,c,", ",", " , ", "a , b ,  , c , "},
      {"a\xC3\xA7", "", "uma palavra bem comprida",
       "uma palavra bem compridaauma palavra bem comprida\xC3\xA7uma palavra bem comprida"},
      {"ab", "", "0123456789abcdef", "0123456789abcdefa0123456789abcdefb0123456789abcdef"},
  };
  return tabela;
}

TEST(Replace, TableOfCases) {
  for (const Caso& c : casos()) {
    SCOPED_TRACE("texto=" + c.texto + " atual=" + c.atual + " nova=" + c.nova);
    EXPECT_EQ(substituir_tudo(c.texto, c.atual, c.nova), c.esperado);
    EXPECT_EQ(substituir_ingenuo(c.texto, c.atual, c.nova), c.esperado);
  }
}

TEST(Replace, EveryBlockSizeAndOutputLimitGivesTheSameText) {
  for (const Caso& c : casos()) {
    for (const std::size_t limite : {std::size_t{1}, std::size_t{3}, std::size_t{7}, static_cast<std::size_t>(-1)}) {
      for (std::size_t tamanho = 1; tamanho <= c.texto.size() + 1; ++tamanho) {
        SCOPED_TRACE("texto=" + c.texto + " atual=" + c.atual + " bloco=" + std::to_string(tamanho) +
                     " limite=" + std::to_string(limite));
        EXPECT_EQ(em_blocos(c.texto, c.atual, c.nova, tamanho, limite), c.esperado);
      }
    }
  }
}

// Small alphabets make periodic needles and near misses common, which is
// where the two-way algorithm's shifts and memory can go wrong.
TEST(Search, AgreesWithNaiveSearchOnRandomTexts) {
  std::mt19937 gerador(12345);
  for (const std::string alfabeto : {"ab", "abc", "a\xC3\xA9", "abcdefgh"}) {
    std::uniform_int_distribution<std::size_t> letra(0, alfabeto.size() - 1);
    const auto aleatorio = [&](std::size_t n) {
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s += alfabeto[letra(gerador)];
      return s;
    };
    for (int rodada = 0; rodada < 3000; ++rodada) {
      const std::string palheiro = aleatorio(gerador() % 300);
      std::string agulha = aleatorio(1 + gerador() % 12);
      if (rodada % 3 == 0 && !palheiro.empty()) {
        const std::size_t i = gerador() % palheiro.size();
        agulha = palheiro.substr(i, 1 + gerador() % 40);
      }
      SCOPED_TRACE("palheiro=" + palheiro + " agulha=" + agulha);
      ASSERT_EQ(procurar(palheiro, agulha), procurar_ingenuo(palheiro, agulha));
      ASSERT_EQ(substituir_tudo(palheiro, agulha, "#"), substituir_ingenuo(palheiro, agulha, "#"));
      ASSERT_EQ(em_blocos(palheiro, agulha, "#", 1 + gerador() % 17, 1 + gerador() % 9),
                substituir_ingenuo(palheiro, agulha, "#"));
    }
  }
}

// Any bytes at all, cut anywhere: no character is split or lost at a cut.
TEST(Replace, EmptyWordInBlocksOverRandomBytes) {
  std::mt19937 gerador(777);
  const std::string bytes = "a\x80\xBF\xC2\xC3\xA9\xE0\xA0\xED\x9F\xA0\xF0\x90\xF4\x8F\xFF";
  for (int rodada = 0; rodada < 2000; ++rodada) {
    std::string texto;
    for (std::size_t i = gerador() % 40; i > 0; --i) texto += bytes[gerador() % bytes.size()];
    const std::string nova = rodada % 2 ? "+" : "";
    SCOPED_TRACE("rodada " + std::to_string(rodada));
    ASSERT_EQ(em_blocos(texto, "", nova.empty() ? "<>" : nova, 1 + gerador() % 7, 1 + gerador() % 20),
              substituir_ingenuo(texto, "", nova.empty() ? "<>" : nova));
  }
}

// Long runs of plain ASCII take the sixteen-at-a-time paths; the runs are
// broken by multi-byte characters, invalid bytes and the searched byte.
TEST(Replace, LongMixedTextsAgreeWithNaiveReplace) {
  std::mt19937 gerador(4242);
  const std::vector<std::string> pedacos = {"a",    "b",   ",", "\xC3\xA7", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                            "\xFF", "\xC3"};
  for (int rodada = 0; rodada < 400; ++rodada) {
    std::string texto;
    while (texto.size() < 2000) {
      const std::size_t corrida = gerador() % 50;
      for (std::size_t i = 0; i < corrida; ++i) texto += static_cast<char>('c' + gerador() % 20);
      texto += pedacos[gerador() % pedacos.size()];
    }
    for (const auto& [atual, nova] : std::vector<std::pair<std::string, std::string>>{
             {"", "x"}, {"", "xyz"}, {",", ";"}, {",", ""}, {",", "<->"}, {"a", "0123456789abcdefghij"}}) {
      SCOPED_TRACE("rodada " + std::to_string(rodada) + " atual=" + atual + " nova=" + nova);
      const std::string esperado = substituir_ingenuo(texto, atual, nova);
      ASSERT_EQ(substituir_tudo(texto, atual, nova), esperado);
      ASSERT_EQ(em_blocos(texto, atual, nova, 1 + gerador() % 700, 1 + gerador() % 300), esperado);
    }
  }
}

// Sparse occurrences in a long text: the stretches between them go on as
// read, on whole blocks of the new text, and a same-length replacement
// hands on nearly all of the text so, to be shared with the former file.
TEST(Replace, LongStretchesGoOnAlignedAndUncopied) {
  std::mt19937 gerador(2024);
  for (int rodada = 0; rodada < 60; ++rodada) {
    std::string texto;
    while (texto.size() < 200000) {
      for (std::size_t i = gerador() % 20000; i > 0; --i) texto += static_cast<char>('a' + gerador() % 3);
      texto += "pera";
    }
    for (const std::string nova : {"uva!", "", "melancia"}) {
      SCOPED_TRACE("rodada " + std::to_string(rodada) + " nova=" + nova);
      const std::string esperado = substituir_ingenuo(texto, "pera", nova);
      std::size_t como_lido = 0;
      ASSERT_EQ(em_blocos(texto, "pera", nova, 4096 + gerador() % 4096, 4096, 1024, &como_lido), esperado);
      if (nova.size() == 4) {
        EXPECT_GT(como_lido, texto.size() * 3 / 4);
      }
    }
  }
}

// A word every few dozen bytes, over blocks and pieces of the command's own
// sizes: the sweep that gathers them stops for a full piece, for room and
// at each block's end, and a piece with an origin still lies where it was.
TEST(Replace, DenseWordsOverManyBlocks) {
  std::mt19937 gerador(31337);
  std::string texto;
  while (texto.size() < (std::size_t{3} << 20)) {
    for (std::size_t i = 16 + gerador() % 100; i > 0; --i) texto += static_cast<char>('a' + gerador() % 26);
    texto += gerador() % 50 == 0 ? std::string(5000, ' ') : "cereja";
  }
  for (const std::string& nova : {"pitanga"s, "uva"s, ""s, std::string(300, 'x')}) {
    SCOPED_TRACE("nova de " + std::to_string(nova.size()) + " bytes");
    std::size_t como_lido = 0;
    EXPECT_EQ(em_blocos(texto, "cereja", nova, (256 << 10) + 3, 256 << 10, 4096, &como_lido),
              substituir_ingenuo(texto, "cereja", nova));
    EXPECT_GT(como_lido, 0U);
  }
}

// The scan looks at several vectors at once: a match must be found at every
// place among them, first of all, with near misses around it.
TEST(Search, FindsTheFirstMatchAtEveryPlaceOfAScan) {
  const std::string agulha = "maracuj\xC3\xA1";
  // "á" and "j" at the needle's distance, but not the needle.
  const std::string quase = "jaaaaaa\xC3\xA1 ";
  for (std::size_t lugar = 0; lugar < 200; ++lugar) {
    std::string palheiro;
    while (palheiro.size() < lugar) palheiro += quase;
    palheiro.resize(lugar);
    palheiro += agulha + quase + agulha + quase + quase;
    SCOPED_TRACE("lugar " + std::to_string(lugar));
    EXPECT_EQ(procurar(palheiro, agulha), procurar_ingenuo(palheiro, agulha));
  }
}

// Inputs that drive the fast scan into the two-way fallback: the needle's
// rare byte is everywhere in the text but the needle itself is not.
TEST(Search, FindsMatchesAfterManyFalseCandidates) {
  const std::vector<std::pair<std::string, std::string>> tabela = {
      {std::string(5000, 'z') + "y" + std::string(500, 'z'), std::string(300, 'z') + "y"},
      {std::string(20000, 'q') + "x", std::string(99, 'q') + "x"},
      {[] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "ab";
         return s + "abb";
       }(),
       "ababb"},
      {std::string(10000, 'a'), std::string(999, 'a') + "b"},
      {std::string(10000, 'a'), "b" + std::string(999, 'a')},
      {std::string(10000, 'a') + "b", "b"},
  };
  for (const auto& [palheiro, agulha] : tabela) {
    SCOPED_TRACE("agulha de " + std::to_string(agulha.size()) + " bytes");
    EXPECT_EQ(procurar(palheiro, agulha), procurar_ingenuo(palheiro, agulha));
  }
}

}  // namespace
