// Starts a program with a command line of exact UTF-16, which no Linux
// command line can carry into Wine (a lone surrogate, say):
//
//     lancar_utf16 PROGRAM [ARGUMENT...]
//
// In each ARGUMENT, \uXXXX (four hex digits) stands for that one UTF-16
// unit. The arguments are quoted as CommandLineToArgvW splits them; the
// program gets this process's standard streams, and its exit status is
// this process's. On failure it names the call on stderr and exits 120.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring sem_escapes(const wchar_t* texto) {
  std::wstring saida;
  for (const wchar_t* c = texto; *c != L'\0'; ++c) {
    if (c[0] == L'\\' && c[1] == L'u' && std::wcslen(c) >= 6) {
      const std::wstring hex(c + 2, 4);
      wchar_t* fim = nullptr;
      const unsigned long unidade = std::wcstoul(hex.c_str(), &fim, 16);
      if (fim == hex.c_str() + 4) {
        saida += static_cast<wchar_t>(unidade);
        c += 5;
        continue;
      }
    }
    saida += *c;
  }
  return saida;
}

// Quoted so that CommandLineToArgvW gives it back whole: backslashes before
// a quote, or before the closing one, are doubled.
std::wstring entre_aspas(const std::wstring& argumento) {
  std::wstring saida = L"\"";
  std::size_t barras = 0;
  for (const wchar_t c : argumento) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    saida.append(c == L'"' ? 2 * barras + 1 : barras, L'\\');
    barras = 0;
    saida += c;
  }
  saida.append(2 * barras, L'\\');
  return saida + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: lancar_utf16 PROGRAMA [ARGUMENTO...]\n");
    return 120;
  }
  std::wstring linha = entre_aspas(argv[1]);
  for (int i = 2; i < argc; ++i) linha += L" " + entre_aspas(sem_escapes(argv[i]));
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  inicio.dwFlags = STARTF_USESTDHANDLES;
  inicio.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  inicio.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  inicio.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE h : {inicio.hStdInput, inicio.hStdOutput, inicio.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION processo{};
  if (!CreateProcessW(argv[1], linha.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &inicio, &processo)) {
    std::fprintf(stderr, "lancar_utf16: CreateProcessW failed, error %lu\n", GetLastError());
    return 120;
  }
  WaitForSingleObject(processo.hProcess, INFINITE);
  DWORD status = 120;
  GetExitCodeProcess(processo.hProcess, &status);
  CloseHandle(processo.hThread);
  CloseHandle(processo.hProcess);
  return static_cast<int>(status);
}
