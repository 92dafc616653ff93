#pragma once

// Every text the program writes on the console, in the order a run writes
// them. All go to standard error except one, noted below.

#include <string_view>

namespace textos {

inline constexpr std::string_view sintaxe =
    "Sintaxe:  mudapalavra arquivo palavra_atualENTREASPAS palavra_novaENTREASPAS";
inline constexpr std::string_view aviso = "ATENCAO - procura CASE Sensitive - NÃO procura maiusculas e minusculas";
inline constexpr std::string_view exemplo = "Exemplo:  mudapalavra p:\\areatecnica\\textos\\pera.txt melancia uva";
inline constexpr std::string_view poucos_argumentos =
    "São necessários três argumentos: arquivo, palavra atual e palavra nova.";

inline constexpr std::string_view eco_arquivo = "Arquivo: ";
inline constexpr std::string_view eco_atual = "Palavra atual: ";
inline constexpr std::string_view eco_nova = "Palavra nova.: ";

// A word that lost half a character (Windows' UTF-16) would match other
// text, and a name another file.
inline constexpr std::string_view argumento_invalido =
    "Argumento que não é texto Unicode válido (um caractere UTF-16 pela metade): ";

// Fatal lines about the name, before anything is read.
inline constexpr std::string_view nome_ambiguo = "Nome ambíguo, digite-o exatamente como está no disco: ";
inline constexpr std::string_view nome_com_dois_pontos =
    "Nome com dois-pontos, que o Windows reserva para fluxos de dados, não é aceito: ";
inline constexpr std::string_view nome_de_dispositivo =
    "Nome reservado pelo Windows para um dispositivo, não é aceito: ";

// Surprising but kept: the not-found line names the function that reads the
// file, as it always has, and scripts may look for it.
inline constexpr std::string_view nao_encontrado = "ler_arquivo_e_jogar_em_string - Arquivo NÃO encontrado: ";

// The failed operation's words. The read error ("open NOME: ..." or
// "read NOME: ...") is the one text written to standard output, alone and
// without a line break; the fatal line after it goes to standard error.
inline constexpr std::string_view operacao_abrir = "open";
inline constexpr std::string_view operacao_ler = "read";
inline constexpr std::string_view operacao_gravar = "write";
inline constexpr std::string_view nao_lido = "Arquivo NÃO alterado, pois não pôde ser lido: ";
inline constexpr std::string_view outro_programa =
    "Arquivo alterado por outro programa durante a execução, NÃO alterado: ";
inline constexpr std::string_view em_uso = "Arquivo em uso por outro programa, NÃO alterado: ";
inline constexpr std::string_view interrompido = "Interrompido";
inline constexpr std::string_view menor_que_o_esperado = "Arquivo menor que o esperado";
inline constexpr std::string_view copia_guardada = "; o conteúdo anterior está guardado em: ";
inline constexpr std::string_view copia_nao_apagada = "A cópia do conteúdo anterior não pôde ser apagada: ";
inline constexpr std::string_view permissoes_especiais =
    "Arquivo NÃO alterado, pois este usuário não pode manter as permissões especiais do arquivo (setuid, "
    "setgid, capacidades): ";
// A backup that a killed run left: runs on that file refuse until the user
// has looked at it. "TEXTO CAMINHO; TEXTO NOME".
inline constexpr std::string_view copia_deixada =
    "Há uma cópia do conteúdo anterior deixada por uma execução interrompida: ";
inline constexpr std::string_view copia_deixada_o_que_fazer =
    "; confira o arquivo e apague a cópia, ou volte o conteúdo dela, antes de rodar de novo: ";
inline constexpr std::string_view sem_lugar_para_a_copia =
    "A cópia do conteúdo anterior não tem onde ficar a salvo de uma queda de energia (a pasta do arquivo não aceita "
    "arquivos novos e a pasta temporária é volátil), NÃO alterado: ";
// "write NOME: TEXTO; TEXTO CAMINHO": the backup changed during the run, and
// nothing was put back from it.
inline constexpr std::string_view copia_alterada =
    "A cópia do conteúdo anterior foi alterada durante a execução e não é confiável";
inline constexpr std::string_view ficou_como_esta = "; o arquivo ficou como está, e a cópia em: ";

inline constexpr std::string_view versao = "Mudapalavra - versão ";
inline constexpr std::string_view desenvolvido = "Desenvolvido por ";

}  // namespace textos
