// The other Windows headers need <windows.h> before them.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#include <ntsecapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

#include "platform.h"
#include "utf8.h"
#include "windows_path.h"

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

// The current folder the system keeps for another drive: GetFullPathNameW
// reads it from the `=X:` entries of the environment that cmd maintains.
std::string pasta_da_unidade(char unidade) {
  const wchar_t so_a_unidade[] = {static_cast<wchar_t>(unidade), L':', L'\0'};
  // Wine faults when asked for the size of this one first, and loses the
  // folder past 32767 bytes of buffer, so one call gets room enough: a
  // current folder is never longer than MAX_PATH.
  std::wstring pasta(4096, L'\0');
  const DWORD n = ::GetFullPathNameW(so_a_unidade, static_cast<DWORD>(pasta.size()), pasta.data(), nullptr);
  pasta.resize(n < pasta.size() ? n : 0);
  return estreito(pasta);
}

// The form every file call gets: whole and extended (`\\?\`), so that it
// may pass 260 characters.
std::wstring caminho_do_sistema(const std::string& caminho) {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring pasta(n, L'\0');
  const DWORD m = ::GetCurrentDirectoryW(n, pasta.data());
  pasta.resize(m < n ? m : 0);
  return largo(caminho_estendido(caminho, estreito(pasta), pasta_da_unidade));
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

Causa causa_de(DWORD codigo) {
  switch (codigo) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Causa::ausente;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER: return Causa::recusada;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Causa::existe;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return Causa::em_uso;
    default: return Causa::outra;
  }
}

bool falhar(Erro& erro, DWORD codigo = ::GetLastError()) {
  erro = {causa_de(codigo), descrever(codigo)};
  return false;
}

// A refusal the caller answers by another way: in place, or without a note.
bool recusar(Erro& erro, DWORD codigo) {
  erro = {Causa::recusada, descrever(codigo)};
  return false;
}

// NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE is an opaque value that platform.h keeps as an integer
HANDLE alca_de(Alca alca) { return reinterpret_cast<HANDLE>(alca); }

Alca guardar(HANDLE alca) { return reinterpret_cast<Alca>(alca); }

constexpr DWORD compartilhar_tudo = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Other programs may read the file, and rename it, but not write it while
// the run has it: the system tells them it is in use.
constexpr DWORD sem_outros_escritores = FILE_SHARE_READ | FILE_SHARE_DELETE;

// At most 1 GiB per call, well inside a DWORD.
DWORD parte(std::size_t n) { return static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30); }

