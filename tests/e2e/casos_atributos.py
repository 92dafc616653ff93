"""End-to-end cases: what a file carries besides its text, on file systems and in namespaces
the cases make themselves.

Inode flags (lsattr) on ext4 and btrfs images, XFS's project id and extent size hints
(xfs_io -c stat), a new file's ACL against touch's in a folder with a default ACL, runs
without /proc and from a working folder deeper than PATH_MAX, and on Windows the file's
attributes (attrib) and full paths past MAX_PATH.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile

import run_e2e

from run_e2e import E2E, RUNNER, NOBODY, normal_run, not_found, echo, banner, USAGE, system_error, linux_only, \
    needs_root

ARGS = ["pera.txt", "melancia", "uva"]
NEW_ARGS = ["novo.txt", "", "uva"]


def sh(args, **kwargs):
    return subprocess.run(args, capture_output=True, **kwargs)


def why(done):
    return (done.stderr or done.stdout).decode(errors="replace").strip()


def unmount(point):
    # A mount still busy goes lazily, so that its device can be let go.
    if sh(["umount", point]).returncode != 0:
        sh(["umount", "-l", point])


def new_file_run(args):
    return (system_error(b"open NOVO.TXT: No such file or directory"),
            USAGE + echo(*args) + not_found("NOVO.TXT") + banner())


# Without /proc: a mount namespace of its own, a tmpfs over /proc.
WITHOUT_PROC = ["unshare", "-m", "--", "sh", "-c", 'mount -t tmpfs tmpfs /proc && exec "$0" "$@"']


def sanitized():
    """True for a binary built with a sanitizer, whose runtime reads /proc itself."""
    with open(run_e2e.BINARY, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__ubsan_handle" in data


def without_proc_possible(case):
    if sanitized():
        case.skipTest("the sanitizer's runtime needs /proc: the plain build runs these cases")


class Prefixed:
    """Runs the binary behind a command prefix (a namespace, a folder change) for a while."""

    def __init__(self, case, prefix):
        self.case, self.prefix = case, prefix

    def __enter__(self):
        plain = type(self.case).command
        self.case.command = lambda args: self.prefix + plain(self.case, args)

    def __exit__(self, *exc):
        del self.case.command


class Images(E2E):
    """Cases on loop-mounted images of their own; each puts its files in a folder of the image."""

    def setUp(self):
        if RUNNER:
            self.skipTest(f"mounts Linux file systems; runner {RUNNER} is set")
        needs_root(self, "mounting an image")
        super().setUp()
        self.top = tempfile.mkdtemp(prefix="mudapalavra-e2e-imagens-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.mounted = {}

    def needs(self, tool, package):
        if shutil.which(tool) is None:
            self.skipTest(f"{tool} is not installed (Debian package {package})")

    def mount(self, kind, size, mkfs, package):
        """The image's mount point, made on first use."""
        if kind in self.mounted:
            return self.mounted[kind]
        self.needs(mkfs[0], package)
        self.needs("losetup", "mount")
        image = os.path.join(self.top, kind + ".img")
        with open(image, "wb") as f:
            f.truncate(size)
        done = sh(mkfs + [image])
        if done.returncode != 0:
            self.skipTest(f"{mkfs[0]} failed: {why(done)}")
        done = sh(["losetup", "--find", "--show", image])
        if done.returncode != 0:
            self.skipTest(f"no loop device: {why(done)}")
        device = done.stdout.decode().strip()
        self.addCleanup(sh, ["losetup", "-d", device])
        point = os.path.join(self.top, kind)
        os.mkdir(point)
        done = sh(["mount", "-t", kind, device, point])
        if done.returncode != 0:
            self.skipTest(f"cannot mount {kind}: {why(done)}")
        self.addCleanup(unmount, point)
        self.mounted[kind] = point
        return point

    def folder_in(self, point):
        """A fresh folder in the image for the next run; check() looks at it."""
        self.dir = tempfile.mkdtemp(prefix="caso-", dir=point)
        return self.dir

    def tool(self, args, what):
        done = sh(args)
        if done.returncode != 0:
            self.skipTest(f"{what} refused: {why(done)}")
        return done.stdout.decode()


def ext4(case):
    return case.mount("ext4", 64 << 20, ["mkfs.ext4", "-q", "-F"], "e2fsprogs")


