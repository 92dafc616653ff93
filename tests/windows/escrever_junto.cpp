// Another Windows program writing a file while a run rewrites it, so that the
// tests can show that none of its lines is lost:
//
//     escrever_junto MODE FILE [N]
//
// MODE girar: opens FILE as fopen "ab" does (sharing read and write) and
// appends a numbered line, again and again, with no pause; an open the run
// refuses is tried again at once.
// MODE anexar: opens FILE with OPEN_ALWAYS for appending, writes a numbered
// line, closes it and sleeps 1 ms, again and again.
// MODE segurar: opens FILE for reading only, sharing read, write and delete,
// and holds it; at each line on stdin it appends a numbered line through a
// second open that may fail.
// MODE segurar-escrevendo: the same, the file held for reading and
// appending, and the lines written through that handle.
//
// Prints "pronto" once it has written its first line (the segurar modes: once
// they hold the file), stops at the end of stdin or after N lines, and prints
// "escritas K", K the lines it knows reached the file. Lines are "linha
// NNNNNNNN do escritor\n", numbered from 1. On failure it names the call on
// stderr and exits 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

volatile LONG fim_da_entrada = 0;
HANDLE linha_lida = nullptr;

DWORD WINAPI ler_entrada(void*) {
  char c = 0;
  while (std::fread(&c, 1, 1, stdin) == 1) {
    if (c == '\n') ::SetEvent(linha_lida);
  }
  fim_da_entrada = 1;
  ::SetEvent(linha_lida);
  return 0;
}

std::string linha(unsigned long n) {
  char texto[64];
  const int tamanho = std::snprintf(texto, sizeof texto, "linha %08lu do escritor\n", n);
  return std::string(texto, static_cast<std::size_t>(tamanho));
}

bool pelo_fopen(const wchar_t* nome, const std::string& texto) {
  FILE* f = ::_wfopen(nome, L"ab");
  if (f == nullptr) return false;
  const bool escrito = std::fwrite(texto.data(), 1, texto.size(), f) == texto.size();
  // Counted only once the bytes left our buffer for the file.
  return std::fclose(f) == 0 && escrito;
}

bool pela_alca(const wchar_t* nome, const std::string& texto, DWORD compartilhar) {
  const HANDLE h = ::CreateFileW(nome, FILE_APPEND_DATA, compartilhar, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD escritos = 0;
  const bool escrito = ::WriteFile(h, texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr) &&
                       escritos == texto.size();
  return ::CloseHandle(h) && escrito;
}

void dizer(const char* texto) {
  std::printf("%s\n", texto);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "uso: escrever_junto girar|anexar|segurar|segurar-escrevendo ARQUIVO [N]\n");
    return 2;
  }
  const std::wstring modo = argv[1];
  const wchar_t* nome = argv[2];
  const unsigned long limite = argc == 4 ? std::wcstoul(argv[3], nullptr, 10) : 0;
  linha_lida = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE segurado = INVALID_HANDLE_VALUE;
  const bool segura = modo == L"segurar" || modo == L"segurar-escrevendo";
  if (segura) {
    const DWORD acesso = modo == L"segurar" ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA;
    segurado = ::CreateFileW(nome, acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (segurado == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "escrever_junto: CreateFileW failed, error %lu\n", ::GetLastError());
      return 1;
    }
    dizer("pronto");
  } else if (modo != L"girar" && modo != L"anexar") {
    std::fprintf(stderr, "escrever_junto: modo desconhecido\n");
    return 2;
  }
  if (linha_lida == nullptr || ::CreateThread(nullptr, 0, ler_entrada, nullptr, 0, nullptr) == nullptr) {
    std::fprintf(stderr, "escrever_junto: CreateThread failed, error %lu\n", ::GetLastError());
    return 1;
  }
  unsigned long escritas = 0;
  while (!fim_da_entrada && (limite == 0 || escritas < limite)) {
    if (segura) {
      ::WaitForSingleObject(linha_lida, INFINITE);
      if (fim_da_entrada) break;
    }
    const std::string texto = linha(escritas + 1);
    bool escrito = false;
    if (modo == L"girar") {
      escrito = pelo_fopen(nome, texto);
    } else if (modo == L"segurar-escrevendo") {
      DWORD escritos = 0;
      escrito = ::WriteFile(segurado, texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr) &&
                escritos == texto.size();
    } else {
      escrito = pela_alca(nome, texto, FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    if (escrito && ++escritas == 1 && !segura) dizer("pronto");
    if (modo == L"anexar") ::Sleep(1);
    if (segura) dizer(escrito ? "escrita" : "recusada");
  }
  if (segurado != INVALID_HANDLE_VALUE) ::CloseHandle(segurado);
  std::printf("escritas %lu\n", escritas);
  std::fflush(stdout);
  return 0;
}
