#!/usr/bin/env python3
"""Writes mudapalavra/unicode_names_table.inc from UnicodeData.txt.

Usage:
    python3 tools/gen_unicode_names.py [UNICODEDATA] [--check] [--output FILE]

(the command line, the pinned version and the first line are tools/unicode_dados.py's).

The table says when two spellings of a file name are one name:

- the canonical decomposition of every character (field 5 without a <tag>),
  applied again to its parts until none decomposes, as the flat sequences
  that NFD puts in its place. Characters whose mapping is one other character
  (singletons: the Kelvin sign, the ohm and angstrom signs, compatibility
  ideographs, Greek oxia letters) are left out: no composed or decomposed
  spelling of a text holds them, so they only ever stand for themselves.
  Hangul syllables decompose by formula and are not listed;
- the canonical combining class (field 3) of every character that has one,
  as ranges, for the canonical order of marks;
- the letters of the Basic Multilingual Plane whose simple upper case (field
  12) is not an ordinary case pair of theirs: the upper case's lower case
  (field 13) is another letter. Comparing without case maps only the others.
"""

import sys

import unicode_dados
from unicode_dados import Refused

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def characters(records):
    """code point -> its record."""
    chars = {}
    for record in records:
        if record.range_boundary:
            # A range shares one line's properties; none of ours may be set there
            # except in the Hangul block, which decomposes by formula.
            hangul = HANGUL_FIRST <= record.code <= HANGUL_LAST
            cases = (record.upper, record.lower, record.title)
            if record.ccc or (record.canonical and not hangul) or cases != (None, None, None):
                raise Refused(
                    f"{record.where}: range boundary U+{record.code:04X} has properties the table can't spread")
        chars[record.code] = record
    return chars


def full_decomposition(chars, code, singletons, seen=()):
    canonical = chars[code].canonical if code in chars else ()
    if not canonical:
        return [code]
    if code in seen:
        raise Refused(f"decomposition of U+{code:04X} loops")
    result = []
    for part in canonical:
        if part in singletons:
            raise Refused(f"U+{code:04X} decomposes through the singleton U+{part:04X}")
        result += full_decomposition(chars, part, singletons, seen + (code,))
    return result


def canonical_order(chars, sequence):
    """The marks of each run put in the order of their combining classes, stably."""
    ccc = lambda c: chars[c].ccc if c in chars else 0
    out = list(sequence)
    i = 0
    while i < len(out):
        if ccc(out[i]) == 0:
            i += 1
            continue
        j = i
        while j < len(out) and ccc(out[j]) != 0:
            j += 1
        out[i:j] = sorted(out[i:j], key=ccc)
        i = j
    return out


def decompositions(chars):
    singletons = {c for c, r in chars.items() if len(r.canonical) == 1}
    table = {}
    for code, record in chars.items():
        if not record.canonical or code in singletons or HANGUL_FIRST <= code <= HANGUL_LAST:
            continue
        table[code] = canonical_order(chars, full_decomposition(chars, code, singletons))
    return table


def combining_ranges(chars):
    ranges = []
    for code in sorted(chars):
        ccc = chars[code].ccc
        if not ccc:
            continue
        if ranges and ranges[-1][1] == code - 1 and ranges[-1][2] == ccc:
            ranges[-1][1] = code
        else:
            ranges.append([code, code, ccc])
    return ranges


def without_ordinary_pair(chars):
    odd = []
    for code in sorted(chars):
        upper = chars[code].upper
        if upper is None or code > 0xFFFF:
            continue
        if upper not in chars or chars[upper].lower != code:
            odd.append(code)
    return odd


def render(records, version):
    chars = characters(records)
    table = decompositions(chars)
    sequences = []
    entries = []
    for code in sorted(table):
        entries.append((code, len(sequences), len(table[code])))
        sequences += table[code]
    if len(sequences) > 0xFFFF or max((n for _, _, n in entries), default=0) > 0xFF:
        raise Refused("the sequences outgrow the table's index types")
    ranges = combining_ranges(chars)
    odd = without_ordinary_pair(chars)
    lines = [
        "// clang-format off",
        f'constexpr char versao_unicode_nomes[] = "{version}";',
        "",
        "// The full canonical decomposition of each character that has one, but",
        "// singletons and Hangul syllables, in canonical order: sequencias_decompostas",
        "// from `inicio`, `tamanho` code points long. Sorted by code point.",
        "struct Decomposicao {",
        "  char32_t de;",
        "  std::uint16_t inicio;",
        "  std::uint8_t tamanho;",
        "};",
        "",
        "constexpr char32_t sequencias_decompostas[] = {",
    ]
    for k in range(0, len(sequences), 8):
        lines.append("  " + " ".join(f"0x{c:04X}," for c in sequences[k:k + 8]))
    lines += ["};", "", "constexpr Decomposicao tabela_decomposicoes[] = {"]
    lines += [f"  {{0x{c:04X}, {i}, {n}}}," for c, i, n in entries]
    lines += [
        "};",
        "",
        "// Canonical combining classes other than 0, as ranges sorted by code point.",
        "struct ClasseCombinatoria {",
        "  char32_t primeiro;",
        "  char32_t ultimo;",
        "  std::uint8_t classe;",
        "};",
        "",
        "constexpr ClasseCombinatoria tabela_classes[] = {",
    ]
    lines += [f"  {{0x{a:04X}, 0x{z:04X}, {c}}}," for a, z, c in ranges]
    lines += [
        "};",
        "",
        "// Letters of the BMP whose simple upper case does not map back to them. Sorted.",
        "constexpr char32_t sem_par_comum[] = {",
    ]
    for k in range(0, len(odd), 8):
        lines.append("  " + " ".join(f"0x{c:04X}," for c in odd[k:k + 8]))
    lines += ["};"]
    return lines


TABLE = unicode_dados.Table("tools/gen_unicode_names.py", "mudapalavra/unicode_names_table.inc", render)

if __name__ == "__main__":
    sys.exit(unicode_dados.run(TABLE))
