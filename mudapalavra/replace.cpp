#include "replace.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>

#include "utf8.h"

#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
#include <emmintrin.h>
#endif

namespace {

// How common a byte is in ordinary text, roughly: the search scans for the
// needle's least common byte, so that a needle like "aaaa...b" in a file full
// of "a" costs one fast scan instead of a comparison at every position.
int frequencia_tipica(unsigned char c) {
  static constexpr std::string_view mais_comuns = " etaoinsrhldcumfpgwybvkxjqz";
  if (const auto k = mais_comuns.find(static_cast<char>(c)); k != std::string_view::npos) {
    return 1000 - static_cast<int>(k);
  }
  if (c >= 'A' && c <= 'Z') return 600;
  if (c >= '0' && c <= '9') return 550;
  if (c == '\n' || c == '\r' || c == '\t') return 500;
  if (c == 0xC3) return 450;  // lead byte of the Latin-1 letters in UTF-8
  if (c >= 0x21 && c < 0x7F) return 400;
  if (c >= 0x80 && c < 0xC0) return 300;
  return 100;
}

// A needle made ready for searching: its two least common bytes for the fast
// scan and the critical factorisation of the two-way algorithm, which takes over
// where the fast scan meets too many false candidates.
struct Agulha {
  std::string_view texto;
  std::size_t rara = 0;
  std::size_t segunda = 0;
  std::size_t ms = 0;
  std::size_t periodo = 0;
  std::size_t memoria_inicial = 0;
  // Per byte, 1 + where it last is in the needle, 0 where it is not: kept
  // small, for the needle lives on the stack of the loops that use it, and
  // a word on a command line is far shorter than 4 GiB.
  std::array<std::uint32_t, 256> deslocamento{};
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
  // The two bytes spread over a vector once, not at every call: dense
  // occurrences call the search every few dozen bytes.
  __m128i vetor_rara{};
  __m128i vetor_segunda{};
  // A needle of up to 16 bytes, and the lanes it fills, to compare a
  // candidate in one step instead of a call.
  __m128i vetor_texto{};
  unsigned faixas_do_texto = 0;
#endif
};

std::size_t sufixo_maximo(std::string_view x, bool invertido, std::size_t& periodo) {
  const auto menor = [&](unsigned char a, unsigned char b) { return invertido ? a > b : a < b; };
  std::size_t ip = static_cast<std::size_t>(-1);
  std::size_t jp = 0;
  std::size_t k = 1;
  std::size_t p = 1;
  while (jp + k < x.size()) {
    const auto a = static_cast<unsigned char>(x[ip + k]);
    const auto b = static_cast<unsigned char>(x[jp + k]);
    if (a == b) {
      if (k == p) {
        jp += p;
        k = 1;
      } else {
        ++k;
      }
    } else if (menor(b, a)) {
      jp += k;
      k = 1;
      p = jp - ip;
    } else {
      ip = jp++;
      k = p = 1;
    }
  }
  periodo = p;
  return ip;
}

Agulha preparar_agulha(std::string_view texto) {
  Agulha a;
  a.texto = texto;
  const std::size_t n = texto.size();
  // An empty needle is found at once; its data may be null, which memcmp must not see.
  if (n == 0) return a;
  const auto frequencia = [&](std::size_t i) { return frequencia_tipica(static_cast<unsigned char>(texto[i])); };
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    a.deslocamento[c] = static_cast<std::uint32_t>(i + 1);
    if (frequencia(i) <= frequencia(a.rara)) a.rara = i;
  }
  // The second byte is best a different one, and outside the first one's
  // character: the bytes of one UTF-8 character always come together, so
  // they pick the same places.
  const auto comeco_do_caractere = [&](std::size_t i) {
    while (i > 0 && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const auto valor = [&](std::size_t i) {
    return std::tuple(texto[i] != texto[a.rara], comeco_do_caractere(i) != comeco_do_caractere(a.rara), -frequencia(i));
  };
  a.segunda = a.rara == 0 ? n - 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != a.rara && valor(i) > valor(a.segunda)) a.segunda = i;
  }
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
  a.vetor_rara = _mm_set1_epi8(texto[a.rara]);
  a.vetor_segunda = _mm_set1_epi8(texto[a.segunda]);
  if (n <= 16) {
    alignas(16) char curta[16] = {};
    std::memcpy(curta, texto.data(), n);
    a.vetor_texto = _mm_load_si128(reinterpret_cast<const __m128i*>(curta));
    a.faixas_do_texto = (1U << n) - 1;
  }
#endif
  std::size_t p1 = 0;
  std::size_t p2 = 0;
  const std::size_t ms1 = sufixo_maximo(texto, false, p1);
  const std::size_t ms2 = sufixo_maximo(texto, true, p2);
  // The indices may be "-1" (all bits set); compare them shifted by one.
  a.ms = ms2 + 1 > ms1 + 1 ? ms2 : ms1;
  a.periodo = ms2 + 1 > ms1 + 1 ? p2 : p1;
  if (std::memcmp(texto.data(), texto.data() + a.periodo, a.ms + 1) != 0) {
    a.memoria_inicial = 0;
    a.periodo = std::max(a.ms, n - a.ms - 1) + 1;
  } else {
    a.memoria_inicial = n - a.periodo;
  }
  return a;
}

