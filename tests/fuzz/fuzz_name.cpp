// The file name's normalisation: upper-casing keeps every byte that is not
// valid UTF-8 where it was and is idempotent; trimming removes white space at
// the ends and nothing else. Its lookup: with nothing on disk it gives the
// normalised name, and with every typed component on disk the name as typed.
// The input is the name.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "file_name.h"
#include "unicode_upper.h"
#include "utf8.h"

namespace {

void falhar(const char* o_que) {
  (void)std::fprintf(stderr, "%s\n", o_que);
  std::abort();
}

// One character of a text, or one byte that starts no valid sequence.
struct Pedaco {
  std::size_t inicio;
  std::size_t tamanho;
  bool valido;
  char32_t cp;
};

std::vector<Pedaco> pedacos(std::string_view texto) {
  std::vector<Pedaco> lista;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t n = sequencia_utf8(texto, i);
    lista.push_back(n == 0 ? Pedaco{i, 1, false, 0} : Pedaco{i, n, true, decodificar_utf8(texto, i, n)});
    i += n == 0 ? 1 : n;
  }
  return lista;
}

// Every piece maps to one piece: an invalid byte to itself, a character to a
// character (ASCII to its plain upper case).
void conferir_maiusculas(std::string_view nome, std::string_view maiusculo) {
  const std::vector<Pedaco> antes = pedacos(nome);
  const std::vector<Pedaco> depois = pedacos(maiusculo);
  if (antes.size() != depois.size()) falhar("upper-casing changed the number of characters");
  for (std::size_t k = 0; k < antes.size(); ++k) {
    const Pedaco& a = antes[k];
    const Pedaco& d = depois[k];
    if (a.valido != d.valido) falhar("upper-casing changed which bytes are valid UTF-8");
    if (!a.valido && nome[a.inicio] != maiusculo[d.inicio]) falhar("upper-casing changed an invalid byte");
    if (a.valido && a.cp < 0x80) {
      const char32_t ascii = a.cp >= 'a' && a.cp <= 'z' ? a.cp - 'a' + 'A' : a.cp;
      if (d.cp != ascii) falhar("upper-casing changed ASCII wrongly");
    }
    if (a.valido && d.cp != maiuscula_de(a.cp)) falhar("upper-casing did not map a character by the table");
  }
}

void conferir_aparar(std::string_view texto) {
  const std::string_view aparado = aparar_espacos(texto);
  const std::vector<Pedaco> lista = pedacos(texto);
  std::size_t primeiro = 0;
  while (primeiro < lista.size() && lista[primeiro].valido && espaco_unicode(lista[primeiro].cp)) ++primeiro;
  std::size_t fim = lista.size();
  while (fim > primeiro && lista[fim - 1].valido && espaco_unicode(lista[fim - 1].cp)) --fim;
  const std::size_t de = primeiro < lista.size() ? lista[primeiro].inicio : texto.size();
  const std::size_t ate = fim > primeiro ? lista[fim - 1].inicio + lista[fim - 1].tamanho : de;
  if (aparado.data() != texto.data() + de || aparado.size() != ate - de) {
    falhar("trimming removed something other than white space at the ends");
  }
}

std::vector<std::string> componentes(std::string_view texto) {
  std::vector<std::string> partes;
  for (std::size_t i = 0; i <= texto.size();) {
    const std::size_t fim = std::min(texto.find('/', i), texto.size());
    partes.emplace_back(texto.substr(i, fim - i));
    i = fim + 1;
  }
  return partes;
}

void conferir_busca(std::string_view nome, const std::string& normalizado) {
  const std::vector<std::string> digitados = componentes(aparar_espacos(nome));
  const ListarPasta nada = [](const std::string&, std::vector<std::string>&, Erro& erro) {
    erro.causa = Causa::ausente;
    return false;
  };
  const ListarPasta tudo = [&](const std::string&, std::vector<std::string>& nomes, Erro&) {
    nomes = digitados;
    return true;
  };
  const GrafiaDaEntrada nenhuma = [](const std::string&, const std::string&, std::string&, Erro& erro) {
    erro.causa = Causa::ausente;
    return false;
  };
  // Each typed component is on disk, reached as typed: no folder is listed.
  const GrafiaDaEntrada exata = [](const std::string&, const std::string& componente, std::string& grafia, Erro&) {
    grafia = componente;
    return true;
  };
  for (const EstiloDeCaminho estilo : {EstiloDeCaminho::posix, EstiloDeCaminho::windows}) {
    std::string caminho;
    const Localizacao achado = localizar_arquivo(nome, estilo, nada, nenhuma, caminho);
    if (achado == Localizacao::ambiguo) falhar("an empty folder made a name ambiguous");
    if (achado == Localizacao::encontrado && caminho != normalizado)
      falhar("nothing on disk, yet not the normalised name");
    if (estilo == EstiloDeCaminho::windows) continue;
    if (localizar_arquivo(nome, estilo, tudo, nenhuma, caminho) != Localizacao::encontrado) {
      falhar("typed names are ambiguous");
    }
    if (caminho != aparar_espacos(nome)) falhar("every name on disk as typed, yet not the name as typed");
    if (localizar_arquivo(nome, estilo, nada, exata, caminho) != Localizacao::encontrado ||
        caminho != aparar_espacos(nome)) {
      falhar("every name reached as typed, yet not the name as typed without a listing");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string_view nome(reinterpret_cast<const char*>(dados), tamanho);
  const std::string maiusculo = converter_para_maiusculas(nome);
  conferir_maiusculas(nome, maiusculo);
  if (converter_para_maiusculas(maiusculo) != maiusculo) falhar("upper-casing is not idempotent");
  conferir_aparar(nome);
  conferir_aparar(maiusculo);
  const std::string normalizado = normalizar_nome_arquivo(nome);
  if (normalizado != aparar_espacos(maiusculo)) falhar("normalising is not upper-casing, then trimming");
  if (normalizar_nome_arquivo(normalizado) != normalizado) falhar("normalising is not idempotent");
  conferir_busca(nome, normalizado);
  return 0;
}
