#!/usr/bin/env python3
"""One case of the benchmark, timed in interleaved rounds.

  rounds.py WORKLOAD FS FS_TYPE DIR BYTES OUT.json

makes the case's inputs in DIR (a new folder on the file system FS, of type FS_TYPE), runs
every command once as a check, then RUNS rounds (SMALL_RUNS for S, FOLDER_RUNS for F) in which
every command runs once, in an order rotated by one from round to round, and writes each
command's time in each round, its peak RSS and whether its result was right to OUT.json.

Before each run, timed or not, the input is put back: `cp` from the master copy (which shares
the blocks on btrfs and XFS, as a user's copy would), read once so that every command starts
from a warm cache on every file system, and made durable (`fsync` of the file and its folder)
so that no command pays for the copy's writeback. Each run is started by `timed_run` (a small
static C program, built by run.sh), which starts the command's programs one after another by
posix_spawn, without a shell, and reports the time from the first start to the last end and
the largest peak RSS.

Settings from the environment (run.sh exports them): MUDA, VAZIO (the empty program), TIMED_RUN,
DEBIAN_PYTHON, RUNS, SMALL_FILES, SMALL_BYTES, SMALL_RUNS, FOLDER_FILES, FOLDER_RUNS, COMPARE,
TIMEOUT.
"""

import filecmp
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = os.environ
OUT = "out"  # where the copies of the baselines go, in the case's folder


class Command:
    """A named run: the programs to start one after another, the environment they add, the file
    they work on, the master copy it is put back from, and the expected result (None: none).
    A quiet command's messages are never shown, not even in the check."""

    def __init__(self, name, steps, work, master, ref, env=None, quiet=False):
        self.name, self.steps, self.work, self.master, self.ref = name, steps, work, master, ref
        self.env, self.quiet = env or {}, quiet


def bre_pattern(text):
    return "".join("\\" + c if c in "[]\\.*^$/" else c for c in text)


def bre_replacement(text):
    return "".join("\\" + c if c in "\\&/" else c for c in text)


def peers(cur, new, f):
    """(name, steps, environment) of each peer, as a user runs it on the file f."""
    words = {"A": cur, "B": new}
    if cur:
        # Bytes, not characters: the C locale is sed's fast path and exact for a literal.
        sed = (["sed", "-i", "s/%s/%s/g" % (bre_pattern(cur), bre_replacement(new)), f],
               {"LC_ALL": "C"})
        # Line by line, as perl -p is used; no needle holds a line feed.
        perl = ["perl", "-pi", "-e", r"s/\Q$ENV{A}\E/$ENV{B}/g", f]
    else:
        # Each character, line feeds included, gets the new word before it: sed's `.` does not
        # match the line feed, so `s/$/.../` puts one before each; the input ends without a
        # line feed, so that also puts the final one at the end.
        b = bre_replacement(new)
        sed = (["sed", "-i", "s/./%s&/g;s/$/%s/" % (b, b), f], {"LC_ALL": "C.UTF-8"})
        perl = ["perl", "-CSD", "-pi", "-e", r"s/(.)/$ENV{B}$1/gs; $_ .= $ENV{B} if eof", f]
    # Debian's own interpreter: the first python3 on the PATH may be a slower shim.
    python = [ENV["DEBIAN_PYTHON"], os.path.join(HERE, "pyreplace.py"), f, cur, new]
    return [("sed -i", [sed[0]], dict(words, **sed[1])),
            ("perl -pi", [perl], words),
            ("sd -s", [["sd", "-s", cur, new, f]], words),
            ("python bytes.replace", [python], words)]


