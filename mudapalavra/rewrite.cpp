#include "rewrite.h"

#include "replace.h"

namespace {

bool falha(Erro& erro, Erro origem) {
  erro = std::move(origem);
  return false;
}

bool mesmo_arquivo(const Identidade& a, const Identidade& b) { return a.volume == b.volume && a.numero == b.numero; }

bool mesma_versao(const Identidade& a, const Identidade& b) {
  return mesmo_arquivo(a, b) && a.tamanho == b.tamanho && a.modificado == b.modificado && a.alterado == b.alterado;
}

// The name still reaches the file that was read, and nothing wrote to it.
bool inalterado(Reescrita& r) {
  Identidade agora;
  Identidade pelo_nome;
  Erro ignorado;
  if (consultar(r.lido, agora, ignorado) && consultar_nome(r.local, pelo_nome, ignorado) &&
      mesma_versao(agora, r.antes) && mesmo_arquivo(pelo_nome, r.antes)) {
    return true;
  }
  r.outro_programa = true;
  return false;
}

// Copies `tamanho` bytes from the start of `de` to the start of `para`, a
// block at a time.
bool copiar(Alca de, Alca para, std::uint64_t tamanho, std::string& bloco, Erro& erro) {
  for (std::uint64_t feito = 0; feito < tamanho;) {
    std::size_t lidos = 0;
    if (!ler_em(de, feito, bloco.data(), bloco.size(), lidos, erro)) return false;
    if (lidos == 0) return falha(erro, {Causa::outra, "Arquivo menor que o esperado"});
    if (lidos > tamanho - feito) lidos = static_cast<std::size_t>(tamanho - feito);
    if (!escrever_em(para, feito, bloco.data(), lidos, erro)) return false;
    feito += lidos;
  }
  return true;
}

// A backup beside the file, else in the user's temporary folder.
bool criar_copia(Reescrita& r, Erro& erro) {
  if (criar_temporario(r.local, true, r.copia, erro)) return true;
  Erro segundo;
  if (!abrir_pasta_temporaria(r.local_copia, segundo)) return false;
  Local nome_na_temporaria = r.local_copia;
  nome_na_temporaria.nome = r.local.nome;
  if (criar_temporario(nome_na_temporaria, true, r.copia, segundo)) return true;
  fechar_local(r.local_copia);
  return false;
}

// local_copia is only opened when the backup is not beside the file.
const Local& pasta_da_copia(const Reescrita& r) { return r.local_copia.pasta == sem_alca ? r.local : r.local_copia; }

std::string caminho_da_copia(const Reescrita& r) { return caminho_no_local(pasta_da_copia(r), r.copia.nome); }

// A backup that can't be removed is named, so that the user can.
void apagar_copia(Reescrita& r) {
  const std::string caminho = caminho_da_copia(r);
  if (!remover_temporario(pasta_da_copia(r), r.copia)) r.copia_guardada = caminho;
  fechar_local(r.local_copia);
}

// From here until the file is whole again, signals are noted instead of
// ending the run. The backup is flushed, with its folder, before the file is
// touched, so that it exists whole after a power loss at any later moment.
bool comecar_no_lugar(Reescrita& r, Erro& erro) {
  r.modo = Reescrita::Modo::no_lugar;
  // Allocated now, so that putting the text back never needs memory.
  r.bloco.assign(tamanho_do_bloco, '\0');
  segurar_interrupcoes();
  if (!criar_copia(r, erro)) return false;
  if (!copiar(r.lido, r.copia.alca, r.antes.tamanho, r.bloco, erro) || !sincronizar(r.copia.alca, erro)) return false;
  sincronizar_pasta(pasta_da_copia(r));
  if (!inalterado(r)) return false;
  r.comecou = true;
  return true;
}

// Puts the former text back; false leaves the backup for the user.
bool restaurar(Reescrita& r) {
  Erro ignorado;
  if (!copiar(r.copia.alca, r.arquivo, r.antes.tamanho, r.bloco, ignorado) ||
      !truncar(r.arquivo, r.antes.tamanho, ignorado) || !sincronizar(r.arquivo, ignorado)) {
    return false;
  }
  (void)dar_permissoes(r.arquivo, r.permissoes, ignorado);
  return true;
}

bool concluir_no_lugar(Reescrita& r, Erro& erro) {
  if (!truncar(r.arquivo, r.escritos, erro) || !sincronizar(r.arquivo, erro)) return false;
  segurar_interrupcoes_ate_o_fim();
  // A write by a process without privileges clears the set-id bits and a
  // capability; give back what the system allows.
  Erro ignorado;
  (void)dar_permissoes(r.arquivo, r.permissoes, ignorado);
  (void)sincronizar(r.arquivo, ignorado);
  apagar_copia(r);
  fechar(r.arquivo);
  soltar_interrupcoes();
  return true;
}

// The whole new text is in the temporary file, but it can't take the file's
// place: copy it over the file, the safe way.
bool copiar_temporario_no_lugar(Reescrita& r, Erro& erro) {
  if (r.lido == sem_alca) {
    // Opened again by its name: it must still be the file that was read.
    Identidade agora;
    if (!reabrir_pelo_nome(r.local, r.lido, erro) || !consultar(r.lido, agora, erro)) return false;
    if (!mesma_versao(agora, r.antes)) {
      r.outro_programa = true;
      return false;
    }
  }
  if (r.arquivo == sem_alca && !reabrir_para_gravacao(r.lido, r.arquivo, erro)) return false;
  if (!comecar_no_lugar(r, erro) || !copiar(r.temporario.alca, r.arquivo, r.escritos, r.bloco, erro)) return false;
  remover_temporario(r.local, r.temporario);
  return concluir_no_lugar(r, erro);
}

bool trocar(Reescrita& r, Erro& erro) {
  if (!sincronizar(r.temporario.alca, erro)) return false;
  // The mode goes on last: the system may silently refuse set-gid, and a
  // write would clear set-id bits and capabilities.
  Erro recusa;
  if (!dar_permissoes(r.temporario.alca, r.permissoes, recusa)) {
    if (recusa.causa != Causa::recusada) return falha(erro, recusa);
    return copiar_temporario_no_lugar(r, erro);
  }
  if (!sincronizar(r.temporario.alca, erro)) return false;
  if (!inalterado(r)) return false;
  if (r.temporario.nome.empty() && !dar_nome(r.local, r.temporario, erro)) return false;
  // Windows can't replace a file this process holds open, nor remove what it
  // replaced while a handle is left. The reader has read all of it.
  fechar(r.arquivo);
  fechar(r.lido);
  if (!substituir_pelo_temporario(r.local, r.temporario, recusa)) {
    if (recusa.causa != Causa::recusada) return falha(erro, recusa);
    return copiar_temporario_no_lugar(r, erro);
  }
  // The new text is in place; a failure to flush the folder can't undo that.
  sincronizar_pasta(r.local);
  fechar_local(r.local);
  return true;
}

bool criar(Reescrita& r, Erro& erro) {
  if (!sincronizar(r.temporario.alca, erro)) return false;
  Erro recusa;
  if (!criar_pelo_temporario(r.local, r.temporario, recusa)) {
    if (recusa.causa == Causa::existe) r.outro_programa = true;
    return falha(erro, recusa);
  }
  sincronizar_pasta(r.local);
  fechar_local(r.local);
  return true;
}

bool preparar_arquivo_novo(const std::string& caminho, Reescrita& r, Erro& erro) {
  if (!abrir_pasta_de(caminho, r.local, erro)) return false;
  if (e_link(r.local)) {
    // Only the system decides where a dangling link may lead.
    fechar_local(r.local);
    if (!criar_pelo_link(caminho, r.lido, erro)) return false;
    r.criado = true;
    return consultar(r.lido, r.antes, erro);
  }
  Identidade existente;
  Erro ausente;
  if (consultar_nome(r.local, existente, ausente)) {
    // Something took the name since it was read.
    r.outro_programa = true;
    return falha(erro, {Causa::existe, ""});
  }
  r.modo = Reescrita::Modo::novo;
  return criar_temporario(r.local, false, r.temporario, erro) && dar_modo_de_arquivo_novo(r.temporario.alca, erro);
}

}  // namespace