std::size_t procurar_dois_sentidos(std::string_view palheiro, std::size_t inicio, const Agulha& a) {
  const auto* h = reinterpret_cast<const unsigned char*>(palheiro.data());
  const auto* x = reinterpret_cast<const unsigned char*>(a.texto.data());
  const std::size_t n = a.texto.size();
  std::size_t pos = inicio;
  std::size_t memoria = 0;
  while (palheiro.size() - pos >= n) {
    const unsigned char ultimo = h[pos + n - 1];
    if (a.deslocamento[ultimo] == 0) {
      pos += n;
      memoria = 0;
      continue;
    }
    if (std::size_t k = n - a.deslocamento[ultimo]; k != 0) {
      pos += std::max(k, memoria);
      memoria = 0;
      continue;
    }
    std::size_t k = std::max(a.ms + 1, memoria);
    while (k < n && x[k] == h[pos + k]) ++k;
    if (k < n) {
      pos += k - a.ms;
      memoria = 0;
      continue;
    }
    k = a.ms + 1;
    while (k > memoria && x[k - 1] == h[pos + k - 1]) --k;
    if (k <= memoria) return pos;
    pos += a.periodo;
    memoria = a.memoria_inicial;
  }
  return std::string_view::npos;
}

bool confere(std::string_view palheiro, std::size_t candidata, const Agulha& a) {
  const char* base = palheiro.data();
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
  if (a.faixas_do_texto != 0 && palheiro.size() - candidata >= 16) {
    const __m128i aqui = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + candidata));
    const auto iguais = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(aqui, a.vetor_texto)));
    return (iguais & a.faixas_do_texto) == a.faixas_do_texto;
  }
#endif
  return std::memcmp(base + candidata, a.texto.data(), a.texto.size()) == 0;
}

