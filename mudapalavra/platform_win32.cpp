// The other Windows headers need <windows.h> before them.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "file_name.h"
#include "platform.h"

namespace {

std::wstring largo(std::string_view texto) {
  if (texto.empty()) return {};
  const int tamanho = static_cast<int>(texto.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), tamanho, nullptr, 0);
  std::wstring resultado(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), tamanho, resultado.data(), n);
  return resultado;
}

std::string estreito(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int tamanho = static_cast<int>(texto.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), tamanho, nullptr, 0, nullptr, nullptr);
  std::string resultado(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), tamanho, resultado.data(), n, nullptr, nullptr);
  return resultado;
}

// The form every file call gets: whole and extended (`\\?\`), so that it
// may pass 260 characters.
std::wstring caminho_do_sistema(const std::string& caminho) {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring pasta(n, L'\0');
  const DWORD m = ::GetCurrentDirectoryW(n, pasta.data());
  pasta.resize(m < n ? m : 0);
  return largo(caminho_estendido(caminho, estreito(pasta)));
}

std::string descrever(DWORD codigo) {
  wchar_t* texto = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, codigo, 0,
      reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::wstring descricao(texto != nullptr ? texto : L"", n);
  ::LocalFree(texto);
  while (!descricao.empty() && std::wcschr(L"\r\n ", descricao.back()) != nullptr) descricao.pop_back();
  if (descricao.empty()) return "Error " + std::to_string(codigo);
  return estreito(descricao);
}

bool falhar(std::string& erro, DWORD codigo = ::GetLastError()) {
  erro = descrever(codigo);
  return false;
}

HANDLE alca_de(std::intptr_t alca) { return reinterpret_cast<HANDLE>(alca); }

std::intptr_t guardar(HANDLE alca) { return reinterpret_cast<std::intptr_t>(alca); }

void fechar(std::intptr_t& alca) {
  if (alca != -1) ::CloseHandle(alca_de(alca));
  alca = -1;
}

constexpr DWORD compartilhar_tudo = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// At most 1 GiB per call, well inside a DWORD.
DWORD parte(std::size_t n) { return static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30); }

bool escrever_tudo(HANDLE alca, const char* dados, std::size_t n, std::string& erro) {
  while (n > 0) {
    DWORD escritos = 0;
    if (!::WriteFile(alca, dados, parte(n), &escritos, nullptr)) return falhar(erro);
    dados += escritos;
    n -= escritos;
  }
  return true;
}

