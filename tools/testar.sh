#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every target (Linux, and
# Windows under Wine), runs the README's first command, and checks the Debian
# package installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/preparar.sh --testes
cmake --workflow --preset ci --fresh
# The unit and end-to-end tests again, under AddressSanitizer and UBSan.
cmake --workflow --preset asan --fresh
bash tools/analisar.sh
# About a minute per fuzz target; FUZZ_SECONDS=600 for a long run by hand.
FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash tools/fuzz.sh
bash tools/formato.sh --check
bash tools/testar_windows.sh
bash tools/testar_readme.sh
bash tools/testar_pacote.sh
