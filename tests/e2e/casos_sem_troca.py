"""A run that replaces nothing writes nothing: the file stays the same inode
with all it carries, its times set as a rewrite sets them; and a
same-length replacement leaves the unchanged blocks shared on btrfs, and
writes each changed block whole."""

import os
import re
import shutil
import tempfile
import time

from casos_atributos import Images, btrfs, sh, xfs
from run_e2e import USAGE, E2E, Fatal, echo, linux_only, normal_run, read, strace_usable, system_error

ARGS = ["pera.txt", "melancia", "uva"]
TEXT = b"uma uva, outra uva\n" * 5000


class NothingToReplace(E2E):
    @linux_only("inodes, extended attributes, ACLs and holes")
    def test_the_file_stays_itself(self):
        cases = [
            # (name, how the file is laid out besides its text)
            ("plain", lambda path: None),
            ("hard link", lambda path: os.link(path, self.path("outro.txt"))),
            ("extended attribute", lambda path: os.setxattr(path, "user.nota", b"guardada")),
            ("ACL", lambda path: self.acl(path)),
            ("hole", lambda path: self.hole(path)),
        ]
        for name, lay_out in cases:
            with self.subTest(name):
                self.new_folder()
                path = self.write("pera.txt", TEXT)
                lay_out(path)
                data = read(path)
                before = os.stat(path)
                xattrs = {n: os.getxattr(path, n) for n in os.listxattr(path)}
                time.sleep(0.02)
                files = {"pera.txt": data}
                if os.path.exists(self.path("outro.txt")):
                    files["outro.txt"] = data
                self.check(ARGS, 0, b"", normal_run(ARGS), files)
                after = os.stat(path)
                self.assertEqual((after.st_ino, after.st_nlink, after.st_mode, after.st_size),
                                 (before.st_ino, before.st_nlink, before.st_mode, before.st_size))
                self.assertEqual(after.st_blocks, before.st_blocks, "the file's blocks changed")
                self.assertGreater(after.st_mtime_ns, before.st_mtime_ns, "the modification time was not set")
                self.assertGreater(after.st_ctime_ns, before.st_ctime_ns, "the change time was not set")
                self.assertEqual({n: os.getxattr(path, n) for n in os.listxattr(path)}, xattrs)

    def acl(self, path):
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl is not installed (Debian package acl)")
        done = sh(["setfacl", "-m", "u:65534:rw", path])
        if done.returncode != 0:
            self.skipTest(f"setfacl refused: {done.stderr.decode().strip()}")

    def hole(self, path):
        with open(path, "r+b") as f:
            f.seek(64 << 20)
            f.write(b"fim sem fruta\n")

    @linux_only("holes")
    def test_a_hole_before_the_first_change_stays(self):
        # The part before the first occurrence is copied by the system, data only.
        path = self.write("pera.txt", b"comeco\n")
        with open(path, "r+b") as f:
            f.seek(64 << 20)
            f.write(b"uma melancia\n")
        before = os.stat(path)
        expected = read(path).replace(b"melancia", b"uva")
        self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": expected})
        self.assertLessEqual(os.stat(path).st_blocks, before.st_blocks + 64, "the hole was filled in")

    @linux_only("a file nobody may write")
    def test_a_read_only_file_still_fails(self):
        self.write("pera.txt", TEXT, mode=0o444)
        self.check(ARGS, 1, b"", Fatal(USAGE + echo(*ARGS), system_error("open PERA.TXT: Permission denied")),
                   {"pera.txt": TEXT})

    @linux_only("inodes")
    def test_a_shorter_text_is_still_written(self):
        # The text so far equals the former, then the former goes on: the rest must go.
        self.write("pera.txt", b"sem fruta\nmelancia")
        self.check(["pera.txt", "melancia", ""], 0, b"", normal_run(["pera.txt", "melancia", ""]),
                   {"pera.txt": b"sem fruta\n"})

    def test_a_text_that_begins_equal_then_shifts(self):
        # Pieces that are the former text, unchanged, must land where the new
        # text puts them, not where they were read, once the text has shifted.
        mib = 1 << 20
        cases = [
            # (former text, current, new)
            (b"xyy" + b"a" * (2 * mib) + b"xy" + b"b" * (2 * mib), "xy", "x"),
            # The first block's new text equals the former one all along, one
            # byte behind it.
            (b"a" * 100 + b"x" + b"y" * (2 * mib) + b"b" * mib, "xy", "x"),
            (b"a" * (3 * mib) + b"xy" + b"b" * (3 * mib), "xy", "x"),
            (b"a" * (mib - 1) + b"x" + b"a" * (2 * mib), "x", "xyz"),
            (b"xy" * (mib // 2) + b"a" * mib, "xy", "xy!"),
        ]
        for former, current, new in cases:
            with self.subTest(size=len(former), current=current, new=new):
                self.new_folder()
                self.write("pera.txt", former)
                args = ["pera.txt", current, new]
                self.check(args, 0, b"", normal_run(args),
                           {"pera.txt": former.replace(current.encode(), new.encode())})


class SharedExtents(Images):
    """On btrfs and XFS the blocks a same-length replacement leaves alone stay
    shared with a reflinked copy: only those around each occurrence are new."""

    log = None  # where strace writes, for the runs it traces

    def command(self, args):
        plain = super().command(args)
        return plain if self.log is None else ["strace", "-f", "-qq", "-o", self.log, "-e", "trace=pwrite64"] + plain

    def shared_blocks(self, path):
        """(blocks the file's extents flagged shared cover, all its blocks), from filefrag."""
        self.needs("filefrag", "e2fsprogs")
        done = sh(["filefrag", "-v", "-b4096", path])
        if done.returncode != 0:
            self.skipTest(f"filefrag refused: {done.stderr.decode().strip()}")
        shared = every = 0
        for line in done.stdout.decode().splitlines():
            # "   0:        0..    8191:      3328..     11519:   8192:             shared"
            fields = re.match(r"\s*\d+:\s*\d+\.\.\s*\d+:\s*\d+\.\.\s*\d+:\s*(\d+):.*?(\S*)$", line)
            if fields:
                every += int(fields.group(1))
                shared += int(fields.group(1)) if "shared" in fields.group(2) else 0
        return shared, every

    def test_same_length_replacement_keeps_blocks_shared(self):
        line = b"uma melancia, outra coisa e mais texto comum nesta linha\n"
        cases = [
            # (file system, how it is made, its package, bytes between occurrences)
            ("btrfs", btrfs, "btrfs-progs", 32 << 20),
            ("btrfs", btrfs, "btrfs-progs", 256 << 10),
            ("xfs", xfs, "xfsprogs", 256 << 10),
        ]
        for kind, make, package, every in cases:
            with self.subTest(fs=kind, every=every):
                self.needs("mkfs." + kind, package)
                self.folder_in(make(self))
                old = bytearray(line * ((32 << 20) // len(line)))
                for at in range(1000, len(old) - 100, every):
                    old[at:at + 13] = b"uma kiwi_____"
                old = bytes(old)
                path = self.write("pera.txt", old)
                done = sh(["cp", "--reflink=always", path, self.path("copia.txt")])
                if done.returncode != 0:
                    self.skipTest(f"reflink refused on {kind}: {done.stderr.decode().strip()}")
                sh(["sync"])
                args = ["pera.txt", "kiwi_____", "banana___"]
                new = old.replace(b"kiwi_____", b"banana___")
                self.check(args, 0, b"", normal_run(args), {"pera.txt": new, "copia.txt": old})
                sh(["sync"])
                shared, blocks = self.shared_blocks(path)
                self.assertGreater(shared, blocks * 9 // 10, f"{shared} of {blocks} blocks are shared")
                shutil.rmtree(self.dir)

    def test_each_changed_block_is_written_whole(self):
        """Written in part, a block over shared ones is first read from the disk."""
        strace_usable(self)
        line = b"uma melancia, outra coisa e mais texto comum nesta linha\n"
        for kind, make, package in [("btrfs", btrfs, "btrfs-progs"), ("xfs", xfs, "xfsprogs")]:
            with self.subTest(fs=kind):
                self.needs("mkfs." + kind, package)
                self.folder_in(make(self))
                old = bytearray(line * ((4 << 20) // len(line)) + b"fim")
                # Two in the first block and one across its end; one mid-file; one in the
                # last block, which is a part of one.
                places = [100, 120, 4096 - 4, 1 << 20, len(old) - 20]
                for at in places:
                    old[at:at + 9] = b"kiwi_____"
                old = bytes(old)
                self.write("pera.txt", old)
                args = ["pera.txt", "kiwi_____", "banana___"]
                writes = self.traced_writes(args, {"pera.txt": old.replace(b"kiwi_____", b"banana___")})
                last = len(old) - len(old) % 4096
                self.assertEqual(writes, [(0, 4096), (4096, 4096), (1 << 20, 4096), (last, len(old) - last)])
                shutil.rmtree(self.dir)

    def test_holes_and_unchanged_blocks_stay_shared(self):
        """Whatever the word's length, a block equal to the former one is never
        written, and zeros are not written over a hole."""
        strace_usable(self)
        line = b"uma melancia, outra coisa e mais texto comum nesta linha\n"
        cases = [
            # (file system, how it is made, its package, current word, new word)
            ("btrfs", btrfs, "btrfs-progs", "k", "K"),
            ("btrfs", btrfs, "btrfs-progs", "kiwi", "figo"),
            ("xfs", xfs, "xfsprogs", "k", "K"),
            ("xfs", xfs, "xfsprogs", "kiwi", "figo"),
        ]
        hole = 64 << 20
        for kind, make, package, current, new in cases:
            with self.subTest(fs=kind, current=current, new=new):
                self.needs("mkfs." + kind, package)
                self.folder_in(make(self))
                # Before the hole and after it, the first block stays as it was and the second changes.
                part = bytearray((line * (8192 // len(line) + 1))[:8192])
                part[5000:5004] = b"kiwi"
                tail = bytes(part) + b"fim kiwi\n"
                path = self.path("pera.txt")
                with open(path, "wb") as f:
                    f.write(part)
                    f.seek(hole, os.SEEK_CUR)
                    f.write(tail)
                self.assertLess(os.stat(path).st_blocks * 512, 1 << 20, "the file was made without its hole")
                old = read(path)
                expected = old.replace(current.encode(), new.encode())
                args = ["pera.txt", current, new]
                writes = self.traced_writes(args, {"pera.txt": expected})
                self.assertLess(os.stat(path).st_blocks * 512, 1 << 20, "the hole was filled in")
                changed = [b for b in range(0, len(old), 4096) if old[b:b + 4096] != expected[b:b + 4096]]
                self.assertEqual(changed, [4096, 8192 + hole + 4096, len(old) - len(old) % 4096])
                for at, n in writes:
                    self.assertTrue(at % 4096 == 0 and (n % 4096 == 0 or at + n == len(old)),
                                    f"{n} bytes written at {at}, not whole blocks")
                written = [b for at, n in writes for b in range(at, at + n, 4096)]
                self.assertEqual(written, changed)
                shutil.rmtree(self.dir)

    def traced_writes(self, args, files):
        """Runs the binary under strace, checking the run as self.check does;
        the (place, size) of every pwrite64 it made, in order."""
        handle, self.log = tempfile.mkstemp(prefix="mudapalavra-e2e-pwrite-")
        os.close(handle)
        self.addCleanup(os.unlink, self.log)
        try:
            self.check(args, 0, b"", normal_run(args), files)
            with open(self.log, "rb") as f:
                trace = f.read().decode(errors="replace")
        finally:
            self.log = None
        # "pwrite64(4, "..."..., 4096, 86016) = 4096"
        return [(int(at), int(n)) for n, at in re.findall(r", (\d+), (\d+)\) += \d+$", trace, re.M)]
