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

std::string_view descricao(const Falha& falha) {
  switch (falha.tipo) {
    case Falha::Tipo::interrompido: return textos::interrompido;
    case Falha::Tipo::menor: return textos::menor_que_o_esperado;
    case Falha::Tipo::permissoes:
    case Falha::Tipo::copia_alterada: return textos::copia_alterada;
    case Falha::Tipo::copia_deixada:
    case Falha::Tipo::sem_lugar:
    case Falha::Tipo::sistema:
    case Falha::Tipo::outro_programa:
    case Falha::Tipo::em_uso: break;
  }
  return falha.erro.texto;
}

// Nothing was put back from a backup that changed: the file is as the run
// left it, and the backup only a clue.
void relatar_copia_alterada(const ArquivoTexto& arquivo, Etapa etapa, const std::string& guardada) {
  if (!arquivo.reescrita.copia_alterada) return;
  registrar_erro_fatal(erro_de(etapa, arquivo.nome, textos::copia_alterada) + std::string(textos::ficou_como_esta) +
                       guardada);
}

// Undoes the rewrite, then says why it failed.
[[noreturn]] void desistir(ArquivoTexto& arquivo, Falha falha) {
  const std::string guardada = desistir_da_reescrita(arquivo.reescrita);
  if (falha.tipo == Falha::Tipo::copia_deixada) {
    registrar_erro_fatal(std::string(textos::copia_deixada) + falha.copia_guardada +
                         std::string(textos::copia_deixada_o_que_fazer) + arquivo.nome);
  }
  if (falha.tipo == Falha::Tipo::sem_lugar) {
    registrar_erro_fatal(std::string(textos::sem_lugar_para_a_copia) + arquivo.nome);
  }
  relatar_copia_alterada(arquivo, falha.etapa, guardada);
  if (falha.copia_guardada.empty()) falha.copia_guardada = guardada;
  if (falha.tipo == Falha::Tipo::permissoes && falha.copia_guardada.empty()) {
    registrar_erro_fatal(std::string(textos::permissoes_especiais) + arquivo.nome);
  }
  if (falha.tipo == Falha::Tipo::outro_programa && falha.copia_guardada.empty()) {
    registrar_erro_fatal(std::string(textos::outro_programa) + arquivo.nome);
  }
  if (falha.tipo == Falha::Tipo::em_uso) registrar_erro_fatal(std::string(textos::em_uso) + arquivo.nome);
  // A signal with the file whole again ends the run by itself, as it would have.
  if (falha.tipo == Falha::Tipo::interrompido && falha.copia_guardada.empty()) soltar_interrupcoes();
  registrar_erro_fatal(com_copia(erro_de(falha.etapa, arquivo.nome, descricao(falha)), falha.copia_guardada));
}

void relatar_falha_de_leitura(ArquivoTexto& arquivo, const Falha& falha) {
  if (falha.tipo != Falha::Tipo::sistema) desistir(arquivo, falha);
  const std::string texto = erro_de(falha.etapa, arquivo.nome, falha.erro.texto);
  escrever_no_console(Fluxo::saida, texto);
  // In place, the rest came from the backup: the file goes back first.
  const std::string guardada = desistir_da_reescrita(arquivo.reescrita);
  relatar_copia_alterada(arquivo, Etapa::gravar, guardada);
  if (!guardada.empty()) registrar_erro_fatal(com_copia(texto, guardada));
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
  desistir(arquivo, {Falha::Tipo::sistema, Etapa::gravar, erro_do_sistema(Motivo::sem_memoria), {}});
}

void registrar_erro_fatal(std::string_view texto) {
  escrever_no_console(Fluxo::erro, data_hora_local() + " " + std::string(texto) + "\n");
  // A signal noted while the file was not whole ends the run now, by itself.
  soltar_interrupcoes();
  encerrar_processo(1);
}
