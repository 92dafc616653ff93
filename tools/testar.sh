#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every target (Linux, and
# Windows under Wine), runs the README's first command, and checks the Debian
# package installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/preparar.sh --testes
cmake --workflow --preset ci --fresh
bash tools/testar_windows.sh
bash tools/testar_readme.sh
bash tools/testar_pacote.sh
