// Holds a file open the way another Windows program would, so that the tests
// can show what the command does while it is in use:
//
//     segurar_arquivo FILE
//
// Opens FILE for reading and writing, letting others only read it, prints
// "pronto" on stdout, and keeps it open until its standard input ends. On
// failure it names the call on stderr and exits 1.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: segurar_arquivo ARQUIVO\n");
    return 2;
  }
  const HANDLE alca = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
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