// Calls `achou` with every occurrence from `inicio` on, left to right and
// without overlap, while it returns true; returns the occurrence for which it
// returned false, or npos when there is none left. Candidates are the
// positions where both rare bytes of the needle sit where they should, taken
// from one scan that goes on past each occurrence, so that dense occurrences
// cost no new search each. The scan is linear as long as few candidates fail;
// past a budget of failures that keeps it so, the two-way algorithm takes
// over, or, given `desistiu`, the scan stops there and says where, no
// occurrence beginning before.
template <typename Achou>
std::size_t procurar_cada(std::string_view palheiro, std::size_t inicio, const Agulha& a, Achou&& achou,
                          std::size_t* desistiu = nullptr) {
  const std::size_t n = a.texto.size();
  if (n == 0) return inicio;
  if (palheiro.size() < n || palheiro.size() - n < inicio) return std::string_view::npos;
  const char* base = palheiro.data();
  const std::size_t ultima_partida = palheiro.size() - n;
  std::size_t partida = inicio;  // no occurrence is left before it
  const auto pelos_dois_sentidos = [&]() {
    if (desistiu != nullptr) {
      *desistiu = partida;
      return std::string_view::npos;
    }
    for (;;) {
      const std::size_t achado = procurar_dois_sentidos(palheiro, partida, a);
      if (achado == std::string_view::npos || !achou(achado)) return achado;
      partida = achado + n;
    }
  };
  if (n == 1) {
    while (partida <= ultima_partida) {
      const void* achado = std::memchr(base + partida, a.texto[0], palheiro.size() - partida);
      if (!achado) break;
      const auto lugar = static_cast<std::size_t>(static_cast<const char*>(achado) - base);
      if (!achou(lugar)) return lugar;
      partida = lugar + 1;
    }
    return std::string_view::npos;
  }
  const char c1 = a.texto[a.rara];
  const char c2 = a.texto[a.segunda];
  std::size_t falsos = 0;
  // More than 16 + 4 per needle's length scanned: as `falsos > 16 + 4 *
  // (partida - inicio) / n`, without a division.
  const auto demais = [&] { return falsos > 16 && (falsos - 16) * n > 4 * (partida - inicio); };
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
  // Bit k set: the two bytes sit where they should for a match at em + k.
  const auto candidatas = [&](std::size_t em) {
    const auto* p1 = reinterpret_cast<const __m128i*>(base + em + a.rara);
    const auto* p2 = reinterpret_cast<const __m128i*>(base + em + a.segunda);
    const __m128i ambos = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p1), a.vetor_rara),
                                        _mm_cmpeq_epi8(_mm_loadu_si128(p2), a.vetor_segunda));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ambos)));
  };
  // The candidates of the `largura` positions from `partida`, in order; an
  // occurrence moves `partida` past itself, dropping those it covers. False
  // once `achou` has stopped (at `parada`) or the budget ran out.
  std::size_t parada = std::string_view::npos;
  const auto conferir = [&](std::uint64_t mascara, std::size_t largura) {
    const std::size_t comeco = partida;
    const std::size_t seguinte = partida + largura;
    const std::size_t falsos_antes = falsos;
    while (mascara != 0) {
      const std::size_t candidata = comeco + static_cast<std::size_t>(__builtin_ctzll(mascara));
      mascara &= mascara - 1;
      if (!confere(palheiro, candidata, a)) {
        ++falsos;
        continue;
      }
      if (!achou(candidata)) {
        parada = candidata;
        return false;
      }
      partida = candidata + n;
      if (partida >= seguinte) return falsos == falsos_antes || !demais();
      mascara &= ~std::uint64_t{0} << (partida - comeco);
    }
    partida = seguinte;
    return falsos == falsos_antes || !demais();
  };
  // Four vectors a step, their lanes in one mask in the text's order.
  while (partida <= ultima_partida && ultima_partida - partida >= 64) {
    const std::uint64_t mascara = candidatas(partida) | candidatas(partida + 16) << 16 |
                                  candidatas(partida + 32) << 32 | candidatas(partida + 48) << 48;
    if (mascara == 0) {
      partida += 64;
      continue;
    }
    if (!conferir(mascara, 64)) return parada == std::string_view::npos ? pelos_dois_sentidos() : parada;
  }
  while (partida <= ultima_partida && ultima_partida - partida >= 16) {
    if (!conferir(candidatas(partida), 16)) return parada == std::string_view::npos ? pelos_dois_sentidos() : parada;
  }
#endif
  while (partida <= ultima_partida) {
    const void* achado = std::memchr(base + partida + a.rara, c1, ultima_partida - partida + 1);
    if (!achado) return std::string_view::npos;
    const auto candidata = static_cast<std::size_t>(static_cast<const char*>(achado) - base) - a.rara;
    if (base[candidata + a.segunda] == c2 && confere(palheiro, candidata, a)) {
      if (!achou(candidata)) return candidata;
      partida = candidata + n;
      continue;
    }
    partida = candidata + 1;
    if (++falsos; demais()) return pelos_dois_sentidos();
  }
  return std::string_view::npos;
}

