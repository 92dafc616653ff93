#include "text_file.h"

#include <algorithm>

#include "replace.h"

namespace {

std::string erro_de(std::string_view operacao, const std::string& nome, const std::string& descricao) {
  return std::string(operacao) + " " + nome + ": " + descricao;
}

std::string com_copia(std::string texto, const Reescrita& r) {
  if (r.copia_guardada.empty()) return texto;
  return texto + "; o conteúdo anterior está guardado em: " + r.copia_guardada;
}

void relatar_falha_de_leitura(ArquivoLido& arquivo, std::string_view operacao, const Erro& erro) {
  escrever_no_console(Fluxo::saida, erro_de(operacao, arquivo.nome, erro.texto));
  if (arquivo.reescrita != nullptr) {
    // In place, the rest comes from the backup: the file goes back first.
    desistir_da_reescrita(*arquivo.reescrita);
    if (!arquivo.reescrita->copia_guardada.empty()) {
      registrar_erro_fatal(com_copia(erro_de(operacao, arquivo.nome, erro.texto), *arquivo.reescrita));
    }
  }
  fechar(arquivo.alca);
  arquivo.fonte = sem_alca;
  // Rewriting a file that exists from the part that could be read would
  // lose the rest of it; a link the system refuses to follow is a file too.
  if (arquivo.existe || (erro.causa == Causa::recusada && !arquivo.pasta)) {
    registrar_erro_fatal("Arquivo NÃO alterado, pois não pôde ser lido: " + arquivo.nome);
  }
}

[[noreturn]] void desistir(ArquivoGravado& arquivo, std::string_view operacao, const Erro& erro) {
  Reescrita& r = arquivo.reescrita;
  desistir_da_reescrita(r);
  if (r.outro_programa) {
    registrar_erro_fatal("Arquivo alterado por outro programa durante a execução, NÃO alterado: " + arquivo.nome);
  }
  registrar_erro_fatal(com_copia(erro_de(operacao, arquivo.nome, erro.texto), r));
}

// What the next read asks for: what is left of the size the file had when
// opened, and one byte more to see its end, so that a small file gets a
// buffer of its own size; a file that grew since gets whole blocks.
std::size_t tamanho_da_leitura(const ArquivoLido& arquivo) {
  const std::uint64_t tamanho = arquivo.identidade.tamanho;
  if (arquivo.posicao > tamanho) return tamanho_do_bloco;
  return static_cast<std::size_t>(std::min<std::uint64_t>(tamanho - arquivo.posicao + 1, tamanho_do_bloco));
}

}  // namespace

bool fileExists(const std::string& filename) { return consultar_caminho(filename) == Situacao::arquivo; }

ArquivoLido abrir_arquivo_para_ler(const std::string& nomearquivo, const std::string& caminho) {
  ArquivoLido arquivo;
  arquivo.nome = nomearquivo;
  arquivo.existe = fileExists(caminho);
  arquivo.pasta = !arquivo.existe && consultar_caminho(caminho) == Situacao::pasta;
  if (!arquivo.existe) {
    escrever_no_console(Fluxo::erro, "\nler_arquivo_e_jogar_em_string - Arquivo NÃO encontrado: " + nomearquivo + "\n");
  }
  Erro erro;
  if (!abrir_para_leitura(caminho, arquivo.alca, erro) || !consultar(arquivo.alca, arquivo.identidade, erro)) {
    relatar_falha_de_leitura(arquivo, "open", erro);
  }
  arquivo.fonte = arquivo.alca;
  return arquivo;
}

bool ler_arquivo_e_jogar_em_string(ArquivoLido& arquivo, std::string& texto) {
  if (arquivo.fonte == sem_alca) return false;
  const std::size_t antes = texto.size();
  const std::size_t pedido = tamanho_da_leitura(arquivo);
  texto.resize(antes + pedido);
  std::size_t lidos = 0;
  Erro erro;
  const bool lido = ler_em(arquivo.fonte, arquivo.posicao, texto.data() + antes, pedido, lidos, erro);
  texto.resize(antes + (lido ? lidos : 0));
  if (!lido) {
    relatar_falha_de_leitura(arquivo, "read", erro);
    return false;
  }
  arquivo.posicao += lidos;
  return lidos > 0;
}

void abrir_arquivo_para_gravar(const std::string& caminho, ArquivoLido& lido, ArquivoGravado& arquivo) {
  Erro erro;
  lido.reescrita = &arquivo.reescrita;
  if (!preparar_reescrita(caminho, lido.alca, lido.identidade, arquivo.reescrita, lido.fonte, erro)) {
    lido.reescrita = nullptr;
    desistir(arquivo, arquivo.reescrita.na_gravacao ? "write" : "open", erro);
  }
}

void salvar_string_em_arquivo(ArquivoGravado& arquivo, std::string_view texto) {
  Erro erro;
  if (!gravar_na_reescrita(arquivo.reescrita, texto, erro)) desistir(arquivo, "write", erro);
}

void concluir_arquivo_gravado(ArquivoGravado& arquivo) {
  Erro erro;
  if (!concluir_reescrita(arquivo.reescrita, erro)) desistir(arquivo, "write", erro);
  if (!arquivo.reescrita.copia_guardada.empty()) {
    escrever_no_console(
        Fluxo::erro, "\nA cópia do conteúdo anterior não pôde ser apagada: " + arquivo.reescrita.copia_guardada + "\n");
  }
}

void desistir_sem_memoria(ArquivoGravado& arquivo) {
  desistir(arquivo, "write", {Causa::outra, descricao_sem_memoria()});
}

void registrar_erro_fatal(std::string_view texto) {
  escrever_no_console(Fluxo::erro, data_hora_local() + " " + std::string(texto) + "\n");
  encerrar_processo(1);
}
