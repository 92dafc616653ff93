#!/usr/bin/env python3
"""Faults: each system call of a run fails, once or from then on; small file systems fill up.

    python3 tests/e2e/run_faults.py --binary build/dev/mudapalavra [unittest args, e.g. -k Single]

Each run must end with the file wholly new (status 0) or wholly old (status
1, or killed), with nothing left behind but a backup that the fatal line
names. Single faults are injected with strace; the full file systems are
loop-mounted images and need root.
"""

import argparse
import errno
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e as e2e  # noqa: E402
from run_e2e import USAGE, banner, echo, listing, normal_run, read, shown  # noqa: E402

# A run makes each call only a few times, but the block loops make pread64,
# pwrite64 and mmap more often as the text grows: these many at most, spread.
MAX_PER_CALL = 40
# Calls whose failure means the device is full as well as broken.
SPACE_CALLS = {"write", "pwrite64", "fallocate", "ftruncate", "fsync", "linkat", "renameat", "openat"}
# A disk that goes bad stays bad: these fail from one invocation on, so that
# putting the old text back fails too.
LASTING = {"pread64", "pwrite64", "fsync", "ftruncate"}
# A failed exit_group returns into a process that has already ended its work;
# the kernel's brk never fails with an error code (it gives back the old break),
# and the C library takes an injected one for a break and crashes.
NOT_INJECTED = {"exit_group", "brk"}
KEPT = re.compile("; o conteúdo anterior está guardado em: (.+)\n\\Z".encode())
# A run that succeeded but could not remove its backup names it before the banner.
UNREMOVED = re.compile("\nA cópia do conteúdo anterior não pôde ser apagada: (.+)\n".encode())
FATAL_LINE = re.compile(rb"(\A|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]+\n\Z")
CALL = re.compile(r"^\d+\s+([a-z0-9_]+)\(")


def text_of(size, word=b"melancia"):
    """About `size` bytes with an occurrence every few kilobytes."""
    line = b"uma " + word + b" no meio de um texto comum" + b"." * 4000 + b"\n"
    return line * (size // len(line))


def contents(folder):
    """Every entry of a folder tree: name -> bytes, or b'-> target' for a link."""
    found = {}
    for name, st in listing(folder).items():
        path = os.path.join(os.fsencode(folder), name)
        found[name] = b"-> " + os.readlink(path) if os.path.islink(path) else read(path)
    return found


def described(state, scenario):
    def one(data):
        for label, other in (("old", scenario.old), ("new", scenario.new)):
            if data in other.values():
                return label
        return f"{len(data)} other bytes"
    return {name: one(data) for name, data in sorted(state.items())}


def sh(args, **kwargs):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, **kwargs)


def unmount(point):
    # A mount still busy goes lazily, so that its device can be let go.
    if sh(["umount", point]).returncode != 0:
        sh(["umount", "-l", point])


class Scenario:
    """A folder before the run and after it either way."""

    def __init__(self, name, args, old, new, make, links=(), unknowable=None):
        self.name, self.args, self.old, self.new, self.make, self.links = name, args, old, new, make, links
        # What a failed look at the file a link's open just made may leave:
        # the run can't tell whether it made that file or another program did.
        self.unknowable = unknowable or {}


def scenarios():
    old = text_of(5 << 19)  # 2.5 MiB: the read and write loops turn a few times
    new = old.replace(b"melancia", b"uva")

    def file_(folder):
        with open(os.path.join(folder, "pera.txt"), "wb") as f:
            f.write(old)

    def linked(folder):
        file_(folder)
        os.link(os.path.join(folder, "pera.txt"), os.path.join(folder, "outro.txt"))

    def dangling(folder):
        os.symlink("alvo.txt", os.path.join(folder, "pera.txt"))

    rewrite = ["pera.txt", "melancia", "uva"]
    create = ["pera.txt", "", "x"]
    return [
        Scenario("rename", rewrite, {b"pera.txt": old}, {b"pera.txt": new}, file_),
        Scenario("in place", rewrite, {b"pera.txt": old, b"outro.txt": old}, {b"pera.txt": new, b"outro.txt": new},
                 linked, links=(b"pera.txt", b"outro.txt")),
        Scenario("new file", create, {}, {b"PERA.TXT": b"x"}, lambda folder: None),
        Scenario("dangling link", create, {b"pera.txt": b"-> alvo.txt"},
                 {b"pera.txt": b"-> alvo.txt", b"alvo.txt": b"x"}, dangling, unknowable={b"alvo.txt": b""}),
    ]