// The user's spelling for messages is the caller's; this is the path the
// system resolves.
std::wstring caminho_completo(const std::wstring& nome) {
  const DWORD n = ::GetFullPathNameW(nome.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring completo(n, L'\0');
  const DWORD m = ::GetFullPathNameW(nome.c_str(), n, completo.data(), nullptr);
  completo.resize(m < n ? m : 0);
  return completo;
}

std::wstring sem_prefixo(const std::wstring& caminho) {
  if (caminho.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + caminho.substr(8);
  if (caminho.starts_with(L"\\\\?\\")) return caminho.substr(4);
  return caminho;
}

// The file an open handle reaches, links followed, spelled as on disk,
// without the \\?\ that the system puts in front.
std::wstring caminho_final(HANDLE alca) {
  const DWORD n = ::GetFinalPathNameByHandleW(alca, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring final(n, L'\0');
  const DWORD m = ::GetFinalPathNameByHandleW(alca, final.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  final.resize(m < n ? m : 0);
  return sem_prefixo(final);
}

std::wstring::size_type fim_da_pasta(const std::wstring& caminho) {
  const auto barra = caminho.find_last_of(L"\\/");
  return barra == std::wstring::npos ? 0 : barra + 1;
}

// The console handler runs on a thread of its own, so the temporary file's
// name sits in a fixed buffer that it can read at any time.
wchar_t temporario_pendente[32768];
volatile LONG temporario_existe = 0;
volatile LONG segurando = 0;
volatile LONG interrompido = 0;
// The new text has taken the file's place: the run ends normally, whatever comes.
volatile LONG concluido = 0;
// Held while the new text takes the file's place, so that the handler sees
// either the file before or the file after.
SRWLOCK trocando = SRWLOCK_INIT;

BOOL WINAPI tratar_interrupcao(DWORD evento) {
  ::AcquireSRWLockExclusive(&trocando);
  ::ReleaseSRWLockExclusive(&trocando);
  if (concluido || segurando) {
    if (!concluido) interrompido = 1;
    // Closing the console ends the process as soon as a handler returns:
    // the run ends itself first, within the seconds the system gives.
    if (evento == CTRL_CLOSE_EVENT || evento == CTRL_LOGOFF_EVENT || evento == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
    return TRUE;
  }
  // cppcheck-suppress missingReturn ; ::ExitProcess, below, does not return
  if (temporario_existe) ::DeleteFileW(temporario_pendente);
  // The system's own convention, which the default handler does not keep
  // everywhere.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

void registrar_temporario(const std::wstring& nome) {
  nome.copy(temporario_pendente, nome.size());
  temporario_pendente[nome.size()] = L'\0';
  temporario_existe = 1;
}

// The file the run opened by its name, and that name, whole, for when the
// system can't spell the open file's path: Wine's GetFinalPathNameByHandleW
// stops at MAX_PATH.
Alca aberto_pelo_nome = sem_alca;
std::wstring nome_aberto;

bool mesmo_arquivo(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The name the file was opened by, when it still reaches that very file; a
// link there reaches itself, not the file, and gives nothing.
std::wstring caminho_pelo_nome(HANDLE alca) {
  if (guardar(alca) != aberto_pelo_nome) return {};
  const HANDLE h = ::CreateFileW(nome_aberto.c_str(), FILE_READ_ATTRIBUTES, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const bool mesmo = mesmo_arquivo(alca, h);
  ::CloseHandle(h);
  return mesmo ? sem_prefixo(nome_aberto) : std::wstring{};
}

Identidade identidade_de(HANDLE alca, bool& ok) {
  Identidade id;
  // A pipe or a console device has no file information, and could hold the run forever.
  if (::GetFileType(alca) != FILE_TYPE_DISK) {
    ok = true;
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basico{};
  ok = ::GetFileInformationByHandle(alca, &info) &&
       ::GetFileInformationByHandleEx(alca, FileBasicInfo, &basico, sizeof basico);
  if (!ok) return id;
  id.volume = info.dwVolumeSerialNumber;
  id.numero = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.tamanho = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.modificado = basico.LastWriteTime.QuadPart;
  id.alterado = basico.ChangeTime.QuadPart;
  id.links = info.nNumberOfLinks;
  id.pasta = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.regular = !id.pasta;
  id.somente_leitura = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return id;
}

// An indexer or a virus scanner may hold a file for a moment. A rename over
// a file is refused outright (access denied) while another program has that
// file open, so that refusal may be brief too (`negado_por_um_momento`).
template <typename Chamada>
bool com_paciencia(Chamada chamada, bool negado_por_um_momento = false) {
  for (DWORD espera = 25;; espera *= 2) {
    if (chamada()) return true;
    const DWORD codigo = ::GetLastError();
    const bool breve = codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_LOCK_VIOLATION ||
                       (negado_por_um_momento && codigo == ERROR_ACCESS_DENIED);
    if (!breve || espera > 800) {
      ::SetLastError(codigo);
      return false;
    }
    ::Sleep(espera);
  }
}

bool sid_igual(PSID a, PSID b) { return a != nullptr && b != nullptr && ::EqualSid(a, b); }

}  // namespace

void preparar_processo() {
  // A standard handle the caller left out or closed: the null device stands
  // in, so that no stale value can later name one of the run's files.
  for (const DWORD qual : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE alca = ::GetStdHandle(qual);
    ::SetLastError(NO_ERROR);
    if (alca != nullptr && alca != INVALID_HANDLE_VALUE &&
        (::GetFileType(alca) != FILE_TYPE_UNKNOWN || ::GetLastError() != ERROR_INVALID_HANDLE)) {
      continue;
    }
    const HANDLE nulo = ::CreateFileW(L"NUL", qual == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (nulo != INVALID_HANDLE_VALUE) ::SetStdHandle(qual, nulo);
  }
  // A missing drive must come back as a failed call, not as a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A caller that set Ctrl+C to be ignored keeps it so: the system then
  // calls no handler for it.
  ::SetConsoleCtrlHandler(tratar_interrupcao, TRUE);
}

std::vector<std::string> argumentos_do_processo(int /*argc*/, char** /*argv*/) {
  // The narrow argv went through the ANSI code page and may have lost
  // characters; the wide command line has them all.
  int n = 0;
  wchar_t** argumentos = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> resultado;
  for (int i = 0; argumentos != nullptr && i < n; ++i) resultado.push_back(estreito(argumentos[i]));
  ::LocalFree(argumentos);
  return resultado;
}

std::size_t argumento_invalido() {
  int n = 0;
  wchar_t** argumentos = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::size_t invalido = 0;
  for (int i = 0; argumentos != nullptr && i < n && invalido == 0; ++i) {
    // A high surrogate must be followed by a low one, and a low one preceded by a high one.
    for (const wchar_t* c = argumentos[i]; *c != L'\0'; ++c) {
      if (*c >= 0xD800 && *c <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
        ++c;
      } else if (*c >= 0xD800 && *c <= 0xDFFF) {
        invalido = static_cast<std::size_t>(i);
        break;
      }
    }
  }
  ::LocalFree(argumentos);
  return invalido;
}

void escrever_no_console(Fluxo fluxo, std::string_view texto) {
  const HANDLE alca = ::GetStdHandle(fluxo == Fluxo::saida ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (alca == nullptr || alca == INVALID_HANDLE_VALUE) return;
  DWORD modo = 0;
  if (!::GetConsoleMode(alca, &modo)) {
    // A file or a pipe gets the UTF-8 bytes themselves, no CR added.
    for (std::size_t feito = 0; feito < texto.size();) {
      DWORD escritos = 0;
      if (!::WriteFile(alca, texto.data() + feito, parte(texto.size() - feito), &escritos, nullptr)) return;
      feito += escritos;
    }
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

char* reservar_memoria(std::size_t n) {
  return static_cast<char*>(::VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void liberar_memoria(char* reserva, std::size_t /*n*/) {
  if (reserva != nullptr) ::VirtualFree(reserva, 0, MEM_RELEASE);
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

bool entrada_existe(const std::string& caminho) {
  return ::GetFileAttributesW(caminho_do_sistema(caminho).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro) {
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

bool grafia_da_entrada(const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro) {
  grafia.clear();
  // Without wildcards the search is one lookup of the name, which the
  // folder's own rule matches (case, the short name) and which answers with
  // the entry's long name as on disk.
  if (nome.empty() || nome == "." || nome == ".." || nome.find_first_of("\\/*?<>\"") != std::string::npos) {
    return falhar(erro, ERROR_INVALID_NAME);
  }
  // Built as listar_pasta builds its pattern.
  std::wstring procurado = caminho_do_sistema(pasta);
  if (procurado.empty()) return falhar(erro, ERROR_PATH_NOT_FOUND);
  if (procurado.back() != L'\\') procurado += L'\\';
  procurado += largo(nome);
  WIN32_FIND_DATAW achado{};
  const HANDLE busca = ::FindFirstFileExW(procurado.c_str(), FindExInfoBasic, &achado, FindExSearchNameMatch, nullptr,
                                          0);
  if (busca == INVALID_HANDLE_VALUE) return falhar(erro);
  ::FindClose(busca);
  grafia = estreito(achado.cFileName);
  return true;
}

Erro erro_do_sistema(Motivo motivo) {
  const DWORD codigo = motivo == Motivo::sem_memoria     ? ERROR_NOT_ENOUGH_MEMORY
                       : motivo == Motivo::sem_permissao ? ERROR_ACCESS_DENIED
                                                         : ERROR_INVALID_PARAMETER;
  return {causa_de(codigo), descrever(codigo)};
}

namespace {

// What a path reaches, opened only to read its attributes, which conflicts
// with no other process's sharing mode.
bool identidade_pelo_caminho(const std::wstring& caminho, DWORD modo, Identidade& identidade, Erro& erro) {
  const HANDLE h = ::CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | modo, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhar(erro);
  bool ok = false;
  identidade = identidade_de(h, ok);
  const DWORD codigo = ::GetLastError();
  ::CloseHandle(h);
  return ok || falhar(erro, codigo);
}

// FNV-1a, 64 bits, of the name in upper case, as the file system compares
// names: it stands for the name where a backslash can't.
std::uint64_t soma_do_nome(std::wstring_view nome) {
  std::wstring maiusculo(nome.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, nome.data(), static_cast<int>(nome.size()),
                                maiusculo.data(), static_cast<int>(maiusculo.size()), nullptr, nullptr, 0);
  maiusculo.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::uint64_t soma = 14695981039346656037ULL;
  for (const wchar_t c : maiusculo) {
    soma ^= static_cast<std::uint16_t>(c);
    soma *= 1099511628211ULL;
  }
  return soma;
}

// A run's turn on a name is a mutex named for the folder's volume and
// number and for the name in it, in the namespace every session shares.
// The name, not the file: the file there changes when the run before puts
// the new text in its place, and for a moment, halfway through the
// replacement, there is none; and the folder's identity, whatever path or
// drive reaches it. Nothing to take where the folder can't be asked: the
// opening then says what is wrong. Fails with em_uso while another run has
// it (or another user's run, whose mutex this user may not open).
bool tomar_a_vez(const std::wstring& caminho, Alca& vez, Erro& erro) {
  const auto fim = fim_da_pasta(caminho);
  Identidade pasta;
  Erro ignorado;
  if (fim == caminho.size() || !identidade_pelo_caminho(caminho.substr(0, fim), 0, pasta, ignorado)) return true;
  const std::wstring nome = L"Global\\mudapalavra-vez-" + std::to_wstring(pasta.volume) + L"-" +
                            std::to_wstring(pasta.numero) + L"-" + std::to_wstring(soma_do_nome(caminho.substr(fim)));
  const HANDLE h = ::CreateMutexW(nullptr, FALSE, nome.c_str());
  if (h == nullptr) {
    const DWORD codigo = ::GetLastError();
    return falhar(erro, codigo == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : codigo);
  }
  // Abandoned: the run before ended without closing it, and the file is as
  // it left it.
  const DWORD espera = ::WaitForSingleObject(h, 0);
  if (espera == WAIT_OBJECT_0 || espera == WAIT_ABANDONED) {
    vez = guardar(h);
    return true;
  }
  const DWORD codigo = espera == WAIT_TIMEOUT ? ERROR_SHARING_VIOLATION : ::GetLastError();
  ::CloseHandle(h);
  return falhar(erro, codigo);
}

HANDLE abrir_com(const std::wstring& nome, DWORD acesso) {
  return ::CreateFileW(nome.c_str(), acesso, sem_outros_escritores, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

HANDLE abrir_os_dados(const std::wstring& nome, Erro& recusa_de_gravar) {
  HANDLE h = abrir_com(nome, GENERIC_READ | GENERIC_WRITE);
  const DWORD codigo = h == INVALID_HANDLE_VALUE ? ::GetLastError() : NO_ERROR;
  if (codigo == ERROR_ACCESS_DENIED) {
    // Read-only, or writing not granted: it can still be read, and the
    // refusal is told when the rewrite begins.
    falhar(recusa_de_gravar, ERROR_ACCESS_DENIED);
    h = abrir_com(nome, GENERIC_READ);
  } else if (codigo == ERROR_SHARING_VIOLATION) {
    // Another program has it open, and lets nobody write it. A reader that
    // lets it be renamed and removed still lets the new text take its
    // place, which the right to delete, asked here, tells; a writer, or one
    // that keeps it where it is, keeps it.
    h = abrir_com(nome, GENERIC_READ | DELETE);
    if (h == INVALID_HANDLE_VALUE) {
      ::SetLastError(ERROR_SHARING_VIOLATION);
    } else {
      falhar(recusa_de_gravar, ERROR_SHARING_VIOLATION);
    }
  }
  return h;
}

}  // namespace

bool abrir_para_leitura(const std::string& caminho, Alca& alca, Alca& vez, Erro& recusa_de_gravar, Erro& erro) {
  const std::wstring nome = caminho_do_sistema(caminho);
  recusa_de_gravar = {};
  // The turn first, without opening the file: a run that waits never holds
  // it, not even for a moment that could keep the run before from replacing
  // it or removing the former one.
  if (!tomar_a_vez(nome, vez, erro)) return false;
  const HANDLE h = abrir_os_dados(nome, recusa_de_gravar);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    fechar(vez);
    return falhar(erro, codigo);
  }
  alca = guardar(h);
  aberto_pelo_nome = alca;
  nome_aberto = nome;
  return true;
}

bool reabrir_para_gravacao(Alca lido, Alca& alca, Erro& erro) {
  HANDLE h = nullptr;
  const HANDLE eu = ::GetCurrentProcess();
  if (!::DuplicateHandle(eu, alca_de(lido), eu, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) return falhar(erro);
  alca = guardar(h);
  return true;
}

bool reabrir_pelo_nome(const Local& local, Alca& alca, Erro& erro) {
  const HANDLE h = ::CreateFileW(caminho_do_sistema(caminho_no_local(local, local.nome)).c_str(),
                                 GENERIC_READ | GENERIC_WRITE, sem_outros_escritores, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhar(erro);
  alca = guardar(h);
  return true;
}

bool ler_em(Alca alca, std::uint64_t posicao, char* destino, std::size_t capacidade, std::size_t& lidos, Erro& erro) {
  OVERLAPPED onde{};
  onde.Offset = static_cast<DWORD>(posicao);
  onde.OffsetHigh = static_cast<DWORD>(posicao >> 32);
  DWORD n = 0;
  if (!::ReadFile(alca_de(alca), destino, parte(capacidade), &n, &onde)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) return falhar(erro);
    n = 0;
  }
  lidos = n;
  return true;
}

bool escrever_em(Alca alca, std::uint64_t posicao, const char* dados, std::size_t n, Erro& erro) {
  while (n > 0) {
    OVERLAPPED onde{};
    onde.Offset = static_cast<DWORD>(posicao);
    onde.OffsetHigh = static_cast<DWORD>(posicao >> 32);
    DWORD escritos = 0;
    if (!::WriteFile(alca_de(alca), dados, parte(n), &escritos, &onde)) return falhar(erro);
    if (escritos == 0) return falhar(erro, ERROR_WRITE_FAULT);
    dados += escritos;
    n -= escritos;
    posicao += escritos;
  }
  return true;
}

bool sincronizar(Alca alca, Erro& erro) { return ::FlushFileBuffers(alca_de(alca)) || falhar(erro); }

bool truncar(Alca alca, std::uint64_t tamanho, Erro& erro) {
  FILE_END_OF_FILE_INFO fim{};
  fim.EndOfFile.QuadPart = static_cast<LONGLONG>(tamanho);
  return ::SetFileInformationByHandle(alca_de(alca), FileEndOfFileInfo, &fim, sizeof fim) || falhar(erro);
}

void fechar(Alca& alca) {
  if (alca != sem_alca) ::CloseHandle(alca_de(alca));
  if (alca == aberto_pelo_nome) aberto_pelo_nome = sem_alca;
  alca = sem_alca;
}

bool consultar(Alca alca, Identidade& identidade, Erro& erro) {
  bool ok = false;
  identidade = identidade_de(alca_de(alca), ok);
  return ok || falhar(erro);
}

bool localizar_aberto(Alca alca, Local& local, Erro& erro) {
  std::wstring final = caminho_final(alca_de(alca));
  if (final.empty()) {
    const DWORD codigo = ::GetLastError();
    final = caminho_pelo_nome(alca_de(alca));
    if (final.empty()) return falhar(erro, codigo);
  }
  const auto fim = fim_da_pasta(final);
  local = {sem_alca, estreito(final.substr(0, fim)), estreito(final.substr(fim))};
  return true;
}

bool abrir_pasta_de(const std::string& caminho, Local& local, Erro& erro) {
  const std::wstring completo = caminho_completo(caminho_do_sistema(caminho));
  if (completo.empty()) return falhar(erro);
  const auto fim = fim_da_pasta(completo);
  if (fim == completo.size()) return falhar(erro, ERROR_INVALID_NAME);
  const DWORD pasta = ::GetFileAttributesW(completo.substr(0, fim).c_str());
  if (pasta == INVALID_FILE_ATTRIBUTES) return falhar(erro);
  if ((pasta & FILE_ATTRIBUTE_DIRECTORY) == 0) return falhar(erro, ERROR_PATH_NOT_FOUND);
  const DWORD proprio = ::GetFileAttributesW(completo.c_str());
  // A folder can't be opened as a file.
  if (proprio != INVALID_FILE_ATTRIBUTES && (proprio & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return falhar(erro, ERROR_ACCESS_DENIED);
  }
  local = {sem_alca, estreito(completo.substr(0, fim)), estreito(completo.substr(fim))};
  return true;
}

bool abrir_pasta_temporaria(Local& local, Erro& erro) {
  // TMP may be longer than MAX_PATH; the first call says how long.
  const DWORD n = ::GetTempPathW(0, nullptr);
  if (n == 0) return falhar(erro);
  std::wstring temporaria(n, L'\0');
  const DWORD m = ::GetTempPathW(n, temporaria.data());
  if (m == 0 || m >= n) return falhar(erro, m == 0 ? ::GetLastError() : ERROR_MORE_DATA);
  temporaria.resize(m);
  local = {sem_alca, estreito(temporaria), ""};
  return true;
}

void fechar_local(Local& local) { local.pasta = sem_alca; }

std::string caminho_no_local(const Local& local, const std::string& nome) {
  const std::string& pasta = local.caminho_pasta;
  if (pasta.empty() || pasta.back() == '\\' || pasta.back() == '/') return pasta + nome;
  return pasta + "\\" + nome;
}

bool e_link(const Local& local) {
  const DWORD atributos = ::GetFileAttributesW(caminho_do_sistema(caminho_no_local(local, local.nome)).c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool criar_pelo_link(const std::string& caminho, Alca& alca, Erro& erro) {
  const HANDLE h = ::CreateFileW(caminho_do_sistema(caminho).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 sem_outros_escritores, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhar(erro);
  // A target that exists meanwhile is not ours to take.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return falhar(erro, ERROR_ALREADY_EXISTS);
  }
  alca = guardar(h);
  aberto_pelo_nome = alca;
  nome_aberto = caminho_do_sistema(caminho);
  return true;
}

bool consultar_nome(const Local& local, Identidade& identidade, Erro& erro) {
  return identidade_pelo_caminho(caminho_do_sistema(caminho_no_local(local, local.nome)), FILE_FLAG_OPEN_REPARSE_POINT,
                                 identidade, erro);
}

bool pasta_aceita_troca(const Local& /*local*/, Alca /*arquivo*/) { return true; }

bool sortear_bytes(unsigned char* destino, std::size_t n, Erro& erro) {
  return ::RtlGenRandom(destino, static_cast<ULONG>(n)) || falhar(erro, ERROR_GEN_FAILURE);
}

// 255 UTF-16 units, and a UTF-8 byte is never less than one of them.
std::size_t tamanho_maximo_de_nome(const Local& /*local*/) { return 255; }

// Every file has a name on Windows.
bool criar_sem_nome(const Local& /*local*/, Uso /*uso*/, Temporario& /*t*/, Erro& erro) {
  return falhar(erro, ERROR_NOT_SUPPORTED);
}

namespace {

bool marcar_para_apagar(HANDLE h, bool apagar) {
  FILE_DISPOSITION_INFO disposicao{static_cast<BOOLEAN>(apagar ? TRUE : FALSE)};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposicao, sizeof disposicao) != 0;
}

// Not the file ID: the replacement may take the replaced file's identity.
bool mesmo_texto(const Identidade& a, const Identidade& b) {
  return a.volume == b.volume && a.tamanho == b.tamanho && a.modificado == b.modificado;
}

// Windows 10's rename class; the headers name it only for later versions.
constexpr auto renomear_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Through the handle, so that the file moved is the one checked. Over a file
// at `para` only with `substituir`, in one step: with POSIX semantics where
// the system has them, which replace a file others hold open sharing
// deletion.
bool renomear_pela_alca(HANDLE h, const std::wstring& para, bool substituir = false) {
  std::vector<unsigned char> dados(sizeof(FILE_RENAME_INFO) + para.size() * sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(dados.data());
  info->FileNameLength = static_cast<DWORD>(para.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, para.c_str(), para.size() * sizeof(wchar_t));
  const auto tamanho = static_cast<DWORD>(dados.size());
  if (substituir) {
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    if (::SetFileInformationByHandle(h, renomear_ex, info, tamanho)) return true;
    const DWORD codigo = ::GetLastError();
    // Before Windows 10, on file systems without POSIX semantics, and on Wine.
    if (codigo != ERROR_INVALID_PARAMETER && codigo != ERROR_NOT_SUPPORTED && codigo != ERROR_INVALID_FUNCTION) {
      return false;
    }
    info->Flags = 0;
    info->ReplaceIfExists = TRUE;
  }
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, tamanho) != 0;
}

// The mark goes right before the handle closes for the file to take the
// file's place; back on when that fails and the file is opened again.
bool desmarcar_e_fechar(Temporario& t, Erro& erro) {
  if (t.alca != sem_alca && !marcar_para_apagar(alca_de(t.alca), false)) return falhar(erro);
  fechar(t.alca);
  return true;
}

// What FAT and exFAT, which keep no streams, answer for a stream's name.
bool sem_fluxos(DWORD codigo) {
  return codigo == ERROR_INVALID_NAME || codigo == ERROR_NOT_SUPPORTED || codigo == ERROR_INVALID_PARAMETER ||
         codigo == ERROR_DIRECTORY;
}

// What a file system or share without hard links answers.
bool sem_links(DWORD codigo) {
  return codigo == ERROR_INVALID_FUNCTION || codigo == ERROR_NOT_SUPPORTED || codigo == ERROR_INVALID_PARAMETER ||
         codigo == ERROR_TOO_MANY_LINKS;
}

// The stream the run's own note lives in (see marcar_arquivo).
constexpr std::wstring_view fluxo_nosso = L":mudapalavra:$DATA";

bool copiar_fluxo(const std::wstring& de, const std::wstring& para, Erro& erro) {
  const HANDLE origem = ::CreateFileW(de.c_str(), GENERIC_READ, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (origem == INVALID_HANDLE_VALUE) return falhar(erro);
  const HANDLE destino = ::CreateFileW(para.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                       nullptr);
  Alca lido = guardar(origem);
  Alca escrito = guardar(destino);
  if (destino == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    fechar(lido);
    return falhar(erro, codigo);
  }
  std::string bloco(std::size_t{64} << 10, '\0');
  bool copiado = true;
  for (std::uint64_t feito = 0; copiado;) {
    std::size_t lidos = 0;
    copiado = ler_em(lido, feito, bloco.data(), bloco.size(), lidos, erro);
    if (!copiado || lidos == 0) break;
    copiado = escrever_em(escrito, feito, bloco.data(), lidos, erro);
    feito += lidos;
  }
  copiado = copiado && sincronizar(escrito, erro);
  fechar(lido);
  fechar(escrito);
  return copiado;
}

// The named streams of the former file but the run's own note go to the new
// text: a rename carries none of them, where the replacement would.
bool levar_fluxos(const std::wstring& de, const std::wstring& para, Erro& erro) {
  WIN32_FIND_STREAM_DATA fluxo{};
  const HANDLE busca = ::FindFirstStreamW(de.c_str(), FindStreamInfoStandard, &fluxo, 0);
  if (busca == INVALID_HANDLE_VALUE) {
    // The file has its data only (Wine always says so), or the file system
    // keeps no streams.
    const DWORD codigo = ::GetLastError();
    return codigo == ERROR_HANDLE_EOF || sem_fluxos(codigo) || falhar(erro, codigo);
  }
  bool levados = true;
  do {
    const std::wstring_view nome = fluxo.cStreamName;
    if (nome != L"::$DATA" && nome != fluxo_nosso) levados = copiar_fluxo(de + nome.data(), para + nome.data(), erro);
  } while (levados && ::FindNextStreamW(busca, &fluxo));
  const DWORD codigo = ::GetLastError();
  ::FindClose(busca);
  return levados && (codigo == ERROR_HANDLE_EOF || falhar(erro, codigo));
}

// Set by hand, the time of the last write stays as it is when the handle
// closes, which would otherwise move it.
bool fixar_escrita(HANDLE h, Erro& erro) {
  FILE_BASIC_INFO basico{};
  FILETIME agora{};
  ::GetSystemTimeAsFileTime(&agora);
  basico.LastWriteTime.QuadPart = static_cast<LONGLONG>((std::uint64_t{agora.dwHighDateTime} << 32) |
                                                        agora.dwLowDateTime);
  return ::SetFileInformationByHandle(h, FileBasicInfo, &basico, sizeof basico) || falhar(erro);
}

// The former file lives on under its second name; the new text takes the
// name in one step, through its own handle, so that the name is never empty.
bool renomear_sobre_o_nome(const Local& local, Temporario& t, const std::string& reserva, std::string& antigo,
                           Erro& erro) {
  const HANDLE h = alca_de(t.alca);
  const std::wstring alvo = caminho_do_sistema(caminho_no_local(local, local.nome));
  if (!marcar_para_apagar(h, false)) return falhar(erro);
  if (!levar_fluxos(alvo, caminho_do_sistema(caminho_no_local(local, t.nome)), erro) || !fixar_escrita(h, erro) ||
      !consultar(t.alca, t.entrou, erro)) {
    (void)marcar_para_apagar(h, true);
    return false;
  }
  if (!com_paciencia([&] { return renomear_pela_alca(h, alvo, true); }, true)) {
    const DWORD codigo = ::GetLastError();
    (void)marcar_para_apagar(h, true);
    return falhar(erro, codigo);
  }
  temporario_existe = 0;
  t.nome.clear();
  fechar(t.alca);
  antigo = reserva;
  return true;
}

// The system's replacement moves the former file to the reserve, then the
// new text to the name: where no second name can be had (FAT, exFAT).
bool substituir_pelo_sistema(const Local& local, Temporario& t, const std::string& reserva, std::string& antigo,
                             bool& ficou_na_reserva, Erro& erro) {
  const std::wstring alvo = caminho_do_sistema(caminho_no_local(local, local.nome));
  const std::wstring temporario = caminho_do_sistema(caminho_no_local(local, t.nome));
  const std::wstring reservado = caminho_do_sistema(caminho_no_local(local, reserva));
  if (!desmarcar_e_fechar(t, erro)) return false;
  // Read once closed, which may set the time of the last write. Unknown, it
  // matches nothing, and no swap back takes the new text for untouched.
  Erro ignorado;
  if (!identidade_pelo_caminho(temporario, 0, t.entrou, ignorado)) t.entrou = {};
  // The replacement takes the file's identity: its security descriptor,
  // named streams, attributes, creation time and short name. With a backup
  // name, neither file is lost when the replacement fails.
  if (com_paciencia(
          [&] { return ::ReplaceFileW(alvo.c_str(), temporario.c_str(), reservado.c_str(), 0, nullptr, nullptr); })) {
    temporario_existe = 0;
    t.nome.clear();
    antigo = reserva;
    return true;
  }
  DWORD codigo = ::GetLastError();
  // The file went to the backup name and stayed there: put it back.
  if (codigo == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
      !::MoveFileExW(reservado.c_str(), alvo.c_str(), MOVEFILE_WRITE_THROUGH)) {
    ficou_na_reserva = true;
  }
  if (codigo == ERROR_UNABLE_TO_REMOVE_REPLACED) codigo = ERROR_ACCESS_DENIED;
  // Open again, for the text to be copied in place or removed.
  const HANDLE h = ::CreateFileW(temporario.c_str(), GENERIC_READ | DELETE, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    t.alca = guardar(h);
    (void)marcar_para_apagar(h, true);
  }
  return falhar(erro, codigo);
}

// The former file, held by `volta`, goes back over the new text at `alvo`;
// the new text keeps the name `temporario`, where the file system gives
// second names (`ligado`). Nothing another program wrote, or made at the
// name, is replaced.
bool voltar_o_antigo(HANDLE volta, const std::wstring& alvo, const std::wstring& temporario, const Identidade& entrou,
                     bool& ligado, Erro& erro) {
  Identidade agora;
  Erro ignorado;
  if (!identidade_pelo_caminho(alvo, FILE_FLAG_OPEN_REPARSE_POINT, agora, ignorado) || !mesmo_texto(agora, entrou)) {
    return falhar(erro, ERROR_SHARING_VIOLATION);
  }
  ligado = ::CreateHardLinkW(temporario.c_str(), alvo.c_str(), nullptr) != 0;
  if (!ligado && !sem_links(::GetLastError())) return falhar(erro);
  if (ligado && (!identidade_pelo_caminho(temporario, FILE_FLAG_OPEN_REPARSE_POINT, agora, ignorado) ||
                 !mesmo_texto(agora, entrou))) {
    ::DeleteFileW(temporario.c_str());
    ligado = false;
    return falhar(erro, ERROR_SHARING_VIOLATION);
  }
  if (com_paciencia([&] { return renomear_pela_alca(volta, alvo, true); }, true)) return true;
  const DWORD codigo = ::GetLastError();
  if (ligado) ::DeleteFileW(temporario.c_str());
  ligado = false;
  return falhar(erro, codigo);
}

}  // namespace

bool criar_com_nome(const Local& local, const std::string& nome, Uso uso, Temporario& t, Erro& erro) {
  const bool da_execucao = uso != Uso::copia;
  const std::wstring caminho = caminho_do_sistema(caminho_no_local(local, nome));
  if (caminho.size() >= std::size(temporario_pendente)) return falhar(erro, ERROR_FILENAME_EXCED_RANGE);
  if (da_execucao) registrar_temporario(caminho);
  // The new text gets the file's owner and DACL through this handle.
  const DWORD seguranca = uso == Uso::texto_novo ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0;
  const HANDLE h = ::CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | seguranca, compartilhar_tudo,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    if (da_execucao) temporario_existe = 0;
    return falhar(erro, codigo);
  }
  // Marked for deletion until it takes the file's place: however the
  // process ends, even forced, the system removes it with the last handle.
  if (da_execucao && !marcar_para_apagar(h, true)) {
    const DWORD codigo = ::GetLastError();
    ::CloseHandle(h);
    ::DeleteFileW(caminho.c_str());
    temporario_existe = 0;
    return falhar(erro, codigo);
  }
  t = {guardar(h), nome, {}, local.pasta};
  return true;
}

bool dar_nome(const Local& /*local*/, const std::string& /*nome*/, Temporario& /*t*/, Erro& /*erro*/) { return true; }

Permuta permuta_do_sistema() { return Permuta::segundo_nome; }

bool dar_segundo_nome(const Local& local, const std::string& nome, Erro& erro) {
  if (::CreateHardLinkW(caminho_do_sistema(caminho_no_local(local, nome)).c_str(),
                        caminho_do_sistema(caminho_no_local(local, local.nome)).c_str(), nullptr)) {
    return true;
  }
  const DWORD codigo = ::GetLastError();
  return sem_links(codigo) ? recusar(erro, codigo) : falhar(erro, codigo);
}

bool permutar_com_temporario(const Local& local, Alca& lido, Temporario& t, const std::string& reserva,
                             bool com_segundo_nome, std::string& antigo, bool& ficou_na_reserva, Erro& erro) {
  ficou_na_reserva = false;
  antigo.clear();
  // A file this process holds open can't be replaced.
  fechar(lido);
  if (com_segundo_nome) return renomear_sobre_o_nome(local, t, reserva, antigo, erro);
  return substituir_pelo_sistema(local, t, reserva, antigo, ficou_na_reserva, erro);
}

bool desfazer_permuta(const Local& local, const std::string& antigo, Temporario& t, Erro& erro) {
  const std::wstring alvo = caminho_do_sistema(caminho_no_local(local, local.nome));
  const std::string nome = std::exchange(t.nome, std::string{});
  const std::wstring temporario = caminho_do_sistema(caminho_no_local(local, nome));
  // Shared with nobody: the former file can come back, and no other program
  // has it open meanwhile. If not, both stay where they are.
  HANDLE volta = INVALID_HANDLE_VALUE;
  if (!com_paciencia([&] {
        volta = ::CreateFileW(caminho_do_sistema(caminho_no_local(local, antigo)).c_str(), DELETE | SYNCHRONIZE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return volta != INVALID_HANDLE_VALUE;
      })) {
    return falhar(erro);
  }
  bool ligado = false;
  const bool voltou = voltar_o_antigo(volta, alvo, temporario, t.entrou, ligado, erro);
  ::CloseHandle(volta);
  if (!voltou || !ligado) return voltou;
  // The new text goes with the run, however it ends.
  registrar_temporario(temporario);
  t.nome = nome;
  const HANDLE h = ::CreateFileW(temporario.c_str(), GENERIC_READ | DELETE, compartilhar_tudo, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    t.alca = guardar(h);
    (void)marcar_para_apagar(h, true);
  }
  return true;
}

bool remover_antigo(const Local& local, const std::string& antigo, bool& em_uso, Erro& erro) {
  em_uso = false;
  // Sharing nothing: a program that still has the former file open keeps
  // it, once a moment's wait for an indexer or a scanner is over.
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!com_paciencia([&] {
        h = ::CreateFileW(caminho_do_sistema(caminho_no_local(local, antigo)).c_str(), DELETE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return h != INVALID_HANDLE_VALUE;
      })) {
    const DWORD codigo = ::GetLastError();
    em_uso = codigo == ERROR_SHARING_VIOLATION;
    return falhar(erro, codigo);
  }
  ::CloseHandle(h);
  return true;
}

bool criar_pelo_temporario(const Local& local, Temporario& t, Erro& erro) {
  if (!desmarcar_e_fechar(t, erro)) return false;
  const std::wstring temporario = caminho_do_sistema(caminho_no_local(local, t.nome));
  const std::wstring alvo = caminho_do_sistema(caminho_no_local(local, local.nome));
  ::AcquireSRWLockExclusive(&trocando);
  // Without MOVEFILE_REPLACE_EXISTING, a file made meanwhile is kept.
  const bool criado = com_paciencia(
      [&] { return ::MoveFileExW(temporario.c_str(), alvo.c_str(), MOVEFILE_WRITE_THROUGH); });
  const DWORD codigo = ::GetLastError();
  if (criado) segurar_interrupcoes_ate_o_fim();
  ::ReleaseSRWLockExclusive(&trocando);
  if (!criado) return falhar(erro, codigo);
  temporario_existe = 0;
  t.nome.clear();
  return true;
}

bool remover_temporario(const Local& local, Temporario& t) {
  bool removido = true;
  if (!t.nome.empty()) {
    const std::wstring caminho = caminho_do_sistema(caminho_no_local(local, t.nome));
    FILE_DISPOSITION_INFO apagar{TRUE};
    // Through the handle where there is one: a folder may let its owner's
    // files be removed that way when it refuses removal by name.
    if (t.alca == sem_alca ||
        !::SetFileInformationByHandle(alca_de(t.alca), FileDispositionInfo, &apagar, sizeof apagar)) {
      fechar(t.alca);
      removido = ::DeleteFileW(caminho.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    if (temporario_existe && caminho == temporario_pendente) temporario_existe = 0;
    t.nome.clear();
  }
  fechar(t.alca);
  return removido;
}

bool remover_nome(const Local& local) {
  return ::DeleteFileW(caminho_do_sistema(caminho_no_local(local, local.nome)).c_str()) != 0;
}

// Renames and replacements are written through; there is no folder to flush.
bool copiar_trecho(Alca de, Alca para, std::uint64_t posicao, std::uint64_t n, Erro& erro) {
  std::string bloco(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 20)), '\0');
  while (n > 0) {
    std::size_t lidos = 0;
    const auto pedido = static_cast<std::size_t>(std::min<std::uint64_t>(n, bloco.size()));
    if (!ler_em(de, posicao, bloco.data(), pedido, lidos, erro)) return false;
    if (lidos == 0) return falhar(erro, ERROR_HANDLE_EOF);
    if (!escrever_em(para, posicao, bloco.data(), lidos, erro)) return false;
    posicao += lidos;
    n -= lidos;
  }
  return true;
}

// Only ReFS can share blocks between files, through a call of its own; the
// copy by stretches serves everywhere.
bool compartilhar_blocos(Alca /*de*/, Alca /*para*/, bool& compartilhados, Erro& /*erro*/) {
  compartilhados = false;
  return true;
}

bool tocar_no_arquivo(Alca alca, Erro& erro) {
  FILE_BASIC_INFO basico{};
  if (!::GetFileInformationByHandleEx(alca_de(alca), FileBasicInfo, &basico, sizeof basico)) return falhar(erro);
  FILETIME agora{};
  ::GetSystemTimeAsFileTime(&agora);
  basico.LastWriteTime.QuadPart = static_cast<LONGLONG>((std::uint64_t{agora.dwHighDateTime} << 32) |
                                                        agora.dwLowDateTime);
  basico.ChangeTime = basico.LastWriteTime;
  // Zero leaves the other times as they are.
  basico.CreationTime.QuadPart = 0;
  basico.LastAccessTime.QuadPart = 0;
  return ::SetFileInformationByHandle(alca_de(alca), FileBasicInfo, &basico, sizeof basico) || falhar(erro);
}

bool sincronizar_pasta(const Local& /*local*/) { return true; }

bool sincronizar_volume(Alca alca, Erro& erro) { return sincronizar(alca, erro); }

bool pasta_volatil(const Local& local) {
  const std::wstring pasta = caminho_do_sistema(local.caminho_pasta);
  std::wstring raiz(pasta.size() + 2, L'\0');
  if (!::GetVolumePathNameW(pasta.c_str(), raiz.data(), static_cast<DWORD>(raiz.size()))) return false;
  return ::GetDriveTypeW(raiz.c_str()) == DRIVE_RAMDISK;
}

namespace {

// The note lives in a named data stream of the file, reached by the file's
// own path; streams share nothing with the file's data, nor its sharing.
std::wstring fluxo_da_marca(HANDLE arquivo) {
  const std::wstring final = caminho_final(arquivo);
  return final.empty() ? std::wstring{} : caminho_do_sistema(estreito(final)) + L":mudapalavra";
}

// FAT and exFAT keep no streams, and say so; Wine says so too, and would
// take `NAME:mudapalavra` for a file of its own beside the file.
bool guarda_fluxos(HANDLE arquivo) {
  DWORD recursos = 0;
  return ::GetVolumeInformationByHandleW(arquivo, nullptr, 0, nullptr, nullptr, &recursos, nullptr, 0) &&
         (recursos & FILE_NAMED_STREAMS) != 0;
}

// The stream opened is the file's own: the same file ID.
HANDLE abrir_a_marca(HANDLE arquivo, DWORD acesso, DWORD como, bool& criada) {
  const std::wstring fluxo = fluxo_da_marca(arquivo);
  if (fluxo.empty()) return INVALID_HANDLE_VALUE;
  const HANDLE h = ::CreateFileW(fluxo.c_str(), acesso | FILE_READ_ATTRIBUTES | DELETE, 0, nullptr, como,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  criada = como == OPEN_ALWAYS && h != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (h == INVALID_HANDLE_VALUE || mesmo_arquivo(h, arquivo)) return h;
  if (criada) (void)marcar_para_apagar(h, true);
  ::CloseHandle(h);
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool marcar_arquivo(Alca arquivo, const std::string& marca, Erro& erro) {
  if (!guarda_fluxos(alca_de(arquivo))) return recusar(erro, ERROR_NOT_SUPPORTED);
  bool criada = false;
  const HANDLE h = abrir_a_marca(alca_de(arquivo), GENERIC_WRITE, OPEN_ALWAYS, criada);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    return sem_fluxos(codigo) ? recusar(erro, codigo) : falhar(erro, codigo);
  }
  Alca marcada = guardar(h);
  const bool feito = truncar(marcada, 0, erro) && escrever_em(marcada, 0, marca.data(), marca.size(), erro) &&
                     sincronizar(marcada, erro);
  fechar(marcada);
  return feito;
}

bool ler_marca(Alca arquivo, std::string& marca, Erro& erro) {
  marca.clear();
  if (!guarda_fluxos(alca_de(arquivo))) return true;
  bool criada = false;
  const HANDLE h = abrir_a_marca(alca_de(arquivo), GENERIC_READ, OPEN_EXISTING, criada);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    return codigo == ERROR_FILE_NOT_FOUND || sem_fluxos(codigo) || falhar(erro, codigo);
  }
  // A note of ours is a line or three; anything longer is not one.
  char dados[4096];
  std::size_t lidos = 0;
  Alca lida = guardar(h);
  const bool lido = ler_em(lida, 0, dados, sizeof dados, lidos, erro);
  fechar(lida);
  if (lido) marca.assign(dados, lidos);
  return lido;
}

bool desmarcar_arquivo(Alca arquivo, Erro& erro) {
  if (!guarda_fluxos(alca_de(arquivo))) return true;
  bool criada = false;
  const HANDLE h = abrir_a_marca(alca_de(arquivo), 0, OPEN_EXISTING, criada);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD codigo = ::GetLastError();
    return codigo == ERROR_FILE_NOT_FOUND || sem_fluxos(codigo) || falhar(erro, codigo);
  }
  const bool apagada = marcar_para_apagar(h, true);
  const DWORD codigo = ::GetLastError();
  ::CloseHandle(h);
  return apagada || falhar(erro, codigo);
}

namespace {

// What the file's attributes say about it and the replacement would lose
// under some systems (Wine's ReplaceFileW drops them). Read-only files are
// never rewritten; the archive bit is the system's to set on any change.
constexpr DWORD atributos_levados = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes and the creation time, which a rename carries no more than
// a write changes. Fails with recusada when they can't be given: in place,
// the file keeps them.
bool copiar_atributos(HANDLE de, HANDLE para, Erro& erro) {
  FILE_BASIC_INFO deles{};
  FILE_BASIC_INFO nossos{};
  if (!::GetFileInformationByHandleEx(de, FileBasicInfo, &deles, sizeof deles) ||
      !::GetFileInformationByHandleEx(para, FileBasicInfo, &nossos, sizeof nossos)) {
    return falhar(erro);
  }
  const DWORD queridos = (nossos.FileAttributes & ~atributos_levados) | (deles.FileAttributes & atributos_levados);
  // Other times of zero are left as they are.
  FILE_BASIC_INFO novo{};
  novo.CreationTime = deles.CreationTime;
  novo.FileAttributes = queridos != 0 ? queridos : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(para, FileBasicInfo, &novo, sizeof novo) || recusar(erro, ::GetLastError());
}

// The owner and group, where the user may give them.
DWORD dar_dono(HANDLE para, PSID dono, PSID grupo) {
  PSID dono_novo = nullptr;
  PSID grupo_novo = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  DWORD codigo = ::GetSecurityInfo(para, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                   &dono_novo, &grupo_novo, nullptr, nullptr, &descritor);
  const bool iguais = codigo == ERROR_SUCCESS && sid_igual(dono, dono_novo) && sid_igual(grupo, grupo_novo);
  ::LocalFree(descritor);
  if (codigo != ERROR_SUCCESS || iguais) return codigo;
  codigo = ::SetSecurityInfo(para, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, dono, grupo,
                             nullptr, nullptr);
  // Another owner than oneself needs a privilege.
  if (codigo == ERROR_INVALID_OWNER || codigo == ERROR_PRIVILEGE_NOT_HELD) codigo = ERROR_ACCESS_DENIED;
  return codigo;
}

bool dacl_protegida(PSECURITY_DESCRIPTOR descritor) {
  SECURITY_DESCRIPTOR_CONTROL controle = 0;
  DWORD revisao = 0;
  return ::GetSecurityDescriptorControl(descritor, &controle, &revisao) && (controle & SE_DACL_PROTECTED) != 0;
}

bool mesma_dacl(PACL a, PACL b) {
  ACL_SIZE_INFORMATION x{};
  ACL_SIZE_INFORMATION y{};
  if (a == nullptr || b == nullptr) return a == b;
  return ::GetAclInformation(a, &x, sizeof x, AclSizeInformation) &&
         ::GetAclInformation(b, &y, sizeof y, AclSizeInformation) && x.AclBytesInUse == y.AclBytesInUse &&
         std::memcmp(a, b, x.AclBytesInUse) == 0;
}

// The DACL as the file has it, inherited entries coming again from the same
// folder, and protected from them where the file's is. Where the new file
// has it already (inherited from the same folder, as a rule), nothing is
// set: Wine would turn it into Unix permissions the file never had.
DWORD dar_dacl(HANDLE para, PSECURITY_DESCRIPTOR descritor, PACL dacl) {
  PACL nossa = nullptr;
  PSECURITY_DESCRIPTOR descritor_nosso = nullptr;
  const DWORD codigo = ::GetSecurityInfo(para, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &nossa,
                                         nullptr, &descritor_nosso);
  const bool protegida = dacl_protegida(descritor);
  const bool igual = codigo == ERROR_SUCCESS && mesma_dacl(dacl, nossa) && protegida == dacl_protegida(descritor_nosso);
  ::LocalFree(descritor_nosso);
  if (codigo != ERROR_SUCCESS || igual) return codigo;
  const SECURITY_INFORMATION protecao = protegida ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION;
  return ::SetSecurityInfo(para, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protecao, nullptr, nullptr, dacl, nullptr);
}

}  // namespace

bool copiar_dono_e_atributos(Alca de, const Temporario& para, Erro& erro) {
  // A rename carries no security descriptor: it is given here, what the user
  // may of it.
  PSID dono = nullptr;
  PSID grupo = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  DWORD codigo = ::GetSecurityInfo(alca_de(de), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &dono, &grupo, &dacl, nullptr, &descritor);
  if (codigo != ERROR_SUCCESS) return falhar(erro, codigo);
  codigo = dar_dono(alca_de(para.alca), dono, grupo);
  if (codigo == ERROR_SUCCESS) codigo = dar_dacl(alca_de(para.alca), descritor, dacl);
  ::LocalFree(descritor);
  if (codigo == ERROR_ACCESS_DENIED) return recusar(erro, codigo);
  if (codigo != ERROR_SUCCESS) return falhar(erro, codigo);
  return copiar_atributos(alca_de(de), alca_de(para.alca), erro);
}

// The attributes and the creation time are given with the owner, and
// writing clears nothing on Windows.
bool provar_permissoes(Alca /*arquivo*/, Alca /*proprio*/, const Permissoes& /*permissoes*/, Erro& /*erro*/) {
  return true;
}

bool guardar_permissoes(Alca /*alca*/, Permissoes& /*permissoes*/, Erro& /*erro*/) { return true; }

bool dar_permissoes(Alca /*alca*/, const Permissoes& /*permissoes*/, Erro& /*erro*/) { return true; }

// The turn was taken before the file was opened (abrir_para_leitura), and
// other programs' writers are kept out by the sharing mode it is held with.
bool trancar_arquivo(Alca /*lido*/, bool& ocupado, Erro& /*erro*/) {
  ocupado = false;
  return true;
}

bool travado_por_outro(Alca lido, bool& travado, Erro& erro) {
  OVERLAPPED onde{};
  travado = false;
  if (::LockFileEx(alca_de(lido), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &onde)) {
    ::UnlockFileEx(alca_de(lido), 0, MAXDWORD, MAXDWORD, &onde);
    return true;
  }
  travado = ::GetLastError() == ERROR_LOCK_VIOLATION;
  return travado || falhar(erro);
}

bool vigiar_escritores(Alca /*lido*/, bool& ha_escritor, Erro& erro) {
  ha_escritor = false;
  return falhar(erro, ERROR_NOT_SUPPORTED);
}

bool escritor_apareceu() { return false; }

void deixar_de_vigiar(Alca /*lido*/) {}

bool consultar_caminho_aberto(const std::string& caminho, Identidade& identidade, Erro& erro) {
  return identidade_pelo_caminho(caminho_do_sistema(caminho), 0, identidade, erro);
}

void esperar(int milissegundos) { ::Sleep(static_cast<DWORD>(milissegundos)); }

void segurar_interrupcoes() { segurando = 1; }

bool interrupcao_pendente() { return interrompido != 0 && concluido == 0; }

void soltar_interrupcoes() {
  if (concluido) return;
  segurando = 0;
  if (interrompido != 0) {
    if (temporario_existe) ::DeleteFileW(temporario_pendente);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

void segurar_interrupcoes_ate_o_fim() {
  concluido = 1;
  segurando = 1;
}
