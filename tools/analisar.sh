#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program, its unit tests, the stand-in system, the contract suite and the fuzz
# targets, with the compile database of the "lint" preset, and over the Windows
# side (and the suite's Windows part) with that of the MinGW-w64 cross build
# ("lint-windows"). Any finding fails.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
cmake --preset lint --fresh >/dev/null
cmake --preset lint-windows --fresh >/dev/null
saida=$(mktemp)
trap 'rm -f "$saida"' EXIT

# clang-tidy over the files of a database that match a pattern; more
# arguments go to run-clang-tidy.
analisar() {
  local banco=$1 fontes=$2
  shift 2
  if ! run-clang-tidy -p "$banco" -j 2 -quiet "$@" "$fontes" >"$saida" 2>&1; then
    sed -e 's/\x1b\[[0-9;]*m//g' "$saida" | grep -v -E '^(clang-tidy-?[0-9]* |[0-9]+ (warning|error)s? .*generated|Suppressed [0-9]+ warnings)'
    echo "clang-tidy: findings above" >&2
    exit 1
  fi
}

analisar build/lint '/(mudapalavra|tests/fuzz|tests/sistema|tests/contrato)/[a-z_0-9]+\.cpp$'
# The cross build's commands name the MinGW g++; clang parses them for the
# same target, but finds no C++ library in Debian's MinGW GCC folder
# (x86_64-w64-mingw32/12-posix), so the cross compiler names its own.
cruzado=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=--sysroot=/usr/x86_64-w64-mingw32)
while read -r pasta; do
  cruzado+=("-extra-arg=-isystem$pasta")
done < <(x86_64-w64-mingw32-g++-posix -x c++ -E -v /dev/null 2>&1 | sed -n '/^#include <...>/,/^End/{/\/c++/p}')
analisar build/lint-windows '/(mudapalavra/platform|tests/contrato/contrato)_win32\.cpp$' "${cruzado[@]}"

# readdirCalled: readdir_r is deprecated (POSIX 2008, glibc 2.24) and the
# program has one thread.
cppcheck --project=build/lint/compile_commands.json --library=googletest,posix \
  --enable=warning,performance,portability --error-exitcode=1 --inline-suppr --quiet \
  --suppress=readdirCalled -i build
cppcheck --project=build/lint-windows/compile_commands.json --file-filter='*_win32.cpp' \
  --library=windows --platform=win64 \
  --enable=warning,performance,portability --error-exitcode=1 --inline-suppr --quiet
echo "clang-tidy and cppcheck: clean"