def strace_usable():
    """None when strace can trace and inject here, else why not."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    got = sh(["strace", "-qq", "-o", os.devnull, "-e", "trace=write", "-e", "inject=write:error=EIO:when=1",
              e2e.BINARY])
    if got.returncode != 2:
        return f"strace cannot inject here (status {got.returncode}): {got.stderr.decode(errors='replace').strip()}"
    return None


class SingleFaults(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if e2e.RUNNER:
            self.skipTest(f"injects Linux system call faults; runner {e2e.RUNNER} is set")
        self.cleanups = []
        self.unknowable = set()
        self.addCleanup(self.clean)

    def clean(self):
        while self.cleanups:
            e2e.remove_tree(self.cleanups.pop())

    def fresh(self, scenario):
        """A case folder: the scenario's files in work/, an empty TMPDIR in tmp/."""
        top = tempfile.mkdtemp(prefix="mudapalavra-faults-")
        # Removed at once: hundreds of cases of a few MiB each add up.
        self.cleanups.append(top)
        work, tmp = os.path.join(top, "work"), os.path.join(top, "tmp")
        os.mkdir(work)
        os.mkdir(tmp)
        scenario.make(work)
        return top, work, tmp

    def run_traced(self, scenario, work, tmp, strace_args):
        env = dict(os.environ, LC_ALL="C.UTF-8", TMPDIR=tmp)
        command = ["strace", "-f", "-qq"] + strace_args + ["--", e2e.BINARY] + scenario.args
        done = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return command, done

    def invocations(self, scenario):
        """call -> the numbers (from the process's start) of its invocations
        once main has begun, as an untroubled run makes them."""
        top, work, tmp = self.fresh(scenario)
        log = os.path.join(top, "calls.log")
        _, done = self.run_traced(scenario, work, tmp, ["-o", log])
        self.assertEqual(done.returncode, 0, f"{scenario.name}: the run without faults failed: {done.stderr!r}")
        self.assertEqual(contents(work), scenario.new, f"{scenario.name}: the run without faults")
        counts, found, started, created = {}, {}, False, False
        self.unknowable = set()
        with open(log, errors="replace") as f:
            for line in f:
                m = CALL.match(line)
                if not m:
                    continue
                name = m.group(1)
                counts[name] = counts.get(name, 0) + 1
                if created and name == "newfstatat":
                    self.unknowable.add((name, str(counts[name])))
                created = name == "openat" and "O_CREAT" in line and not re.search("O_EXCL|O_TMPFILE", line)
                # Before the usage text the loader and the C library are starting.
                started = started or line.split(None, 1)[1].startswith('write(2, "Sintaxe')
                if started and name not in NOT_INJECTED:
                    found.setdefault(name, []).append(counts[name])
        return {name: spread(numbers, MAX_PER_CALL) for name, numbers in found.items()}

    def judge(self, scenario, work, tmp, inode, call, when, status, out, err):
        """What is wrong with the folder and the transcript after a faulty run."""
        wrong = []
        kept = KEPT.search(err) or (UNREMOVED.search(err) if status == 0 else None)
        if status == 0:
            expected = scenario.new
        elif status == 1 or status < 0:
            expected = scenario.old
        else:
            return [f"status {status}"]
        left = contents(work)
        left_tmp = contents(tmp)
        if status == 1 and (call, when) in self.unknowable and left == expected | scenario.unknowable:
            left = expected
        if kept and status in (0, 1):
            backup = os.fsencode(os.path.realpath(kept.group(1)))
            for folder, state in ((work, left), (tmp, left_tmp)):
                name = os.path.relpath(backup, os.fsencode(os.path.realpath(folder)))
                if name in state:
                    # A file this run made through a dangling link was empty before it.
                    if state.pop(name) not in list(scenario.old.values()) + ([b""] if scenario.name == "dangling link" else []):
                        wrong.append(f"the named backup {name!r} is not the old text")
                    break
            else:
                wrong.append(f"the named backup {kept.group(1)!r} does not exist")
            # With its backup named, a failed run's file may hold anything.
            if status == 0 and left != expected:
                wrong.append(f"folder: expected {described(expected, scenario)}, got {described(left, scenario)}")
            elif left.keys() != expected.keys():
                wrong.append(f"folder: expected {sorted(expected)}, got {sorted(left)}")
        elif left != expected:
            wrong.append(f"folder: expected {described(expected, scenario)}, got {described(left, scenario)}")
        if left_tmp:
            wrong.append(f"left in TMPDIR: {sorted(left_tmp)}")
        if scenario.links:
            stats = [os.stat(os.path.join(os.fsencode(work), name)) for name in scenario.links]
            if {(st.st_ino, st.st_nlink) for st in stats} != {(inode, len(stats))}:
                wrong.append("the hard links no longer share the file's inode")
        # A console write that fails may lose any message.
        if call != "write":
            if status == 0 and not err.endswith(banner()):
                wrong.append("status 0 without the banner at the end of stderr")
            if status == 1 and not FATAL_LINE.search(err):
                wrong.append("status 1 without a fatal line at the end of stderr")
        return wrong

    def test_each_call_fails(self):
        why = strace_usable()
        if why:
            self.skipTest(why)
        summary = []
        for scenario in scenarios():
            outcomes = {"new": 0, "old": 0, "backup kept": 0, "killed": 0}
            cases = 0
            for call, numbers in sorted(self.invocations(scenario).items()):
                for number in numbers:
                    faults = [("EIO", f"{number}")] + [("ENOSPC", f"{number}")] * (call in SPACE_CALLS)
                    faults += [("EIO", f"{number}+")] * (call in LASTING)
                    for error, when in faults:
                        cases += 1
                        with self.subTest(scenario=scenario.name, call=call, when=when, error=error):
                            self.one_fault(scenario, call, when, error, outcomes)
                        self.clean()
            summary.append(f"  {scenario.name}: {cases} cases, "
                           + ", ".join(f"{k} {v}" for k, v in outcomes.items()))
        print("\nsingle faults:\n" + "\n".join(summary), file=sys.stderr)

    def test_memory_runs_out(self):
        """An address space limit that the run reaches at some point of its work."""
        scenario = scenarios()[1]
        started = 0
        for limit in range(4 << 20, 16 << 20, 256 << 10):
            top, work, tmp = self.fresh(scenario)
            inode = os.stat(os.path.join(work, "pera.txt")).st_ino
            env = dict(os.environ, LC_ALL="C.UTF-8", TMPDIR=tmp)
            done = subprocess.run([e2e.BINARY] + scenario.args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120,
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            if done.stderr.startswith(USAGE[:20]):  # below that, the loader itself fails
                started += 1
                with self.subTest(address_space=f"{limit >> 10} KiB"):
                    wrong = self.judge(scenario, work, tmp, inode, "", "", done.returncode, done.stdout, done.stderr)
                    if wrong:
                        self.fail("\n".join(wrong) + f"\nstatus: {done.returncode}\n"
                                  f"stderr: {shown(done.stderr, 2000)}")
            self.clean()
            if done.returncode == 0:
                break
        self.assertGreater(started, 0, "no limit let the run start")

    def one_fault(self, scenario, call, when, error, outcomes):
        top, work, tmp = self.fresh(scenario)
        inode = os.stat(os.path.join(work, "pera.txt")).st_ino if scenario.links else None
        log = os.path.join(top, "injected.log")
        command, done = self.run_traced(
            scenario, work, tmp, ["-o", log, "-e", f"trace={call}", "-e", f"inject={call}:error={error}:when={when}"])
        with open(log, errors="replace") as f:
            injected = "(INJECTED)" in f.read()
        wrong = [] if injected else ["the fault was never injected: the run made fewer calls than without faults"]
        wrong += self.judge(scenario, work, tmp, inode, call, when, done.returncode, done.stdout, done.stderr)
        if wrong:
            self.fail("\n".join(wrong) + f"\ncommand: {' '.join(command)}\nstatus: {done.returncode}\n"
                      f"stdout: {shown(done.stdout, 2000)}\nstderr: {shown(done.stderr, 2000)}")
        kept = done.returncode == 1 and KEPT.search(done.stderr)
        key = {0: "new", 1: "old"}.get(done.returncode, "killed")
        outcomes["backup kept" if kept else key] += 1


def run_plain(args, cwd, tmp, strace_log=None):
    """Runs the binary in cwd with TMPDIR=tmp, under strace when given a log."""
    prefix = ["strace", "-f", "-qq", "-o", strace_log, "-e", "trace=openat,pwrite64,ftruncate,fsync", "--"]
    command = (prefix if strace_log else []) + [e2e.BINARY] + args
    env = dict(os.environ, LC_ALL="C.UTF-8", TMPDIR=tmp)
    done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return command, done


class Mounts(unittest.TestCase):
    """In-place rewrites on file systems of their own, loop-mounted or in user space."""

    maxDiff = None
    ARGS = ["pera.txt", "melancia", "melancia-muito-maior-que-antes"]

    def setUp(self):
        if e2e.RUNNER:
            self.skipTest(f"mounts Linux file systems; runner {e2e.RUNNER} is set")
        if os.geteuid() != 0:
            self.skipTest(f"mounting needs root (running as uid {os.geteuid()})")
        self.top = tempfile.mkdtemp(prefix="mudapalavra-mounts-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)

    def needs(self, tool, package):
        if shutil.which(tool) is None:
            self.skipTest(f"{tool} is not installed (Debian package {package})")

    def loop_mount(self, kind, size, mkfs):
        self.needs("losetup", "mount")
        image = os.path.join(self.top, kind + ".img")
        with open(image, "wb") as f:
            f.truncate(size)
        got = sh(mkfs + [image])
        if got.returncode != 0:
            self.skipTest(f"{mkfs[0]} failed: {got.stderr.decode(errors='replace').strip()}")
        got = sh(["losetup", "--find", "--show", image])
        if got.returncode != 0:
            self.skipTest(f"no loop device: {got.stderr.decode(errors='replace').strip()}")
        device = got.stdout.decode().strip()
        self.addCleanup(sh, ["losetup", "-d", device])
        point = os.path.join(self.top, kind)
        os.mkdir(point)
        got = sh(["mount", "-t", kind, device, point])
        if got.returncode != 0:
            self.skipTest(f"cannot mount {kind}: {got.stderr.decode(errors='replace').strip()}")
        self.addCleanup(unmount, point)
        return point

    def linked_file(self, folder, data):
        os.mkdir(folder)
        with open(os.path.join(folder, "pera.txt"), "wb") as f:
            f.write(data)
        os.link(os.path.join(folder, "pera.txt"), os.path.join(folder, "outro.txt"))
        return os.stat(os.path.join(folder, "pera.txt")).st_ino

    def fill(self, point, room):
        """Fills the file system, then frees about `room` bytes."""
        filler = os.path.join(point, "enchimento")
        with open(filler, "wb", buffering=0) as f:
            for chunk in (1 << 20, 4096):
                try:
                    while f.write(b"\1" * chunk):
                        pass
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
        os.sync()
        os.truncate(filler, max(0, os.stat(filler).st_size - room))
        os.sync()
        st = os.statvfs(point)
        return st.f_bavail * st.f_frsize

    def test_space_runs_out_in_place(self):
        """The new text, three times longer, needs more room than is left
        once the backup is made."""
        old = b"melancia " * 100 + b"\n"
        old = old * ((2 << 20) // len(old))
        cases = [
            # (file system, image size, mkfs; copy-on-write overwrites need space of their own)
            ("btrfs", 128 << 20, ["mkfs.btrfs", "-q", "-f"], "btrfs-progs"),
            ("ext3", 32 << 20, ["mkfs.ext3", "-q", "-F", "-m", "0"], "e2fsprogs"),
        ]
        for kind, size, mkfs, package in cases:
            with self.subTest(file_system=kind):
                self.needs(mkfs[0], package)
                point = self.loop_mount(kind, size, mkfs)
                work = os.path.join(point, "work")
                inode = self.linked_file(work, old)
                free = self.fill(point, len(old) + (2 << 20))
                log = os.path.join(self.top, kind + ".log") if strace_usable() is None else None
                command, done = run_plain(self.ARGS, work, self.tmp, log)
                self.check_full(work, old, inode, free, command, done, log)
                print(f"\n{kind}: {free} bytes free, status {done.returncode}, "
                      + ("backup kept" if KEPT.search(done.stderr) else "old text put back"), file=sys.stderr)

    def check_full(self, work, old, inode, free, command, done, log):
        wrong = []
        state = contents(work)
        kept = KEPT.search(done.stderr)
        expected = {b"pera.txt": old, b"outro.txt": old}
        fatal = e2e.Fatal(USAGE + echo(*self.ARGS), "write PERA.TXT: No space left on device")
        if kept:
            backup = os.path.relpath(os.fsencode(os.path.realpath(kept.group(1))), os.fsencode(os.path.realpath(work)))
            if state.pop(backup, None) != old:
                wrong.append(f"the named backup {backup!r} is not the old text")
            if state.keys() != expected.keys():
                wrong.append(f"folder: {sorted(state)}")
        else:
            if state != expected:
                got = {k: "old" if v == old else f"{len(v)} other bytes" for k, v in sorted(state.items())}
                wrong.append(f"folder: expected the old text in both links, got {got}")
            why = fatal.mismatch(done.stderr, 0, float("inf"))
            if why:
                wrong.append(f"stderr: {why}")
        if done.returncode != 1 or done.stdout:
            wrong.append("expected status 1 and nothing on stdout")
        if {(os.stat(os.path.join(work, n)).st_ino, os.stat(os.path.join(work, n)).st_nlink)
                for n in ("pera.txt", "outro.txt")} != {(inode, 2)}:
            wrong.append("the hard links no longer share the file's inode")
        if os.listdir(self.tmp):
            wrong.append(f"left in TMPDIR: {os.listdir(self.tmp)}")
        if log:
            wrong += ran_out_on_the_file(log)
        if wrong:
            self.fail("\n".join(wrong) + f"\nfree before the run: {free} bytes, file {len(old)} bytes"
                      + f"\ncommand: {' '.join(command)}\nstatus: {done.returncode}\n"
                      f"stdout: {shown(done.stdout, 2000)}\nstderr: {shown(done.stderr, 2000)}")

    def test_user_space_file_system(self):
        self.needs("bindfs", "bindfs")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        source, point = os.path.join(self.top, "fonte"), os.path.join(self.top, "ponto")
        os.mkdir(source)
        os.mkdir(point)
        got = sh(["bindfs", source, point])
        if got.returncode != 0:
            self.skipTest(f"bindfs cannot mount: {got.stderr.decode(errors='replace').strip()}")
        self.addCleanup(unmount, point)
        old = text_of(5 << 19)
        new = old.replace(b"melancia", b"uva")
        args = ["pera.txt", "melancia", "uva"]
        for links in (2, 1):
            with self.subTest(links=links):
                folder = f"pasta{links}"
                inode = self.linked_file(os.path.join(source, folder), old)
                names = [b"pera.txt", b"outro.txt"]
                if links == 1:
                    os.unlink(os.path.join(source, folder, "outro.txt"))
                    names.pop()
                command, done = run_plain(args, os.path.join(point, folder), self.tmp)
                report = (f"command: {' '.join(command)}\nstatus: {done.returncode}\n"
                          f"stdout: {shown(done.stdout, 2000)}\nstderr: {shown(done.stderr, 2000)}")
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", normal_run(args)), report)
                self.assertEqual(contents(os.path.join(source, folder)), {n: new for n in names}, report)
                if links == 2:
                    self.assertEqual({os.stat(os.path.join(os.fsencode(source), os.fsencode(folder), n)).st_ino
                                  for n in names}, {inode},
                                     "the hard links no longer share the file's inode")
                self.assertEqual(os.listdir(self.tmp), [], "left in TMPDIR")


def ran_out_on_the_file(log):
    """[] when a traced run failed for space while writing the file itself
    (not its backup), else why not."""
    with open(log, errors="replace") as f:
        lines = f.read().splitlines()
    reopened = [re.search(r"= (\d+)$", line) for line in lines if '"/proc/self/fd/' in line and "O_RDWR" in line]
    fds = {m.group(1) for m in reopened if m}
    for line in lines:
        m = re.search(r"\b(pwrite64|ftruncate|fsync)\((\d+),", line)
        if m and m.group(2) in fds and "ENOSPC" in line:
            return []
    return ["space did not run out while the file itself was written"]


def spread(numbers, most):
    """At most `most` of numbers, the first and last among them."""
    if len(numbers) <= most:
        return numbers
    return [numbers[round(i * (len(numbers) - 1) / (most - 1))] for i in range(most)]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--credits", default=e2e.CREDITS,
                        help="author - maker - web address, as the build put them in the banner")
    known, rest = parser.parse_known_args()
    e2e.BINARY = os.path.abspath(known.binary)
    e2e.CREDITS = known.credits
    if not os.path.isfile(e2e.BINARY):
        sys.exit(f"run_faults.py: no binary at {e2e.BINARY}")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
