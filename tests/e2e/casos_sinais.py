"""End-to-end: signals, console events, closed standard descriptors and too
little memory. The signals at spread moments of a rewrite are the rows of
CrashSafety and InPlaceCrashSafety (ENDING_SIGNALS in run_e2e.py)."""

import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

from run_e2e import (BLOCK, E2E, NOT_CHANGED, RUNNER, USAGE, Fatal, banner, difference, echo, listing, normal_run, not_found, read, shown,
                     strace_usable)
import run_e2e

ARGS = ["pera.txt", "melancia", "uva"]
LINE = b"uma melancia, outra melancia e mais texto comum nesta linha\n"
# The exit status a Windows process ends with after Ctrl+C; Wine hands Linux its low byte.
STATUS_CONTROL_C_EXIT = 0xC000013A


def env():
    return dict(os.environ, LC_ALL="C.UTF-8")


def lay_out(case, old, in_place):
    """pera.txt with the old text, and a second link to it when in place."""
    for name in os.listdir(case.dir):
        os.unlink(os.path.join(case.dir, name))
    path = case.write("pera.txt", old)
    if in_place:
        os.link(path, case.path("outro.txt"))


def files_after(text, in_place):
    return {"pera.txt": text, **({"outro.txt": text} if in_place else {})}


def running_the_binary(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(run_e2e.BINARY)
    except OSError:
        return False


class IgnoredSignals(E2E):
    """A signal the caller set to be ignored stays ignored: sent again and
    again during a whole rewrite, the run completes."""

    # Long enough that a fast run still meets many signals.
    OLD = LINE * (32 * 1024 * 1024 // len(LINE))

    def setUp(self):
        if RUNNER:
            self.skipTest(f"sends POSIX signals on Linux; runner {RUNNER} is set")
        super().setUp()

    def test_table(self):
        nohup = shutil.which("nohup")
        cases = [
            # (name, what runs before the binary, the signal sent)
            ("nohup", [nohup] if nohup else None, signal.SIGHUP),
            ("trap '' INT", ["sh", "-c", "trap '' INT; exec \"$0\" \"$@\""], signal.SIGINT),
            ("trap '' TERM HUP", ["sh", "-c", "trap '' TERM HUP; exec \"$0\" \"$@\""], signal.SIGTERM),
        ]
        new = self.OLD.replace(b"melancia", b"uva")
        for name, prefix, signal_number in cases:
            for in_place in (False, True):
                with self.subTest(name, in_place=in_place):
                    if prefix is None:
                        self.skipTest("nohup not installed (Debian package coreutils)")
                    self.new_folder()
                    lay_out(self, self.OLD, in_place)
                    process = subprocess.Popen(prefix + [run_e2e.BINARY] + ARGS, cwd=self.dir, env=env(),
                                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)
                    # Only once the binary runs: the wrapper sets the disposition first.
                    while process.poll() is None and not running_the_binary(process.pid):
                        time.sleep(0.001)
                    sent = 0
                    while process.poll() is None:
                        process.send_signal(signal_number)
                        sent += 1
                        time.sleep(0.002)
                    out, err = process.communicate()
                    self.assertGreater(sent, 3, "the run ended before the signals came")
                    self.assertEqual((process.returncode, out, err), (0, b"", normal_run(ARGS)))
                    self.assertEqual(sorted(listing(self.dir)), sorted(os.fsencode(n)
                                                                       for n in files_after(new, in_place)))
                    self.assertTrue(read(self.path("pera.txt")) == new, "the file is not the new text")


class BlockedSignals(E2E):
    """A signal the caller blocked stays blocked: one already pending when
    the run starts waits, whatever the run does meanwhile, and the run ends
    as it would have without it."""

    def setUp(self):
        if RUNNER:
            self.skipTest(f"POSIX signal masks; runner {RUNNER} is set")
        super().setUp()

    def test_table(self):
        old = LINE * 1000
        new = old.replace(b"melancia", b"uva")
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for in_place in (False, True):
                with self.subTest(signal.Signals(signal_number).name, in_place=in_place):
                    self.new_folder()
                    lay_out(self, old, in_place)

                    def blocked_and_pending(number=signal_number):
                        signal.pthread_sigmask(signal.SIG_BLOCK, {number})
                        os.kill(os.getpid(), number)

                    self.check(ARGS, 0, b"", normal_run(ARGS), files_after(new, in_place),
                               preexec_fn=blocked_and_pending)


class SignalAfterCommit(E2E):
    """A signal that comes once the new text has taken the file's place, while
    strace holds the run there: the run ends with status 0 and its banner."""

    HOLD = 1.5  # seconds strace holds the run just after the commit
    OLD = LINE * 1000
    NEW = OLD.replace(b"melancia", b"uva")

    def setUp(self):
        if RUNNER:
            self.skipTest(f"traces system calls on Linux; runner {RUNNER} is set")
        super().setUp()
        strace_usable(self)
        self.logs = tempfile.mkdtemp(prefix="mudapalavra-e2e-strace-")
        self.addCleanup(shutil.rmtree, self.logs)

    def committed(self, mode, inode):
        """True once the file holds the new text, by the mode's own commit."""
        path = self.path("pera.txt" if mode != "new file" else "PERA.TXT")
        try:
            st = os.stat(path)
        except FileNotFoundError:
            return False
        if mode == "rename":
            return st.st_ino != inode
        if mode == "in place":
            return st.st_size == len(self.NEW)
        return True

    def test_table(self):
        modes = [
            # (mode, the calls that commit, held on their way out)
            ("rename", "renameat,renameat2"),
            ("in place", "ftruncate"),
            ("new file", "linkat,renameat2"),
        ]
        for mode, calls in modes:
            for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1):
                with self.subTest(mode, signal=signal_number.name):
                    self.new_folder()
                    args = ARGS if mode != "new file" else ["pera.txt", "", "x"]
                    if mode == "new file":
                        expected = {"PERA.TXT": b"x"}
                    else:
                        lay_out(self, self.OLD, mode == "in place")
                        expected = files_after(self.NEW, mode == "in place")
                    inode = os.stat(self.path("pera.txt")).st_ino if mode != "new file" else None
                    log = os.path.join(self.logs, f"{len(os.listdir(self.logs))}.log")
                    command = ["strace", "-f", "-qq", "-o", log, "-e", f"trace={calls}"]
                    for call in calls.split(","):
                        command += ["-e", f"inject={call}:delay_exit={int(self.HOLD * 1e6)}"]
                    environment = env()
                    environment["ASAN_OPTIONS"] = "detect_leaks=0"
                    process = subprocess.Popen(command + ["--", run_e2e.BINARY] + args, cwd=self.dir,
                                               env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)
                    sent = self.signal_once_committed(process, log, mode, inode, signal_number)
                    out, err = process.communicate(timeout=30)
                    self.assertIsNotNone(sent, "the run never reached its commit")
                    self.assertLess(sent, self.HOLD - 0.3, "the signal came too late for the hold")
                    if mode == "new file":
                        transcript = (0, b"open PERA.TXT: No such file or directory",
                                      USAGE + echo(*args) + not_found("PERA.TXT") + banner())
                    else:
                        transcript = (0, b"", normal_run(args))
                    self.assertEqual((process.returncode, out, err), transcript)
                    self.assertEqual(sorted(listing(self.dir)), sorted(os.fsencode(n) for n in expected))
                    for name, data in expected.items():
                        self.assertEqual(read(self.path(name)), data, name)

    def signal_once_committed(self, process, log, mode, inode, signal_number):
        """Sends the signal to the traced run once it has committed; how long
        after the commit was first seen, or None."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and process.poll() is None:
            if self.committed(mode, inode):
                seen = time.monotonic()
                with open(log, "rb") as f:
                    pid = int(f.readline().split()[0])
                os.kill(pid, signal_number)
                return time.monotonic() - seen
            time.sleep(0.002)
        return None


class ClosedDescriptors(E2E):
    """Standard input and output (and error) closed by the caller: no file of
    the run takes their numbers, so no message lands in the file."""

    OLD = LINE * (3 * 1024 * 1024 // len(LINE))  # several blocks
    NEW = OLD.replace(b"melancia", b"uva")
    CLOSING = [
        # (as a shell writes it, the descriptors closed)
        ("0<&- 1>&-", (0, 1)),
        ("1>&-", (1,)),
        ("0<&- 1>&- 2>&-", (0, 1, 2)),
    ]

    def closed(self, numbers, args, strace=None):
        """Runs the binary with those descriptors closed; (status, stderr)."""
        wrapper = ["sh", "-c", 'exec "$0" "$@" ' + " ".join(f"{n}>&-" for n in numbers)]
        command = (strace or []) + wrapper + self.command(args)
        environment = env()
        if strace:
            environment["ASAN_OPTIONS"] = "detect_leaks=0"
        done = subprocess.run(command, cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stderr

    def test_normal_run(self):
        if RUNNER:
            self.skipTest("Wine's own loader and server need the Unix descriptors: with one closed, Wine stalls "
                          "before the program starts; Windows handles are made valid in preparar_processo")
        for shown_as, numbers in self.CLOSING:
            for in_place in (False, True):
                with self.subTest(shown_as, in_place=in_place):
                    self.new_folder()
                    lay_out(self, self.OLD, in_place)
                    status, err = self.closed(numbers, ARGS)
                    self.assertEqual((status, err), (0, b"" if 2 in numbers else normal_run(ARGS)))
                    self.assertEqual(sorted(listing(self.dir)),
                                     sorted(os.fsencode(n) for n in files_after(self.NEW, in_place)))
                    self.assertTrue(read(self.path("pera.txt")) == self.NEW, "the file is not the new text")

    def second_read_of_the_file(self, numbers, in_place):
        """The number of the pread64 (from the traced start) that reads the
        file's second block, as a run without faults makes them."""
        log = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".log")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        status, _ = self.closed(numbers, ARGS, ["strace", "-f", "-qq", "-o", log, "-e", "trace=openat,pread64"])
        self.assertEqual(status, 0, "the traced run without faults failed")
        lay_out(self, self.OLD, in_place)
        count, fd = 0, None
        with open(log, errors="replace") as f:
            for line in f:
                opened = re.search(r'openat\(AT_FDCWD, "pera.txt", O_RDONLY.*= (\d+)$', line)
                if opened and fd is None:
                    fd = opened.group(1)
                if " pread64(" in line:
                    count += 1
                    if fd is not None and line.split(" pread64(", 1)[1].startswith(f"{fd}, ") and \
                            f", {BLOCK}) = " in line:
                        return count
        self.fail("no read of the file's second block in the trace")

    def test_read_error_part_way(self):
        if RUNNER:
            self.skipTest(f"injects a Linux read error; runner {RUNNER} is set")
        strace_usable(self)
        for shown_as, numbers in self.CLOSING:
            for in_place in (False, True):
                with self.subTest(shown_as, in_place=in_place):
                    self.new_folder()
                    lay_out(self, self.OLD, in_place)
                    nth = self.second_read_of_the_file(numbers, in_place)
                    strace = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64",
                              "-e", f"inject=pread64:error=EIO:when={nth}"]
                    started = time.time()
                    status, err = self.closed(numbers, ARGS, strace)
                    self.assertEqual(status, 1, f"stderr: {shown(err, 2000)}")
                    # In place the second block is first read to make the backup.
                    text = "write PERA.TXT: Input/output error" if in_place else NOT_CHANGED + "PERA.TXT"
                    if 2 not in numbers:
                        why = Fatal(USAGE + echo(*ARGS), text).mismatch(err, started, time.time())
                        self.assertIsNone(why, f"stderr: {shown(err, 2000)}")
                    self.assertEqual(sorted(listing(self.dir)),
                                     sorted(os.fsencode(n) for n in files_after(self.OLD, in_place)))
                    data = read(self.path("pera.txt"))
                    self.assertTrue(data == self.OLD, "the file changed: " + difference(self.OLD, data))


def sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


class MemoryLimit(E2E):
    """An address space of 2 to 8 MiB: the run ends with the new text, or
    with the dated fatal line, status 1 and the file whole; never an abort."""

    OLD = LINE * (3 * 1024 * 1024 // len(LINE))
    NEW = OLD.replace(b"melancia", b"uva")
    FATAL = re.compile(rb"\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} write PERA\.TXT: Cannot allocate memory\n\Z")

    def test_steps(self):
        if RUNNER:
            self.skipTest(f"limits a Linux process's address space; runner {RUNNER} is set")
        if sanitized(run_e2e.BINARY):
            self.skipTest("a sanitizer's shadow memory can't live in a limited address space")
        outcomes = {"loader failed": 0, "new": 0, "fatal line": 0}
        for in_place in (False, True):
            for limit in range(2 << 20, (8 << 20) + 1, 256 << 10):
                with self.subTest(in_place=in_place, address_space=f"{limit >> 10} KiB"):
                    self.new_folder()
                    lay_out(self, self.OLD, in_place)
                    done = subprocess.run(
                        self.command(ARGS), cwd=self.dir, env=env(), stdin=subprocess.DEVNULL, capture_output=True,
                        timeout=60, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                    # Below that, the loader can't map the libraries, or the
                    # kernel a static binary, which it then kills.
                    if (done.returncode == 127 and not done.stderr.startswith(USAGE[:20])) or \
                            (done.returncode == -signal.SIGSEGV and done.stderr == b""):
                        outcomes["loader failed"] += 1
                        continue
                    report = f"status {done.returncode}, stderr {shown(done.stderr, 2000)}"
                    self.assertEqual(done.stdout, b"", report)
                    if done.returncode == 0:
                        self.assertEqual(done.stderr, normal_run(ARGS), report)
                        expected = self.NEW
                        outcomes["new"] += 1
                    else:
                        self.assertEqual(done.returncode, 1, report)
                        self.assertTrue(done.stderr.startswith(USAGE) and self.FATAL.search(done.stderr), report)
                        expected = self.OLD
                        outcomes["fatal line"] += 1
                    self.assertEqual(sorted(listing(self.dir)),
                                     sorted(os.fsencode(n) for n in files_after(expected, in_place)))
                    data = read(self.path("pera.txt"))
                    self.assertTrue(data == expected, "the file is not whole: " + difference(expected, data))
        self.assertGreater(outcomes["fatal line"], 0, f"no limit made memory run out: {outcomes}")


class ConsoleInterrupt(E2E):
    """Windows: Ctrl+C ends a run with STATUS_CONTROL_C_EXIT, the file wholly
    old or wholly new and nothing left beside it. Wine turns a SIGINT to its
    process into the console's Ctrl+C, as a terminal sends it."""

    OLD = LINE * (64 * 1024 * 1024 // len(LINE))
    NEW = OLD.replace(b"melancia", b"uva")

    def setUp(self):
        if not RUNNER:
            self.skipTest("needs Windows console events: a runner such as Wine")
        super().setUp()

    def started(self):
        """The run, once its handler is in place: it has printed its first line."""
        process = subprocess.Popen(self.command(ARGS), cwd=self.dir, env=env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        first = process.stderr.readline()
        return process, first

    def test_ctrl_c(self):
        for in_place in (False, True):
            lay_out(self, self.OLD, in_place)
            process, first = self.started()
            begun = time.monotonic()
            rest = process.communicate(timeout=120)[1]
            duration = time.monotonic() - begun
            self.assertEqual(process.returncode, 0, shown(first + rest, 2000))
            self.assertTrue((first + rest).endswith(banner()), shown(first + rest, 2000))
            interrupted = 0
            for point in range(4):
                delay = duration * point / 4
                with self.subTest(in_place=in_place, delay=f"{delay:.3f} s"):
                    lay_out(self, self.OLD, in_place)
                    process, first = self.started()
                    time.sleep(delay)
                    process.send_signal(signal.SIGINT)
                    err = first + process.communicate(timeout=120)[1]
                    data = read(self.path("pera.txt"))
                    if process.returncode == 0:
                        self.assertTrue(data == self.NEW and err.endswith(banner()), "status 0, but no new text")
                    else:
                        self.assertEqual(process.returncode, STATUS_CONTROL_C_EXIT & 0xFF, shown(err, 2000))
                        self.assertTrue(data in (self.OLD, self.NEW), "mixed: " + difference(self.OLD, data))
                        interrupted += 1
                    self.assertEqual(sorted(listing(self.dir)),
                                     sorted(os.fsencode(n) for n in files_after(None, in_place)))
            self.assertGreater(interrupted, 0, f"no run was interrupted; one took {duration:.3f} s")

    def test_console_events(self):
        sender = os.environ.get("MUDAPALAVRA_INTERROMPER")
        if not sender:
            self.skipTest("needs MUDAPALAVRA_INTERROMPER (the interromper.exe of the Windows build)")
        for event in ("c", "break"):
            with self.subTest(event=event):
                self.new_folder()
                lay_out(self, self.OLD, False)
                done = subprocess.run(RUNNER + [sender, event, "300", run_e2e.BINARY] + ARGS, cwd=self.dir,
                                      env=env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                if b"GenerateConsoleCtrlEvent failed" in done.stderr:
                    self.skipTest("no console to send the event on: Wine's GenerateConsoleCtrlEvent fails "
                                  "without one (see README, Sinais)")
                data = read(self.path("pera.txt"))
                if done.stdout.strip() == b"00000000":
                    self.assertTrue(data == self.NEW, "status 0, but no new text")
                else:
                    self.assertEqual(done.stdout.strip(), b"%08x" % STATUS_CONTROL_C_EXIT, shown(done.stderr))
                    self.assertTrue(data == self.OLD, "interrupted, but the file changed")
                self.assertEqual(sorted(listing(self.dir)), [b"pera.txt"])
