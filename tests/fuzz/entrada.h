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
