#include "text_file.h"

#include "console_texts.h"

namespace {

std::string_view operacao(Etapa etapa) {
  switch (etapa) {
    case Etapa::abrir: return textos::operacao_abrir;
    case Etapa::ler: return textos::operacao_ler;
    case Etapa::gravar: break;
  }
  return textos::operacao_gravar;
}

std::string erro_de(Etapa etapa, const std::string& nome, std::string_view descricao) {
  return std::string(operacao(etapa)) + " " + nome + ": " + std::string(descricao);
}

std::string com_copia(std::string texto, const std::string& copia) {
  if (copia.empty()) return texto;
  return texto + std::string(textos::copia_guardada) + copia;
}

// The fatal line's text for a failure, the former text's place included:
// every word a failure gets is chosen here.
std::string palavras(const Falha& falha, const std::string& nome) {
  // Nothing was put back from a backup that changed: the file is as the run
  // left it, and the backup only a clue.
  if (falha.copia_alterada) {
    return erro_de(Etapa::gravar, nome, textos::copia_alterada) + std::string(textos::ficou_como_esta) + falha.copia;
  }
  std::string_view descricao = falha.erro.texto;
  switch (falha.tipo) {
    case Falha::Tipo::copia_deixada:
      return std::string(textos::copia_deixada) + falha.copia + std::string(textos::copia_deixada_o_que_fazer) + nome;
    case Falha::Tipo::sem_lugar: return std::string(textos::sem_lugar_para_a_copia) + nome;
    case Falha::Tipo::em_uso: return std::string(textos::em_uso) + nome;
    case Falha::Tipo::permissoes:
      if (falha.copia.empty()) return std::string(textos::permissoes_especiais) + nome;
      break;
    case Falha::Tipo::outro_programa:
      if (falha.copia.empty()) return std::string(textos::outro_programa) + nome;
      break;
    case Falha::Tipo::interrompido: descricao = textos::interrompido; break;
    case Falha::Tipo::menor: descricao = textos::menor_que_o_esperado; break;
    case Falha::Tipo::copia_alterada: descricao = textos::copia_alterada; break;
    case Falha::Tipo::sistema: break;
  }
  return com_copia(erro_de(falha.etapa, nome, descricao), falha.copia);
}

// Undoes the rewrite, then says why it failed. A signal that came with the
// file whole again ends the run by itself, as it would have.
[[noreturn]] void desistir(ArquivoTexto& arquivo, Falha falha) {
  desistir_da_reescrita(arquivo.reescrita, falha);
  if (falha.tipo == Falha::Tipo::interrompido && falha.copia.empty()) soltar_interrupcoes();
  registrar_erro_fatal(palavras(falha, arquivo.nome));
}

void relatar_falha_de_leitura(ArquivoTexto& arquivo, Falha falha) {
  if (falha.tipo != Falha::Tipo::sistema) desistir(arquivo, falha);
  escrever_no_console(Fluxo::saida, erro_de(falha.etapa, arquivo.nome, falha.erro.texto));
  // In place, the rest came from the backup: the file goes back first.
  desistir_da_reescrita(arquivo.reescrita, falha);
  if (!falha.copia.empty()) registrar_erro_fatal(palavras(falha, arquivo.nome));
  // Rewriting a file that exists from the part that could be read would
  // lose the rest of it; a link the system refuses to follow is a file too.
  if (arquivo.existe || (falha.erro.causa == Causa::recusada && !arquivo.pasta)) {
    registrar_erro_fatal(std::string(textos::nao_lido) + arquivo.nome);
  }
}

}  // namespace

bool fileExists(const std::string& filename) { return consultar_caminho(filename) == Situacao::arquivo; }

void abrir_arquivo_para_ler(ArquivoTexto& arquivo, const std::string& nomearquivo, const std::string& caminho) {
  arquivo.nome = nomearquivo;
  arquivo.existe = fileExists(caminho);
  arquivo.pasta = !arquivo.existe && consultar_caminho(caminho) == Situacao::pasta;
  if (!arquivo.existe) {
    escrever_no_console(Fluxo::erro, "\n" + std::string(textos::nao_encontrado) + nomearquivo + "\n");
  }
  Falha falha;
  if (!abrir_reescrita(arquivo.reescrita, caminho, falha)) relatar_falha_de_leitura(arquivo, falha);
}

bool ler_arquivo_e_jogar_em_string(ArquivoTexto& arquivo, Lidos& texto) {
  bool fim = false;
  Falha falha;
  if (ler_da_reescrita(arquivo.reescrita, texto, fim, falha)) return !fim;
  relatar_falha_de_leitura(arquivo, falha);
  return false;
}

void abrir_arquivo_para_gravar(ArquivoTexto& arquivo, const std::string& caminho, bool mesmo_lugar) {
  arquivo.reescrita.mesmo_lugar = mesmo_lugar;
  Falha falha;
  if (!preparar_reescrita(arquivo.reescrita, caminho, falha)) desistir(arquivo, falha);
}

void salvar_string_em_arquivo(ArquivoTexto& arquivo, std::string_view texto, std::uint64_t origem) {
  Falha falha;
  if (!gravar_na_reescrita(arquivo.reescrita, texto, origem, falha)) desistir(arquivo, falha);
}

void concluir_arquivo_gravado(ArquivoTexto& arquivo) {
  std::string copia_que_ficou;
  Falha falha;
  if (!concluir_reescrita(arquivo.reescrita, copia_que_ficou, falha)) desistir(arquivo, falha);
  if (!copia_que_ficou.empty()) {
    escrever_no_console(Fluxo::erro, "\n" + std::string(textos::copia_nao_apagada) + copia_que_ficou + "\n");
  }
}

void desistir_sem_memoria(ArquivoTexto& arquivo) {
  desistir(arquivo, {Falha::Tipo::sistema, Etapa::gravar, erro_do_sistema(Motivo::sem_memoria), {}, false});
}

void registrar_erro_fatal(std::string_view texto) {
  escrever_no_console(Fluxo::erro, data_hora_local() + " " + std::string(texto) + "\n");
  // A signal noted while the file was not whole ends the run now, by itself.
  soltar_interrupcoes();
  encerrar_processo(1);
}
