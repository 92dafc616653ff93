#!/usr/bin/env bash
# Times mudapalavra against sed, perl, sd, Python, plain copies and two floors (cat and an empty
# program) on generated inputs, each peer also made durable (`TOOL ...; sync FILE`), on the disk
# and, as asked, on tmpfs and on btrfs and XFS images, in interleaved rounds (bench/rounds.py:
# each round runs every command of a case once, without a shell, in an order rotated from round
# to round); prints Markdown tables on standard output (progress goes to standard error), and
# writes the raw results and a chart made from them (RESULTS, CHART).
#   bench/run.sh          what the settings below ask for
#   bench/run.sh readme   the run the READMEs show: the cases in README_CASES at 256 MiB,
#                         5 rounds, 60 s for a first run,
#                         then the tables put into README.md and bench/README.md
#   bench/run.sh folder   only F: a 4 KB file in a folder of 100,000 files against the same in
#                         an empty folder (bench/big_folder.sh, its own settings)
# Settings from the environment, see bench/README.md:
#   SIZE_MIB=1024  size of W1-W3, W7-W9; W4-W6 are SIZE_MIB*100/1024 MiB
#   WORKLOADS="W1 W2 W3 W4 W5 W6 W7 W8 W9 S"  subset to run (W4 is W4a W4b W4c; F is the full
#                     folder; empty runs none)
#   FILESYSTEMS=disk  where: disk (the temporary folder), tmpfs, btrfs, xfs (images on loop
#                     devices, made when run as root)
#   CASES=  explicit WORKLOAD@FS list, instead of every workload on every file system
#   RUNS=5  rounds of each large case    SMALL_RUNS=200  rounds of S    FOLDER_RUNS=40  of F
#   SMALL_FILES=200 SMALL_BYTES=4096  the folder of S, one file per round, 3 occurrences each
#   FOLDER_FILES=100000  files beside the one of F    COMPARE=  another binary timed in F
#   BUILD=1  build Release first (0 skips it)
#   TIMEOUT=120  seconds a command may take on its check run before it is left out
#   LONG=0  1 adds one run on a LONG_MIB=5120 file, checked against a streaming reference
#   MUDAPALAVRA=path  binary to time (default build/release/mudapalavra)
#   RESULTS=bench/resultado.json  CHART=bench/resultado.svg  where the results and chart go
#                     (an empty CHART makes none)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# The READMEs' run: every goal's workload where it is judged.
README_CASES="S@tmpfs S@disk F@disk W1@disk W2@disk W3@disk W4@disk W5@disk W6@disk W7@disk
W8@disk W1@tmpfs W2@tmpfs W3@tmpfs W4@tmpfs W9@tmpfs W7@btrfs W8@btrfs W7@xfs W8@xfs"
DOCS=0
# What made the run, for its description; bench/big_folder.sh names itself.
COMMAND_LINE=${BENCH_COMMAND:-bench/run.sh${1:+ $1}}
case ${1:-} in
    readme)
        SIZE_MIB=256 RUNS=${RUNS:-5} TIMEOUT=60 CASES=$README_CASES DOCS=1
        unset WORKLOADS FILESYSTEMS SMALL_FILES SMALL_BYTES SMALL_RUNS FOLDER_FILES FOLDER_RUNS \
            COMPARE RESULTS CHART LONG
        ;;
    folder) exec "$here/big_folder.sh" ;;
    "") ;;
    *)
        echo "usage: bench/run.sh [readme | folder]" >&2
        exit 2
        ;;