// The first occurrence from `inicio` on, or npos.
std::size_t procurar_preparada(std::string_view palheiro, std::size_t inicio, const Agulha& a) {
  return procurar_cada(palheiro, inicio, a, [](std::size_t) { return false; });
}

// The bytes of one character, copied without a call per byte.
char* copiar_caractere(char* destino, const char* origem, std::size_t n) {
  switch (n) {
    case 4: destino[3] = origem[3]; [[fallthrough]];
    case 3: destino[2] = origem[2]; [[fallthrough]];
    case 2: destino[1] = origem[1]; [[fallthrough]];
    default: destino[0] = origem[0];
  }
  return destino + n;
}

// Up to `fim`, plain ASCII sixteen characters a step, interleaved with a
// one-byte word; returns where it stopped.
std::size_t intercalar_ascii(std::string_view bloco, std::size_t i, std::size_t fim, char palavra_nova,
                             char*& destino) {
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
  const __m128i palavra = _mm_set1_epi8(palavra_nova);
  while (fim - i >= 16) {
    const __m128i trecho = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bloco.data() + i));
    const auto nao_ascii = static_cast<unsigned>(_mm_movemask_epi8(trecho));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino), _mm_unpacklo_epi8(palavra, trecho));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + 16), _mm_unpackhi_epi8(palavra, trecho));
    // Up to the first byte that is not ASCII, the pairs stored are right;
    // what lies past them is overwritten next.
    const std::size_t ascii = nao_ascii == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(nao_ascii));
    destino += 2 * ascii;
    i += ascii;
    if (ascii < 16) break;
  }
#else
  (void)bloco, (void)fim, (void)palavra_nova, (void)destino;
#endif
  return i;
}

std::size_t inserir_antes_de_cada_caractere(std::string_view bloco, bool ultimo, std::string_view palavra_nova,
                                            std::string& saida, std::size_t limite) {
  constexpr std::size_t curta = 16;
  const std::size_t k = palavra_nova.size();
  // A short word is stored with a fixed-size copy, which compiles to plain
  // moves; the bytes it writes past the word are overwritten next.
  char modelo[curta] = {};
  std::memcpy(modelo, palavra_nova.data(), std::min(k, curta));
  std::size_t i = 0;
  bool pendente = false;
  while (i < bloco.size() && !pendente) {
    const std::size_t livre = saida.size() < limite ? limite - saida.size() : 0;
    const std::size_t fim = i + std::min(bloco.size() - i, std::max<std::size_t>(1, livre / (k + 1)));
    const std::size_t base = saida.size();
    // Room for every byte being a character, and for a last one that runs
    // up to three bytes past `fim`.
    saida.resize(base + (fim - i) * (k + 1) + 3 + curta);
    char* destino = saida.data() + base;
    while (i < fim && !pendente) {
      if (k == 1) i = intercalar_ascii(bloco, i, fim, palavra_nova[0], destino);
      for (const std::size_t parada = std::min(fim, i + 16); i < parada;) {
        std::size_t n = static_cast<unsigned char>(bloco[i]) < 0x80 ? 1 : sequencia_utf8(bloco, i);
        if (n == 0) {
          if (!ultimo && inicio_de_sequencia_utf8(bloco, i)) {
            pendente = true;
            break;
          }
          n = 1;
        }
        if (k <= curta) {
          std::memcpy(destino, modelo, curta);
        } else {
          std::memcpy(destino, palavra_nova.data(), k);
        }
        destino = copiar_caractere(destino + k, bloco.data() + i, n);
        i += n;
        if (k == 1 && i < fim && static_cast<unsigned char>(bloco[i]) < 0x80) break;
      }
    }
    saida.resize(static_cast<std::size_t>(destino - saida.data()));
    if (saida.size() >= limite) break;
  }
  if (ultimo && i == bloco.size()) saida.append(palavra_nova);
  return i;
}

