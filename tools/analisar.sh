#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program, its unit tests and the fuzz targets, with the compile database of
# the "lint" preset. Any finding fails.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
cmake --preset lint --fresh >/dev/null
# The Windows side is compiled only by the cross build, which has no database here.
fontes='/(mudapalavra|tests/fuzz)/[a-z_0-9]+\.cpp$'
saida=$(mktemp)
trap 'rm -f "$saida"' EXIT
if ! run-clang-tidy -p build/lint -j 2 -quiet "$fontes" >"$saida" 2>&1; then
  sed -e 's/\x1b\[[0-9;]*m//g' "$saida" | grep -v -E '^(clang-tidy-?[0-9]* |[0-9]+ (warning|error)s? .*generated|Suppressed [0-9]+ warnings)'
  echo "clang-tidy: findings above" >&2
  exit 1
fi
# readdirCalled: readdir_r is deprecated (POSIX 2008, glibc 2.24) and the
# program has one thread.
cppcheck --project=build/lint/compile_commands.json --library=googletest,posix \
  --enable=warning,performance,portability --error-exitcode=1 --inline-suppr --quiet \
  --suppress=readdirCalled -i build
echo "clang-tidy and cppcheck: clean"
