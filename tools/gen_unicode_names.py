#!/usr/bin/env python3
"""Writes mudapalavra/unicode_names_table.inc from UnicodeData.txt.

Usage:
    python3 tools/gen_unicode_names.py [UNICODEDATA] [--check] [--output FILE]

UNICODEDATA  path of UnicodeData.txt (default /usr/share/unicode/UnicodeData.txt,
             shipped by Debian's unicode-data package).
--check      regenerate in memory and compare with the committed table; exit 1
             if they differ, write nothing.
--output     the table to write or check (default mudapalavra/unicode_names_table.inc
             beside this script's folder).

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

Only the Unicode version pinned below is accepted, identified by the file's
SHA-256, so the table cannot change silently when the system's data does.
"""

import argparse
import hashlib
import os
import sys

UNICODE_VERSION = "15.0.0"
UNICODEDATA_SHA256 = "806e9aed65037197f1ec85e12be6e8cd870fc5608b4de0fffd990f689f376a73"

SCRIPT = "tools/gen_unicode_names.py"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.join(REPO, "mudapalavra", "unicode_names_table.inc")

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def fail(message):
    sys.stderr.write(f"gen_unicode_names: {message}\n")
    sys.exit(1)


def check_version(path, data):
    digest = hashlib.sha256(data).hexdigest()
    if digest != UNICODEDATA_SHA256:
        fail(
            f"{path} is not UnicodeData.txt of Unicode {UNICODE_VERSION}: "
            f"SHA-256 {digest}, expected {UNICODEDATA_SHA256}. "
            "To move to another version, review the new data and update "
            "UNICODE_VERSION and UNICODEDATA_SHA256 together."
        )
    age = os.path.join(os.path.dirname(path), "DerivedAge.txt")
    if os.path.exists(age):
        with open(age, encoding="utf-8") as f:
            first = f.readline().strip()
        if first != f"# DerivedAge-{UNICODE_VERSION}.txt":
            fail(f"{age} starts with {first!r}, expected Unicode {UNICODE_VERSION}")


def read_fields(path, data):
    """code point -> (combining class, canonical decomposition, upper, lower, title)."""
    chars = {}
    for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
        if not line:
            continue
        fields = line.split(";")
        if len(fields) != 15:
            fail(f"{path}:{number}: expected 15 fields, found {len(fields)}")
        code, name = int(fields[0], 16), fields[1]
        ccc = int(fields[3])
        decomposition = fields[5]
        canonical = [] if not decomposition or decomposition.startswith("<") else [
            int(x, 16) for x in decomposition.split()]
        upper, lower, title = (int(f, 16) if f else None for f in fields[12:15])
        if name.endswith(", First>") or name.endswith(", Last>"):
            # A range shares one line's properties; none of ours may be set there
            # except in the Hangul block, which decomposes by formula.
            if ccc or (canonical and not HANGUL_FIRST <= code <= HANGUL_LAST) or upper or lower or title:
                fail(f"{path}:{number}: range boundary U+{code:04X} has properties the table can't spread")
        chars[code] = (ccc, canonical, upper, lower, title)
    return chars


def full_decomposition(chars, code, singletons, seen=()):
    canonical = chars.get(code, (0, [], None, None, None))[1]
    if not canonical:
        return [code]
    if code in seen:
        fail(f"decomposition of U+{code:04X} loops")
    result = []
    for part in canonical:
        if part in singletons:
            fail(f"U+{code:04X} decomposes through the singleton U+{part:04X}")
        result += full_decomposition(chars, part, singletons, seen + (code,))
    return result


def canonical_order(chars, sequence):
    """The marks of each run put in the order of their combining classes, stably."""
    ccc = lambda c: chars.get(c, (0,))[0]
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
    singletons = {c for c, v in chars.items() if len(v[1]) == 1}
    table = {}
    for code, (_, canonical, *_rest) in chars.items():
        if not canonical or code in singletons or HANGUL_FIRST <= code <= HANGUL_LAST:
            continue
        table[code] = canonical_order(chars, full_decomposition(chars, code, singletons))
    return table


def combining_ranges(chars):
    ranges = []
    for code in sorted(chars):
        ccc = chars[code][0]
        if not ccc:
            continue
        if ranges and ranges[-1][1] == code - 1 and ranges[-1][2] == ccc:
            ranges[-1][1] = code
        else:
            ranges.append([code, code, ccc])
    return ranges


def without_ordinary_pair(chars):
    odd = []
    for code, (_, _, upper, _, _) in sorted(chars.items()):
        if upper is None or code > 0xFFFF:
            continue
        if chars.get(upper, (0, [], None, None, None))[3] != code:
            odd.append(code)
    return odd


def render(chars):
    table = decompositions(chars)
    sequences = []
    entries = []
    for code in sorted(table):
        entries.append((code, len(sequences), len(table[code])))
        sequences += table[code]
    if len(sequences) > 0xFFFF or max(n for _, _, n in entries) > 0xFF:
        fail("the sequences outgrow the table's index types")
    ranges = combining_ranges(chars)
    odd = without_ordinary_pair(chars)
    lines = [
        f"// Generated by {SCRIPT} from UnicodeData.txt of Unicode {UNICODE_VERSION}. Do not edit.",
        "// clang-format off",
        f'constexpr char versao_unicode_nomes[] = "{UNICODE_VERSION}";',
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
    lines += ["};", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("unicodedata", nargs="?", default=DEFAULT_INPUT)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    try:
        with open(args.unicodedata, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(f"cannot read {args.unicodedata}: {e.strerror}")
    check_version(args.unicodedata, data)
    text = render(read_fields(args.unicodedata, data))

    if args.check:
        try:
            with open(args.output, encoding="utf-8", newline="") as f:
                committed = f.read()
        except OSError as e:
            fail(f"cannot read {args.output}: {e.strerror}")
        if committed != text:
            fail(f"{args.output} is out of date; run {SCRIPT} to regenerate it")
        print(f"{args.output} is up to date (Unicode {UNICODE_VERSION})")
        return

    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"wrote {args.output} (Unicode {UNICODE_VERSION})")


if __name__ == "__main__":
    main()