// The user's spelling for messages is the caller's; this is the path the
// system resolves, needed whole so that a rename can't depend on the
// current folder.
std::wstring caminho_completo(const std::wstring& nome) {
  const DWORD n = ::GetFullPathNameW(nome.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring completo(n, L'\0');
  const DWORD m = ::GetFullPathNameW(nome.c_str(), n, completo.data(), nullptr);
  completo.resize(m < n ? m : 0);
  return completo;
}

// The file an open handle reaches, links followed, spelled as on disk.
std::wstring caminho_final(HANDLE alca) {
  const DWORD n = ::GetFinalPathNameByHandleW(alca, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring final(n, L'\0');
  const DWORD m = ::GetFinalPathNameByHandleW(alca, final.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  final.resize(m < n ? m : 0);
  return final;
}

std::wstring::size_type fim_da_pasta(const std::wstring& caminho) {
  const auto barra = caminho.find_last_of(L"\\/");
  return barra == std::wstring::npos ? 0 : barra + 1;
}

// The console handler runs on a thread of its own, so the temporary file's
// name sits in a fixed buffer that it can read at any time.
wchar_t temporario_pendente[32768];
volatile LONG temporario_existe = 0;

BOOL WINAPI remover_temporario(DWORD) {
  if (temporario_existe) ::DeleteFileW(temporario_pendente);
  return FALSE;
}

void esquecer_temporario(Gravacao& g) {
  temporario_existe = 0;
  g.nome_temporario.clear();
}

// A new file beside `alvo`. A named one stays private until it takes the
// file's place; an unnamed one is deleted by the system when it is closed,
// however the run ends.
bool criar_temporario(Gravacao& g, const std::wstring& pasta, bool nomeado, std::string& erro) {
  const std::wstring alvo = largo(g.alvo);
  const std::wstring base = nomeado ? alvo.substr(fim_da_pasta(alvo), 100) : L"";
  const std::wstring prefixo = pasta + L"." + base + L".mudapalavra-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  if (nomeado) ::SetConsoleCtrlHandler(remover_temporario, TRUE);
  const DWORD modo = nomeado ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  for (unsigned tentativa = 0;; ++tentativa) {
    const std::wstring nome = prefixo + std::to_wstring(tentativa) + L".tmp";
    if (nome.size() >= std::size(temporario_pendente)) return falhar(erro, ERROR_FILENAME_EXCED_RANGE);
    if (nomeado) {
      nome.copy(temporario_pendente, nome.size());
      temporario_pendente[nome.size()] = L'\0';
      temporario_existe = 1;
    }
    const HANDLE alca = ::CreateFileW(nome.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, modo, nullptr);
    if (alca != INVALID_HANDLE_VALUE) {
      g.temporario = guardar(alca);
      if (nomeado) g.nome_temporario = estreito(nome);
      return true;
    }
    const DWORD codigo = ::GetLastError();
    temporario_existe = 0;
    if ((codigo != ERROR_FILE_EXISTS && codigo != ERROR_ALREADY_EXISTS) || tentativa >= 100) {
      return falhar(erro, codigo);
    }
  }
}

bool criar_temporario_nomeado(Gravacao& g, std::string& erro) {
  const std::wstring alvo = largo(g.alvo);
  return criar_temporario(g, alvo.substr(0, fim_da_pasta(alvo)), true, erro);
}

// Where the text can't take the file's place, it gathers in an unnamed file
// (beside the target, else in the user's temporary folder) or in memory,
// and is copied over the file only once all of it is known.
void preparar_copia_no_lugar(Gravacao& g) {
  g.modo = Gravacao::Modo::no_lugar;
  const std::wstring alvo = largo(g.alvo);
  wchar_t temporaria[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temporaria);
  std::string ignorado;
  for (const std::wstring& pasta : {alvo.substr(0, fim_da_pasta(alvo)), std::wstring(temporaria, n)}) {
    if (!pasta.empty() && criar_temporario(g, pasta, false, ignorado)) return;
  }
}

bool preparar_arquivo_novo(Gravacao& g, const std::wstring& nome, std::string& erro) {
  const std::wstring completo = caminho_completo(nome);
  if (completo.empty()) return falhar(erro);
  if (completo.size() == fim_da_pasta(completo)) return falhar(erro, ERROR_INVALID_NAME);
  g.alvo = estreito(completo);
  g.criado = true;
  return criar_temporario_nomeado(g, erro);
}

// The replaced file's attributes and creation time go to the text that
// replaces it.
bool dar_atributos(Gravacao& g, std::string& erro) {
  if (g.criado) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(alca_de(g.original), &info)) return falhar(erro);
  constexpr DWORD mantidos = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basico{};
  basico.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
  basico.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
  basico.FileAttributes = (info.dwFileAttributes & mantidos) != 0 ? info.dwFileAttributes & mantidos
                                                                  : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(alca_de(g.temporario), FileBasicInfo, &basico, sizeof basico)) {
    return falhar(erro);
  }
  return true;
}

// An indexer or a virus scanner may hold the file for a moment.
bool substituir_com_paciencia(const std::wstring& de, const std::wstring& para, std::string& erro) {
  for (DWORD espera = 25;; espera *= 2) {
    if (::MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD codigo = ::GetLastError();
    const bool ocupado = codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_LOCK_VIOLATION ||
                         codigo == ERROR_ACCESS_DENIED;
    if (!ocupado || espera > 800) return falhar(erro, codigo);
    ::Sleep(espera);
  }
}

bool colocar_no_lugar(Gravacao& g, std::string& erro) {
  if (!::FlushFileBuffers(alca_de(g.temporario))) return falhar(erro);
  if (!dar_atributos(g, erro)) return false;
  fechar(g.temporario);
  // The file can't be replaced while this process holds it open.
  fechar(g.original);
  if (!substituir_com_paciencia(largo(g.nome_temporario), largo(g.alvo), erro)) return false;
  esquecer_temporario(g);
  return true;
}

bool reservar_espaco(HANDLE alca, std::uint64_t tamanho, std::string& erro) {
  LARGE_INTEGER atual{};
  if (!::GetFileSizeEx(alca, &atual)) return falhar(erro);
  if (tamanho <= static_cast<std::uint64_t>(atual.QuadPart)) return true;
  FILE_ALLOCATION_INFO reserva{};
  reserva.AllocationSize.QuadPart = static_cast<LONGLONG>(tamanho);
  if (!::SetFileInformationByHandle(alca, FileAllocationInfo, &reserva, sizeof reserva)) return falhar(erro);
  return true;
}

bool copiar_para_o_original(Gravacao& g, std::string& erro) {
  const HANDLE original = alca_de(g.original);
  // Reserve the space first, so a full disk is found before a byte changes.
  if (!reservar_espaco(original, g.tamanho, erro)) return false;
  LARGE_INTEGER inicio{};
  if (!::SetFilePointerEx(original, inicio, nullptr, FILE_BEGIN)) return falhar(erro);
  if (g.temporario != -1) {
    const HANDLE temporario = alca_de(g.temporario);
    if (!::SetFilePointerEx(temporario, inicio, nullptr, FILE_BEGIN)) return falhar(erro);
    std::string bloco(std::size_t{1} << 20, '\0');
    for (std::uint64_t copiados = 0; copiados < g.tamanho;) {
      DWORD lidos = 0;
      if (!::ReadFile(temporario, bloco.data(), parte(bloco.size()), &lidos, nullptr)) return falhar(erro);
      if (lidos == 0) return falhar(erro, ERROR_HANDLE_EOF);
      if (!escrever_tudo(original, bloco.data(), lidos, erro)) return false;
      copiados += lidos;
    }
  } else if (!escrever_tudo(original, g.memoria.data(), g.memoria.size(), erro)) {
    return false;
  }
  if (!::SetEndOfFile(original) || !::FlushFileBuffers(original)) return falhar(erro);
  return true;
}

}  // namespace

void preparar_processo() {
  // A missing drive must come back as a failed call, not as a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> argumentos_do_processo(int, char**) {
  // The narrow argv went through the ANSI code page and may have lost
  // characters; the wide command line has them all.
  int n = 0;
  wchar_t** argumentos = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> resultado;
  for (int i = 0; argumentos != nullptr && i < n; ++i) resultado.push_back(estreito(argumentos[i]));
  ::LocalFree(argumentos);
  return resultado;
}

void escrever_no_console(Fluxo fluxo, std::string_view texto) {
  const HANDLE alca = ::GetStdHandle(fluxo == Fluxo::saida ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (alca == nullptr || alca == INVALID_HANDLE_VALUE) return;
  DWORD modo = 0;
  if (!::GetConsoleMode(alca, &modo)) {
    // A file or a pipe gets the UTF-8 bytes themselves, no CR added.
    std::string ignorado;
    escrever_tudo(alca, texto.data(), texto.size(), ignorado);
    return;
  }
  // A console shows the same characters whatever its code page.
  const std::wstring largo_ = largo(texto);
  const wchar_t* dados = largo_.data();
  for (std::size_t resta = largo_.size(); resta > 0;) {
    DWORD escritos = 0;
    const DWORD pedido = static_cast<DWORD>(resta < 8192 ? resta : 8192);
    if (!::WriteConsoleW(alca, dados, pedido, &escritos, nullptr) || escritos == 0) return;
    dados += escritos;
    resta -= escritos;
  }
}

std::string data_hora_local() {
  SYSTEMTIME agora{};
  ::GetLocalTime(&agora);
  char texto[32];
  const int n = std::snprintf(texto, sizeof texto, "%04u/%02u/%02u %02u:%02u:%02u", unsigned{agora.wYear},
                              unsigned{agora.wMonth}, unsigned{agora.wDay}, unsigned{agora.wHour},
                              unsigned{agora.wMinute}, unsigned{agora.wSecond});
  return std::string(texto, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void encerrar_processo(int status) {
  // Whatever ends the run, an unfinished rewrite leaves nothing behind.
  if (temporario_existe) ::DeleteFileW(temporario_pendente);
  std::exit(status);
}

Situacao consultar_caminho(const std::string& caminho) {
  const std::wstring nome = caminho_do_sistema(caminho);
  if (nome.empty()) return Situacao::ausente;
  // Opened only to read its attributes, which follows links and conflicts
  // with no other process's sharing mode.
  const HANDLE alca = ::CreateFileW(nome.c_str(), FILE_READ_ATTRIBUTES, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (alca == INVALID_HANDLE_VALUE) return Situacao::ausente;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool consultado = ::GetFileInformationByHandle(alca, &info);
  ::CloseHandle(alca);
  if (consultado && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Situacao::pasta;
  return Situacao::arquivo;
}

EstiloDeCaminho estilo_dos_caminhos() { return EstiloDeCaminho::windows; }

bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, std::string& erro) {
  // Our own pattern, never the user's text: `*?<>"` are wildcards to the system.
  std::wstring padrao = caminho_do_sistema(pasta);
  if (padrao.empty()) return falhar(erro, ERROR_PATH_NOT_FOUND);
  if (padrao.back() != L'\\') padrao += L'\\';
  padrao += L'*';
  WIN32_FIND_DATAW achado{};
  const HANDLE busca = ::FindFirstFileExW(padrao.c_str(), FindExInfoBasic, &achado, FindExSearchNameMatch, nullptr, 0);
  if (busca == INVALID_HANDLE_VALUE) return falhar(erro);
  do {
    const std::wstring_view nome = achado.cFileName;
    if (nome != L"." && nome != L"..") nomes.push_back(estreito(nome));
  } while (::FindNextFileW(busca, &achado));
  const DWORD codigo = ::GetLastError();
  ::FindClose(busca);
  return codigo == ERROR_NO_MORE_FILES || falhar(erro, codigo);
}

bool abrir_para_leitura(const std::string& caminho, Leitura& leitura, std::string& erro) {
  const HANDLE alca = ::CreateFileW(caminho_do_sistema(caminho).c_str(), GENERIC_READ, compartilhar_tudo, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (alca == INVALID_HANDLE_VALUE) return falhar(erro);
  // A pipe or a console device could hold the run forever.
  if (::GetFileType(alca) != FILE_TYPE_DISK) {
    ::CloseHandle(alca);
    return falhar(erro, ERROR_INVALID_PARAMETER);
  }
  leitura.alca = guardar(alca);
  return true;
}

bool ler_bloco(Leitura& leitura, char* destino, std::size_t capacidade, std::size_t& lidos, std::string& erro) {
  DWORD n = 0;
  if (!::ReadFile(alca_de(leitura.alca), destino, parte(capacidade), &n, nullptr)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) return falhar(erro);
    n = 0;
  }
  lidos = n;
  return true;
}

void fechar_leitura(Leitura& leitura) { fechar(leitura.alca); }

bool abrir_para_gravacao(const std::string& caminho, Gravacao& g, std::string& erro) {
  g = Gravacao{};
  const std::wstring nome = caminho_do_sistema(caminho);
  const HANDLE alca = ::CreateFileW(nome.c_str(), GENERIC_READ | GENERIC_WRITE, compartilhar_tudo, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (alca == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    return codigo == ERROR_FILE_NOT_FOUND ? preparar_arquivo_novo(g, nome, erro) : falhar(erro, codigo);
  }
  g.original = guardar(alca);
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD recusa = 0;
  if (::GetFileType(alca) != FILE_TYPE_DISK) {
    recusa = ERROR_INVALID_PARAMETER;
  } else if (!::GetFileInformationByHandle(alca, &info)) {
    recusa = ::GetLastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Even where the system would let it through, a read-only file is left
    // as it is.
    recusa = ERROR_ACCESS_DENIED;
  }
  std::wstring alvo = recusa == 0 ? caminho_final(alca) : L"";
  if (recusa == 0 && alvo.empty()) alvo = caminho_completo(nome);
  if (recusa == 0 && alvo.empty()) recusa = ::GetLastError();
  if (recusa != 0) {
    desistir_da_gravacao(g);
    return falhar(erro, recusa);
  }
  g.alvo = estreito(alvo);
  // A rename would split a file with several names from the others.
  if (info.nNumberOfLinks == 1 && criar_temporario_nomeado(g, erro)) return true;
  erro.clear();
  preparar_copia_no_lugar(g);
  return true;
}

bool gravar_bloco(Gravacao& g, std::string_view texto, std::string& erro) {
  g.tamanho += texto.size();
  if (g.temporario == -1) {
    g.memoria.append(texto);
    return true;
  }
  return escrever_tudo(alca_de(g.temporario), texto.data(), texto.size(), erro);
}

bool concluir_gravacao(Gravacao& g, std::string& erro) {
  if (g.modo == Gravacao::Modo::substituir) return colocar_no_lugar(g, erro);
  if (!copiar_para_o_original(g, erro)) return false;
  fechar(g.temporario);
  const HANDLE original = alca_de(g.original);
  g.original = -1;
  if (!::CloseHandle(original)) return falhar(erro);
  return true;
}

void desistir_da_gravacao(Gravacao& g) {
  fechar(g.temporario);
  if (!g.nome_temporario.empty()) ::DeleteFileW(largo(g.nome_temporario).c_str());
  esquecer_temporario(g);
  fechar(g.original);
}
