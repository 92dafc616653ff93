"""End-to-end cases: where the file lives and what its user may keep.

A file of an overlay's lower layer edited through the merged view (with and without index=on),
a file bind-mounted over another, files whose set-id bits or capability the unprivileged user
can't give back, and a sparse file of 2 GiB holding 1 MiB of data.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import time

from casos_atributos import sh, unmount, why
from run_e2e import E2E, RUNNER, OtherWriters, Fatal, USAGE, echo, normal_run, needs_root, listing, read

ARGS = ["pera.txt", "melancia", "uva"]
SPECIAL = ("Arquivo NÃO alterado, pois este usuário não pode manter as permissões especiais do arquivo "
           "(setuid, setgid, capacidades): PERA.TXT")


class Mounts:
    """Mounts of the case's own, under a folder that outlives them."""

    def mounts_here(self):
        if RUNNER:
            self.skipTest(f"mounts Linux file systems; runner {RUNNER} is set")
        needs_root(self, "mounting")
        self.top = tempfile.mkdtemp(prefix="mudapalavra-e2e-montagens-")
        self.addCleanup(shutil.rmtree, self.top, True)

    def overlay(self, lower_files, index):
        """A fresh overlay whose lower layer holds lower_files (name -> bytes, or the name of
        a file there to link to); check() then looks at the merged view."""
        case = tempfile.mkdtemp(dir=self.top)
        lower, upper, work, merged = (os.path.join(case, d) for d in ("lower", "upper", "work", "merged"))
        for d in (lower, upper, work, merged):
            os.mkdir(d)
        for name, data in lower_files.items():
            if isinstance(data, str):
                os.link(os.path.join(lower, data), os.path.join(lower, name))
            else:
                with open(os.path.join(lower, name), "wb") as f:
                    f.write(data)
        options = f"lowerdir={lower},upperdir={upper},workdir={work},index={'on' if index else 'off'}"
        done = sh(["mount", "-t", "overlay", "overlay", "-o", options, merged])
        if done.returncode != 0:
            self.skipTest(f"mount -t overlay -o {options} refused: {why(done)}")
        self.addCleanup(unmount, merged)
        self.dir = merged
        return lower


class Overlay(Mounts, E2E):
    def setUp(self):
        super().setUp()
        self.mounts_here()

    def test_lower_layer_file_rewritten_on_the_first_run(self):
        old, new = b"uma melancia\n", b"uma uva\n"
        for index in (False, True):
            for links in (False, True):
                with self.subTest(index=index, hard_links=links):
                    files = {"pera.txt": old}
                    if links:
                        files["outro.txt"] = "pera.txt"
                    lower = self.overlay(files, index)
                    # Opening the file for writing copies it up; without the index the copy
                    # has no other name, and the other name keeps the lower layer's file.
                    expected = {"pera.txt": new}
                    if links:
                        expected["outro.txt"] = new if index else old
                    self.check(ARGS, 0, b"", normal_run(ARGS), expected)
                    if links and index:
                        a, b = os.stat(self.path("pera.txt")), os.stat(self.path("outro.txt"))
                        self.assertEqual((a.st_ino, a.st_nlink), (b.st_ino, 2), "the link was broken")
                    with open(os.path.join(lower, "pera.txt"), "rb") as f:
                        self.assertEqual(f.read(), old, "the lower layer changed")
                    # Now in the upper layer, the file is rewritten as any other.
                    again = ["pera.txt", "uva", "kiwi"]
                    if links:
                        expected["outro.txt"] = b"uma kiwi\n" if index else old
                    expected["pera.txt"] = b"uma kiwi\n"
                    self.check(again, 0, b"", normal_run(again), expected)


class OverlayOtherWriters(Mounts, OtherWriters):
    """The copy-up is forgiven, another program's write after it is not."""

    # The inherited cases run in their own class already.
    test_other_writer_inside_the_window = None

    def test_other_writer_after_the_copy_up(self):
        self.mounts_here()

        def append():
            with open(self.path("pera.txt"), "ab") as f:
                f.write(b"anexo\n")

        for in_place in (False, True):
            with self.subTest(in_place=in_place):
                files = {"pera.txt": self.OLD}
                if in_place:
                    files["outro.txt"] = "pera.txt"
                self.overlay(files, index=in_place)
                expected = {name: self.OLD + b"anexo\n" for name in files}
                # Where the system makes a writer wait for the run's decision, the
                # writer may finish after the run: the folder is looked at after both.
                try:
                    joined = self.during_flush(1, append, may_wait=not in_place)
                except TypeError:
                    joined = self.during_flush(1, append)
                started = time.time()
                try:
                    got = self.run_binary(self.ARGS)
                finally:
                    joined()
                ended = time.time()
                self.assertEqual(got[:2], (1, b""))
                self.assertIsNone(Fatal(USAGE + echo(*self.ARGS), self.CHANGED).mismatch(got[2], started, ended),
                                  got[2])
                self.assertEqual(sorted(listing(self.dir)), sorted(os.fsencode(k) for k in expected))
                for name, data in expected.items():
                    self.assertTrue(read(self.path(name)) == data, f"{name} is not the other program's")


class BindMount(Mounts, E2E):
    def test_bind_mounted_file_rewritten_in_place(self):
        self.mounts_here()
        source = self.write("fonte.txt", b"uma melancia\n")
        target = self.write("pera.txt", b"por baixo, melancia\n")
        done = sh(["mount", "--bind", source, target])
        if done.returncode != 0:
            self.skipTest(f"mount --bind of a file refused: {why(done)}")
        self.addCleanup(unmount, target)
        before = os.stat(target)
        self.check(ARGS, 0, b"", normal_run(ARGS), {"fonte.txt": b"uma uva\n", "pera.txt": b"uma uva\n"})
        after = os.stat(target)
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
        unmount(target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"por baixo, melancia\n", "the file under the mount changed")


