// Starts a program on this console and sends it a console event, as a user
// pressing Ctrl+C or Ctrl+Break would, or ends it outright, as the task
// manager or a power loss would, so that the tests can show how the command
// ends:
//
//     interromper c|break|matar MILLISECONDS PROGRAM [ARGUMENTS...]
//
// Waits MILLISECONDS after the start, sends the event to every process of
// the console (matar: TerminateProcess on the program, status 9), waits for
// the program and exits with its exit code, which it also prints on stdout
// in hex. On failure it names the call on stderr and exits 125.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// This program stays, to report; the event is the child's.
BOOL WINAPI ficar(DWORD) { return TRUE; }

std::wstring entre_aspas(const wchar_t* argumento) {
  std::wstring resultado = L"\"";
  for (const wchar_t* c = argumento; *c != L'\0'; ++c) {
    if (*c == L'"') resultado += L'\\';
    resultado += *c;
  }
  return resultado + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: interromper c|break|matar MILISSEGUNDOS PROGRAMA [ARGUMENTOS...]\n");
    return 125;
  }
  const DWORD evento = std::wcscmp(argv[1], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  const DWORD espera = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  std::wstring linha;
  for (int i = 3; i < argc; ++i) linha += (i > 3 ? L" " : L"") + entre_aspas(argv[i]);
  ::SetConsoleCtrlHandler(ficar, TRUE);
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION processo{};
  if (!::CreateProcessW(nullptr, linha.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &inicio, &processo)) {
    std::fprintf(stderr, "interromper: CreateProcessW failed, error %lu\n", ::GetLastError());
    return 125;
  }
  const bool matar = std::wcscmp(argv[1], L"matar") == 0;
  if (::WaitForSingleObject(processo.hProcess, espera) == WAIT_TIMEOUT && matar) {
    ::TerminateProcess(processo.hProcess, 9);
  } else if (!matar && ::WaitForSingleObject(processo.hProcess, 0) == WAIT_TIMEOUT &&
             !::GenerateConsoleCtrlEvent(evento, 0)) {
    std::fprintf(stderr, "interromper: GenerateConsoleCtrlEvent failed, error %lu\n", ::GetLastError());
    ::TerminateProcess(processo.hProcess, 125);
    return 125;
  }
  ::WaitForSingleObject(processo.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(processo.hProcess, &status);
  std::printf("%08lx\n", status);
  return static_cast<int>(status);
}
