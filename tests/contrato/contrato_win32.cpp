// The contract suite over the real Windows system (under Wine in the cross
// build): real files in a folder of their own in the user's temporary folder.

#include <windows.h>

#include <filesystem>

#include "contrato.h"

namespace contrato {
namespace {

std::wstring largo(const std::string& texto) {
  if (texto.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring resultado(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), resultado.data(), n);
  return resultado;
}

std::string estreito(const std::wstring& texto) {
  if (texto.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string resultado(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), resultado.data(), n, nullptr,
                        nullptr);
  return resultado;
}

// NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE is an opaque value that platform.h keeps as an integer
HANDLE alca_de(Alca alca) { return reinterpret_cast<HANDLE>(alca); }

}  // namespace

std::vector<std::string> variantes() { return {"windows"}; }

std::string comecar(const std::string& /*variante*/) {
  wchar_t temporaria[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temporaria);
  if (n == 0 || n > MAX_PATH) return {};
  // The process and a counter make the name; one left by an earlier run is skipped.
  for (unsigned tentativa = 0; tentativa < 1000; ++tentativa) {
    const std::wstring pasta = std::wstring(temporaria, n) + L"mudapalavra-contrato-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(tentativa);
    if (::CreateDirectoryW(pasta.c_str(), nullptr)) return estreito(pasta);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void terminar(const std::string& pasta) {
  std::error_code ignorado;
  if (!pasta.empty()) std::filesystem::remove_all(std::filesystem::path(largo(pasta)), ignorado);
}

const char* lacuna(const std::string& /*variante*/, std::string_view /*caso*/) { return nullptr; }

bool criar_arquivo(const std::string& caminho, const std::string& bytes) {
  return criar_pelas_primitivas(caminho, bytes);
}

bool criar_link_fisico(const std::string& existente, const std::string& novo) {
  return ::CreateHardLinkW(largo(novo).c_str(), largo(existente).c_str(), nullptr) != 0;
}

// Wine answers that it made the link and makes nothing: it must be there.
bool criar_link(const std::string& caminho, const std::string& alvo) {
  const std::wstring link = largo(caminho);
  if (::CreateSymbolicLinkW(link.c_str(), largo(alvo).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0) {
    return false;
  }
  const DWORD atributos = ::GetFileAttributesW(link.c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opened for reading and sharing everything, as another program that only
// locks the file: the run can still open it as it does.
Alca travar(const std::string& caminho) {
  const HANDLE h = ::CreateFileW(largo(caminho).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sem_alca;
  OVERLAPPED onde{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &onde)) {
    ::CloseHandle(h);
    return sem_alca;
  }
  return reinterpret_cast<Alca>(h);
}

void soltar(Alca& trava) {
  if (trava != sem_alca) ::CloseHandle(alca_de(trava));
  trava = sem_alca;
}

}  // namespace contrato