def btrfs(case):
    return case.mount("btrfs", 128 << 20, ["mkfs.btrfs", "-q", "-f"], "btrfs-progs")


def xfs(case):
    # 300 MiB is the least mkfs.xfs makes; the image file stays sparse.
    return case.mount("xfs", 320 << 20, ["mkfs.xfs", "-q", "-f"], "xfsprogs")


class InodeFlags(Images):
    def lsattr(self, path):
        return self.tool(["lsattr", "-d", path], "lsattr").split()[0]

    def test_flags_carried_by_the_rename(self):
        self.needs("chattr", "e2fsprogs")
        cases = [
            # (file system, flags of the file, flags of its folder, set while the file is empty)
            ("ext4", "+dAS", None, False),
            ("ext4", "+su", None, False),
            ("ext4", "+ct", None, False),
            ("ext4", None, "+dAS", False),
            ("ext4", "+d", "+A", False),
            ("btrfs", "+C", None, True),
            ("btrfs", "+c", None, False),
            ("btrfs", "+m", None, False),
            ("btrfs", "+dAS", None, False),
            ("btrfs", None, "+C", False),
            ("btrfs", None, "+c", False),
            ("btrfs", "+m", "+c", False),
        ]
        for kind, of_file, of_folder, empty_first in cases:
            with self.subTest(kind=kind, file=of_file, folder=of_folder):
                folder = self.folder_in({"ext4": ext4, "btrfs": btrfs}[kind](self))
                path = self.path("pera.txt")
                with open(path, "wb") as f:
                    f.write(b"" if empty_first else b"melancia")
                if of_file:
                    self.tool(["chattr", of_file, path], f"chattr {of_file}")
                if empty_first:
                    with open(path, "ab") as f:
                        f.write(b"melancia")
                # After the file: only files made later get the folder's flags.
                if of_folder:
                    self.tool(["chattr", of_folder, folder], f"chattr {of_folder} on a folder")
                before, st = self.lsattr(path), os.stat(path)
                self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": b"uva"})
                self.assertEqual(self.lsattr(path), before)
                self.assertNotEqual(os.stat(path).st_ino, st.st_ino, "expected the new text renamed over the file")

    def xfs_stat(self, path):
        """The fields of `xfs_io -c stat` that belong to the file, not to its data."""
        kept = {}
        for line in self.tool(["xfs_io", "-r", "-c", "stat", path], "xfs_io -c stat").splitlines():
            key, _, value = line.partition(" = ")
            if key == "fsxattr.xflags":
                # Whether the inode has an attribute fork is the file system's business.
                kept[key] = hex(int(value.split()[0], 16) & ~0x80000000)
            elif key in ("fsxattr.projid", "fsxattr.extsize", "fsxattr.cowextsize"):
                kept[key] = value
        self.assertEqual(len(kept), 4, "xfs_io -c stat shows no fsxattr fields")
        return kept

    def test_xfs_project_and_extent_sizes(self):
        self.needs("xfs_io", "xfsprogs")
        inherits = ["extsize 4m", "chproj 99", "chattr +P"]
        cases = [
            # (xfs_io commands on the empty file, on its folder, chattr on the file, in place)
            (["extsize 1m", "chproj 77"], [], None, False),
            (["cowextsize 2m"], [], "+dAS", False),
            (["chproj 99"], inherits, None, False),
            (["extsize 64k", "chproj 99"], inherits, "+A", False),
            # A folder that hands its project down names no file of another project.
            ([], inherits, None, True),
            (["extsize 64k", "chproj 5"], inherits, "+A", True),
        ]
        for on_file, on_folder, flags, in_place in cases:
            with self.subTest(file=on_file, folder=on_folder, flags=flags):
                folder = self.folder_in(xfs(self))
                path = self.path("pera.txt")
                open(path, "wb").close()
                for command in on_file:
                    self.tool(["xfs_io", "-c", command, path], f"xfs_io -c '{command}'")
                if flags:
                    self.tool(["chattr", flags, path], f"chattr {flags}")
                with open(path, "ab") as f:
                    f.write(b"melancia")
                for command in on_folder:
                    self.tool(["xfs_io", "-c", command, folder], f"xfs_io -c '{command}' on a folder")
                before, st = self.xfs_stat(path), os.stat(path)
                self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": b"uva"})
                self.assertEqual(self.xfs_stat(path), before)
                self.assertEqual(os.stat(path).st_ino == st.st_ino, in_place, "in place only where it can't be named")

    def test_project_that_cannot_be_given_goes_in_place(self):
        # In a user namespace, as in a container, no project id may change: the
        # new text goes into the file itself, which keeps its project.
        self.needs("xfs_io", "xfsprogs")
        self.needs("unshare", "util-linux")
        probe = sh(["unshare", "-U", "-r", "--", "true"])
        if probe.returncode != 0:
            self.skipTest(f"no user namespace: {why(probe)}")
        self.folder_in(xfs(self))
        path = self.path("pera.txt")
        open(path, "wb").close()
        self.tool(["xfs_io", "-c", "chproj 77", "-c", "extsize 1m", path], "xfs_io chproj")
        with open(path, "ab") as f:
            f.write(b"melancia")
        before, st = self.xfs_stat(path), os.stat(path)
        with Prefixed(self, ["unshare", "-U", "-r", "--"]):
            self.check(ARGS, 0, b"", normal_run(ARGS), {"pera.txt": b"uva"})
        self.assertEqual(self.xfs_stat(path), before)
        self.assertEqual(os.stat(path).st_ino, st.st_ino, "expected the text written in place")