// A one-byte word can't straddle blocks, and is common enough in practice
// (a comma, a letter) that it gets a loop of its own.
std::size_t trocar_byte(std::string_view bloco, char atual, std::string_view palavra_nova, std::string& saida,
                        std::size_t limite) {
  const std::size_t k = palavra_nova.size();
  const std::size_t maior = std::max<std::size_t>(k, 1);
  std::size_t i = 0;
  while (i < bloco.size() && saida.size() < limite) {
    const std::size_t fim = i + std::min(bloco.size() - i, std::max<std::size_t>(1, (limite - saida.size()) / maior));
    const std::size_t base = saida.size();
    saida.resize(base + (fim - i) * maior + 32);
    char* destino = saida.data() + base;
    if (k == 1) {
      const char nova = palavra_nova[0];
      for (; i < fim; ++i) *destino++ = bloco[i] == atual ? nova : bloco[i];
    }
#if defined(__SSE2__) && !defined(MUDAPALAVRA_ESCALAR)
    // Sixteen bytes at a time up to the next match, so dense and sparse
    // texts both go fast.
    char modelo[16] = {};
    std::memcpy(modelo, palavra_nova.data(), std::min<std::size_t>(k, 16));
    const __m128i procurado = _mm_set1_epi8(atual);
    while (k <= 16 && fim - i >= 16) {
      const __m128i trecho = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bloco.data() + i));
      const auto achados = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(trecho, procurado)));
      // The bytes before the first match are right as stored; the rest is
      // overwritten by the word and what follows it.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destino), trecho);
      if (achados == 0) {
        destino += 16;
        i += 16;
        continue;
      }
      const auto antes = static_cast<std::size_t>(__builtin_ctz(achados));
      std::memcpy(destino + antes, modelo, 16);
      destino += antes + k;
      i += antes + 1;
    }
#endif
    while (i < fim) {
      const auto* achado = static_cast<const char*>(std::memchr(bloco.data() + i, atual, fim - i));
      const std::size_t ate = achado ? static_cast<std::size_t>(achado - bloco.data()) : fim;
      std::memcpy(destino, bloco.data() + i, ate - i);
      destino += ate - i;
      i = ate;
      if (achado) {
        std::memcpy(destino, palavra_nova.data(), k);
        destino += k;
        ++i;
      }
    }
    saida.resize(static_cast<std::size_t>(destino - saida.data()));
  }
  return i;
}

}  // namespace

std::size_t procurar(std::string_view palheiro, std::string_view agulha) {
  return procurar_preparada(palheiro, 0, preparar_agulha(agulha));
}

std::size_t substituir_bloco(std::string_view bloco, bool ultimo, std::string_view palavra_atual,
                             std::string_view palavra_nova, std::string& saida, std::size_t limite) {
  if (palavra_atual == palavra_nova) {
    saida.append(bloco);
    return bloco.size();
  }
  if (palavra_atual.empty()) return inserir_antes_de_cada_caractere(bloco, ultimo, palavra_nova, saida, limite);
  if (palavra_atual.size() == 1) return trocar_byte(bloco, palavra_atual[0], palavra_nova, saida, limite);
  const Agulha agulha = preparar_agulha(palavra_atual);
  std::size_t pos = 0;
  while (saida.size() < limite) {
    const std::size_t achado = procurar_preparada(bloco, pos, agulha);
    if (achado == std::string_view::npos) break;
    saida.append(bloco.data() + pos, achado - pos);
    saida.append(palavra_nova);
    pos = achado + palavra_atual.size();
  }
  if (saida.size() >= limite) return pos;
  // Unless this is the end, a match may begin in the last n-1 bytes.
  const std::size_t guardar = ultimo ? 0 : std::min(bloco.size() - pos, palavra_atual.size() - 1);
  const std::size_t fim = bloco.size() - guardar;
  saida.append(bloco.data() + pos, fim - pos);
  return fim;
}