bool preparar_reescrita(const std::string& caminho, Alca lido, const Identidade& antes, Reescrita& r, Alca& fonte,
                        Erro& erro) {
  r = Reescrita{};
  r.lido = lido;
  r.antes = antes;
  if (lido == sem_alca) {
    if (!preparar_arquivo_novo(caminho, r, erro)) return false;
    if (r.modo == Reescrita::Modo::novo) return true;
    fonte = r.lido;
  }
  if (!reabrir_para_gravacao(r.lido, r.arquivo, erro) || !localizar_aberto(r.lido, r.local, erro) ||
      !guardar_permissoes(r.lido, r.permissoes, erro)) {
    return false;
  }
  r.na_gravacao = true;
  const bool troca_possivel = r.antes.links <= 1 && pasta_aceita_troca(r.local, r.lido);
  if (troca_possivel) {
    Erro recusa;
    if (criar_temporario(r.local, false, r.temporario, recusa)) {
      if (copiar_dono_e_atributos(r.lido, r.temporario.alca, recusa)) return true;
      remover_temporario(r.local, r.temporario);
    }
    if (recusa.causa != Causa::recusada) return falha(erro, recusa);
  }
  if (!comecar_no_lugar(r, erro)) return false;
  fonte = r.copia.alca;
  return true;
}

