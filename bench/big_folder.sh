#!/usr/bin/env bash
# What a folder full of files costs one run: a 4 KB file in a folder of FILES other files,
# beside the same file alone in its folder, timed with hyperfine without a shell (-N); prints
# a Markdown table of medians and their ratio (the goal is at most 1.1x). Each timed run
# starts from the file as it was, put back before it by `cp`.
#   bench/big_folder.sh   or   bench/run.sh folder
# Settings from the environment:
#   FILES=100000  BYTES=4096  RUNS=40  BUILD=1 (0 does not build Release first)
#   MUDAPALAVRA=build/release/mudapalavra   the binary timed
#   COMPARE=      another binary timed the same way beside it (a build before a change)
#   DIR=          where the folders are made (default: a temporary folder on the disk)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
FILES=${FILES:-100000}
BYTES=${BYTES:-4096}
RUNS=${RUNS:-40}
BUILD=${BUILD:-1}
MUDA=${MUDAPALAVRA:-$root/build/release/mudapalavra}
COMPARE=${COMPARE:-}

fail() {
    echo "big_folder: $*" >&2
    exit 1
}
command -v hyperfine >/dev/null || bash "$root/tools/instalar_pacotes.sh" hyperfine >&2
if [ "$BUILD" != 0 ]; then
    (cd "$root" && cmake --workflow --preset release) >&2
fi
[ -x "$MUDA" ] || fail "no binary at $MUDA (build it, or set MUDAPALAVRA)"
[ -z "$COMPARE" ] || [ -x "$COMPARE" ] || fail "no binary at $COMPARE"

tmp=$(mktemp -d ${DIR:+-p "$DIR"})
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# The text of S, with an occurrence every ~1 KiB, so that every run rewrites the file.
{ IFS= read -r CUR; IFS= read -r NEW; } < <(python3 "$here/workloads.py" words S)
python3 "$here/workloads.py" make-small S 1 "$BYTES" .
mv f000 master.txt
mkdir vazia cheia
echo "big_folder: making $FILES empty files" >&2
python3 -c '
import os, sys
for k in range(int(sys.argv[2])):
    os.close(os.open(os.path.join(sys.argv[1], "f%06d" % k), os.O_CREAT | os.O_WRONLY, 0o644))
' cheia "$FILES"
sync -f cheia

# Run from their parent, each typed as a user in that folder's parent would, so that the run
# looks up the folder and the file in it.
args=()
for bin in "$MUDA" ${COMPARE:+"$COMPARE"}; do
    label=$([ "$bin" = "$MUDA" ] && echo mudapalavra || echo compared)
    for folder in vazia cheia; do
        args+=(-n "$label, $folder" --prepare "cp master.txt $folder/pera.txt"
            "$bin $folder/pera.txt $CUR $NEW")
    done
done
hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$tmp/hyperfine.json" "${args[@]}" >&2

# Every run left the file rewritten: the last one checked against Python's own replace.
python3 - "$tmp/hyperfine.json" "$FILES" "$BYTES" "$CUR" "$NEW" <<'EOF'
import json, sys

results, files, size, cur, new = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
expected = open("master.txt", "rb").read().replace(cur.encode(), new.encode())
for folder in ("vazia", "cheia"):
    if open(folder + "/pera.txt", "rb").read() != expected:
        sys.exit(f"big_folder: {folder}/pera.txt is not the text expected")
medians = {r["command"]: r["median"] for r in json.load(open(results))["results"]}
print(f"A {size}-byte file alone in its folder and among {files} files; median of each, "
      "and the full folder's over the empty one's.\n")
print("| binary | empty folder | full folder | ratio |")
print("|---|---:|---:|---:|")
for label in ("mudapalavra", "compared"):
    if f"{label}, vazia" in medians:
        empty, full = medians[f"{label}, vazia"], medians[f"{label}, cheia"]
        print(f"| {label} | {empty * 1000:.2f} ms | {full * 1000:.2f} ms | {full / empty:.2f}x |")
EOF
