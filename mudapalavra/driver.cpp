#include "driver.h"

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "console_texts.h"
#include "file_name.h"
#include "platform.h"
#include "replace.h"
#include "text_file.h"

namespace {

// Not a std::string: one made before main could find no memory, with no
// way to say so.
constexpr std::string_view wversao = "22.03.2023 09:40";

void mostrar_sintaxe() {
  escrever_no_console(Fluxo::erro, textos::sintaxe);
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::aviso));
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::exemplo) + "\n");
}

void mostrar_argumentos(const std::string& warquivo, const std::string& palavra_atual,
                        const std::string& palavra_nova) {
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::eco_arquivo) + warquivo);
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::eco_atual) + palavra_atual);
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::eco_nova) + palavra_nova);
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::aviso) + "\n");
}

void mostrar_versao() {
  escrever_no_console(Fluxo::erro, "\n" + std::string(textos::versao) + std::string(wversao) + "\n" +
                                       std::string(textos::desenvolvido) +
                                       MUDAPALAVRA_AUTOR " - " MUDAPALAVRA_FABRICANTE " - " MUDAPALAVRA_SITE "\n");
}

// The first block is read before the file is opened for writing, so the
// reader's messages come first, as they would if the file were read whole.
void substituir_no_arquivo(const std::string& wnome, const std::string& wcaminho, const std::string& palavra_atual,
                           const std::string& palavra_nova) {
  ArquivoTexto warquivo;
  abrir_arquivo_para_ler(warquivo, wnome, wcaminho);
  try {
    Lidos wtexto;
    const bool wfim = !ler_arquivo_e_jogar_em_string(warquivo, wtexto);
    // A word for one as long leaves every other byte where it was.
    abrir_arquivo_para_gravar(warquivo, wcaminho, palavra_atual.size() == palavra_nova.size());
    substituir_em_blocos(
        std::move(wtexto), wfim, [&](Lidos& wmais) { return ler_arquivo_e_jogar_em_string(warquivo, wmais); },
        [&](std::string_view wnovo, std::uint64_t worigem) { salvar_string_em_arquivo(warquivo, wnovo, worigem); },
        palavra_atual, palavra_nova, tamanho_do_bloco, bloco_de_disco);
    concluir_arquivo_gravado(warquivo);
  } catch (const std::bad_alloc&) {
    // The file must not stay half rewritten for want of memory.
    desistir_sem_memoria(warquivo);
  }
}

// Set aside at the start and given back when memory first runs out, so that
// putting the file back and writing the fatal line find the little they need.
char* wreserva = nullptr;
constexpr std::size_t tamanho_da_reserva = std::size_t{256} << 10;

void liberar_reserva() {
  liberar_memoria(wreserva, tamanho_da_reserva);
  wreserva = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

// Whatever ran out, the rewrite has been undone on the way here.
[[noreturn]] void terminar_sem_memoria(std::string& wnome, int argc, char** argv) {
  try {
    if (wnome.empty()) {
      const std::vector<std::string> argumentos = argumentos_do_processo(argc, argv);
      if (argumentos.size() > 1) wnome = normalizar_nome_arquivo(argumentos[1]);
    }
    registrar_erro_fatal(std::string(textos::operacao_gravar) + " " + wnome + ": " +
                         erro_do_sistema(Motivo::sem_memoria).texto);
  } catch (const std::bad_alloc&) {
    // Not even the line could be made: the status alone tells.
    encerrar_processo(1);
  }
}

}  // namespace

int rodar_o_comando(int argc, char** argv) {
  preparar_processo();
  if (wreserva == nullptr) wreserva = reservar_memoria(tamanho_da_reserva);
  std::set_new_handler(liberar_reserva);
  std::string wnome;
  try {
    const std::vector<std::string> argumentos = argumentos_do_processo(argc, argv);
    mostrar_sintaxe();
    if (argumentos.size() < 4) {
      escrever_no_console(Fluxo::erro, "\n" + std::string(textos::poucos_argumentos) + "\n");
      return 2;
    }
    // A word that lost half a character would match other text, and a name
    // another file.
    if (const std::size_t winvalido = argumento_invalido(); winvalido >= 1 && winvalido <= 3) {
      constexpr std::string_view wqual[] = {"", "arquivo", "palavra atual", "palavra nova"};
      escrever_no_console(Fluxo::erro,
                          "\n" + std::string(textos::argumento_invalido) + std::string(wqual[winvalido]) + "\n");
      return 2;
    }
    const std::string& warquivo = argumentos[1];
    const std::string& palavra_atual = argumentos[2];
    const std::string& palavra_nova = argumentos[3];
    mostrar_argumentos(warquivo, palavra_atual, palavra_nova);

    wnome = normalizar_nome_arquivo(warquivo);
    std::string wcaminho;
    switch (localizar_arquivo(warquivo, estilo_dos_caminhos(), listar_pasta, grafia_da_entrada, wcaminho)) {
      case Localizacao::encontrado: break;
      case Localizacao::ambiguo: registrar_erro_fatal(std::string(textos::nome_ambiguo) + wnome);
      case Localizacao::dois_pontos: registrar_erro_fatal(std::string(textos::nome_com_dois_pontos) + wnome);
      case Localizacao::dispositivo: registrar_erro_fatal(std::string(textos::nome_de_dispositivo) + wnome);
    }
    substituir_no_arquivo(wnome, wcaminho, palavra_atual, palavra_nova);
    mostrar_versao();
  } catch (const std::bad_alloc&) {
    terminar_sem_memoria(wnome, argc, argv);
  }
  return 0;
}
