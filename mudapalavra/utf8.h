#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence that starts at texto[i], or 0 when the
// bytes there do not form one (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, or a sequence cut short by the end).
inline std::size_t sequencia_utf8(std::string_view texto, std::size_t i) {
  const auto octeto = [&](std::size_t k) { return static_cast<unsigned char>(texto[k]); };
  const std::size_t resto = texto.size() - i;
  const unsigned char b0 = octeto(i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char min1 = 0x80, max1 = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) min1 = 0xA0;  // overlong
    if (b0 == 0xED) max1 = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) min1 = 0x90;  // overlong
    if (b0 == 0xF4) max1 = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (resto < 2 || octeto(i + 1) < min1 || octeto(i + 1) > max1) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (resto <= k || (octeto(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// True when the bytes from texto[i] to the end are the start of a valid
// sequence that more bytes could complete.
inline bool inicio_de_sequencia_utf8(std::string_view texto, std::size_t i) {
  const std::size_t resto = texto.size() - i;
  const unsigned char b0 = static_cast<unsigned char>(texto[i]);
  std::size_t n = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4;
  if (n == 0 || resto >= n) return false;
  // Pad with the smallest continuation byte allowed and see if it would pass.
  char completo[4] = {};
  for (std::size_t k = 0; k < n; ++k) {
    completo[k] = k < resto ? texto[i + k] : '\x80';
  }
  if (b0 == 0xE0 && resto < 2) completo[1] = '\xA0';
  if (b0 == 0xF0 && resto < 2) completo[1] = '\x90';
  return sequencia_utf8(std::string_view(completo, n), 0) == n;
}

// The code point of a valid sequence of length n at texto[i].
inline char32_t decodificar_utf8(std::string_view texto, std::size_t i, std::size_t n) {
  const auto octeto = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(texto[i + k])); };
  switch (n) {
    case 1: return octeto(0);
    case 2: return ((octeto(0) & 0x1F) << 6) | (octeto(1) & 0x3F);
    case 3: return ((octeto(0) & 0x0F) << 12) | ((octeto(1) & 0x3F) << 6) | (octeto(2) & 0x3F);
    default:
      return ((octeto(0) & 0x07) << 18) | ((octeto(1) & 0x3F) << 12) | ((octeto(2) & 0x3F) << 6) | (octeto(3) & 0x3F);
  }
}

// Appends the UTF-8 form of a valid code point.
inline void codificar_utf8(char32_t cp, std::string& saida) {
  if (cp < 0x80) {
    saida += static_cast<char>(cp);
  } else if (cp < 0x800) {
    saida += static_cast<char>(0xC0 | (cp >> 6));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    saida += static_cast<char>(0xE0 | (cp >> 12));
    saida += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    saida += static_cast<char>(0xF0 | (cp >> 18));
    saida += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    saida += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// At most `limite` bytes from the start of texto, never ending inside a
// valid sequence.
inline std::string_view cortar_utf8(std::string_view texto, std::size_t limite) {
  if (texto.size() <= limite) return texto;
  std::size_t fim = 0;
  for (std::size_t i = 0; i < limite;) {
    const std::size_t n = sequencia_utf8(texto, i);
    const std::size_t passo = n == 0 ? 1 : n;
    if (i + passo > limite) break;
    i += passo;
    fim = i;
  }
  return texto.substr(0, fim);
}