def getfacl(path):
    return subprocess.run(["getfacl", "-c", "-n", path], capture_output=True, check=True).stdout


class NewFiles(E2E):
    @linux_only("ACLs")
    def test_new_file_gets_what_touch_gets(self):
        if not shutil.which("setfacl") or not shutil.which("getfacl"):
            self.skipTest("setfacl/getfacl not installed (Debian package acl)")
        cases = [
            # (default ACL of the folder, or None; umask; setgid folder of another group)
            (f"u:{NOBODY}:rwx,g::r-x,o::---", 0o022, False),
            (f"u::rw,g::r,o::r,u:{NOBODY}:r", 0o077, False),
            ("u::rwx,g::---,o::---,m::rwx", 0o000, False),
            (None, 0o022, False),
            (None, 0o027, False),
            (f"g:{NOBODY}:rw", 0o022, True),
        ]
        for proc in (True, False):
            for default, umask, setgid in cases:
                with self.subTest(default_acl=default, umask=oct(umask), setgid=setgid, proc=proc):
                    if not proc:
                        needs_root(self, "a mount namespace without /proc")
                        without_proc_possible(self)
                    if setgid:
                        needs_root(self, "a folder of another group")
                    self.new_folder()
                    folder = self.mkdir("d", 0o2775 if setgid else 0o755)
                    if setgid:
                        os.chown(folder, 0, 1234)
                        os.chmod(folder, 0o2775)
                    if default:
                        done = subprocess.run(["setfacl", "-d", "-m", default, folder], capture_output=True, text=True)
                        if done.returncode != 0:
                            self.skipTest(f"setfacl refused: {done.stderr.strip()}")
                    out, err = new_file_run(NEW_ARGS)
                    with Prefixed(self, [] if proc else WITHOUT_PROC):
                        self.check(NEW_ARGS, 0, out, err, {"d": None, "d/NOVO.TXT": b"uva"}, cwd=folder, umask=umask)
                    made = os.path.join(folder, b"NOVO.TXT")
                    touched = os.path.join(folder, b"ref")
                    subprocess.run(["touch", touched], check=True, umask=umask)
                    self.assertEqual(getfacl(made), getfacl(touched))
                    a, t = os.stat(made), os.stat(touched)
                    self.assertEqual((oct(stat.S_IMODE(a.st_mode)), a.st_uid, a.st_gid),
                                     (oct(stat.S_IMODE(t.st_mode)), t.st_uid, t.st_gid))