std::string substituir_tudo(std::string_view texto, std::string_view palavra_atual, std::string_view palavra_nova) {
  std::string saida;
  saida.reserve(texto.size());
  substituir_bloco(texto, true, palavra_atual, palavra_nova, saida);
  return saida;
}

namespace {

// Stretches between occurrences at least this long (or a quarter of the
// pieces' size, if less) go as they were read; shorter ones are gathered with
// the new words, so that dense occurrences still make few, large writes.
constexpr std::size_t trecho_como_lido = std::size_t{4} << 10;

// The new text being gathered, in room set aside without zeroing it. Short
// copies may write up to `folga` bytes past their end, which the next copy
// overwrites, so that an occurrence costs a few plain moves.
class Saida {
 public:
  static constexpr std::size_t folga = 64;

  explicit Saida(std::size_t capacidade) { dados_.reserve(capacidade); }

  std::string_view texto() const { return dados_; }
  std::size_t size() const { return dados_.size(); }
  std::size_t capacidade() const { return dados_.capacity(); }
  bool empty() const { return dados_.empty(); }
  void clear() { dados_.clear(); }

  // Where the next n bytes go, with `folga` more behind them.
  char* reservar(std::size_t n) { return dados_.espaco(n + folga); }
  void avancar(std::size_t n) { dados_.acrescentar(n); }
  void append(std::string_view parte) {
    if (parte.empty()) return;
    std::memcpy(reservar(parte.size()), parte.data(), parte.size());
    avancar(parte.size());
  }

 private:
  Lidos dados_;
};

// n bytes from `origem` to `destino`, as one or two fixed moves of 64 where
// the source has them, writing up to 63 bytes past n: the stretches between
// dense occurrences are a few dozen bytes, which a call would cost more than.
char* copiar_curto(char* destino, const char* origem, std::size_t n, const char* fim_da_origem) {
  constexpr std::size_t passo = 64;
  if (n <= 2 * passo && static_cast<std::size_t>(fim_da_origem - origem) >= 2 * passo) {
    std::memcpy(destino, origem, passo);
    if (n > passo) std::memcpy(destino + passo, origem + passo, passo);
  } else {
    std::memcpy(destino, origem, n);
  }
  return destino + n;
}

// The new word, with a copy of up to 32 bytes padded to 32, which goes as
// one fixed-size move.
struct PalavraNova {
  static constexpr std::size_t curta = 32;
  std::string_view texto;
  char modelo[curta] = {};

