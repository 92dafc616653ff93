#!/usr/bin/env bash
# Installs what the tests need, then builds and tests every target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/preparar.sh --testes
cmake --workflow --preset ci --fresh
