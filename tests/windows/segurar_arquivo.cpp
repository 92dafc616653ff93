// Holds a file open the way another Windows program would, so that the tests
// can show what the command does while it is in use:
//
//     segurar_arquivo FILE [ACCESS SHARING]
//
// Opens FILE with ACCESS (letters r and w: reading, writing) and SHARING
// (letters r, w and d: others may read, write, delete or rename it; - for
// nothing), by default "rw r": for reading and writing, letting others only
// read it. Prints "pronto" on stdout, and keeps it open until its standard
// input ends. On failure it names the call on stderr and exits 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// The flags for the letters of `letras` found in `quais`, or false for a letter not there.
bool bandeiras(const wchar_t* letras, const wchar_t* quais, const DWORD* valores, DWORD& resultado) {
  resultado = 0;
  if (std::wcscmp(letras, L"-") == 0) return true;
  for (const wchar_t* c = letras; *c != L'\0'; ++c) {
    const wchar_t* achada = std::wcschr(quais, *c);
    if (achada == nullptr) return false;
    resultado |= valores[achada - quais];
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  static const DWORD acessos[] = {GENERIC_READ, GENERIC_WRITE};
  static const DWORD partilhas[] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
  DWORD acesso = GENERIC_READ | GENERIC_WRITE;
  DWORD partilha = FILE_SHARE_READ;
  if ((argc != 2 && argc != 4) || (argc == 4 && (!bandeiras(argv[2], L"rw", acessos, acesso) ||
                                                 !bandeiras(argv[3], L"rwd", partilhas, partilha)))) {
    std::fprintf(stderr, "uso: segurar_arquivo ARQUIVO [ACESSO COMPARTILHAMENTO]\n");
    return 2;
  }
  const HANDLE alca = CreateFileW(argv[1], acesso, partilha, nullptr, OPEN_EXISTING, 0, nullptr);
  if (alca == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "segurar_arquivo: CreateFileW failed, error %lu\n", GetLastError());
    return 1;
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  char resto[64];
  while (std::fread(resto, 1, sizeof resto, stdin) > 0) {
  }
  CloseHandle(alca);
  return 0;
}
