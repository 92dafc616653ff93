#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs each for FUZZ_SECONDS
# (default 60), starting from the committed corpus. Any crash, leak, timeout
# or sanitizer report fails the run; the input that caused it is kept in
# build/fuzz/findings/ (copy it into tests/fuzz/corpus/<target>/ as a
# regression case once fixed). Each target's last status line gives the
# executions per second and the total.
#
#   tools/fuzz.sh                    every target, a minute each
#   FUZZ_SECONDS=600 tools/fuzz.sh fuzz_blocks
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
segundos=${FUZZ_SECONDS:-60}
alvos=("$@")
[[ ${#alvos[@]} -gt 0 ]] || alvos=(fuzz_replace fuzz_blocks fuzz_name)

cmake --workflow --preset fuzz >/dev/null

achados=build/fuzz/findings
mkdir -p "$achados"
falhou=0
for alvo in "${alvos[@]}"; do
  # New inputs go to a scratch folder, so the committed corpus stays as it is.
  trabalho=$(mktemp -d)
  echo "== $alvo: ${segundos} s"
  if ! build/fuzz/tests/fuzz/"$alvo" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$achados/$alvo-" \
      "$trabalho" "tests/fuzz/corpus/$alvo" 2>"$trabalho.log"; then
    falhou=1
    tail -n 60 "$trabalho.log"
    echo "== $alvo: FOUND a failing input, see $achados/" >&2
  else
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added' \
      "$trabalho.log" || tail -n 5 "$trabalho.log"
  fi
  rm -rf "$trabalho" "$trabalho.log"
done
exit "$falhou"
