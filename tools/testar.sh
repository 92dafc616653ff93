#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every target (Linux, and
# Windows under Wine), runs the README's first command, and checks the Debian
# package installed.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
bash tools/preparar.sh --testes
cmake --workflow --preset ci --fresh
# CTest shows a passing test's output only on failure; the cases that could
# not set up their condition say why here.
echo "End-to-end cases skipped, and why:"
grep -h "skipped " build/ci/Testing/Temporary/LastTest.log | sed 's/^ */  /' || echo "  none"
# The unit and end-to-end tests again, under AddressSanitizer and UBSan.
cmake --workflow --preset asan --fresh
# The unit tests again on the portable search, with the SSE2 paths compiled out.
cmake --workflow --preset escalar --fresh
# The end-to-end and fault tests again with named temporary files only, and
# the signal handler that removes them.
cmake --workflow --preset sem-tmpfile --fresh
bash tools/analisar.sh
# About a minute per fuzz target; FUZZ_SECONDS=600 for a long run by hand.
FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash tools/fuzz.sh
bash tools/formato.sh --check
bash tools/testar_windows.sh
bash tools/testar_readme.sh
bash tools/testar_pacote.sh
