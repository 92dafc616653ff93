#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Position of the first occurrence of agulha in palheiro, or npos. Linear in
// the worst case; an empty agulha is found at 0.
std::size_t procurar(std::string_view palheiro, std::string_view agulha);

// Replaces, left to right and without overlap, every occurrence of
// palavra_atual in bloco by palavra_nova, appending the result to saida.
// An empty palavra_atual puts palavra_nova before every UTF-8 character (a
// byte that starts no valid sequence counts as one) and once more at the end.
// Returns how many bytes of bloco were consumed; the caller passes the rest
// again, in front of the next block. The rest is what could still be the
// start of an occurrence or of a character (never, when ultimo), or what was
// left once saida held `limite` bytes. The end of the text (ultimo) is done
// when all of bloco has been consumed.
std::size_t substituir_bloco(std::string_view bloco, bool ultimo, std::string_view palavra_atual,
                             std::string_view palavra_nova, std::string& saida,
                             std::size_t limite = static_cast<std::size_t>(-1));

// The whole text with every occurrence replaced; unchanged when the two words
// are equal.
std::string substituir_tudo(std::string_view texto, std::string_view palavra_atual, std::string_view palavra_nova);

// Bytes read and not yet replaced, in room set aside without zeroing it: a
// read fills it in place.
class Lidos {
 public:
  std::size_t size() const { return tamanho_; }
  bool empty() const { return tamanho_ == 0; }
  std::size_t capacity() const { return capacidade_; }
  operator std::string_view() const { return {dados_.get(), tamanho_}; }

  // Room for at least `total` bytes in all.
  void reserve(std::size_t total) {
    if (total > capacidade_) mudar_para(total);
  }
  // Where n more bytes go, after those held; acrescentar says how many of
  // them were written.
  char* espaco(std::size_t n) {
    if (capacidade_ - tamanho_ < n) mudar_para(std::max(tamanho_ + n, 2 * capacidade_));
    return dados_.get() + tamanho_;
  }
  void acrescentar(std::size_t n) { tamanho_ += n; }
  void append(std::string_view parte) {
    if (parte.empty()) return;
    std::memcpy(espaco(parte.size()), parte.data(), parte.size());
    tamanho_ += parte.size();
  }
  // The first n bytes go; the rest moves to the front.
  void descartar(std::size_t n) {
    if (n < tamanho_) std::memmove(dados_.get(), dados_.get() + n, tamanho_ - n);
    tamanho_ -= std::min(n, tamanho_);
  }
  void clear() { tamanho_ = 0; }

 private:
  void mudar_para(std::size_t capacidade) {
    auto maior = std::make_unique_for_overwrite<char[]>(capacidade);
    if (tamanho_ != 0) std::memcpy(maior.get(), dados_.get(), tamanho_);
    dados_ = std::move(maior);
    capacidade_ = capacidade;
  }

  std::unique_ptr<char[]> dados_;
  std::size_t tamanho_ = 0;
  std::size_t capacidade_ = 0;
};

// Appends the source's next bytes to its argument; false, appending nothing,
// at the end.
using LerBloco = std::function<bool(Lidos&)>;
// Takes a piece of the new text; `origem` is where the piece lies unchanged
// in the former text, or sem_origem when it was made.
using GravarBloco = std::function<void(std::string_view, std::uint64_t origem)>;
constexpr std::uint64_t sem_origem = UINT64_MAX;

// The whole rewrite, a block at a time: `texto` holds what was read already
// (`fim` when that was all), `ler` gives the rest and `gravar` takes the new
// text in pieces of about `limite` bytes (one gathered around new words up
// to a quarter more, one with an origin no more). Where the words differ, a
// long piece with an origin begins and ends at a multiple of `alinhamento`
// in the new text (of 1 when that is more than a quarter of `limite`), so
// that a file system can share it in whole blocks. What is held between
// blocks is at most a block and the larger of a word and `alinhamento`.
void substituir_em_blocos(Lidos texto, bool fim, const LerBloco& ler, const GravarBloco& gravar,
                          std::string_view palavra_atual, std::string_view palavra_nova, std::size_t limite,
                          std::size_t alinhamento = 1);
