#!/usr/bin/env bash
# Times mudapalavra against sed, perl, sd, Python and plain copies on generated inputs, each
# peer also made durable (`TOOL ...; sync FILE`), on the disk and, as asked, on tmpfs and on btrfs
# and XFS images; prints a Markdown table on standard output (hyperfine's own output goes to
# standard error), and writes the raw results and a chart made from them (RESULTS, CHART).
#   bench/run.sh          what the settings below ask for
#   bench/run.sh readme   the run the READMEs show: the cases in README_CASES at 256 MiB, 3 runs,
#                         60 s for a first run,
#                         then the tables put into README.md and bench/README.md
#   bench/run.sh folder   only a 4 KB file in a folder of 100,000 files against the same in an
#                         empty folder, as a ratio (bench/big_folder.sh, its own settings)
# Settings from the environment, see bench/README.md:
#   SIZE_MIB=1024  size of W1-W3, W7, W8; W4-W6 are SIZE_MIB*100/1024 MiB
#   WORKLOADS="W1 W2 W3 W4 W5 W6 W7 W8 S"  subset to run (W4 is W4a W4b W4c; empty runs none)
#   FILESYSTEMS=disk  where: disk (the temporary folder), tmpfs, btrfs, xfs (images on loop
#                     devices, made when run as root)
#   CASES=  explicit WORKLOAD@FS list, instead of every workload on every file system
#   SMALL_FILES=200 SMALL_BYTES=4096  the files of S, each run on once there and once back
#   RUNS=5  timed runs per command      BUILD=1  build Release first (0 skips it)
#   TIMEOUT=120  seconds a command may take on its first run before it is left out
#   LONG=0  1 adds one run on a LONG_MIB=5120 file, checked against a streaming reference
#   MUDAPALAVRA=path  binary to time (default build/release/mudapalavra)
#   RESULTS=bench/resultado.json  CHART=bench/resultado.svg  where the results and chart go
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# The READMEs' run: every goal's workload where it is judged, in about an hour here.
README_CASES="W1@disk W2@disk W3@disk W4@disk W5@disk W6@disk W8@disk S@disk
W1@tmpfs W2@tmpfs W3@tmpfs W4@tmpfs S@tmpfs W7@btrfs W8@btrfs W7@xfs W8@xfs"
DOCS=0
case ${1:-} in
    readme)
        SIZE_MIB=256 RUNS=3 TIMEOUT=60 CASES=$README_CASES DOCS=1
        unset WORKLOADS FILESYSTEMS SMALL_FILES SMALL_BYTES RESULTS CHART LONG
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
WORKLOADS=${WORKLOADS-W1 W2 W3 W4 W5 W6 W7 W8 S}
FILESYSTEMS=${FILESYSTEMS:-disk}
CASES=${CASES:-}
SMALL_FILES=${SMALL_FILES:-200}
SMALL_BYTES=${SMALL_BYTES:-4096}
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
    if [ "$(id -u)" = 0 ]; then
        case " $FILESYSTEMS $CASES " in *btrfs*) command -v mkfs.btrfs >/dev/null || need+=(btrfs-progs) ;; esac
        case " $FILESYSTEMS $CASES " in *xfs*) command -v mkfs.xfs >/dev/null || need+=(xfsprogs) ;; esac
    fi
    [ -x /usr/bin/time ] || need+=(time)
    "$PLOT_PYTHON" -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
    [ ${#need[@]} -eq 0 ] && return
    echo "bench: installing ${need[*]}" >&2
    bash "$root/tools/instalar_pacotes.sh" "${need[@]}" >&2
}

expand() {
    case $1 in
        W4) echo W4a W4b W4c ;;
        W1 | W2 | W3 | W4a | W4b | W4c | W5 | W6 | W7 | W8 | S) echo "$1" ;;
        *) fail "unknown workload $1 (known: W1 W2 W3 W4 W4a W4b W4c W5 W6 W7 W8 S)" ;;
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
        W1 | W2 | W3 | W7 | W8) echo $((SIZE_MIB * MIB)) ;;
        S) echo $((SMALL_FILES * SMALL_BYTES)) ;;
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
measured=$tmp/measured.tsv
: >"$measured"

