#!/usr/bin/env python3
"""Writes mudapalavra/unicode_upper_table.inc from UnicodeData.txt.

Usage:
    python3 tools/gen_unicode_upper.py [UNICODEDATA] [--check] [--output FILE]

(the command line, the pinned version and the first line are tools/unicode_dados.py's).

The table holds field 12 of UnicodeData.txt (the simple upper-case mapping) as
{from, to} pairs sorted by code point, searched by binary search.
"""

import sys

import unicode_dados
from unicode_dados import Refused


def mappings(records):
    result = {}
    for record in records:
        if record.upper is None:
            continue
        code, target = record.code, record.upper
        # Ranges (<..., First> / <..., Last>) never carry a case mapping; a
        # mapping there would apply to the whole range, which the table cannot say.
        if record.range_boundary:
            raise Refused(f"{record.where}: range boundary U+{code:04X} has an upper-case mapping")
        if code in result or target == code or target > 0x10FFFF:
            raise Refused(f"{record.where}: unexpected mapping U+{code:04X} -> {target:04X}")
        result[code] = target
    return result


def render(records, version):
    pairs = mappings(records)
    lines = [
        "// clang-format off",
        "// Simple upper-case mappings, sorted by the lower code point.",
        f'constexpr char versao_unicode_maiusculas[] = "{version}";',
        "",
        "struct ParMaiuscula {",
        "  char32_t de;",
        "  char32_t para;",
        "};",
        "",
        "constexpr ParMaiuscula tabela_maiusculas[] = {",
    ]
    lines += [f"  {{0x{c:04X}, 0x{pairs[c]:04X}}}," for c in sorted(pairs)]
    lines += ["};"]
    return lines


TABLE = unicode_dados.Table("tools/gen_unicode_upper.py", "mudapalavra/unicode_upper_table.inc", render)

if __name__ == "__main__":
    sys.exit(unicode_dados.run(TABLE))
