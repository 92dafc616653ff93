// An indexer, as a search or backup service would be, so that the tests can
// show what a run does when another program opens its files:
//
//     indexar FOLDER PREFIX MILLISECONDS
//
// Watches FOLDER and opens every file that appears there with a name that
// starts with PREFIX, for reading and sharing reading only, as soon as it
// can; holds each MILLISECONDS, then closes it. Prints "pronto" once it
// watches, stops at the end of standard input, and prints "abertos K", K
// the files it held. On failure it names the call on stderr and exits 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

volatile LONG fim_da_entrada = 0;

DWORD WINAPI ler_entrada(void*) {
  char c = 0;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  fim_da_entrada = 1;
  return 0;
}

struct Segurado {
  HANDLE alca;
  ULONGLONG ate;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: indexar PASTA PREFIXO MILISSEGUNDOS\n");
    return 2;
  }
  const std::wstring pasta = argv[1];
  const std::wstring prefixo = argv[2];
  const ULONGLONG espera = std::wcstoull(argv[3], nullptr, 10);
  const HANDLE vigia = ::CreateFileW(pasta.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (vigia == INVALID_HANDLE_VALUE || ::CreateThread(nullptr, 0, ler_entrada, nullptr, 0, nullptr) == nullptr) {
    std::fprintf(stderr, "indexar: CreateFileW failed, error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  std::vector<std::wstring> pendentes;
  std::vector<Segurado> segurados;
  unsigned long abertos = 0;
  alignas(DWORD) unsigned char mudancas[16384];
  OVERLAPPED onde{};
  onde.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Asked again at once: a name that came while the answer was read would be missed.
  while (!fim_da_entrada) {
    DWORD n = 0;
    ::ResetEvent(onde.hEvent);
    ::ReadDirectoryChangesW(vigia, mudancas, sizeof mudancas, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &onde,
                            nullptr);
    // Opened as soon as the run lets go of them, and tried again each millisecond until then.
    while (::WaitForSingleObject(onde.hEvent, 1) == WAIT_TIMEOUT && !fim_da_entrada) {
      for (auto i = pendentes.begin(); i != pendentes.end();) {
        const HANDLE h = ::CreateFileW((pasta + L"\\" + *i).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        const DWORD codigo = ::GetLastError();
        if (h != INVALID_HANDLE_VALUE) segurados.push_back({h, ::GetTickCount64() + espera});
        abertos += h != INVALID_HANDLE_VALUE;
        i = h != INVALID_HANDLE_VALUE || codigo == ERROR_FILE_NOT_FOUND ? pendentes.erase(i) : i + 1;
      }
      for (auto i = segurados.begin(); i != segurados.end();) {
        if (::GetTickCount64() < i->ate) {
          ++i;
          continue;
        }
        ::CloseHandle(i->alca);
        i = segurados.erase(i);
      }
    }
    if (fim_da_entrada || !::GetOverlappedResult(vigia, &onde, &n, FALSE)) continue;
    for (DWORD em = 0; n > 0;) {
      const auto* mudanca = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(mudancas + em);
      const std::wstring nome(mudanca->FileName, mudanca->FileNameLength / sizeof(wchar_t));
      const bool nova = mudanca->Action == FILE_ACTION_ADDED || mudanca->Action == FILE_ACTION_RENAMED_NEW_NAME;
      if (nova && nome.compare(0, prefixo.size(), prefixo) == 0) pendentes.push_back(nome);
      if (mudanca->NextEntryOffset == 0) break;
      em += mudanca->NextEntryOffset;
    }
  }
  for (const Segurado& s : segurados) ::CloseHandle(s.alca);
  std::printf("abertos %lu\n", abertos);
  std::fflush(stdout);
  return 0;
}
