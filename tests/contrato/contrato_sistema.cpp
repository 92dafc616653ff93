// The contract suite over the stand-in system in memory, as each of its
// models: what it must keep is what the real systems keep.

#include "contrato.h"
#include "sistema_memoria.h"

namespace contrato {

std::vector<std::string> variantes() { return {"como_linux", "como_windows"}; }

std::string comecar(const std::string& variante) {
  sistema::reiniciar(variante == "como_windows" ? sistema::Como::windows : sistema::Como::linux);
  sistema::criar_pasta("/p/contrato");
  return "/p/contrato";
}

// The next case starts from a fresh tree.
void terminar(const std::string& /*pasta*/) {}

// What the Windows model does not keep yet. Its swap (permutar_com_temporario,
// desfazer_permuta, remover_antigo) is being reworked; each line goes once
// the model keeps the case.
const char* lacuna(const std::string& variante, std::string_view caso) {
  struct Lacuna {
    std::string_view caso;
    const char* razao;
  };
  static constexpr Lacuna lacunas[] = {
      {"Platform.OnlyWindowsRemovesTheRunsOwnFileWithItsHandle",
       "the Windows model removes the run's own temporary file only when the process dies, not with its last "
       "handle"},
      {"Swap.TheFormerFileHeldOpenStaysWhereTheSystemTells",
       "the Windows model's remover_antigo removes the former file that another handle holds open, never telling "
       "em_uso unless a case asks for a holder (segurar_o_antigo_apos_a_troca)"},
  };
  if (variante != "como_windows") return nullptr;
  for (const Lacuna& l : lacunas) {
    if (l.caso == caso) return l.razao;
  }
  return nullptr;
}

bool criar_arquivo(const std::string& caminho, const std::string& bytes) {
  sistema::criar_arquivo(caminho, bytes);
  return true;
}

bool criar_link_fisico(const std::string& existente, const std::string& novo) {
  sistema::criar_link_fisico(existente, novo);
  return true;
}

bool criar_link(const std::string& caminho, const std::string& alvo) {
  sistema::criar_link(caminho, alvo);
  return true;
}

Alca travar(const std::string& caminho) { return sistema::travar(caminho); }

void soltar(Alca& trava) { fechar(trava); }

}  // namespace contrato