def commands(cur, new, f, master, ref):
    """Us, each peer as it is and made durable, the copies, and the floors, on the file f."""
    out = [Command("mudapalavra", [[ENV["MUDA"], f, cur, new]], f, master, ref, quiet=True)]
    for name, steps, env in peers(cur, new, f):
        out.append(Command(name, steps, f, master, ref, env))
        out.append(Command(name + "; sync", steps + [["sync", f]], f, master, ref, env))
    out += [Command("cp", [["cp", f, OUT]], f, master, None),
            Command("cp; mv", [["cp", f, OUT], ["mv", OUT, f]], f, master, None),
            # A full copy, where cp alone would share the blocks (btrfs, XFS).
            Command("cp; sync; mv", [["cp", "--reflink=never", f, OUT], ["sync", OUT],
                                     ["mv", OUT, f]], f, master, None)]
    return out + floors(f, master)


def floors(f, master):
    """Reading the file, and a process that does nothing, linked as mudapalavra is."""
    return [Command("cat >/dev/null", [["cat", f]], f, master, None),
            Command("empty program", [[ENV["VAZIO"], f]], f, master, None)]


def make_text_case(workload, size):
    """A large file; W7 also times us on W8's input, the same size on the same file system,
    the cost of reading and searching that a same-length rewrite is judged against."""
    cur, new = (w.decode() for w in workloads.words(workload))
    log("generating %d KiB" % (size // 1024))
    workloads.make(workload, size, "master")
    workloads.reference(workload, "master", "ref")
    cases = commands(cur, new, "work", "master", "ref")
    if workload == "W7":
        workloads.make("W8", size, "master-W8")
        w8_cur, w8_new = (w.decode() for w in workloads.words("W8"))
        cases.insert(1, Command("mudapalavra, no occurrence (W8)",
                                [[ENV["MUDA"], "work-W8", w8_cur, w8_new]],
                                "work-W8", "master-W8", "master-W8", quiet=True))
    return lambda _round: cases


def make_small_case():
    """SMALL_FILES files of SMALL_BYTES bytes in one folder; round k works on file k."""
    count, size = int(ENV["SMALL_FILES"]), int(ENV["SMALL_BYTES"])
    cur, new = (w.decode() for w in workloads.words("S"))
    log("generating %d files of %d bytes" % (count, size))
    for d in ("master", "ref", "work"):
        os.mkdir(d)
    workloads.make_small("S", count, size, "master")
    workloads.reference_small("S", "master", "ref")
    for name in sorted(os.listdir("master")):
        copy_at_rest(os.path.join("master", name), os.path.join("work", name))

    def for_round(k):
        name = "f%03d" % (k % count)
        return commands(cur, new, "work/" + name, "master/" + name, "ref/" + name)
    return for_round


def make_folder_case():
    """A 4 KB file alone in its folder and among FOLDER_FILES empty files, each typed as
    FOLDER/pera.txt from the folder above, so that a run looks the folder and the file up."""
    files, size = int(ENV["FOLDER_FILES"]), int(ENV["SMALL_BYTES"])
    cur, new = (w.decode() for w in workloads.words("S"))
    workloads.make_small("S", 1, size, ".")
    os.rename("f000", "master.txt")
    workloads.reference("S", "master.txt", "ref.txt")
    os.mkdir("vazia")
    os.mkdir("cheia")
    log("making %d empty files" % files)
    for k in range(files):
        os.close(os.open(os.path.join("cheia", "f%06d" % k), os.O_CREAT | os.O_WRONLY, 0o644))
    subprocess.run(["sync", "-f", "cheia"], check=True)
    binaries = [("mudapalavra", ENV["MUDA"])]
    if ENV.get("COMPARE"):
        binaries.append(("compared", ENV["COMPARE"]))
    cases = []
    for label, binary in binaries:
        for folder, where in (("vazia", "alone in its folder"),
                              ("cheia", "among %d files" % files)):
            f = folder + "/pera.txt"
            cases.append(Command("%s, %s" % (label, where), [[binary, f, cur, new]],
                                 f, "master.txt", "ref.txt", quiet=True))
    cases += floors("cheia/pera.txt", "master.txt")
    return lambda _round: cases


def log(text):
    print("bench: %s: %s" % (CASE, text), file=sys.stderr, flush=True)


def copy_at_rest(master, work):
    """work as a fresh copy of master, read once and made durable."""
    for path in (work, OUT):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    subprocess.run(["cp", master, work], check=True)
    with open(work, "rb") as f:
        buf = bytearray(1 << 20)
        while f.readinto(buf):
            pass
        os.fsync(f.fileno())
    folder = os.open(os.path.dirname(work) or ".", os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def timed(command, limit, keep_stderr=False):
    """(status, seconds, peak RSS in KiB) of one run of command."""
    argv = [ENV["TIMED_RUN"], "-t", str(limit)] + (["-e"] if keep_stderr else [])
    for k, step in enumerate(command.steps):
        argv += (["--then"] if k else []) + step
    done = subprocess.run(argv, env=dict(ENV, **command.env), stdout=subprocess.PIPE,
                          check=True, text=True)
    status, ns, rss = (int(v) for v in done.stdout.split())
    return status, ns / 1e9, rss


def loadavg():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def run_rounds(for_round, rounds, limit):
    names = [c.name for c in for_round(0)]
    rows = {n: {"command": n, "steps": [" ".join(s) for s in c.steps], "times": [None] * rounds,
                "rss_kib": None, "correct": "?", "failed_runs": 0}
            for n, c in zip(names, for_round(0))}
    left_out = set()

    # The check: each command once, its result compared; one that outlasts the limit is left
    # out of the rounds, and so is its durable form, which would be no faster.
    for c in for_round(0):
        row = rows[c.name]
        if c.name.endswith("; sync") and c.name[:-len("; sync")] in left_out:
            left_out.add(c.name)
            continue
        copy_at_rest(c.master, c.work)
        status, seconds, rss = timed(c, limit, keep_stderr=not c.quiet)
        if status == 124:
            log("%s: over %d s, left out" % (c.name, limit))
            left_out.add(c.name)
            continue
        row["rss_kib"] = rss
        if c.ref is None:
            row["correct"] = "-" if status == 0 else "no"
        else:
            row["correct"] = "yes" if status == 0 and filecmp.cmp(c.work, c.ref, False) else "no"
        if status != 0:
            log("%s: exit status %d" % (c.name, status))
    log("%d rounds of %d commands" % (rounds, len(names) - len(left_out)))
    for r in range(rounds):
        live = [c for c in for_round(r) if c.name not in left_out]
        shift = r % len(live) if live else 0
        for c in live[shift:] + live[:shift]:
            copy_at_rest(c.master, c.work)
            status, seconds, rss = timed(c, 2 * limit)
            row = rows[c.name]
            row["rss_kib"] = max(row["rss_kib"] or 0, rss)
            if status == 0:
                row["times"][r] = seconds
            else:
                row["failed_runs"] += 1
    for n in left_out:
        rows[n]["times"] = None
    return [rows[n] for n in names]


def main(argv):
    workload, fs, fs_type, folder, size, out = argv[1:7]
    limit = int(ENV.get("TIMEOUT", "120"))
    if workload == "S":
        rounds = int(ENV.get("SMALL_RUNS", "200"))
    elif workload == "F":
        rounds = int(ENV.get("FOLDER_RUNS", "40"))
    else:
        rounds = int(ENV.get("RUNS", "5"))
    os.chdir(folder)
    load_start, start = loadavg(), time.monotonic()
    if workload == "S":
        for_round = make_small_case()
    elif workload == "F":
        for_round = make_folder_case()
    else:
        for_round = make_text_case(workload, int(size))
    rows = run_rounds(for_round, rounds, limit)
    case = {"workload": workload, "fs": fs, "fs_type": fs_type, "bytes": int(size),
            "rounds": rounds, "load_start": load_start, "load_end": loadavg(),
            "seconds": round(time.monotonic() - start, 1), "rows": rows}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(case, f, ensure_ascii=False, indent=1)
        f.write("\n")


# Which case the progress lines speak of.
CASE = "@".join(sys.argv[1:3])

if __name__ == "__main__":
    main(sys.argv)