class WithoutProc(E2E):
    def setUp(self):
        super().setUp()
        if RUNNER:
            self.skipTest(f"a Linux mount namespace; runner {RUNNER} is set")
        needs_root(self, "a mount namespace")
        without_proc_possible(self)
        probe = sh(WITHOUT_PROC + ["sh", "-c", "! test -e /proc/self/fd"])
        if probe.returncode != 0:
            self.skipTest(f"no mount namespace without /proc: {why(probe)}")

    def test_every_path_without_proc(self):
        def plain(case):
            case.write("pera.txt", b"melancia")
            return ARGS, (b"", normal_run(ARGS)), {"pera.txt": b"uva"}, "pera.txt", False

        def linked(case):
            case.write("pera.txt", b"melancia")
            os.link(case.path("pera.txt"), case.path("outro.txt"))
            return ARGS, (b"", normal_run(ARGS)), {"pera.txt": b"uva", "outro.txt": b"uva"}, "pera.txt", True

        def symbolic(case):
            case.mkdir("a")
            case.mkdir("b")
            case.write("b/alvo.txt", b"melancia")
            os.symlink("../b/alvo.txt", case.path("a/pera.txt"))
            files = {"a": None, "b": None, "a/pera.txt": b"uva", "b/alvo.txt": b"uva"}
            return ["a/pera.txt", "melancia", "uva"], (b"", normal_run(["a/pera.txt", "melancia", "uva"])), \
                files, "b/alvo.txt", False

        def new(case):
            return NEW_ARGS, new_file_run(NEW_ARGS), {"NOVO.TXT": b"uva"}, None, None

        def dangling(case):
            os.symlink("alvo.txt", case.path("pera.txt"))
            args = ["pera.txt", "", "uva"]
            return args, (system_error(b"open PERA.TXT: No such file or directory"),
                          USAGE + echo(*args) + not_found("PERA.TXT") + banner()), \
                {"pera.txt": b"uva", "alvo.txt": b"uva"}, None, None

        for make in (plain, linked, symbolic, new, dangling):
            with self.subTest(make.__name__):
                self.new_folder()
                args, (out, err), files, target, in_place = make(self)
                before = os.stat(self.path(target)) if target else None
                with Prefixed(self, WITHOUT_PROC):
                    self.check(args, 0, out, err, files)
                if before:
                    same_inode = os.stat(self.path(target)).st_ino == before.st_ino
                    self.assertEqual(same_inode, in_place, "in place only with a hard link")


class DeepFolder(E2E):
    """A working folder deeper than PATH_MAX, reached one short name at a time."""

    PART = "p" * 200
    DEPTH = 22  # 22 * 201 bytes: past 4096 whatever the temporary folder's own path

    def setUp(self):
        super().setUp()
        if RUNNER:
            self.skipTest(f"Linux paths past PATH_MAX; runner {RUNNER} is set")
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(self.DEPTH):
            os.mkdir(self.PART, dir_fd=fd)
            inner = os.open(self.PART, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        self.deep = fd
        self.addCleanup(self.remove_deep)
        # A shell's cd keeps the whole path and fails past PATH_MAX; chdir doesn't.
        self.enter = [sys.executable, "-c", "import os, sys\n"
                      f"for _ in range({self.DEPTH}): os.chdir({self.PART!r})\n"
                      "os.execv(sys.argv[1], sys.argv[1:])"]

    def remove_deep(self):
        os.close(self.deep)
        # shutil.rmtree walks by descriptors, so the depth doesn't matter.
        shutil.rmtree(os.path.join(self.dir, self.PART))

    def write_deep(self, name, data):
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=self.deep)
        os.write(fd, data)
        os.close(fd)

    def read_deep(self, name):
        fd = os.open(name, os.O_RDONLY, dir_fd=self.deep)
        try:
            return os.read(fd, 1 << 20)
        finally:
            os.close(fd)

    def test_short_names_in_a_deep_folder(self):
        def plain(case):
            case.write_deep("pera.txt", b"melancia")
            return ARGS, (b"", normal_run(ARGS)), {"pera.txt": b"uva"}, False

        def linked(case):
            case.write_deep("pera.txt", b"melancia")
            os.link("pera.txt", "outro.txt", src_dir_fd=case.deep, dst_dir_fd=case.deep)
            return ARGS, (b"", normal_run(ARGS)), {"pera.txt": b"uva", "outro.txt": b"uva"}, True

        def symbolic(case):
            case.write_deep("alvo.txt", b"melancia")
            os.symlink("alvo.txt", "pera.txt", dir_fd=case.deep)
            return ARGS, (b"", normal_run(ARGS)), {"pera.txt": b"uva", "alvo.txt": b"uva"}, False

        def new(case):
            return NEW_ARGS, new_file_run(NEW_ARGS), {"NOVO.TXT": b"uva"}, None

        namespaces = [("with /proc", [])]
        if os.geteuid() == 0 and not sanitized() and sh(WITHOUT_PROC + ["true"]).returncode == 0:
            namespaces.append(("without /proc", WITHOUT_PROC))
        for where, prefix in namespaces:
            for make in (plain, linked, symbolic, new):
                with self.subTest(make.__name__, where=where):
                    for name in os.listdir(self.deep):
                        os.unlink(name, dir_fd=self.deep)
                    args, (out, err), files, in_place = make(self)
                    target = "alvo.txt" if "alvo.txt" in files else "pera.txt"
                    before = os.stat(target, dir_fd=self.deep, follow_symlinks=False) if in_place is not None else None
                    with Prefixed(self, prefix + self.enter):
                        status, got_out, got_err = self.run_binary(args)
                    self.assertEqual((status, got_out, got_err), (0, out, err))
                    self.assertEqual(sorted(os.listdir(self.deep)), sorted(files))
                    for name, data in files.items():
                        self.assertEqual(self.read_deep(name), data, name)
                    if before:
                        after = os.stat(target, dir_fd=self.deep, follow_symlinks=False)
                        self.assertEqual(after.st_ino == before.st_ino, in_place, "in place only with a hard link")