esac
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-5}
WORKLOADS=${WORKLOADS-W1 W2 W3 W4 W5 W6 W7 W8 W9 S}
FILESYSTEMS=${FILESYSTEMS:-disk}
CASES=${CASES:-}
SMALL_FILES=${SMALL_FILES:-200}
SMALL_BYTES=${SMALL_BYTES:-4096}
SMALL_RUNS=${SMALL_RUNS:-200}
FOLDER_FILES=${FOLDER_FILES:-100000}
FOLDER_RUNS=${FOLDER_RUNS:-40}
COMPARE=${COMPARE:-}
BUILD=${BUILD:-1}
LONG=${LONG:-0}
LONG_MIB=${LONG_MIB:-5120}
TIMEOUT=${TIMEOUT:-120}
MUDA=${MUDAPALAVRA:-$root/build/release/mudapalavra}
RESULTS=${RESULTS:-$here/resultado.json}
CHART=${CHART-$here/resultado.svg}
# Debian's matplotlib is installed for Debian's own interpreter, whatever python3 is first
# on the PATH.
PLOT_PYTHON=/usr/bin/python3
MIB=$((1024 * 1024))

fail() {
    echo "bench: $*" >&2
    exit 1
}

install_missing() {
    local missing=()
    command -v sd >/dev/null || missing+=(sd)
    command -v cc >/dev/null || missing+=(gcc)
    if [ "$(id -u)" = 0 ]; then
        case " $FILESYSTEMS $CASES " in *btrfs*) command -v mkfs.btrfs >/dev/null || missing+=(btrfs-progs) ;; esac
        case " $FILESYSTEMS $CASES " in *xfs*) command -v mkfs.xfs >/dev/null || missing+=(xfsprogs) ;; esac
    fi
    [ "$LONG" != 1 ] || [ -x /usr/bin/time ] || missing+=(time)
    [ -z "$CHART" ] || "$PLOT_PYTHON" -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
    [ ${#missing[@]} -eq 0 ] && return
    echo "bench: installing ${missing[*]}" >&2
    bash "$root/tools/instalar_pacotes.sh" "${missing[@]}" >&2
}

expand() {
    case $1 in
        W4) echo W4a W4b W4c ;;
        W1 | W2 | W3 | W4a | W4b | W4c | W5 | W6 | W7 | W8 | W9 | S | F) echo "$1" ;;
        *) fail "unknown workload $1 (known: W1 W2 W3 W4 W4a W4b W4c W5 W6 W7 W8 W9 S F)" ;;
    esac
}

# The cases, workload@file system, in the order they run.
cases=()
if [ -n "$CASES" ]; then
    for c in $CASES; do
        fs=${c#*@}
        for w in $(expand "${c%@*}"); do cases+=("$w@$fs"); done
    done
else
    for fs in $FILESYSTEMS; do
        for w0 in $WORKLOADS; do
            for w in $(expand "$w0"); do cases+=("$w@$fs"); done
        done
    done
fi
for c in "${cases[@]}"; do
    case ${c#*@} in
        disk | tmpfs | btrfs | xfs) ;;
        *) fail "unknown file system ${c#*@} in $c (known: disk tmpfs btrfs xfs)" ;;
    esac
done

bytes_of() {
    case $1 in
        W1 | W2 | W3 | W7 | W8 | W9) echo $((SIZE_MIB * MIB)) ;;
        S | F) echo "$SMALL_BYTES" ;;
        *) echo $((SIZE_MIB * 100 * 1024)) ;;
    esac
}

# Largest disk use of one workload: the input, its expected result, the working copy and the
# copy a tool writes beside it before the rename, the last three grown by longer new words; W7
# also holds W8's input and a working copy of it; S holds three copies of its folder.
disk_need() {
    local growth=100 extra=0
    case $1 in
        W2 | W5 | W9) growth=115 ;;
        W6) growth=210 ;;
        W7) extra=$((2 * $(bytes_of "$1"))) ;;
        S) extra=$((3 * SMALL_FILES * SMALL_BYTES)) ;;
    esac
    echo $(($(bytes_of "$1") + 3 * $(bytes_of "$1") * growth / 100 + extra))
}

# The most any case on file system $1 needs.
fs_need() {
    local c n need=0
    for c in "${cases[@]}"; do
        [ "${c#*@}" = "$1" ] || continue
        n=$(disk_need "${c%@*}")
        [ "$n" -gt "$need" ] && need=$n
    done
    echo "$need"
}

