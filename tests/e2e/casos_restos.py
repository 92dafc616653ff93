"""What a run that ended before its time leaves, and what the next run does
with it: temporary files of dead runs go, a backup makes the run refuse; the
backup itself is checked before it is trusted and never kept where a power
loss empties it."""

import fcntl
import glob
import os
import re
import signal
import subprocess
import tempfile
import time

from casos_outros import WithWindowsWriters
from run_e2e import (E2E, LEFT_BACKUP, RUNNER, USAGE, Fatal, echo, linux_only, listing, needs_root, no_core_dump,
                     normal_run, read, remove_tree, unnamed_files_possible)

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


def held(path):
    """An open descriptor holding the lock a live run holds on its own file."""
    fd = os.open(path, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


class LeftTemporaries(E2E):
    @linux_only("locks on the run's files")
    def test_only_dead_runs_files_go(self):
        # A live run's file, another file's, and what no run makes stay.
        self.write("pera.txt", OLD)
        self.write(TEMPORARY, b"morta")
        self.write(".pera.txt.mudapalavra-viva1234", b"viva")
        self.write(".outro.txt.mudapalavra-abcd1234", b"outra")
        self.write(".pera.txt.mudapalavra-abcd12345", b"nome mais longo")
        self.write("alvo", b"alvo")
        os.symlink("alvo", self.path(".pera.txt.mudapalavra-link1234"))
        os.mkdir(self.path(".pera.txt.mudapalavra-past1234"))
        fd = held(self.path(".pera.txt.mudapalavra-viva1234"))
        try:
            self.check(ARGS, 0, b"", normal_run(ARGS),
                       {"pera.txt": NEW, ".pera.txt.mudapalavra-viva1234": b"viva",
                        ".outro.txt.mudapalavra-abcd1234": b"outra", ".pera.txt.mudapalavra-abcd12345": b"nome mais longo",
                        "alvo": b"alvo", ".pera.txt.mudapalavra-link1234": b"alvo",
                        ".pera.txt.mudapalavra-past1234": None})
        finally:
            os.close(fd)

    @linux_only("SIGKILL")
    def test_killed_run_then_the_next(self):
        # Only a binary that names its temporary files leaves one when killed.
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
                left = sorted(set(listing(self.dir)) - {b"pera.txt"})
                left_one += len(left) == 1
                self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": new})
        if left_one == 0:
            self.skipTest("no killed run left its temporary file")


class LeftBackups(E2E):
    def setUp(self):
        super().setUp()
        self.tmpdir = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
        self.addCleanup(remove_tree, self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir)

    @linux_only("locks on the run's files")
    def test_a_backup_makes_the_next_run_refuse(self):
        for case, in_tmpdir, name, live, refused in [
                ("beside the file", False, BACKUP, False, True),
                ("in the temporary folder", True, BACKUP, False, True),
                ("held by a live run", False, BACKUP, True, False),
                ("of another file", False, ".outro.txt.mudapalavra-copia-abcd1234", False, False)]:
            with self.subTest(case):
                self.new_folder()
                folder = self.tmpdir if in_tmpdir else self.dir
                where = os.path.join(folder, name)
                self.write("pera.txt", OLD)
                with open(where, "wb") as f:
                    f.write(b"conteudo anterior")
                fd = held(where) if live else None
                inside = {} if in_tmpdir else {name: b"conteudo anterior"}
                try:
                    if refused:
                        shown_as = os.path.join(os.path.realpath(folder), name)
                        self.check(ARGS, 1, b"", Fatal(BEFORE, LEFT_BACKUP.format(shown_as, "PERA.TXT")),
                                   {"pera.txt": OLD, **inside}, env=self.env)
                    else:
                        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW, **inside}, env=self.env)
                finally:
                    if fd is not None:
                        os.close(fd)
                self.assertEqual(read(where), b"conteudo anterior", "the backup changed")
                # Recovery done, the next run goes through.
                os.unlink(where)
                if refused:
                    self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW}, env=self.env)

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
    """Under Wine: files of others with names like the run's own stay byte for
    byte; only a temporary of a dead run goes, and a dead run's backup makes
    the run refuse."""

    # Each a file of some other program; only the exact shapes are a run's.
    LOOK_ALIKES = [
        ".pera.txt.mudapalavra-abcd123",  # one letter short
        ".pera.txt.mudapalavra-abcd12345",  # one letter more
        ".pera.txt.mudapalavra-ABCD1234",  # letters a run never draws
        ".PERA.TXT.mudapalavra-abcd1234",  # runs spell the name as on disk
        "pera.txt.mudapalavra-abcd1234",  # no dot in front
        ".pera.txt.mudapalavra-abcd1234.bak",
        ".pera.txt.mudapalavra-copia-abcd123",
        ".pera.txt.mudapalavra-copia-ABCD1234",
        ".outro.txt.mudapalavra-abcd1234",  # another file's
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
            # (case, the other files, the one held open, refused, what goes)
            ("look-alikes stay", self.LOOK_ALIKES, None, False, []),
            ("a folder shaped like a temporary stays", [], None, False, []),
            ("a temporary held open stays", [TEMPORARY], TEMPORARY, False, []),
            ("a dead run's temporary goes", [TEMPORARY], None, False, [TEMPORARY]),
            ("a backup held open is a live run's", [BACKUP], BACKUP, False, []),
            ("a dead run's backup makes the run refuse", [BACKUP], None, True, []),
        ]
        for case, others, held_name, refused, gone in cases:
            with self.subTest(case):
                self.new_folder()
                self.write("pera.txt", OLD)
                for name in others:
                    self.write(name, b"de outro programa: " + name.encode())
                if not others:
                    os.mkdir(self.path(folder_like))
                before = {n: os.stat(self.path(n)).st_mtime_ns for n in others}
                holder = self.hold(held_name) if held_name else None
                files = {n: b"de outro programa: " + n.encode() for n in others if n not in gone}
                if not others:
                    files[folder_like] = None
                try:
                    if refused:
                        shown_as = self.windows_path(self.dir).rstrip("\\") + "\\" + BACKUP
                        self.check(ARGS, 1, b"", Fatal(BEFORE, LEFT_BACKUP.format(shown_as, "PERA.TXT")),
                                   {"pera.txt": OLD, **files})
                    else:
                        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW, **files})
                finally:
                    if holder is not None:
                        holder.communicate(timeout=60)
                for name in files:
                    if name in before:
                        self.assertEqual(os.stat(self.path(name)).st_mtime_ns, before[name], f"{name} was touched")
                if refused:
                    # Recovery done, the next run goes through.
                    os.unlink(self.path(BACKUP))
                    del files[BACKUP]
                    self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": NEW, **files})
