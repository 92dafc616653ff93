#include "text_file.h"

namespace {

constexpr std::size_t tamanho_do_bloco = std::size_t{1} << 20;

std::string erro_de(std::string_view operacao, const std::string& nome, const std::string& descricao) {
  return std::string(operacao) + " " + nome + ": " + descricao;
}

void relatar_falha_de_leitura(ArquivoLido& arquivo, std::string_view operacao, const std::string& erro) {
  escrever_no_console(Fluxo::saida, erro_de(operacao, arquivo.nome, erro));
  fechar_leitura(arquivo.leitura);
  // Rewriting a file that exists from the part that could be read would
  // lose the rest of it.
  if (arquivo.existe) registrar_erro_fatal("Arquivo NÃO alterado, pois não pôde ser lido: " + arquivo.nome);
}

[[noreturn]] void desistir(ArquivoGravado& arquivo, const std::string& erro) {
  desistir_da_gravacao(arquivo.gravacao);
  registrar_erro_fatal(erro_de("write", arquivo.nome, erro));
}

}  // namespace

bool fileExists(const std::string& filename) { return consultar_caminho(filename) == Situacao::arquivo; }

ArquivoLido abrir_arquivo_para_ler(const std::string& nomearquivo, const std::string& caminho) {
  ArquivoLido arquivo{nomearquivo, {}, fileExists(caminho)};
  if (!arquivo.existe) {
    escrever_no_console(Fluxo::erro, "\nler_arquivo_e_jogar_em_string - Arquivo NÃO encontrado: " + nomearquivo + "\n");
  }
  std::string erro;
  if (!abrir_para_leitura(caminho, arquivo.leitura, erro)) relatar_falha_de_leitura(arquivo, "open", erro);
  return arquivo;
}

bool ler_arquivo_e_jogar_em_string(ArquivoLido& arquivo, std::string& texto) {
  if (arquivo.leitura.alca < 0) return false;
  const std::size_t antes = texto.size();
  texto.resize(antes + tamanho_do_bloco);
  std::size_t lidos = 0;
  std::string erro;
  const bool lido = ler_bloco(arquivo.leitura, texto.data() + antes, tamanho_do_bloco, lidos, erro);
  texto.resize(antes + (lido ? lidos : 0));
  if (!lido) {
    relatar_falha_de_leitura(arquivo, "read", erro);
    return false;
  }
  if (lidos == 0) fechar_leitura(arquivo.leitura);
  return lidos > 0;
}

ArquivoGravado abrir_arquivo_para_gravar(const std::string& nomearquivo, const std::string& caminho) {
  ArquivoGravado arquivo{nomearquivo, {}};
  std::string erro;
  if (!abrir_para_gravacao(caminho, arquivo.gravacao, erro)) registrar_erro_fatal(erro_de("open", nomearquivo, erro));
  return arquivo;
}

void salvar_string_em_arquivo(ArquivoGravado& arquivo, std::string_view texto) {
  std::string erro;
  if (!gravar_bloco(arquivo.gravacao, texto, erro)) desistir(arquivo, erro);
}

void concluir_arquivo_gravado(ArquivoGravado& arquivo) {
  std::string erro;
  if (!concluir_gravacao(arquivo.gravacao, erro)) desistir(arquivo, erro);
}

void registrar_erro_fatal(std::string_view texto) {
  escrever_no_console(Fluxo::erro, data_hora_local() + " " + std::string(texto) + "\n");
  encerrar_processo(1);
}
