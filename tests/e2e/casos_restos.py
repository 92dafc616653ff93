"""What a run that ended before its time leaves, and what the next run does
with it. Names decide nothing: files shaped like a run's own, anyone's, stay
as they are and never stop a run. A file torn by a killed rewrite in place
carries a note naming its backup, found through the file under any of its
names: the next run refuses while that backup is whole and differs from the
file. A backup killed while it was being filled is never offered. The backup
is checked before it is trusted and never kept where a power loss empties
it."""

import glob
import os
import re
import signal
import subprocess
import tempfile
import time

from casos_outros import WithWindowsWriters
from run_e2e import (E2E, LEFT_BACKUP, NOBODY, RUNNER, USAGE, Fatal, echo, linux_only, listing, needs_root,
                     no_core_dump, normal_run, read, remove_tree, strace_usable, unnamed_files_possible)

ARGS = ["pera.txt", "melancia", "uva"]
OLD = b"uma melancia por linha\n" * 1000
NEW = OLD.replace(b"melancia", b"uva")
BEFORE = USAGE + echo(*ARGS)
TEMPORARY = ".pera.txt.mudapalavra-abcd1234"
BACKUP = ".pera.txt.mudapalavra-copia-abcd1234"
NOWHERE = ("A cópia do conteúdo anterior não tem onde ficar a salvo de uma queda de energia (a pasta do arquivo não "
           "aceita arquivos novos e a pasta temporária é volátil), NÃO alterado: PERA.TXT")
CHANGED_BACKUP = ("write PERA.TXT: A cópia do conteúdo anterior foi alterada durante a execução e não é confiável; "
                  "o arquivo ficou como está, e a cópia em: {}")
NOTE = "user.mudapalavra"