# Each tool as a template over $F (the file), $A and $B (current and new word), $S (the same as
# a sed expression) and $O (where a plain copy goes); the words reach it through the
# environment, untouched. Durable forms add `&& sync "$F"`.
declare -A tool=()
tool["mudapalavra"]='"$MUDA" "$F" "$A" "$B" >/dev/null 2>&1'
# Bytes, not characters: the C locale is sed's fast path and exact for a literal.
tool["sed -i"]='LC_ALL=C sed -i "$S" "$F"'
# Line by line, as perl -p is used; no needle holds a line feed.
tool["perl -pi"]='perl -pi -e '\''s/\Q$ENV{A}\E/$ENV{B}/g'\'' "$F"'
tool["sd -s"]='sd -s "$A" "$B" "$F"'
# Debian's own interpreter: the first python3 on the PATH may be a slower shim.
tool["python bytes.replace"]='"$DEBIAN_PYTHON" "$PYREPLACE" "$F" "$A" "$B"'
tool["cp"]='cp "$F" "$O"'
tool["cp; mv"]='cp "$F" "$O" && mv "$O" "$F"'
# A full copy, where cp alone would share the blocks (btrfs, XFS).
tool["cp; sync; mv"]='cp --reflink=never "$F" "$O" && sync "$O" && mv "$O" "$F"'
peers=("sed -i" "perl -pi" "sd -s" "python bytes.replace")
if printf 'int main(void) { return 0; }\n' | cc -O2 -static-pie -x c - -o "$tmp/vazio" 2>/dev/null; then
    export VAZIO=$tmp/vazio
else
    notes+=("no empty static program could be built: its row is left out")
fi
baselines=("cp" "cp; mv" "cp; sync; mv")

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
    cd "$dir"
    { IFS= read -r CUR; IFS= read -r NEW; } < <(python3 "$here/workloads.py" words "$w")
    local there back
    there="s/$(bre_pattern "$CUR")/$(bre_replacement "$NEW")/g"
    back="s/$(bre_pattern "$NEW")/$(bre_replacement "$CUR")/g"
    local prepare per=1 start once twice
    if [ "$w" = S ]; then
        echo "bench: $1: generating $SMALL_FILES files of $SMALL_BYTES bytes" >&2
        mkdir master ref
        python3 "$here/workloads.py" make-small S "$SMALL_FILES" "$SMALL_BYTES" master
        python3 "$here/workloads.py" reference-small S master ref
        # Each timed run starts from files at rest, as a user's files are: a copy
        # still being written out would make every durable command pay for it.
        # Read once, they start in the cache too (see below).
        prepare='rm -rf work out; cp -r master work; cat work/* >/dev/null; mkdir out; sync -f work'
        # One run per file there, and one back, so that every timed run starts alike.
        per=$((2 * SMALL_FILES))
        start='export A="$CUR" B="$NEW" S="$THERE" O=out/x; for F in work/*; do '
        once='; done'
        twice='; done; export A="$NEW" B="$CUR" S="$BACK"; for F in work/*; do '
    else
        echo "bench: $1: generating $(($(bytes_of "$w") / 1024)) KiB" >&2
        python3 "$here/workloads.py" make "$w" "$(bytes_of "$w")" master
        python3 "$here/workloads.py" reference "$w" master ref
        # On btrfs and XFS the copy shares master's blocks and so starts with none
        # of its pages in the cache, where a copy on the disk has them all: read
        # once, every file system starts every command from a warm cache alike.
        prepare='rm -f out; cp master work; cat work >/dev/null; sync -f work'
        start='export A="$CUR" B="$NEW" S="$THERE" O=out F=work; '
        once=''
        twice=''
    fi
    # The commands read these from the environment, so the words reach them untouched.
    export CUR NEW MUDA PYREPLACE=$here/pyreplace.py THERE=$there BACK=$back DEBIAN_PYTHON=$PLOT_PYTHON
    local names=() checks=() commands=() t name
    add() {
        names+=("$1")
        checks+=("$start$2$once")
        if [ -n "$twice" ]; then commands+=("$start$2$twice$2$once"); else commands+=("$start$2"); fi
    }
    add mudapalavra "${tool[mudapalavra]}"
    for name in "${peers[@]}"; do
        t=${tool[$name]}
        if [ -z "$CUR" ]; then
            # Each character, line feeds included, gets the new word before it: sed's `.` does
            # not match the line feed, so `s/$/.../` puts one before each; the input ends
            # without a line feed, so that also puts the final one at the end.
            case $name in
                "sed -i")
                    export THERE="s/./$(bre_replacement "$NEW")&/g;s/\$/$(bre_replacement "$NEW")/"
                    t='LC_ALL=C.UTF-8 sed -i "$S" "$F"'
                    ;;
                "perl -pi") t='perl -CSD -pi -e '\''s/(.)/$ENV{B}$1/gs; $_ .= $ENV{B} if eof'\'' "$F"' ;;
            esac
        fi
        add "$name" "$t"
        add "$name; sync" "$t && sync \"\$F\""
    done
    for name in "${baselines[@]}"; do add "$name" "${tool[$name]}"; done
    # What a process that does nothing costs here, linked as mudapalavra is: the floor of
    # every small-file run.
    if [ "$w" = S ] && [ -x "$tmp/vazio" ]; then add "empty program" '"$VAZIO" "$F"'; fi

    # One run of each outside hyperfine, only the way there, for its peak memory and its
    # result; a command that outlasts TIMEOUT here is left out of the timed runs.
    local i rss status correct timed=yes args=()
    for i in "${!names[@]}"; do
        # A tool too slow as it is is no faster made durable.
        if [ "$timed" = no ] && [ "${names[$i]}" = "${names[$((i - 1))]}; sync" ]; then
            printf '%s\t%s\t%s\t%s\t%s\t?\t?\tno\t%s\n' "$w" "$fs" "${fs_type[$fs]}" "${names[$i]}" \
                "$dir/hyperfine.json" "$per" >>"$measured"
            continue
        fi
        sh -c "$prepare"
        status=0
        /usr/bin/time -f %M -o rss timeout "$TIMEOUT" sh -c "${checks[$i]}" || status=$?
        rss=$(tail -n 1 rss)
        timed=yes
        [ "$status" -eq 124 ] && timed=no
        case $timed/${names[$i]} in
            no/*) correct=? ;;
            */cp* | */empty\ program) correct=- ;;
            *) if [ "$status" -eq 0 ] && diff -rq work ref >/dev/null; then correct=yes; else correct=no; fi ;;
        esac
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "$fs" "${fs_type[$fs]}" "${names[$i]}" \
            "$dir/hyperfine.json" "$rss" "$correct" "$timed" "$per" >>"$measured"
        [ "$timed" = yes ] && args+=(-n "${names[$i]}" "${commands[$i]}")
    done
    hyperfine --warmup 1 --runs "$RUNS" --ignore-failure --prepare "$prepare" \
        --export-json "$dir/hyperfine.json" "${args[@]}" >&2
    rm -rf master ref work out
    cd "$tmp"
}

