#pragma once

#include <string>
#include <string_view>

// The simple upper-case mapping of one code point; the code point itself when
// it has no single upper-case counterpart.
char32_t maiuscula_de(char32_t cp);

// Maps every valid UTF-8 character of texto to upper case; bytes that are not
// valid UTF-8 are kept as they are.
std::string converter_para_maiusculas(std::string_view texto);