class LookAlikes(E2E):
    def setUp(self):
        super().setUp()
        self.tmpdir = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
        self.addCleanup(remove_tree, self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir)

    @linux_only("TMPDIR, symbolic links")
    def test_names_decide_nothing(self):
        # Shaped like a run's temporaries and backups, of this file and of
        # others, beside it and in the temporary folder: none is removed, none
        # stops the run, whatever it holds.
        beside = {TEMPORARY: b"", BACKUP: b"conteudo anterior", ".pera.txt.mudapalavra-viva1234": OLD,
                  ".outro.txt.mudapalavra-abcd1234": b"outra", ".pera.txt.mudapalavra-abcd12345": b"mais longo",
                  ".PERA.TXT.mudapalavra-copia-abcd1234": OLD, "alvo": b"alvo"}
        in_tmpdir = {BACKUP: OLD, ".PERA.TXT.mudapalavra-copia-abcd1234": b"", ".outro.txt.mudapalavra-copia-a": OLD}
        self.write("pera.txt", OLD)
        for name, data in beside.items():
            self.write(name, data)
        os.symlink("alvo", self.path(".pera.txt.mudapalavra-link1234"))
        os.mkdir(self.path(".pera.txt.mudapalavra-past1234"))
        for name, data in in_tmpdir.items():
            with open(os.path.join(self.tmpdir, name), "wb") as f:
                f.write(data)
        files = {"pera.txt": NEW, **beside, ".pera.txt.mudapalavra-link1234": b"alvo",
                 ".pera.txt.mudapalavra-past1234": None}
        self.check(ARGS, 0, b"", normal_run(ARGS), files, env=self.env)
        # A run that changes nothing leaves them too.
        self.check(["pera.txt", "x", "x"], 0, b"", normal_run(["pera.txt", "x", "x"]), files, env=self.env)
        for name, data in in_tmpdir.items():
            self.assertEqual(read(os.path.join(self.tmpdir, name)), data, name)

    @linux_only("another user's files")
    def test_another_users_files_block_nobody_and_stay(self):
        needs_root(self, "files of another user, and runs of root")
        # Planted by another user in sticky folders open to all: the temporary
        # folder and the file's own.
        os.chmod(self.dir, 0o1777)
        os.chmod(self.tmpdir, 0o1777)
        planted = [os.path.join(self.tmpdir, ".notas.txt.mudapalavra-copia-abcdefgh"),
                   os.path.join(self.tmpdir, ".NOTAS.TXT.mudapalavra-copia-abcdefgh"),
                   os.fsdecode(self.path(".notas.txt.mudapalavra-copia-abcdefgh")),
                   os.fsdecode(self.path(".NOTAS.TXT.mudapalavra-20240101")),
                   os.fsdecode(self.path(".notas.txt.mudapalavra-20240101"))]
        for path in planted:
            with open(path, "wb") as f:
                f.write(b"de outro usuario\n")
            os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o644)
        self.write("notas.txt", OLD)
        args = ["notas.txt", "melancia", "uva"]
        files = {"notas.txt": NEW, **{os.path.basename(p): b"de outro usuario\n" for p in planted if p.startswith(self.dir)}}
        self.check(args, 0, b"", normal_run(args), files, env=self.env)
        for path in planted:
            st = os.stat(path)
            self.assertEqual((st.st_uid, read(path)), (NOBODY, b"de outro usuario\n"), path)

    @linux_only("TMPDIR")
    def test_another_files_backup_is_not_this_ones(self):
        # A real backup of a/config.ini, left in the temporary folder by a
        # killed run, has nothing to do with b/config.ini.
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        leftover = os.path.join(self.tmpdir, ".config.ini.mudapalavra-copia-abcd1234")
        with open(leftover, "wb") as f:
            f.write(b"texto de a\n")
        self.write("b/config.ini", OLD)
        args = ["b/config.ini", "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"a": None, "b": None, "b/config.ini": NEW}, env=self.env)
        self.assertEqual(read(leftover), b"texto de a\n")

    @linux_only("SIGKILL")
    def test_killed_run_then_the_next(self):
        # Only a binary that names its temporary files leaves one when killed;
        # the next run leaves it as it is.
        if unnamed_files_possible(self.dir):
            self.skipTest("this binary makes unnamed temporary files here, which a kill never leaves; "
                          "run with the sem-tmpfile build and MUDAPALAVRA_SEM_O_TMPFILE=1")
        old = OLD * 2000
        new = old.replace(b"melancia", b"uva")
        self.write("pera.txt", old)
        started = time.monotonic()
        self.assertEqual(self.run_binary(ARGS, timeout=120)[0], 0)
        duration = time.monotonic() - started
        left_one = 0
        for point in range(1, 11):
            with self.subTest(delay=f"{duration * point / 11:.3f} s"):
                self.write("pera.txt", old)
                process = subprocess.Popen(self.command(ARGS), cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           preexec_fn=no_core_dump)
                time.sleep(duration * point / 11)
                process.kill()
                process.wait(timeout=60)
                data = read(self.path("pera.txt"))
                self.assertIn(data, (old, new), "the file is neither text after the kill")
                left = {os.fsdecode(n): read(self.path(os.fsdecode(n))) for n in listing(self.dir) if n != b"pera.txt"}
                left_one += len(left) == 1
                self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": new, **left})
                for name in left:
                    os.unlink(self.path(name))
        if left_one == 0:
            self.skipTest("no killed run left its temporary file")


class KilledInPlace(E2E):
    """A rewrite in place (two hard links) killed by SIGKILL, which strace
    sends as a chosen write begins; then runs as a user would make them."""

    SIZE = 1 << 20

    def setUp(self):
        if RUNNER:
            self.skipTest(f"kills through strace on Linux; runner {RUNNER} is set")
        strace_usable(self)
        super().setUp()
        # A leak check can't run under ptrace; the plain runs do it.
        self.traced = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        line = b"uma melancia, outra melancia e mais texto comum nesta linha\n"
        self.old = line * (self.SIZE // len(line))
        self.new = self.old.replace(b"melancia", b"uva")
        self.lay_out()
        try:
            os.setxattr(self.path("pera.txt"), "user.mudapalavra-teste", b"1")
            os.removexattr(self.path("pera.txt"), "user.mudapalavra-teste")
        except OSError as e:
            self.skipTest(f"this file system keeps no user attributes: {e}")
        log = self.dir + "-strace.log"
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        done = subprocess.run(["strace", "-qq", "-o", log, "-e", "trace=pwrite64,fsetxattr"] + self.command(ARGS),
                              cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              env=self.traced)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(log) as f:
            calls = [c.split("(")[0] for c in f.read().splitlines()]
        self.assertIn("fsetxattr", calls, "no note was put on the file")
        # Writes before the note fill the backup; those after go over the file.
        self.backup_writes = calls.index("fsetxattr")
        self.file_writes = len(calls) - self.backup_writes - 1
        self.assertGreater(self.backup_writes, 1, calls)
        self.assertGreater(self.file_writes, 1, calls)
        self.lay_out()

    def lay_out(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.link(self.write("pera.txt", self.old), self.path("outro.txt"))

    def kill_at_write(self, n):
        """The run killed as its nth write begins; the backup it left."""
        done = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                               "-e", f"inject=pwrite64:signal=SIGKILL:when={n}"] + self.command(ARGS),
                              cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              env=self.traced)
        self.assertEqual(done.returncode, -signal.SIGKILL, done.stderr)
        left = [os.fsdecode(n) for n in listing(self.dir) if n not in (b"pera.txt", b"outro.txt")]
        self.assertEqual(len(left), 1, left)
        return left[0]

    def refused(self, args, backup, torn, name):
        shown_as = os.path.join(os.path.realpath(self.dir), backup)
        before = USAGE + echo(*args)
        files = {n: torn for n in listing(self.dir) if n != os.fsencode(backup)}
        self.check(args, 1, b"", Fatal(before, LEFT_BACKUP.format(shown_as, name)), {**files, backup: self.old})

    def test_a_torn_file_is_found_by_any_of_its_names(self):
        backup = self.kill_at_write(self.backup_writes + 2)
        torn = read(self.path("pera.txt"))
        self.assertNotIn(torn, (self.old, self.new), "the kill did not tear the file")
        self.assertEqual(read(self.path(backup)), self.old)
        self.refused(ARGS, backup, torn, "PERA.TXT")
        self.refused(["outro.txt", "melancia", "uva"], backup, torn, "OUTRO.TXT")
        os.rename(self.path("pera.txt"), self.path("sobre.txt"))
        self.refused(["sobre.txt", "melancia", "uva"], backup, torn, "SOBRE.TXT")
        # As the line advises: the backup's text put back, and the run goes on.
        with open(self.path("sobre.txt"), "r+b") as f:
            f.write(self.old)
            f.truncate()
        args = ["sobre.txt", "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"sobre.txt": self.new, "outro.txt": self.new, backup: self.old})

    def test_once_the_backup_is_removed_the_run_goes_on(self):
        backup = self.kill_at_write(self.backup_writes + 2)
        torn = read(self.path("pera.txt"))
        os.unlink(self.path(backup))
        fixed = torn.replace(b"melancia", b"uva")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": fixed, "outro.txt": fixed})

    def test_a_backup_killed_while_filling_is_never_offered(self):
        backup = self.kill_at_write(2)
        partial = read(self.path(backup))
        self.assertTrue(self.old.startswith(partial) and len(partial) < len(self.old), len(partial))
        # The file was never touched; the partial copy stays, the run's debris.
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": self.new, "outro.txt": self.new, backup: partial})

    def test_a_note_that_is_no_runs_is_left_alone(self):
        os.setxattr(self.path("pera.txt"), NOTE, b"mudapalavra 1\n1 2 3 4\n/caminho/de/nada")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": self.new, "outro.txt": self.new})


class LeftBackups(E2E):
    def setUp(self):
        super().setUp()
        self.tmpdir = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
        self.addCleanup(remove_tree, self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir)

    @linux_only("SIGSTOP")
    def test_a_backup_cut_during_the_run_is_not_trusted(self):
        # In place (two names); the backup is cut once it is whole, the run stopped meanwhile.
        size = 32 * 1024 * 1024
        line = b"uma melancia, outra melancia e mais texto comum nesta linha\n"
        old = line * (size // len(line))
        new = old.replace(b"melancia", b"uva")
        outcomes = {"refused": 0, "too late": 0}
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                self.new_folder()
                os.link(self.write("pera.txt", old), self.path("outro.txt"))
                process = subprocess.Popen(self.command(ARGS), cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
                backup = None
                deadline = time.monotonic() + 30
                while backup is None and process.poll() is None and time.monotonic() < deadline:
                    for found in glob.glob(os.path.join(glob.escape(self.dir), ".pera.txt.mudapalavra-copia-*")):
                        try:
                            if os.stat(found).st_size == len(old):
                                backup = found
                        except FileNotFoundError:
                            pass
                if backup is not None:
                    process.send_signal(signal.SIGSTOP)
                    os.truncate(backup, len(old) // 2)
                    process.send_signal(signal.SIGCONT)
                out, err = process.communicate(timeout=60)
                data = read(self.path("pera.txt"))
                if process.returncode == 0:
                    self.assertTrue(data == new, "ended normally, but the file is not the new text")
                    self.assertEqual(sorted(listing(self.dir)), [b"outro.txt", b"pera.txt"])
                    outcomes["too late"] += 1
                    continue
                self.assertEqual(process.returncode, 1, err)
                self.assertIsNotNone(backup)
                shown_as = os.path.join(os.path.realpath(self.dir), os.path.basename(backup))
                self.assertTrue(re.fullmatch(rb".*\d\d:\d\d:\d\d " + re.escape(CHANGED_BACKUP.format(shown_as).encode())
                                             + rb"\n", err, re.DOTALL), err[-400:])
                # Nothing was put back from it: it stays, cut, for the user to see.
                self.assertEqual(os.stat(backup).st_size, len(old) // 2)
                outcomes["refused"] += 1
        if outcomes["refused"] == 0:
            self.skipTest(f"every run read its backup before it was cut: {outcomes}")


class VolatileTemporaryFolder(E2E):
    @linux_only("mounting tmpfs")
    def test_no_backup_where_a_power_loss_empties_it(self):
        needs_root(self, "mounting tmpfs")
        popen, uid, gid = self.as_user()
        tmpdir = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpfs-")
        self.addCleanup(remove_tree, tmpdir)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=1777", "tmpfs", tmpdir],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"mount tmpfs refused: {mounted.stderr.decode(errors='replace').strip()}")
        self.addCleanup(subprocess.run, ["umount", tmpdir], capture_output=True)
        disk = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
        self.addCleanup(remove_tree, disk)
        os.chmod(disk, 0o1777)
        # The folder is root's: the user may write the file, never add one beside it.
        path = self.write("pera.txt", OLD, 0o644)
        self.chown(path, uid, gid)
        os.chmod(self.dir, 0o755)
        self.check(ARGS, 1, b"", Fatal(BEFORE, NOWHERE), {"pera.txt": OLD},
                   env=dict(os.environ, TMPDIR=tmpdir), **popen)
        self.assertEqual(os.listdir(tmpdir), [], "left in the volatile folder")
        # A temporary folder on a disk takes the backup, which goes once the text is in.
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW}, env=dict(os.environ, TMPDIR=disk), **popen)
        self.assertEqual(os.listdir(disk), [], "left in the temporary folder")


class WindowsLookAlikes(WithWindowsWriters):
    """Under Wine: files with names like the run's own, exactly shaped or
    not, held open or not, stay byte for byte and never stop the run."""

    LOOK_ALIKES = [
        TEMPORARY,
        BACKUP,
        ".pera.txt.mudapalavra-abcd123",
        ".pera.txt.mudapalavra-abcd12345",
        ".pera.txt.mudapalavra-ABCD1234",
        ".PERA.TXT.mudapalavra-abcd1234",
        "pera.txt.mudapalavra-abcd1234",
        ".pera.txt.mudapalavra-abcd1234.bak",
        ".pera.txt.mudapalavra-copia-abcd123",
        ".outro.txt.mudapalavra-abcd1234",
        ".outro.txt.mudapalavra-copia-abcd1234",
    ]

    def hold(self, name):
        """Another program holding the file open, as a live run holds its own."""
        process = subprocess.Popen(RUNNER + [self.helper, "segurar", name], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(process.stdout.readline().rstrip(), b"pronto", "the other program could not hold it")
        return process

    def test_names_like_the_runs_own(self):
        folder_like = ".pera.txt.mudapalavra-past1234"
        cases = [
            # (case, the other files, the one held open)
            ("look-alikes stay", self.LOOK_ALIKES, None),
            ("a folder shaped like a temporary stays", [], None),
            ("a temporary held open stays", [TEMPORARY], TEMPORARY),
            ("a backup held open stays", [BACKUP], BACKUP),
        ]
        for case, others, held_name in cases:
            with self.subTest(case):
                self.new_folder()
                self.write("pera.txt", OLD)
                for name in others:
                    self.write(name, b"de outro programa: " + name.encode())
                if not others:
                    os.mkdir(self.path(folder_like))
                before = {n: os.stat(self.path(n)).st_mtime_ns for n in others}
                holder = self.hold(held_name) if held_name else None
                files = {n: b"de outro programa: " + n.encode() for n in others}
                if not others:
                    files[folder_like] = None
                try:
                    self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW, **files})
                finally:
                    if holder is not None:
                        holder.communicate(timeout=60)
                for name in files:
                    if name in before:
                        self.assertEqual(os.stat(self.path(name)).st_mtime_ns, before[name], f"{name} was touched")