def names_of_length(n):
    """Folder names joined by slashes, n characters in all, each well inside 255."""
    parts = []
    while n > 150:
        parts.append("b" * 100)
        n -= 101
    return "/".join(parts + ["c" * n])


class WindowsFiles(E2E):
    def attrib(self, name):
        """attrib's line for the file, its flags only."""
        done = sh(RUNNER + ["attrib", name], cwd=self.dir)
        line = done.stdout.decode(errors="replace").strip()
        # "A    H       Z:\\tmp\\...\\pera.txt": the letters before the drive.
        drive = line.find(":\\")
        if done.returncode != 0 or drive < 1:
            self.skipTest(f"attrib can't show {name}: {why(done)}")
        return line[:drive - 1].split()

    def test_attributes_kept(self):
        if not RUNNER:
            self.skipTest("Windows attributes: no runner is set, this is Linux")
        cases = [["+h"], ["+s"], ["+h", "+s"], ["+i"], ["+h", "+s", "+i"]]
        for links in (1, 2):
            for flags in cases:
                with self.subTest(flags=flags, links=links):
                    self.new_folder()
                    path = self.write("pera.txt", b"melancia")
                    files = {"pera.txt": b"uva"}
                    if links == 2:
                        os.link(path, self.path("outro.txt"))
                        files["outro.txt"] = b"uva"
                    done = sh(RUNNER + ["attrib"] + flags + ["pera.txt"], cwd=self.dir)
                    before = self.attrib("pera.txt")
                    if done.returncode != 0 or before == self.attrib_plain():
                        self.skipTest(f"attrib {' '.join(flags)} shows nothing under this Wine: {why(done)}")
                    self.check(ARGS, 0, b"", normal_run(ARGS), files)
                    self.assertEqual(self.attrib("pera.txt"), before)

    def attrib_plain(self):
        """attrib's flags for a file that was given none."""
        path = self.write("sem.txt", b"")
        try:
            return self.attrib("sem.txt")
        finally:
            os.unlink(path)

    def test_full_paths_past_max_path(self):
        # The full path as the system sees it: Wine puts the Linux root on Z:.
        prefix = len("Z:") if RUNNER else 0
        for total in (270, 280, 300):
            for links in (1, 2):
                with self.subTest(length=total, links=links):
                    self.new_folder()
                    room = total - prefix - len(self.dir) - len("/a/pera.txt") - 1
                    if room < 1:
                        self.skipTest(f"the temporary folder's path is already {len(self.dir)} characters")
                    folder = "a/" + names_of_length(room)
                    os.makedirs(self.path(folder))
                    name = folder + "/pera.txt"
                    path = self.write(name, b"melancia")
                    self.assertEqual(prefix + len(path), total)
                    files = {name: b"uva"}
                    files.update({folder[:i]: None for i in range(len(folder)) if folder[i] == "/"})
                    files[folder] = None
                    if links == 2:
                        os.link(path, self.path(folder + "/outro.txt"))
                        files[folder + "/outro.txt"] = b"uva"
                    args = [name, "melancia", "uva"]
                    self.check(args, 0, b"", normal_run(args), files)
