// Prints what Windows itself reads from a program's version resource, one
// "name: value" line each, in UTF-8:
//
//     ler_versao PROGRAM.exe
//
// The resource test runs it under Wine on mudapalavra.exe and compares the
// lines with the version the build gave. On failure it names the call that
// failed on stderr and exits 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string em_utf8(const wchar_t* texto) {
  int tamanho = WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  std::string saida(static_cast<size_t>(tamanho > 0 ? tamanho - 1 : 0), '\0');
  if (tamanho > 1) WideCharToMultiByte(CP_UTF8, 0, texto, -1, saida.data(), tamanho, nullptr, nullptr);
  return saida;
}

[[noreturn]] void falhar(const char* chamada) {
  std::fprintf(stderr, "ler_versao: %s failed, error %lu\n", chamada, GetLastError());
  std::exit(1);
}

// The whole version resource of the file, or an exit through falhar.
std::vector<unsigned char> ler_recurso(const wchar_t* programa) {
  DWORD inutil = 0;
  DWORD tamanho = GetFileVersionInfoSizeW(programa, &inutil);
  if (tamanho == 0) falhar("GetFileVersionInfoSizeW");
  std::vector<unsigned char> recurso(tamanho);
  if (!GetFileVersionInfoW(programa, 0, tamanho, recurso.data())) falhar("GetFileVersionInfoW");
  return recurso;
}

// A value of the resource at a VerQueryValueW path, or null if it has none.
void* consultar(std::vector<unsigned char>& recurso, const std::wstring& caminho) {
  void* valor = nullptr;
  UINT tamanho = 0;
  if (!VerQueryValueW(recurso.data(), caminho.c_str(), &valor, &tamanho) || tamanho == 0) return nullptr;
  return valor;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fputs("uso: ler_versao PROGRAMA.exe\n", stderr);
    return 2;
  }
  std::vector<unsigned char> recurso = ler_recurso(argv[1]);
  std::string saida;

  auto* fixa = static_cast<VS_FIXEDFILEINFO*>(consultar(recurso, L"\\"));
  if (fixa == nullptr) falhar("VerQueryValueW \\");
  char numeros[64];
  std::snprintf(numeros, sizeof numeros, "%lu.%lu.%lu.%lu", fixa->dwFileVersionMS >> 16, fixa->dwFileVersionMS & 0xFFFF,
                fixa->dwFileVersionLS >> 16, fixa->dwFileVersionLS & 0xFFFF);
  saida += std::string("VS_FIXEDFILEINFO: ") + numeros + "\n";

  // The strings live under the first language and code page the resource lists.
  auto* traducao = static_cast<WORD*>(consultar(recurso, L"\\VarFileInfo\\Translation"));
  if (traducao == nullptr) falhar("VerQueryValueW \\VarFileInfo\\Translation");
  wchar_t bloco[16];
  std::swprintf(bloco, 16, L"%04x%04x", traducao[0], traducao[1]);
  saida += "Translation: " + em_utf8(bloco) + "\n";

  for (const wchar_t* nome : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion",
                              L"OriginalFilename", L"LegalCopyright"}) {
    auto* valor = static_cast<const wchar_t*>(
        consultar(recurso, std::wstring(L"\\StringFileInfo\\") + bloco + L"\\" + nome));
    saida += em_utf8(nome) + ": " + (valor == nullptr ? "(none)" : em_utf8(valor)) + "\n";
  }
  // WriteFile, not the C streams, which would turn each \n into \r\n.
  DWORD escritos = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), saida.data(), static_cast<DWORD>(saida.size()), &escritos, nullptr))
    falhar("WriteFile");
  LocalFree(argv);
  return 0;
}
