#!/usr/bin/env bash
# Builds the Windows exe, runs the unit and end-to-end tests on it under Wine
# and makes the zip, in a Wine prefix and temporary folder of their own that
# go away afterwards, with no Wine process left running.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."

temporaria=$(mktemp -d)
export WINEPREFIX="$temporaria/wine" TMPDIR="$temporaria/tmp"
mkdir -p "$TMPDIR"
encerrar() {
  tools/wine_run.sh --encerrar
  rm -rf "$temporaria"
}
trap encerrar EXIT

# One server for the whole run, and the prefix made before the tests, so
# Wine's own lines stay out of them.
tools/wine_run.sh --preparar

cmake --workflow --preset windows --fresh
echo "End-to-end cases skipped under Wine, and why:"
grep -h "skipped " build/windows/Testing/Temporary/LastTest.log | sed 's/^ */  /' || echo "  none"

# Static linking: the exe may import only the system's own DLLs.
importadas=$(x86_64-w64-mingw32-objdump -p build/windows/mudapalavra.exe | sed -n 's/^\tDLL Name: //p')
echo "DLLs importadas: $(echo $importadas)"
estranhas=$(grep -viE '^(kernel32|msvcrt|shell32|advapi32|user32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$importadas" || true)
[[ -z "$estranhas" ]] || { echo "mudapalavra.exe needs DLLs that Windows does not ship: $estranhas" >&2; exit 1; }

zip=$(ls build/windows/mudapalavra-*-windows-x86_64.zip)
conteudo=$(python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}' | sort | tr '\n' ' ')
[[ "$conteudo" == "LICENSE README.md mudapalavra.exe " ]] || { echo "$zip holds: $conteudo" >&2; exit 1; }
echo "$zip: $conteudo"
bash tools/testar_msi.sh "${zip%.zip}.msi" build/windows/mudapalavra.exe