install_missing
if [ "$BUILD" != 0 ]; then
    (cd "$root" && cmake --workflow --preset release) >&2
fi
[ -x "$MUDA" ] || fail "no binary at $MUDA (build it, or set MUDAPALAVRA)"
[ -z "$COMPARE" ] || [ -x "$COMPARE" ] || fail "no binary at $COMPARE"
# Each case runs in its own folder.
MUDA=$(realpath "$MUDA")
[ -z "$COMPARE" ] || COMPARE=$(realpath "$COMPARE")

tmp=$(mktemp -d)
mounts=()
rm_later=()
cleanup() {
    cd /
    local m
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    rm -rf "$tmp" "${rm_later[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The disk holds its own cases, the long run and the btrfs and XFS images.
need=$(fs_need disk)
[ "$LONG" = 1 ] && [ $((LONG_MIB * MIB * 3)) -gt "$need" ] && need=$((LONG_MIB * MIB * 3))
image_mib() { echo $(($(fs_need "$1") * 11 / 10 / MIB + 400)); }
for fs in btrfs xfs; do
    [ "$(fs_need $fs)" -gt 0 ] && need=$((need + $(image_mib $fs) * MIB))
done
free=$(($(df -P -k "$tmp" | awk 'NR == 2 { print $4 }') * 1024))
if [ "$free" -lt "$need" ]; then
    fail "needs $((need / MIB)) MiB free in $tmp, has $((free / MIB)) MiB; lower SIZE_MIB or free space"
fi

# The folder each file system's cases run in, made on first use; the notes say what stood in
# for what was asked, or why a file system was left out.
declare -A base=() fs_type=()
notes=()
make_fs() {
    local fs=$1 dir=$tmp/fs-$1 n
    mkdir -p "$dir"
    case $fs in
        disk) ;;
        tmpfs)
            n=$(fs_need tmpfs)
            if [ $((n / 1024)) -gt "$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)" ]; then
                notes+=("tmpfs left out: its cases need $((n / MIB)) MiB of memory")
                return 1
            fi
            if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=$((n / MIB + 64))m mudapalavra-bench "$dir"; then
                mounts+=("$dir")
            elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
                dir=$(mktemp -d -p /dev/shm mudapalavra-bench.XXXXXX)
                notes+=("tmpfs: not root, so in /dev/shm")
                rm_later+=("$dir")
            else
                notes+=("tmpfs left out: not root, and /dev/shm is no tmpfs")
                return 1
            fi
            ;;
        btrfs | xfs)
            if [ "$(id -u)" != 0 ]; then
                notes+=("$fs left out: making and mounting its image on a loop device needs root")
                return 1
            fi
            if ! command -v "mkfs.$fs" >/dev/null; then
                notes+=("$fs left out: no mkfs.$fs")
                return 1
            fi
            # Sparse, so the space taken is what is written. Below a few GiB btrfs gives its
            # metadata chunks a tenth of the volume, and a run that changes a few thousand blocks
            # waits while the volume makes room for them, as no volume of real size does.
            local mib
            mib=$(image_mib "$fs")
            [ "$mib" -lt 4096 ] && mib=4096
            truncate -s "${mib}M" "$tmp/$fs.img"
            if ! "mkfs.$fs" -q -f "$tmp/$fs.img" >&2 || ! mount -o loop "$tmp/$fs.img" "$dir"; then
                notes+=("$fs left out: the image could not be made or mounted (no loop device?)")
                rm -f "$tmp/$fs.img"
                return 1
            fi
            mounts+=("$dir")
            ;;
    esac
    base[$fs]=$dir
    fs_type[$fs]=$(df -P -T "$dir" | awk 'NR == 2 { print $2 }')
}
# The run's own programs: the helper that starts and times each run, and the floor, a C program
# that only returns, linked as mudapalavra is.
cc -O2 -static -o "$tmp/timed_run" "$here/timed_run.c" || fail "could not build bench/timed_run.c"
printf 'int main(void) { return 0; }\n' | cc -O2 -static-pie -x c - -o "$tmp/vazio" ||
    fail "could not build the empty program"
