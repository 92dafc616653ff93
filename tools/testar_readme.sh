#!/usr/bin/env bash
# Runs the README's first command, taken from the README itself, in a copy of
# the tree, so the command a newcomer reads is one that works.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
comando=$(grep -m1 -A1 '^<!-- construir e usar -->' README.md | tail -n1 | sed -e 's/^ *//')
[[ -n "$comando" ]] || { echo "README: build-and-run command not found" >&2; exit 1; }

copia=$(mktemp -d)
trap 'rm -rf "$copia"' EXIT
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$copia"
echo "+ (in a copy of the tree) $comando"
(cd "$copia" && bash -c "$comando")
[[ $(cat "$copia/pera.txt"; echo .) == $'uma uva\n.' ]] ||
  { echo "README: pera.txt holds: $(cat "$copia/pera.txt")" >&2; exit 1; }
echo "the README's first command built mudapalavra and rewrote pera.txt"