class Unprivileged(E2E):
    """What a write clears and this user can't give back: the run refuses, the file as it was."""

    def test_special_permissions_the_user_cannot_keep(self):
        needs_root(self, "files of another owner or group, and capabilities")
        setcap = shutil.which("setcap")
        cases = [
            # (name, mode, owner: "user" or root, group: "user" or root, capability, hard links)
            ("setgid, a group the user is not in", 0o2775, "user", 0, None, False),
            ("setgid, a group the user is not in, in place", 0o2775, "user", 0, None, True),
            ("setuid of another user's writable file", 0o4777, 0, 0, None, False),
            ("setuid and setgid of another user's writable file, in place", 0o6777, 0, 0, None, True),
            ("a file capability", 0o755, "user", "user", "cap_net_raw+ep", False),
            ("a file capability, in place", 0o755, "user", "user", "cap_net_raw+ep", True),
        ]
        for name, mode, owner, group, capability, links in cases:
            with self.subTest(name):
                if capability and not setcap:
                    self.skipTest("setcap not installed (Debian package libcap2-bin)")
                self.new_folder()
                popen, uid, gid = self.as_user()
                self.chown(self.dir, uid, gid)
                path = self.write("pera.txt", b"uma melancia\n")
                files = {"pera.txt": b"uma melancia\n"}
                if links:
                    os.link(path, self.path("outro.txt"))
                    files["outro.txt"] = b"uma melancia\n"
                os.chown(path, uid if owner == "user" else owner, gid if group == "user" else group)
                # After chown, which clears set-id bits and capabilities.
                os.chmod(path, mode)
                if capability:
                    done = sh(["setcap", capability, path])
                    if done.returncode != 0:
                        self.skipTest(f"setcap refused: {why(done)}")
                raw = os.getxattr(path, "security.capability") if capability else None
                before = os.stat(path)
                self.check(ARGS, 1, b"", Fatal(USAGE + echo(*ARGS), SPECIAL), files, **popen)
                after = os.stat(path)
                self.assertEqual(oct(stat.S_IMODE(after.st_mode)), oct(mode), "mode not kept")
                self.assertEqual((after.st_ino, after.st_uid, after.st_gid, after.st_mtime_ns),
                                 (before.st_ino, before.st_uid, before.st_gid, before.st_mtime_ns))
                if capability:
                    self.assertEqual(os.getxattr(path, "security.capability"), raw, "capability not kept")


class Sparse(E2E):
    """A 2 GiB file holding 1 MiB of data: the holes stay holes, the bytes are right."""

    SIZE = 2 << 30
    # (offset, bytes): 1 MiB of data at the start, in the middle and at the end.
    PIECE = b"uma melancia por linha\n"

    def regions(self):
        quarter = self.PIECE * (256 * 1024 // len(self.PIECE))
        half = self.PIECE * (512 * 1024 // len(self.PIECE))
        return [(0, quarter), (1 << 30, half), (self.SIZE - len(quarter), quarter)]

    def data_extents(self, path):
        """(offset, bytes) of each run of data the file system reports, read one at a time."""
        found = []
        with open(path, "rb") as f:
            fd, end, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
            while at < end:
                try:
                    start = os.lseek(fd, at, os.SEEK_DATA)
                except OSError:
                    break
                stop = os.lseek(fd, start, os.SEEK_HOLE)
                found.append((start, os.pread(fd, stop - start, start)))
                at = stop
        return found

    def test_holes_stay_holes(self):
        if RUNNER:
            self.skipTest(f"counts Linux blocks with SEEK_DATA; runner {RUNNER} is set")
        path = self.path("pera.txt")
        with open(path, "wb") as f:
            for offset, data in self.regions():
                f.seek(offset)
                f.write(data)
            f.truncate(self.SIZE)
        before = os.stat(path)
        if before.st_blocks * 512 > 4 << 20:
            self.skipTest(f"the file system of {self.dir} made the file dense ({before.st_blocks} blocks)")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": None}, timeout=300)
        after = os.stat(path)
        shrink = len(b"melancia") - len(b"uva")
        self.assertEqual(after.st_size, self.SIZE - shrink * sum(d.count(b"melancia") for _, d in self.regions()))
        # Each region moves back by what the regions before it lost.
        expected, lost = [], 0
        for offset, data in self.regions():
            expected.append((offset - lost, data.replace(b"melancia", b"uva")))
            lost += shrink * data.count(b"melancia")
        got = self.data_extents(path)
        # The file system reports data in whole blocks: zeros may pad each region.
        for start, data in got:
            for offset, region in expected:
                if offset < start + len(data) and start < offset + len(region):
                    lo, hi = max(start, offset), min(start + len(data), offset + len(region))
                    self.assertEqual(data[lo - start:hi - start], region[lo - offset:hi - offset],
                                     f"bytes differ at {lo}")
                    data = data[:lo - start] + bytes(hi - lo) + data[hi - start:]
            self.assertEqual(data.count(0), len(data), f"stray bytes in the data at {start}")
        covered = sum(min(s + len(d), o + len(r)) - max(s, o) for s, d in got for o, r in expected
                      if o < s + len(d) and s < o + len(r))
        self.assertEqual(covered, sum(len(r) for _, r in expected), "some of the new text is missing")
        self.assertLessEqual(after.st_blocks, before.st_blocks + 64,
                             f"the file took {after.st_blocks} blocks, {before.st_blocks} before")