  explicit PalavraNova(std::string_view palavra) : texto(palavra) {
    if (!palavra.empty()) std::memcpy(modelo, palavra.data(), std::min(palavra.size(), curta));
  }
  // Writes up to `curta` bytes past the word.
  char* copiar(char* destino) const {
    if (texto.size() <= curta) {
      std::memcpy(destino, modelo, curta);
    } else {
      std::memcpy(destino, texto.data(), texto.size());
    }
    return destino + texto.size();
  }
};

// Where a sweep of dense occurrences stopped: at an occurrence after a long
// stretch, or at the end (`achado` npos); at a full piece or for want of
// room, the occurrence there still to be gathered; or past the budget of
// false candidates, no occurrence beginning before `achado`.
struct Varredura {
  enum class Parada { achada, cheia, demais } parada = Parada::achada;
  std::size_t achado = std::string_view::npos;
};

// From `feito` on, every stretch shorter than `curto` before an occurrence
// goes to `destino`, the new word after it, and both move on; nothing is
// written from `cheio` on, nor past `fim_da_sala`.
Varredura juntar_vizinhas(std::string_view visto, std::size_t& feito, const Agulha& agulha, const PalavraNova& nova,
                          std::size_t curto, char*& destino, const char* cheio, const char* fim_da_sala) {
  const std::size_t n = agulha.texto.size();
  const char* base = visto.data();
  const char* fim = base + visto.size();
  std::size_t lido = feito;
  char* d = destino;
  Varredura v;
  // A stretch and the word may write this much past the stretch.
  const std::size_t sobra = nova.texto.size() + 2 * Saida::folga;
  const auto vizinha = [&](std::size_t achado) {
    const std::size_t trecho = achado - lido;
    if (trecho >= curto) return false;
    if (d >= cheio || static_cast<std::size_t>(fim_da_sala - d) < trecho + sobra) {
      v.parada = Varredura::Parada::cheia;
      return false;
    }
    d = nova.copiar(copiar_curto(d, base + lido, trecho, fim));
    lido = achado + n;
    return true;
  };
  std::size_t de = std::string_view::npos;
  v.achado = procurar_cada(visto, feito, agulha, vizinha, &de);
  if (v.achado == std::string_view::npos && de != std::string_view::npos) {
    v.parada = Varredura::Parada::demais;
    v.achado = de;
  }
  feito = lido;
  destino = d;
  return v;
}

// The loop for a word of two bytes or more: every stretch up to the next
// occurrence is found once, and a long one is handed on uncopied, with where
// it lies in the former text, from one multiple of `alinhar` in the new text
// to another; its ends go with the new words around it. Occurrences a short
// stretch apart are gathered in one sweep of the search.
void substituir_palavra_em_blocos(Lidos texto, bool fim, const LerBloco& ler, const GravarBloco& gravar,
                                  std::string_view palavra_atual, std::string_view palavra_nova, std::size_t limite,
                                  std::size_t alinhar) {
  const Agulha agulha = preparar_agulha(palavra_atual);
  const std::size_t como_lido = std::max(alinhar, std::min(trecho_como_lido, limite / 4 + 1));
  const std::size_t n = palavra_atual.size();
  const PalavraNova nova(palavra_nova);
  // What one more stretch and word may take, slack included.
  const std::size_t mais_um = como_lido + palavra_nova.size() + 3 * Saida::folga;
  // Gathered text goes once it holds a quarter more than the pieces' size,
  // or at a block's end: a block whose new words are a little longer than
  // the former ones then makes one piece, not a full one and a scrap.
  const std::size_t bastante = limite + std::min(limite / 4, SIZE_MAX - limite);
  // Room for a whole piece and what may follow it before it goes, so that
  // a large file needs no more; a short file gets about its own size, and
  // more only if its new words make it grow past an eighth.
  Saida novo(texto.size() >= limite ? bastante + mais_um
                                    : texto.size() + texto.size() / 8 + palavra_nova.size() + 3 * Saida::folga);
  // Until a new word goes in, novo is one stretch of the former text, and
  // says where: a short file without the word is then never compared.
  std::uint64_t novo_de = sem_origem;
  std::uint64_t saida = 0;  // how much of the new text was handed on
  const auto entregar = [&] {
    if (!novo.empty()) gravar(novo.texto(), novo_de);
    saida += novo.size();
    novo.clear();
    novo_de = sem_origem;
  };
  std::uint64_t antes = 0;  // where texto begins in the former text
  std::size_t feito = 0;
  const auto juntar = [&](std::size_t m) {
    if (m == 0) return;
    if (novo.empty()) novo_de = antes + feito;
    novo.append(std::string_view(texto).substr(feito, m));
    feito += m;
  };
  // The sweep goes on until its false candidates pass their budget; the
  // search that takes over keeps the rest of the block linear.
  bool varrer = true;
  // Occurrences a short stretch apart go in with one sweep of the search;
  // the first one after a long stretch is left to the loop below.
  const auto vizinhas = [&](std::string_view visto) {
    for (;;) {
      char* inicio = novo.reservar(0);
      char* destino = inicio;
      const std::size_t sala = novo.capacidade() - novo.size();
      const std::size_t ate_o_limite = bastante > novo.size() ? bastante - novo.size() : 0;
      const Varredura v = juntar_vizinhas(visto, feito, agulha, nova, como_lido, destino,
                                          inicio + std::min(ate_o_limite, sala), inicio + sala);
      if (destino != inicio) {
        novo.avancar(static_cast<std::size_t>(destino - inicio));
        novo_de = sem_origem;
      }
      if (v.parada == Varredura::Parada::achada) return v.achado;
      if (v.parada == Varredura::Parada::demais) {
        varrer = false;
        return procurar_preparada(visto, v.achado, agulha);
      }
      // A full piece goes; short of room, the piece gets enough for any
      // stretch and word.
      if (novo.size() >= bastante) {
        entregar();
      } else {
        novo.reservar(mais_um);
      }
    }
  };
  for (;;) {
    const std::string_view visto(texto);
    const std::size_t achado = varrer ? vizinhas(visto) : procurar_preparada(visto, feito, agulha);
    // Without an occurrence, all but what could still begin one.
    const std::size_t guardar = fim ? 0 : std::min(visto.size() - feito, n - 1);
    const std::size_t ate = achado == std::string_view::npos ? visto.size() - guardar : achado;
    bool resto_fica = false;
    if (ate - feito >= como_lido) {
      juntar(std::min<std::size_t>(ate - feito, (alinhar - (saida + novo.size()) % alinhar) % alinhar));
      entregar();
      std::size_t corpo = std::min(ate - feito, limite);
      corpo -= corpo % alinhar;
      if (corpo > 0) {
        gravar(visto.substr(feito, corpo), antes + feito);
        saida += corpo;
        feito += corpo;
      }
      // Cut short by the pieces' size: the same stretch goes on.
      if (ate - feito >= alinhar) continue;
      // What is left past the last multiple waits for the next block.
      resto_fica = achado == std::string_view::npos && !fim;
    }
    if (!resto_fica) juntar(ate - feito);
    if (achado != std::string_view::npos) {
      novo.append(palavra_nova);
      novo_de = sem_origem;
      feito += n;
    }
    if (novo.size() >= bastante) entregar();
    if (achado != std::string_view::npos) continue;
    // What a block made goes before the next is read, as the block was.
    entregar();
    if (fim) return;
    antes += feito;
    texto.descartar(feito);
    feito = 0;
    fim = !ler(texto);
    varrer = true;
  }
}

}  // namespace

