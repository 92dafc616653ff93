#!/usr/bin/env bash
# Times mudapalavra against sed, perl, sd, Python and plain copies on generated inputs,
# prints a Markdown table on standard output (hyperfine's own output goes to standard error),
# and writes the raw results and a chart made from them (RESULTS, CHART).
# Settings from the environment, see bench/README.md:
#   SIZE_MIB=1024  size of W1-W3; W4-W6 are SIZE_MIB*100/1024 MiB
#   WORKLOADS="W1 W2 W3 W4 W5 W6"  subset to run (W4 is W4a W4b W4c; empty runs none)
#   RUNS=5  timed runs per command      BUILD=1  build Release first (0 skips it)
#   TIMEOUT=120  seconds a command may take on its first run before it is left out
#   LONG=0  1 adds one run on a LONG_MIB=5120 file, checked against a streaming reference
#   MUDAPALAVRA=path  binary to time (default build/release/mudapalavra)
#   RESULTS=bench/resultado.json  CHART=bench/resultado.svg  where the results and chart go
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-5}
WORKLOADS=${WORKLOADS-W1 W2 W3 W4 W5 W6}
BUILD=${BUILD:-1}
LONG=${LONG:-0}
LONG_MIB=${LONG_MIB:-5120}
TIMEOUT=${TIMEOUT:-120}
MUDA=${MUDAPALAVRA:-$root/build/release/mudapalavra}
RESULTS=${RESULTS:-$here/resultado.json}
CHART=${CHART:-$here/resultado.svg}
# Debian's matplotlib is installed for Debian's own interpreter, whatever python3 is first
# on the PATH.
PLOT_PYTHON=/usr/bin/python3
MIB=$((1024 * 1024))

fail() {
    echo "bench: $*" >&2
    exit 1
}

install_missing() {
    local need=()
    command -v hyperfine >/dev/null || need+=(hyperfine)
    command -v sd >/dev/null || need+=(sd)
    [ -x /usr/bin/time ] || need+=(time)
    "$PLOT_PYTHON" -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
    [ ${#need[@]} -eq 0 ] && return
    echo "bench: installing ${need[*]}" >&2
    bash "$root/tools/instalar_pacotes.sh" "${need[@]}" >&2
}

selected=()
for w in $WORKLOADS; do
    case $w in
        W4) selected+=(W4a W4b W4c) ;;
        W1 | W2 | W3 | W4a | W4b | W4c | W5 | W6) selected+=("$w") ;;
        *) fail "unknown workload $w (known: W1 W2 W3 W4 W4a W4b W4c W5 W6)" ;;
    esac
done

bytes_of() {
    case $1 in
        W1 | W2 | W3) echo $((SIZE_MIB * MIB)) ;;
        *) echo $((SIZE_MIB * 100 * 1024)) ;;
    esac
}

# Largest disk use of one workload: the input, its expected result, the working copy and the
# copy a tool writes beside it before the rename, the last three grown by longer new words.
disk_need() {
    local growth=100
    case $1 in
        W2 | W5) growth=115 ;;
        W6) growth=210 ;;
    esac
    echo $(($(bytes_of "$1") + 3 * $(bytes_of "$1") * growth / 100))
}

install_missing
if [ "$BUILD" != 0 ]; then
    (cd "$root" && cmake --workflow --preset release) >&2
fi
[ -x "$MUDA" ] || fail "no binary at $MUDA (build it, or set MUDAPALAVRA)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

need=0
for w in "${selected[@]}"; do
    n=$(disk_need "$w")
    [ "$n" -gt "$need" ] && need=$n
done
# The long run keeps its input and the tool's copy of it.
[ "$LONG" = 1 ] && [ $((LONG_MIB * MIB * 3)) -gt "$need" ] && need=$((LONG_MIB * MIB * 3))
free=$(($(df -P -k "$tmp" | awk 'NR == 2 { print $4 }') * 1024))
if [ "$free" -lt "$need" ]; then
    fail "needs $((need / MIB)) MiB free in $tmp, has $((free / MIB)) MiB; lower SIZE_MIB or free space"
fi

bre_pattern() { printf '%s' "$1" | LC_ALL=C sed 's/[][\.*^$/]/\\&/g'; }
bre_replacement() { printf '%s' "$1" | LC_ALL=C sed 's/[\&/]/\\&/g'; }

measured=$tmp/measured.tsv
: >"$measured"

