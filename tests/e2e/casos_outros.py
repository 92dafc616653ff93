"""Other programs around the file: writers that hold it, locks, runs at once,
and the last moment before the commit."""

import errno
import os
import re
import subprocess
import sys
import threading
import time

from run_e2e import (ANY_DESCRIPTION, E2E, RUNNER, USAGE, Fatal, b, difference, echo, linux_only, listing,
                     normal_run, read, strace_usable)

ARGS = ["pera.txt", "melancia", "uva"]
OLD = b"uma melancia por linha\n" * 1000
NEW = OLD.replace(b"melancia", b"uva")
IN_USE = "Arquivo em uso por outro programa, NÃO alterado: PERA.TXT"
CHANGED = "Arquivo alterado por outro programa durante a execução, NÃO alterado: PERA.TXT"

# A child that opens the file as asked, says so, waits for a line, writes, and ends.
HOLDER = r"""
import fcntl, os, sys
path, how = sys.argv[1], sys.argv[2]
flags = {"append": os.O_WRONLY | os.O_APPEND, "offset": os.O_WRONLY, "rw": os.O_RDWR, "read": os.O_RDONLY}[how]
fd = os.open(path, flags)
print("pronto", flush=True)
sys.stdin.readline()
if how == "append":
    os.write(fd, b"anexo\n")
elif how in ("offset", "rw"):
    os.pwrite(fd, b"MELANCIA", 0)
os.close(fd)
"""

LOCKER = r"""
import fcntl, os, sys, time
path, how, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
fd = os.open(path, os.O_RDWR)
if how == "flock":
    fcntl.flock(fd, fcntl.LOCK_SH)
elif how == "posix":
    fcntl.lockf(fd, fcntl.LOCK_EX, 10, 0)
elif how == "ofd":
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, __import__("struct").pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
print("pronto", flush=True)
time.sleep(seconds)
"""


class OtherProgramsHold(E2E):
    """A program that has the file open for writing, or locked, makes the
    run leave the file to it; one that only reads it does not."""

    def child(self, script, *args):
        process = subprocess.Popen([sys.executable, "-c", script, *args], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline().strip(), b"pronto")
        return process

    @linux_only("descriptors held by another process")
    def test_a_writer_holding_the_file_keeps_it(self):
        cases = [
            # (how the other program holds it, what it writes after the run)
            ("append", OLD + b"anexo\n"),
            ("offset", b"MELANCIA" + OLD[8:]),
            ("rw", b"MELANCIA" + OLD[8:]),
        ]
        for how, after in cases:
            for in_place in (False, True):
                with self.subTest(how, in_place=in_place):
                    self.new_folder()
                    path = self.write("pera.txt", OLD)
                    files = {"pera.txt": after}
                    if in_place:
                        os.link(path, self.path("outro.txt"))
                        files["outro.txt"] = after
                    holder = self.child(HOLDER, "pera.txt", how)
                    got = self.run_binary(ARGS)
                    holder.communicate(b"\n", timeout=20)
                    if in_place:
                        # In place, only a lock or the checks can tell: the other
                        # program's bytes must at least survive the run.
                        self.assertIn(got[0], (0, 1))
                        data = read(self.path("pera.txt"))
                        if how == "append":
                            self.assertTrue(data.endswith(b"anexo\n"), "the other program's line is lost")
                        continue
                    self.assertEqual(got[:2], (1, b""), got[2])
                    self.assertIsNone(Fatal(USAGE + echo(*ARGS), IN_USE).mismatch(got[2], 0, time.time() + 1),
                                      got[2])
                    self.assertEqual(sorted(listing(self.dir)), sorted(b(k) for k in files))
                    self.assertTrue(read(self.path("pera.txt")) == after, difference(after, read(self.path("pera.txt"))))

    @linux_only("descriptors held by another process")
    def test_a_reader_holding_the_file_does_not_stop_the_run(self):
        self.write("pera.txt", OLD)
        holder = self.child(HOLDER, "pera.txt", "read")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW})
        holder.communicate(b"\n", timeout=20)

    @linux_only("locks held by another process")
    def test_another_programs_lock_makes_the_run_refuse(self):
        for how in ("flock", "posix", "ofd"):
            with self.subTest(how):
                self.new_folder()
                self.write("pera.txt", OLD)
                locker = self.child(LOCKER, "pera.txt", how, "8")
                self.check(ARGS, 1, b"", Fatal(USAGE + echo(*ARGS), IN_USE), {"pera.txt": OLD})
                locker.kill()
                locker.wait()

    @linux_only("locks held by another process")
    def test_a_lock_held_a_moment_is_waited_for(self):
        self.write("pera.txt", OLD)
        locker = self.child(LOCKER, "pera.txt", "flock", "0.5")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW})
        locker.wait(timeout=20)


