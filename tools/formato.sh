#!/usr/bin/env bash
# Formats the C++ sources with .clang-format, or with --check only reports
# the files that differ (and fails). The generated Unicode table is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t fontes < <(git ls-files -- '*.cpp' '*.h' | grep -v -x -e 'mudapalavra/unicode_upper_table.inc' -e 'mudapalavra/unicode_names_table.inc')
if [[ "${1:-}" == "--check" ]]; then
  clang-format --dry-run --Werror "${fontes[@]}"
  echo "clang-format: ${#fontes[@]} files as formatted"
else
  clang-format -i "${fontes[@]}"
fi
