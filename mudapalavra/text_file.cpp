#include "text_file.h"

#include "platform.h"

namespace {

std::string erro_de(std::string_view operacao, const std::string& nome, const std::string& descricao) {
  return std::string(operacao) + " " + nome + ": " + descricao;
}

}  // namespace

bool fileExists(const std::string& filename) { return consultar_caminho(filename) == Situacao::arquivo; }

std::string ler_arquivo_e_jogar_em_string(const std::string& nomearquivo, const std::string& caminho) {
  const bool existe = fileExists(caminho);
  if (!existe) {
    escrever_no_console(Fluxo::erro, "\nler_arquivo_e_jogar_em_string - Arquivo NÃO encontrado: " + nomearquivo + "\n");
  }
  std::string texto;
  std::string erro;
  std::string_view operacao = "open";
  Leitura leitura;
  bool lido = abrir_para_leitura(caminho, leitura, erro);
  if (lido) {
    operacao = "read";
    constexpr std::size_t bloco = std::size_t{1} << 20;
    for (std::size_t lidos = 1; lido && lidos > 0;) {
      const std::size_t antes = texto.size();
      texto.resize(antes + bloco);
      lido = ler_bloco(leitura, texto.data() + antes, bloco, lidos, erro);
      texto.resize(antes + (lido ? lidos : 0));
    }
    fechar_leitura(leitura);
  }
  if (!lido) {
    escrever_no_console(Fluxo::saida, erro_de(operacao, nomearquivo, erro));
    // Rewriting a file that exists from the part that could be read would
    // lose the rest of it.
    if (existe) registrar_erro_fatal("Arquivo NÃO alterado, pois não pôde ser lido: " + nomearquivo);
  }
  return texto;
}

void salvar_string_em_arquivo(const std::string& nomearquivo, const std::string& caminho, std::string_view texto) {
  Gravacao gravacao;
  std::string erro;
  if (!abrir_para_gravacao(caminho, gravacao, erro)) registrar_erro_fatal(erro_de("open", nomearquivo, erro));
  if (!gravar_bloco(gravacao, texto, erro) || !concluir_gravacao(gravacao, erro)) {
    desistir_da_gravacao(gravacao);
    registrar_erro_fatal(erro_de("write", nomearquivo, erro));
  }
}

void registrar_erro_fatal(std::string_view texto) {
  escrever_no_console(Fluxo::erro, data_hora_local() + " " + std::string(texto) + "\n");
  encerrar_processo(1);
}
