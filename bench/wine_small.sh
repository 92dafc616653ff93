#!/usr/bin/env bash
# The cost of one run on a small file under Wine, beside the native Linux binary on the same
# files, and beside Wine's own cost of starting a program that does nothing. Like the S case of
# bench/run.sh: FILES files of BYTES bytes, one run per file there and one back per timed
# command; prints a Markdown table of medians per run.
# Settings from the environment:
#   EXE=build/windows/mudapalavra.exe  NATIVE=build/release/mudapalavra
#   FILES=200  BYTES=4096  RUNS=3  DIR=a temporary folder on the disk (set it to one on tmpfs)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
EXE=${EXE:-$root/build/windows/mudapalavra.exe}
NATIVE=${NATIVE:-$root/build/release/mudapalavra}
FILES=${FILES:-200}
BYTES=${BYTES:-4096}
RUNS=${RUNS:-3}

fail() {
    echo "wine_small: $*" >&2
    exit 1
}
[ -f "$EXE" ] || fail "no $EXE (cmake --preset windows && cmake --build build/windows --target mudapalavra)"
[ -x "$NATIVE" ] || fail "no $NATIVE (cmake --workflow --preset release)"
command -v hyperfine >/dev/null || fail "needs hyperfine (apt-get install hyperfine)"
command -v x86_64-w64-mingw32-gcc-posix >/dev/null || fail "needs the MinGW-w64 compiler"

# Wine as tools/wine_run.sh sets it up, with one server for the whole run, so that each run
# pays for starting the program and not the server.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/mudapalavra/wine}"
bash "$root/tools/wine_run.sh" --preparar
trap 'bash "$root/tools/wine_run.sh" --encerrar; rm -rf "$tmp"' EXIT
tmp=$(mktemp -d ${DIR:+-p "$DIR"})

# The program that does nothing: what Wine costs before any of ours runs.
printf 'int main(void) { return 0; }\n' >"$tmp/nada.c"
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$tmp/nada.exe" "$tmp/nada.c"

mkdir "$tmp/master"
python3 "$here/workloads.py" make-small S "$FILES" "$BYTES" "$tmp/master"
{ IFS= read -r CUR; IFS= read -r NEW; } < <(python3 "$here/workloads.py" words S)
export CUR NEW EXE NATIVE NADA=$tmp/nada.exe
cd "$tmp"
loop() { # the command for one file as $F, "$A" the current word and "$B" the new one
    echo 'A=$CUR B=$NEW; for F in work/*; do '"$1"'; done; A=$NEW B=$CUR; for F in work/*; do '"$1"'; done'
}
hyperfine --warmup 1 --runs "$RUNS" --prepare 'rm -rf work; cp -r master work' \
    --export-json "$tmp/wine.json" \
    -n "mudapalavra, native" "$(loop '"$NATIVE" "$F" "$A" "$B" >/dev/null 2>&1')" \
    -n "mudapalavra.exe, Wine" "$(loop 'wine "$EXE" "$F" "$A" "$B" >/dev/null 2>&1')" \
    -n "a program that does nothing, Wine" "$(loop 'wine "$NADA" >/dev/null 2>&1')" >&2

echo "$(date -u +%Y-%m-%d), $(uname -sr), $(wine --version), files on" \
    "$(df -P -T "$tmp" | awk 'NR == 2 { print $2 }'); $FILES files of $BYTES bytes, one run per" \
    "file there and back, $RUNS runs."
echo
/usr/bin/python3 - "$tmp/wine.json" "$((2 * FILES))" <<'EOF'
import json, statistics, sys
results, per = json.load(open(sys.argv[1]))["results"], int(sys.argv[2])
print("| command | median per run | min–max per run |")
print("|---|---:|---:|")
for r in results:
    print("| %s | %.2f ms | %.2f–%.2f ms |" % (r["command"], statistics.median(r["times"]) * 1000 / per,
                                               min(r["times"]) * 1000 / per, max(r["times"]) * 1000 / per))
EOF