# rounds.py reads its settings and these from the environment.
export MUDA VAZIO=$tmp/vazio TIMED_RUN=$tmp/timed_run DEBIAN_PYTHON=$PLOT_PYTHON TIMEOUT RUNS \
    SMALL_FILES SMALL_BYTES SMALL_RUNS FOLDER_FILES FOLDER_RUNS COMPARE

case_files=()
run_case() {
    local w=${1%@*} fs=${1#*@} dir
    if [ -z "${base[$fs]+set}" ]; then
        make_fs "$fs" || {
            echo "bench: $1: skipped, ${notes[-1]}" >&2
            return 0
        }
    fi
    dir=${base[$fs]}/$w
    mkdir "$dir"
    "$PLOT_PYTHON" "$here/rounds.py" "$w" "$fs" "${fs_type[$fs]}" "$dir" "$(bytes_of "$w")" \
        "$tmp/case-${#case_files[@]}.json"
    case_files+=("$tmp/case-${#case_files[@]}.json")
    cd "$tmp"
    rm -rf "$dir"
}

load_start=$(cut -d ' ' -f 1-3 /proc/loadavg)
for c in "${cases[@]}"; do
    run_case "$c"
done
load_end=$(cut -d ' ' -f 1-3 /proc/loadavg)

fs_used=""
for fs in disk tmpfs btrfs xfs; do
    [ -n "${base[$fs]+set}" ] || continue
    fs_used+="${fs_used:+, }$fs"
    [ "$fs" = "${fs_type[$fs]}" ] || fs_used+=" ${fs_type[$fs]}"
done
machine="$(date -u +%Y-%m-%d), $(uname -sr), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(($(awk '/MemTotal/ { print $2 }' /proc/meminfo) / 1024)) MiB memory; file systems: ${fs_used:-none}"
for note in "${notes[@]}"; do echo "bench: $note" >&2; done
if [ ${#case_files[@]} -gt 0 ]; then
    # The tables and the chart all come from the one results file.
    notes_text=$(printf '%s; ' "${notes[@]}")
    python3 "$here/report.py" collect "machine=${machine//$'\n'/ }" "command=$COMMAND_LINE" \
        "load_start=$load_start" "load_end=$load_end" "took_s=$SECONDS" "notes=${notes_text%; }" \
        "size_mib=$SIZE_MIB" "runs=$RUNS" "small_files=$SMALL_FILES" "small_bytes=$SMALL_BYTES" \
        "small_runs=$SMALL_RUNS" "folder_files=$FOLDER_FILES" "folder_runs=$FOLDER_RUNS" \
        "timeout_s=$TIMEOUT" -- "${case_files[@]}" >"$RESULTS"
    echo "## mudapalavra benchmark"
    echo
    python3 "$here/report.py" run "$RESULTS"
    echo
    python3 "$here/report.py" headline "$RESULTS"
    echo
    python3 "$here/report.py" table "$RESULTS"
    if [ -n "$CHART" ]; then
        "$PLOT_PYTHON" "$here/report.py" chart "$RESULTS" "$CHART"
    fi
    echo "bench: wrote $RESULTS${CHART:+ and $CHART}" >&2
    if [ "$DOCS" = 1 ]; then
        python3 "$here/report.py" docs "$RESULTS" "$root/README.md" "$here/README.md"
        echo "bench: put the tables into README.md and bench/README.md" >&2
    fi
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
    /usr/bin/time -f '%e %M' -o "$dir/times" "$MUDA" work "$CUR" "$NEW" >/dev/null 2>&1 || status=$?
    read -r seconds rss <"$dir/times"
    verdict=fail
    if [ "$status" -eq 0 ] && python3 "$here/workloads.py" check W1 "$bytes" work >/dev/null; then
        verdict=pass
    fi
    echo
    echo "Long run, W1 at $LONG_MIB MiB: $verdict, $seconds s, peak RSS $((rss / 1024)) MiB, exit status $status."
fi
echo "bench: took $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