bre_pattern() { printf '%s' "$1" | LC_ALL=C sed 's/[][\.*^$/]/\\&/g'; }
bre_replacement() { printf '%s' "$1" | LC_ALL=C sed 's/[\&/]/\\&/g'; }

for c in "${cases[@]}"; do
    run_case "$c"
done

fs_used=""
for fs in disk tmpfs btrfs xfs; do
    [ -n "${base[$fs]+set}" ] || continue
    fs_used+="${fs_used:+, }$fs"
    [ "$fs" = "${fs_type[$fs]}" ] || fs_used+=" ${fs_type[$fs]}"
done
machine="$(date -u +%Y-%m-%d), $(uname -sr), $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(($(awk '/MemTotal/ { print $2 }' /proc/meminfo) / 1024)) MiB memory; file systems: ${fs_used:-none}"
echo "## mudapalavra benchmark"
echo
echo "$machine; SIZE_MIB=$SIZE_MIB, RUNS=$RUNS."
for note in "${notes[@]}"; do echo "bench: $note" >&2; done
echo
if [ -s "$measured" ]; then
    # The tables and the chart all come from the one results file.
    notes_text=$(printf '%s; ' "${notes[@]}")
    python3 "$here/report.py" collect "$measured" "$TIMEOUT" "$SIZE_MIB" "$RUNS" "${machine//$'\n'/ }" \
        "$SMALL_FILES" "$SMALL_BYTES" "${notes_text%; }" >"$RESULTS"
    python3 "$here/report.py" table "$RESULTS"
    "$PLOT_PYTHON" "$here/report.py" chart "$RESULTS" "$CHART"
    echo "bench: wrote $RESULTS and $CHART" >&2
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
    /usr/bin/time -f '%e %M' -o times "$MUDA" work "$CUR" "$NEW" >/dev/null 2>&1 || status=$?
    read -r seconds rss <times
    verdict=fail
    if [ "$status" -eq 0 ] && python3 "$here/workloads.py" check W1 "$bytes" work >/dev/null; then
        verdict=pass
    fi
    echo
    echo "Long run, W1 at $LONG_MIB MiB: $verdict, $seconds s, peak RSS $((rss / 1024)) MiB, exit status $status."
fi
echo "bench: took $((SECONDS / 60)) min $((SECONDS % 60)) s" >&2