bool gravar_na_reescrita(Reescrita& r, std::string_view texto, Erro& erro) {
  if (r.modo != Reescrita::Modo::no_lugar) {
    if (!escrever_em(r.temporario.alca, r.escritos, texto.data(), texto.size(), erro)) return false;
    r.escritos += texto.size();
    return true;
  }
  if (interrupcao_pendente()) return falha(erro, {Causa::outra, "Interrompido"});
  if (!escrever_em(r.arquivo, r.escritos, texto.data(), texto.size(), erro)) return false;
  r.escritos += texto.size();
  return true;
}

bool concluir_reescrita(Reescrita& r, Erro& erro) {
  switch (r.modo) {
    case Reescrita::Modo::troca: return trocar(r, erro);
    case Reescrita::Modo::novo: return criar(r, erro);
    case Reescrita::Modo::no_lugar:
      if (interrupcao_pendente()) return falha(erro, {Causa::outra, "Interrompido"});
      return concluir_no_lugar(r, erro);
  }
  return false;
}

void desistir_da_reescrita(Reescrita& r) {
  remover_temporario(r.local, r.temporario);
  if (r.copia.alca != sem_alca) {
    if (!r.comecou || restaurar(r)) {
      apagar_copia(r);
    } else {
      r.copia_guardada = caminho_da_copia(r);
      fechar(r.copia.alca);
    }
  }
  if (r.criado) {
    // The file this run made through a link goes again while its name still
    // reaches it; its identity may never have been taken.
    Erro ignorado;
    Identidade pelo_nome;
    if (r.lido != sem_alca) {
      fechar_local(r.local);
      if (localizar_aberto(r.lido, r.local, ignorado)) remover_nome(r.local);
      fechar(r.lido);
    } else if (consultar_nome(r.local, pelo_nome, ignorado) && mesmo_arquivo(pelo_nome, r.antes)) {
      remover_nome(r.local);
    }
  }
  fechar(r.arquivo);
  fechar_local(r.local);
  soltar_interrupcoes();
}