class RunsAtOnce(E2E):
    """Many runs on one file at once, each changing its own word: every run
    that says it changed the file has its change in the file at the end."""

    @linux_only("many processes at once on Linux")
    def test_twenty_runs_at_once(self):
        words = [f"p{i:02d}" for i in range(20)]
        text = b"".join(w.encode() + b" " for w in words) * 2000
        for in_place in (False, True):
            for repeat in range(3):
                with self.subTest(in_place=in_place, repeat=repeat):
                    self.new_folder()
                    path = self.write("pera.txt", text)
                    if in_place:
                        os.link(path, self.path("outro.txt"))
                    runs = [subprocess.Popen(self.command(["pera.txt", w, w.upper()]), cwd=self.dir,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE) for w in words]
                    outcomes = [(r.wait(timeout=60), r.stdout.read(), r.stderr.read()) for r in runs]
                    for r in runs:
                        r.stdout.close()
                        r.stderr.close()
                    data = read(self.path("pera.txt"))
                    expected = text
                    for word, (status, out, err) in zip(words, outcomes):
                        self.assertIn(status, (0, 1), err)
                        if status == 0:
                            expected = expected.replace(word.encode(), word.upper().encode())
                        else:
                            self.assertTrue(err.endswith(IN_USE.encode() + b"\n")
                                            or err.endswith(CHANGED.encode() + b"\n"), err[-200:])
                    self.assertTrue(data == expected, "a change that was reported is lost, or one that wasn't is "
                                    "there: " + difference(expected, data))
                    names = {b"pera.txt", b"outro.txt"} if in_place else {b"pera.txt"}
                    self.assertEqual(set(listing(self.dir)), names)

    def test_a_second_run_waits_for_the_first(self):
        """A run started while another works on the file waits for it, then
        works on what it left: both end with 0, and the file has both
        changes, one after the other."""
        line = b"uma melancia e um caju por linha\n"
        # Long enough that the first run is still at work when the second
        # has started, well within the second's wait.
        text = line * (64 * 1024 * 1024 // len(line))
        first_args, second_args = ["pera.txt", "melancia", "uva"], ["pera.txt", "caju", "pera"]
        overlapped = 0
        for in_place in (False, True):
            for repeat in range(3):
                with self.subTest(in_place=in_place, repeat=repeat):
                    self.new_folder()
                    path = self.write("pera.txt", text)
                    names = {b"pera.txt", b"outro.txt"} if in_place else {b"pera.txt"}
                    if in_place:
                        os.link(path, self.path("outro.txt"))
                    first = self.start(first_args)
                    # Its temporary file or backup: it has the file, and its turn.
                    deadline = time.monotonic() + 60
                    while (first.poll() is None and time.monotonic() < deadline
                           and set(listing(self.dir)) == names):
                        time.sleep(0.002)
                    second = self.start(second_args)
                    # The second run writes these lines just before it opens the file.
                    header = USAGE + echo(*second_args)
                    early = second.stderr.read(len(header))
                    overlapped += first.poll() is None
                    runs = [(first, first_args, b""), (second, second_args, early)]
                    for run, args, before in runs:
                        out, err = run.communicate(timeout=120)
                        got = (run.returncode, out, before + err)
                        self.assertEqual(got, (0, b"", normal_run(args)), self.report(args, None, *got))
                    data = read(self.path("pera.txt"))
                    expected = text.replace(b"melancia", b"uva").replace(b"caju", b"pera")
                    self.assertTrue(data == expected, difference(expected, data))
                    self.assertEqual(set(listing(self.dir)), names)
        self.assertGreater(overlapped, 0, "the first run had always ended before the second began")

    def start(self, args):
        run = subprocess.Popen(self.command(args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.addCleanup(lambda: run.poll() is None and run.kill())
        return run


class LastMoment(E2E):
    """A line appended while strace holds the run just before the commit
    lands in the file the name shows."""

    def held_run(self, delay, seen):
        """The run on pera.txt, strace holding its first renameat2 as `delay`
        says; returns once the trace shows `seen`."""
        strace_usable(self)
        self.inode = os.stat(self.write("pera.txt", OLD)).st_ino
        log = os.path.join(self.dir + "-strace.log")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        command = ["strace", "-f", "-qq", "-o", log, "-e", "trace=renameat2",
                   "-e", f"inject=renameat2:{delay}:when=1"] + self.command(ARGS)
        run = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE,
                               # A leak check can't run under ptrace; the plain runs do it.
                               env=dict(os.environ, LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0"))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not (os.path.exists(log) and seen in open(log, "rb").read()):
            time.sleep(0.005)
        return run

    @linux_only("strace")
    def test_a_line_appended_before_the_swap(self):
        run = self.held_run("delay_enter=1000000", b"renameat2(")
        appended = {}

        def append():
            with open(self.path("pera.txt"), "ab") as f:
                f.write(b"anexo\n")
            appended["at"] = time.monotonic()

        writer = threading.Thread(target=append)
        writer.start()
        out, err = run.communicate(timeout=30)
        writer.join(timeout=30)
        self.assertIn("at", appended, "the other program could not append")
        data = read(self.path("pera.txt"))
        # Either the run refused and the file is the former text with the line,
        # or the run won and the line came after it, into the new text.
        if run.returncode == 0:
            self.assertTrue(data == NEW + b"anexo\n", difference(NEW + b"anexo\n", data))
        else:
            self.assertEqual(run.returncode, 1, err)
            self.assertTrue(err.endswith(CHANGED.encode() + b"\n"), err[-200:])
            self.assertTrue(data == OLD + b"anexo\n", difference(OLD + b"anexo\n", data))
        self.assertEqual(set(listing(self.dir)), {b"pera.txt"})

    @linux_only("strace")
    def test_writers_of_both_texts_right_after_the_swap(self):
        """While strace holds the run just after the swap, one program appends
        to the former file (under the run's temporary name now) and another to
        the new text (at the file's name). The run must give up, and neither
        line may be lost: the new text stays at the name, with its line, and
        the former file where the fatal line says."""
        run = self.held_run("delay_exit=1500000", b"RENAME_EXCHANGE")
        # The trace shows the call as it enters: wait for the swap itself.
        deadline = time.monotonic() + 20
        while os.stat(self.path("pera.txt")).st_ino == self.inode and time.monotonic() < deadline:
            time.sleep(0.001)
        aside = [n for n in listing(self.dir) if n != b"pera.txt"]
        self.assertEqual(len(aside), 1, f"not one file beside pera.txt: {aside}")
        former = os.path.join(self.dir, os.fsdecode(aside[0]))
        with open(self.path("pera.txt"), "ab") as f:
            f.write(b"na nova\n")

        def append_to_former():
            # The run's lease on the former file holds this open until it decides.
            with open(former, "ab") as f:
                f.write(b"na antiga\n")

        writer = threading.Thread(target=append_to_former)
        writer.start()
        out, err = run.communicate(timeout=30)
        writer.join(timeout=30)
        self.assertEqual(run.returncode, 1, err)
        self.assertEqual(out, b"")
        kept = f"write PERA.TXT: {os.strerror(errno.EBUSY)}; o conteúdo anterior está guardado em: {former}\n"
        self.assertTrue(err.endswith(kept.encode()), err[-300:])
        self.assertTrue(read(self.path("pera.txt")) == NEW + b"na nova\n",
                        difference(NEW + b"na nova\n", read(self.path("pera.txt"))))
        self.assertTrue(read(former) == OLD + b"na antiga\n", difference(OLD + b"na antiga\n", read(former)))
        self.assertEqual(sorted(listing(self.dir)), sorted([b"pera.txt", aside[0]]))
        # The former file the line named stays for the user, whatever runs next.
        kept = {"pera.txt": None, os.fsdecode(aside[0]): OLD + b"na antiga\n"}
        for args in (["pera.txt", "x", "x"], ["pera.txt", "nova", "novo"]):
            self.check(args, 0, b"", normal_run(args), kept)


# ---- Under Wine: Windows programs writing the file during and right after a run ----

WRITER_LINE = "linha {:08d} do escritor\n"
KEPT_AT = "; o conteúdo anterior está guardado em: "
# The run's own names beside pera.txt: temporaries and the reserve, and a backup.
RUNS_NAME = re.compile(rb"\.pera\.txt\.mudapalavra-[a-z0-9]{8}")


def writer_lines(first, last):
    return "".join(WRITER_LINE.format(n) for n in range(first, last + 1)).encode()


class WithWindowsWriters(E2E):
    """Cases that need the Windows helper that writes or holds the file."""

    def setUp(self):
        self.helper = os.environ.get("MUDAPALAVRA_ESCREVER_JUNTO")
        if not RUNNER or not self.helper:
            self.skipTest("needs Windows sharing modes: a runner such as Wine and MUDAPALAVRA_ESCREVER_JUNTO "
                          "(the escrever_junto.exe of the Windows build)")
        super().setUp()

    def named_reserve(self, kept, before, err, started, ended, report):
        """The name, in the case's folder, of the run's own file that the fatal
        line says holds the former text; asserts the line."""
        folder = self.windows_path(self.dir).rstrip("\\") + "\\"
        self.assertTrue(kept.startswith(folder.encode()), report)
        reserve = kept[len(folder):]
        self.assertRegex(reserve, RUNS_NAME, report)
        text = b"write PERA.TXT: " + ANY_DESCRIPTION + KEPT_AT.encode() + kept
        self.assertIsNone(Fatal(before, text).mismatch(err, started, ended), report)
        return reserve


class WindowsWritersAround(WithWindowsWriters):
    """Another Windows program appends to the file while a run rewrites it,
    or holds it open sharing everything: every line it says it wrote is in
    the file at the end, the run either wins (the new text, the lines after
    it) or refuses (the former text with the lines), and nothing else in the
    folder is new or changed."""

    LINE = b"uma melancia por linha\n"
    # Big enough that the run takes a while under Wine, and the writer gets in
    # at each of its steps.
    OLD = LINE * (32 * 1024 * 1024 // len(LINE))
    NEW = OLD.replace(b"melancia", b"uva")
    REPEATS = 3

    def writer(self, mode, name):
        process = subprocess.Popen(RUNNER + [self.helper, mode, name], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline().rstrip(), b"pronto", "the other program could not start")
        return process

    def stop(self, process):
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        last = out.splitlines()[-1]
        self.assertTrue(last.startswith(b"escritas "), out[-200:])
        return int(last.split()[1])

    def run_timed(self, args):
        started = time.time()
        got = self.run_binary(args, timeout=300)
        return got, started, time.time()

    def outcome(self, args, got, started, ended, written, may_keep_former=True):
        """Names how the run ended and asserts that nobody's bytes are lost in it."""
        status, out, err = got
        lines = writer_lines(1, written)
        before = USAGE + echo(*args)
        present = sorted(listing(self.dir))
        report = self.report(args, None, *got)
        if len([n for n in present if n.lower() == b"pera.txt"]) > 1:
            self.wine_made_a_twin(present, written, report)
        if status == 0:
            self.assertEqual((out, err), (b"", normal_run(args)), report)
            self.assertEqual(present, [b"pera.txt"], report)
            data = read(self.path("pera.txt"))
            self.assertTrue(data == self.NEW + lines, "a success over lost bytes: "
                            + difference(self.NEW + lines, data) + "\n" + report)
            return "changed"
        self.assertEqual(status, 1, report)
        kept = err.rpartition(KEPT_AT.encode())[2].rstrip(b"\n") if KEPT_AT.encode() in err else None
        if kept is not None:
            # The former file, with the lines it had by then, stays where the
            # fatal line says; the rest of the lines are in the file at the
            # name: the new text (which has the lines the run read) or a file
            # the other program made when the name was free a moment.
            self.assertTrue(may_keep_former, "the former file is left behind\n" + report)
            reserve = self.named_reserve(kept, before, err, started, ended, report)
            self.assertEqual(out, b"", report)
            named = [n for n in present if n != reserve]
            self.assertEqual(len(named), 1, report)
            self.assertEqual(named[0].lower(), b"pera.txt", report)
            former, now = read(self.path(reserve)), read(self.path(named[0]))
            self.assertTrue(former.startswith(self.OLD), report)
            taken = len(former) - len(self.OLD)
            self.assertTrue(former[len(self.OLD):] == lines[:taken], "lines lost from the former file\n" + report)
            rest = lines[taken:]
            self.assertTrue(now.endswith(rest), "lines lost: " + difference(rest, now[len(now) - len(rest):])
                            + "\n" + report)
            head = now[:len(now) - len(rest)]
            if head:
                self.assertTrue(head.startswith(self.NEW), report)
                read_lines = head[len(self.NEW):]
                self.assertTrue(read_lines == lines[:len(read_lines)] and len(read_lines) <= taken,
                                "the new text is not what the run read\n" + report)
            return "kept aside"
        self.assertEqual(present, [b"pera.txt"], report)
        data = read(self.path("pera.txt"))
        self.assertTrue(data == self.OLD + lines, "the other program's lines are lost: "
                        + difference(self.OLD + lines, data) + "\n" + report)
        # Had it the file when the run came to open it, the run waited, then
        # said it is in use.
        self.assertEqual(out, b"", report)
        for text, name in ((CHANGED, "changed meanwhile"), (IN_USE, "in use")):
            if Fatal(before, text).mismatch(err, started, ended) is None:
                return name
        self.fail("stderr is none of the refusals\n" + report)

    def wine_made_a_twin(self, present, written, report):
        """The other program, given the name in another case, made a file of
        its own while the name was free for a moment, and Wine, on a folder
        of Linux that tells cases apart, kept both names: Windows has one
        name for both, and that file would have kept the former file out."""
        others = [n for n in present if n.lower() != b"pera.txt"]
        self.assertTrue(all(RUNS_NAME.fullmatch(n) for n in others) and len(others) <= 1, report)
        found = set()
        for name in present:
            found |= {int(m) for m in re.findall(rb"^linha (\d{8}) do escritor$", read(self.path(name)), re.M)}
        missing = sorted(set(range(1, written + 1)) - found)
        self.assertEqual(missing, [], "lines lost\n" + report)
        self.skipTest("Wine on a case-sensitive Linux folder kept two names that differ only in case "
                      f"({sorted(present)}); no line was lost")

    def test_a_writer_appending_during_the_run(self):
        cases = [
            # (what writes, how, the name the run is given, the name the writer opens)
            ("fopen in a tight loop", "girar", "pera.txt", "pera.txt"),
            ("an appender every 1 ms", "anexar", "pera.txt", "pera.txt"),
            ("fopen in a tight loop, the run given another case", "girar", "PERA.TXT", "pera.txt"),
            ("an appender every 1 ms, the writer given another case", "anexar", "pera.txt", "Pera.txt"),
            ("an appender every 1 ms, both given other cases", "anexar", "Pera.txt", "PERA.TXT"),
        ]
        seen = {}
        for what, mode, run_name, writer_name in cases:
            for repeat in range(self.REPEATS):
                with self.subTest(what, repeat=repeat):
                    self.new_folder()
                    self.write("pera.txt", self.OLD)
                    args = [run_name, "melancia", "uva"]
                    writer = self.writer(mode, writer_name)
                    got, started, ended = self.run_timed(args)
                    # Right after the run too: the file at the name takes the lines.
                    time.sleep(0.2)
                    written = self.stop(writer)
                    how = self.outcome(args, got, started, ended, written)
                    seen.setdefault(what, []).append(how)
        print(f"\n  writers around a run: {seen}", file=sys.stderr)

    def test_a_holder_sharing_everything(self):
        cases = [
            # (what holds it, how, how the run ends)
            ("holding it to read, writing through other opens", "segurar", "in use"),
            # The run waits a moment for a program that may be writing, then
            # leaves the file to it.
            ("holding it to append, writing through that handle", "segurar-escrevendo", "in use"),
        ]
        for what, mode, expected in cases:
            with self.subTest(what):
                self.new_folder()
                self.write("pera.txt", self.OLD)
                args = ["pera.txt", "melancia", "uva"]
                holder = self.writer(mode, "pera.txt")
                holder.stdin.write(b"\n")
                holder.stdin.flush()
                self.assertEqual(holder.stdout.readline().rstrip(), b"escrita", "the holder could not write")
                got, started, ended = self.run_timed(args)
                holder.stdin.write(b"\n")
                holder.stdin.flush()
                self.assertEqual(holder.stdout.readline().rstrip(), b"escrita", "the holder could not write after")
                written = self.stop(holder)
                self.assertEqual(written, 2)
                how = self.outcome(args, got, started, ended, written, may_keep_former=False)
                # A program that holds the former file keeps it, at its name.
                self.assertEqual(how, expected, self.report(args, None, *got))


class WindowsCommitAround(WithWindowsWriters):
    """Under Wine, around the commit: an indexer that opens the run's files
    as they appear, sharing reading only, and a run ended outright
    (TerminateProcess) at any moment, then the same command again. The
    user's former or new text is whole at the name, or whole where a
    status-1 line says; every other file the runs leave holds one of them
    whole; nothing a line named is gone."""

    LINE = b"uma melancia por linha\n"
    OLD = LINE * (4 * 1024 * 1024 // len(LINE))
    NEW = OLD.replace(b"melancia", b"uva")

    def whole_texts(self, args, status, out, err, started, ended):
        """Asserts the promise over one run; returns how it ended."""
        report = self.report(args, None, status, out, err)
        data = read(self.path("pera.txt"))
        self.assertTrue(data in (self.OLD, self.NEW), "the name holds neither text whole\n" + report)
        for name in listing(self.dir):
            self.assertIn(read(self.path(os.fsdecode(name))), (self.OLD, self.NEW), f"{name!r} is no whole text\n"
                          + report)
        before = USAGE + echo(*args)
        if status == 0:
            self.assertEqual((out, err), (b"", normal_run(args)), report)
            self.assertTrue(data == self.NEW, "status 0 without the new text\n" + report)
            return "changed"
        self.assertEqual(status, 1, report)
        self.assertEqual(out, b"", report)
        if KEPT_AT.encode() not in err:
            self.assertTrue(data == self.OLD, "status 1, the file changed and no copy named\n" + report)
            return "refused"
        kept = err.rpartition(KEPT_AT.encode())[2].rstrip(b"\n")
        reserve = self.named_reserve(kept, before, err, started, ended, report)
        self.assertTrue(read(self.path(os.fsdecode(reserve))) == self.OLD, "the named copy is not the former text\n"
                        + report)
        return "kept aside"

    def test_an_indexer_opening_the_runs_files(self):
        indexer = os.environ.get("MUDAPALAVRA_INDEXAR")
        if not indexer:
            self.skipTest("needs MUDAPALAVRA_INDEXAR (the indexar.exe of the Windows build)")
        seen = {}
        for hold_ms in (100, 5000):
            for repeat in range(3):
                with self.subTest(hold_ms=hold_ms, repeat=repeat):
                    self.new_folder()
                    self.write("pera.txt", self.OLD)
                    watcher = subprocess.Popen(RUNNER + [indexer, self.windows_path(self.dir), ".pera.txt.mudapalavra-",
                                                         str(hold_ms)], cwd=self.dir, stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(lambda: watcher.poll() is None and watcher.kill())
                    self.assertEqual(watcher.stdout.readline().rstrip(), b"pronto", "the indexer could not start")
                    started = time.time()
                    got = self.run_binary(ARGS, timeout=120)
                    ended = time.time()
                    time.sleep(hold_ms / 1000 + 0.5)
                    out, _ = watcher.communicate(b"", timeout=60)
                    opened = int(out.split()[-1])
                    how = self.whole_texts(ARGS, *got, started, ended)
                    if opened == 0:
                        how = "not opened"
                    elif hold_ms == 100:
                        # Held a moment only, the former file is waited for.
                        self.assertEqual(how, "changed", self.report(ARGS, None, *got))
                    seen.setdefault(hold_ms, []).append(how)
        print(f"\n  an indexer around the commit: {seen}", file=sys.stderr)
        if all(how == "not opened" for hows in seen.values() for how in hows):
            self.skipTest(f"the indexer never opened a file of the run: {seen}")

    def test_killed_at_any_moment_then_the_same_command_again(self):
        killer = os.environ.get("MUDAPALAVRA_INTERROMPER")
        if not killer:
            self.skipTest("needs MUDAPALAVRA_INTERROMPER (the interromper.exe of the Windows build)")
        import run_e2e
        killed = {}
        # Every few milliseconds from the start, until the runs end before
        # they are killed: the commit is among the last moments.
        for delay in range(0, 100000, 3):
            if list(killed.values())[-3:] == ["00000000"] * 3:
                break
            with self.subTest(delay_ms=delay):
                self.new_folder()
                self.write("pera.txt", self.OLD)
                done = subprocess.run(RUNNER + [killer, "matar", str(delay), run_e2e.BINARY] + ARGS, cwd=self.dir,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                status = done.stdout.strip()
                killed[delay] = status.decode()
                left = {n: read(self.path(os.fsdecode(n))) for n in listing(self.dir)}
                # A second name of the file itself (killed between the link and
                # the rename, where no note can be kept) is the file, and goes
                # with it.
                inode = os.stat(self.path("pera.txt")).st_ino
                same_file = {n for n in left if os.stat(self.path(os.fsdecode(n))).st_ino == inode}
                for name, data in left.items():
                    self.assertIn(data, (self.OLD, self.NEW), f"the killed run left {name!r}, no whole text")
                self.assertIn(left.get(b"pera.txt"), (self.OLD, self.NEW),
                              f"killed: nothing whole at the name, only {sorted(left)}")
                started_again = time.time()
                got = self.run_binary(ARGS, timeout=120)
                self.whole_texts(ARGS, *got, started_again, time.time())
                for name, data in left.items():
                    if name not in same_file and os.path.exists(self.path(os.fsdecode(name))):
                        self.assertEqual(read(self.path(os.fsdecode(name))), data, f"{name!r} changed")
        print(f"\n  killed at: {killed}", file=sys.stderr)
        if all(status == "00000000" for status in killed.values()):
            self.skipTest(f"every run ended before it was killed: {killed}")
