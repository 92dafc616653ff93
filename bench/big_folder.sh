#!/usr/bin/env bash
# What a folder full of files costs one run: a 4 KB file in a folder of FILES other files,
# beside the same file alone in its folder, in interleaved rounds without a shell (the F case
# of bench/run.sh, bench/rounds.py); prints the tables of that case, with the ratio per round
# of the full folder's run over the empty one's (the goal is at most 1.1x). Each run starts
# from the file as it was, put back before it by `cp` and made durable.
#   bench/big_folder.sh   or   bench/run.sh folder
# Settings from the environment:
#   FILES=100000  BYTES=4096  RUNS=40 (rounds)  BUILD=1 (0 does not build Release first)
#   MUDAPALAVRA=build/release/mudapalavra   the binary timed
#   COMPARE=      another binary timed the same way beside it (a build before a change)
#   DIR=          where the folders are made (default: a temporary folder on the disk)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# run.sh makes its folder with mktemp -d, which honours TMPDIR.
env ${DIR:+TMPDIR="$DIR"} BENCH_COMMAND=bench/big_folder.sh CASES=F@disk FOLDER_FILES="${FILES:-100000}" \
    SMALL_BYTES="${BYTES:-4096}" FOLDER_RUNS="${RUNS:-40}" RESULTS="$results" CHART= LONG=0 \
    "$here/run.sh"