void substituir_em_blocos(Lidos texto, bool fim, const LerBloco& ler, const GravarBloco& gravar,
                          std::string_view palavra_atual, std::string_view palavra_nova, std::size_t limite,
                          std::size_t alinhamento) {
  if (palavra_atual == palavra_nova) {
    // The text stays as it is, every byte where it was.
    for (std::uint64_t antes = 0;; fim = !ler(texto)) {
      for (std::size_t feito = 0; feito < texto.size(); feito += limite) {
        gravar(std::string_view(texto).substr(feito, limite), antes + feito);
      }
      if (fim) return;
      antes += texto.size();
      texto.clear();
    }
  }
  if (palavra_atual.size() >= 2) {
    // Too coarse a grain for the pieces' size would leave nothing to hand on.
    const std::size_t alinhar = alinhamento >= 1 && alinhamento <= limite / 4 ? alinhamento : 1;
    substituir_palavra_em_blocos(std::move(texto), fim, ler, gravar, palavra_atual, palavra_nova, limite, alinhar);
    return;
  }
  // Sized to the text at hand, so that a small file touches only a few pages;
  // a longer result grows it as it goes.
  std::string novo;
  novo.reserve(std::min(limite, texto.size()) + palavra_nova.size() + 64);
  std::size_t feito = 0;
  for (;;) {
    feito += substituir_bloco(std::string_view(texto).substr(feito), fim, palavra_atual, palavra_nova, novo, limite);
    const bool cheio = novo.size() >= limite;
    if (!novo.empty()) gravar(novo, sem_origem);
    novo.clear();
    if (fim && feito == texto.size()) return;
    if (cheio) continue;
    texto.descartar(feito);
    feito = 0;
    fim = !ler(texto);
  }
}
