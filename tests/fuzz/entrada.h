#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Splits a fuzzer's input into the pieces a target needs: single bytes first,
// then strings whose lengths those bytes gave, then whatever is left.
class Entrada {
 public:
  Entrada(const std::uint8_t* dados, std::size_t tamanho) : resto_(reinterpret_cast<const char*>(dados), tamanho) {}

  // The next byte, or 0 once the input is used up.
  std::uint8_t byte() {
    if (resto_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(resto_.front());
    resto_.remove_prefix(1);
    return b;
  }

  // The next n bytes, fewer at the end.
  std::string_view pedaco(std::size_t n) {
    const std::string_view p = resto_.substr(0, n);
    resto_.remove_prefix(p.size());
    return p;
  }

  std::string_view resto() const { return resto_; }

 private:
  std::string_view resto_;
};

// The current word, the new word and the text, from a header byte for each
// word's length (low 6 bits) and the rest of the input as the text, at most
// `maximo` bytes. With the high bit of `b_atual` the current word is cut from
// the text instead, at the offset `deslocamento` gives.
struct Palavras {
  std::string_view atual;
  std::string_view nova;
  std::string_view texto;
};

inline Palavras ler_palavras(Entrada& entrada, std::uint8_t b_atual, std::uint8_t b_nova, std::uint8_t deslocamento,
                             std::size_t maximo = std::string_view::npos) {
  Palavras p;
  const bool do_texto = (b_atual & 0x80) != 0;
  if (!do_texto) p.atual = entrada.pedaco(b_atual & 0x3F);
  p.nova = entrada.pedaco(b_nova & 0x3F);
  p.texto = entrada.resto().substr(0, maximo);
  if (do_texto && !p.texto.empty()) p.atual = p.texto.substr(deslocamento % p.texto.size(), b_atual & 0x3F);
  return p;
}