run_workload() {
    local w=$1 dir=$tmp/$1
    mkdir "$dir"
    cd "$dir"
    echo "bench: $w: generating $(($(bytes_of "$w") / 1024)) KiB" >&2
    python3 "$here/workloads.py" make "$w" "$(bytes_of "$w")" master
    python3 "$here/workloads.py" reference "$w" master ref
    { IFS= read -r CUR; IFS= read -r NEW; } < <(python3 "$here/workloads.py" words "$w")
    local new_bre
    new_bre=$(bre_replacement "$NEW")
    # The commands read these from the environment, so the words reach them untouched.
    export CUR NEW MUDA PYREPLACE=$here/pyreplace.py
    local names=() commands=()
    names+=("mudapalavra")
    commands+=('"$MUDA" work "$CUR" "$NEW" >/dev/null 2>&1')
    if [ -n "$CUR" ]; then
        # Bytes, not characters: the C locale is sed's fast path and exact for a literal.
        export SED_EXPR="s/$(bre_pattern "$CUR")/$new_bre/g"
        names+=("sed -i")
        commands+=('LC_ALL=C sed -i "$SED_EXPR" work')
        # Line by line, as perl -p is used; no needle holds a line feed.
        names+=("perl -pi")
        commands+=('perl -pi -e '\''s/\Q$ENV{CUR}\E/$ENV{NEW}/g'\'' work')
    else
        # Each character, line feeds included, gets the new word before it: sed's `.` does not
        # match the line feed, so `s/$/.../` puts one before each; the input ends without a
        # line feed, so that also puts the final one at the end.
        export SED_EXPR="s/./$new_bre&/g;s/\$/$new_bre/"
        names+=("sed -i")
        commands+=('LC_ALL=C.UTF-8 sed -i "$SED_EXPR" work')
        names+=("perl -pi")
        commands+=('perl -CSD -pi -e '\''s/(.)/$ENV{NEW}$1/gs; $_ .= $ENV{NEW} if eof'\'' work')
    fi
    # With an empty word sd matches between the bytes of a UTF-8 sequence too, and it has no
    # form that puts the word at the very end; its result is checked all the same.
    names+=("sd -s")
    commands+=('sd -s "$CUR" "$NEW" work')
    names+=("python bytes.replace")
    commands+=('python3 "$PYREPLACE" work "$CUR" "$NEW"')
    names+=("cp")
    commands+=('cp master out')
    names+=("cp; mv")
    commands+=('cp master out && mv out work')
    names+=("cp; sync; mv")
    commands+=('cp master out && sync out && mv out work')

    # One run of each outside hyperfine for its peak memory and its result; a command that
    # outlasts TIMEOUT here is left out of the timed runs.
    local i rss status correct timed args=()
    for i in "${!names[@]}"; do
        rm -f out
        cp master work
        status=0
        /usr/bin/time -f %M -o rss timeout "$TIMEOUT" sh -c "${commands[$i]}" || status=$?
        rss=$(tail -n 1 rss)
        timed=yes
        [ "$status" -eq 124 ] && timed=no
        case $timed/${names[$i]} in
            no/*) correct=? ;;
            */cp*) correct=- ;;
            *) if [ "$status" -eq 0 ] && cmp -s work ref; then correct=yes; else correct=no; fi ;;
        esac
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "${names[$i]}" "$dir/hyperfine.json" \
            "$rss" "$correct" "$timed" >>"$measured"
        [ "$timed" = yes ] && args+=(-n "${names[$i]}" "${commands[$i]}")
    done
    hyperfine --warmup 1 --runs "$RUNS" --ignore-failure \
        --prepare 'rm -f out; cp master work' \
        --export-json "$dir/hyperfine.json" "${args[@]}" >&2
    rm -f master ref work out
    cd "$tmp"
}

for w in "${selected[@]}"; do
    run_workload "$w"
done

machine="$(date -u +%Y-%m-%d), $(uname -sr), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(($(awk '/MemTotal/ { print $2 }' /proc/meminfo) / 1024)) MiB memory, files on $(df -P -T "$tmp" | awk 'NR == 2 { print $2 }')"
echo "## mudapalavra benchmark"
echo
echo "$machine; SIZE_MIB=$SIZE_MIB, RUNS=$RUNS."
echo
if [ -s "$measured" ]; then
    # The table and the chart both come from the one results file.
    python3 "$here/report.py" collect "$measured" "$TIMEOUT" "$SIZE_MIB" "$RUNS" "${machine//$'\n'/ }" >"$RESULTS"
    python3 "$here/report.py" table "$RESULTS"
    "$PLOT_PYTHON" "$here/report.py" chart "$RESULTS" "$CHART"
    echo "bench: wrote $RESULTS and $CHART" >&2
fi

if [ "$LONG" = 1 ]; then
    dir=$tmp/long
    mkdir "$dir"
    cd "$dir"
    bytes=$((LONG_MIB * MIB))
    echo "bench: long run: generating $LONG_MIB MiB" >&2
    python3 "$here/workloads.py" make W1 "$bytes" work
    { IFS= read -r CUR; IFS= read -r NEW; } < <(python3 "$here/workloads.py" words W1)
    status=0
    /usr/bin/time -f '%e %M' -o times "$MUDA" work "$CUR" "$NEW" >/dev/null 2>&1 || status=$?
    read -r seconds rss <times
    verdict=fail
    if [ "$status" -eq 0 ] && python3 "$here/workloads.py" check W1 "$bytes" work >/dev/null; then
        verdict=pass
    fi
    echo
    echo "Long run, W1 at $LONG_MIB MiB: $verdict, $seconds s, peak RSS $((rss / 1024)) MiB, exit status $status."
fi
