"""End-to-end cases: which file a typed name reaches, and the names refused.

Imported by run_e2e.py, which runs them with the rest.
"""

import os
import shutil
import subprocess
import tempfile
import unicodedata

import run_e2e
from run_e2e import (AMBIGUOUS, COLON, E2E, RUNNER, USAGE, Fatal, b, banner, echo, needs_root, normal_run,
                     not_found, read, remove_tree, strace_usable, system_error)
from casos_atributos import sh, unmount, why

DEVICE = "Nome reservado pelo Windows para um dispositivo, não é aceito: "
INVALID = "\nArgumento que não é texto Unicode válido (um caractere UTF-16 pela metade): "

NFD_CAFE = "cafe\u0301.txt"
NFC_CAFE = "caf\u00e9.txt"


def normalised(typed):
    """What every message shows: upper case by the simple mapping, trimmed."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in typed).strip()


class NamesBase(E2E):
    """Runs that need a command of their own (a .bat, a helper) or Windows paths."""

    command_for = None

    def command(self, args):
        return self.command_for(args) if self.command_for else super().command(args)

    def windows(self, why):
        if not RUNNER:
            self.skipTest(f"{why}: needs a runner such as Wine")

    def unix_path(self, windows):
        done = subprocess.run(RUNNER + ["winepath", "-u", windows], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        name = done.stdout.decode().strip()
        if done.returncode != 0 or not name or not os.path.isdir(name):
            self.skipTest(f"winepath gives no folder for {windows}: {done.stdout!r} {done.stderr!r}")
        return name

    def expect_created(self, args, name, existing):
        """The run finds nothing that is the typed name and creates it, leaving the rest."""
        files = dict(existing)
        files[name] = b""
        self.check(args, 0, system_error(f"open {normalised(args[0])}: No such file or directory"),
                   USAGE + echo(*args) + not_found(normalised(args[0])) + banner(), files)


class NamesOnDisk(NamesBase):
    """A directory entry is the typed name only when equal, its upper case,
    the same up to letters that are ordinary case pairs, or the same text
    composed or decomposed."""

    def test_which_entry_a_name_reaches(self):
        cases = [
            # (names on disk, argument as typed, the one rewritten, or the name created)
            (["ı.txt"], "i.txt", ("created", "I.TXT")),
            (["ı.txt", "i.txt"], "i.txt", ("rewritten", "i.txt")),
            (["ı.txt", "i.txt"], "ı.txt", ("rewritten", "ı.txt")),
            (["ı.txt"], "ı.txt", ("rewritten", "ı.txt")),
            (["ſecret.txt"], "secret.txt", ("created", "SECRET.TXT")),
            (["ſecret.txt"], "ſecret.txt", ("rewritten", "ſecret.txt")),
            (["ς.txt"], "σ.txt", ("created", "Σ.TXT")),
            (["µ.txt"], "μ.txt", ("created", "Μ.TXT")),
            (["𐐨.txt"], "𐐀.txt", ("created", "𐐀.TXT")),
            (["ǅ.txt"], "ǆ.txt", ("created", "Ǆ.TXT")),
            (["ǆ.txt"], "Ǆ.TXT", ("rewritten", "ǆ.txt")),
            (["ა.txt"], "Ა.txt", ("rewritten", "ა.txt")),
            ([NFD_CAFE], NFC_CAFE, ("rewritten", NFD_CAFE)),
            ([NFD_CAFE], "CAFÉ.TXT", ("rewritten", NFD_CAFE)),
            ([NFC_CAFE], NFD_CAFE, ("rewritten", NFC_CAFE)),
            ([NFD_CAFE, NFC_CAFE], NFC_CAFE, ("rewritten", NFC_CAFE)),
            ([NFD_CAFE, NFC_CAFE], "CAFÉ.TXT", ("ambiguous", None)),
            (["cafe.txt"], NFC_CAFE, ("created", "CAFÉ.TXT")),
        ]
        for names, typed, (outcome, name) in cases:
            with self.subTest(typed=typed, names=names):
                self.new_folder()
                for on_disk in names:
                    self.write(on_disk, b"melancia")
                args = [typed, "melancia", "uva"]
                untouched = {n: b"melancia" for n in names}
                if outcome == "rewritten":
                    self.check(args, 0, b"", normal_run(args), dict(untouched, **{name: b"uva"}))
                elif outcome == "created":
                    self.expect_created(args, name, untouched)
                else:
                    self.check(args, 1, b"", Fatal(USAGE + echo(*args), AMBIGUOUS + normalised(typed)),
                               untouched)

    def test_upper_case_that_would_reach_another_file(self):
        # On Linux SECRET.TXT is a new name; on Windows the system's own
        # folding would open secret.txt with it, a file the user did not name.
        self.write("secret.txt", b"melancia")
        args = ["ſecret.txt", "melancia", "uva"]
        if RUNNER:
            self.check(args, 1, b"", Fatal(USAGE + echo(*args), AMBIGUOUS + "SECRET.TXT"),
                       {"secret.txt": b"melancia"})
        else:
            self.expect_created(args, "SECRET.TXT", {"secret.txt": b"melancia"})

    def test_decomposed_name_in_a_folder(self):
        folder = unicodedata.normalize("NFD", "ação")
        self.mkdir(folder)
        self.write(folder + "/pera.txt", b"melancia")
        args = ["AÇÃO/Pera.txt", "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {folder: None, folder + "/pera.txt": b"uva"})


class NamesForDevices(NamesBase):
    """Names that Win32 reads as devices, in any component."""

    RESERVED = ["nul", "CON", "aux.txt", "com1", "lpt1.txt", "Prn", "NUL.tar.gz", "nul .txt", "nul.",
                "COM0", "lpt9.log", "COM¹", "lpt²", "com³.txt", "conin$", "CONOUT$.log",
                "sub/con/pera.txt", "sub\\AUX\\pera.txt"]
    LOOK_ALIKES = ["nula.txt", "console.txt", "com10.txt", "lpt.txt", "auxilio", "comx", "conin.txt"]

    def test_refused_before_anything_is_read_or_created(self):
        self.windows("Win32 reads these names as devices")
        for typed in self.RESERVED:
            with self.subTest(typed=typed):
                self.new_folder()
                self.mkdir("sub")
                args = [typed, "melancia", "uva"]
                self.check(args, 1, b"", Fatal(USAGE + echo(*args), DEVICE + normalised(typed)), {"sub": None})

    def test_refused_through_the_extended_form(self):
        self.windows("the extended form is Windows syntax")
        typed = "\\\\?\\" + self.windows_path(self.dir).rstrip("\\") + "\\nul.txt"
        args = [typed, "melancia", "uva"]
        self.check(args, 1, b"", Fatal(USAGE + echo(*args), DEVICE + normalised(typed)), {})

    def test_names_that_only_look_like_devices(self):
        for typed in self.LOOK_ALIKES:
            with self.subTest(typed=typed):
                self.new_folder()
                self.expect_created([typed, "melancia", "uva"], normalised(typed), {})

    def test_ordinary_names_on_linux(self):
        if RUNNER:
            self.skipTest(f"on Linux they are names like any other; runner {RUNNER} is set")
        for typed in ["nul", "aux.txt", "COM¹"]:
            with self.subTest(typed=typed):
                self.new_folder()
                self.expect_created([typed, "melancia", "uva"], normalised(typed), {})


class NamesDriveRelative(NamesBase):
    """`C:name` is taken from the folder cmd keeps for C:, run from another drive."""

    def setUp(self):
        super().setUp()
        self.windows("a current folder per drive is Windows'")
        # The test folder on drive C:, the script on another one.
        c_root = self.unix_path("C:\\")
        self.dir = tempfile.mkdtemp(prefix="mudapalavra-e2e-", dir=c_root)
        self.addCleanup(remove_tree, self.dir)
        self.c_folder = "C:\\" + os.path.basename(self.dir)
        scripts = tempfile.mkdtemp(prefix="mudapalavra-bat-")
        self.addCleanup(shutil.rmtree, scripts)
        self.bat = os.path.join(scripts, "correr.bat")
        other_drive = self.windows_path(scripts)
        if other_drive[:2].upper() == "C:":
            self.skipTest(f"the temporary folder {scripts} is on drive C: too")
        exe = self.windows_path(run_e2e.BINARY)

        def through_cmd(args):
            lines = ["@echo off", f"cd /d {self.c_folder}", f"cd /d {other_drive}",
                     " ".join(f'"{a}"' for a in [exe] + list(args)), "set estado=%errorlevel%",
                     # What the run would create when it took C:'s root instead.
                     f"if exist C:\\{args[0][2:].upper()} (echo criado na raiz de C: & del C:\\{args[0][2:].upper()})",
                     "exit /b %estado%"]
            with open(self.bat, "w", newline="\r\n") as f:
                f.write("\n".join(lines) + "\n")
            return RUNNER + ["cmd", "/c", self.windows_path(self.bat)]

        self.command_for = through_cmd

    def test_existing_file_in_that_drives_folder(self):
        self.write("pera.txt", b"uma melancia")
        args = ["C:pera.txt", "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"pera.txt": b"uma uva"})

    def test_new_file_in_that_drives_folder(self):
        args = ["C:novo.txt", "", "uva"]
        self.check(args, 0, system_error("open C:NOVO.TXT: No such file or directory"),
                   USAGE + echo(*args) + not_found("C:NOVO.TXT") + banner(), {"NOVO.TXT": b"uva"})


class NamesInvalidArguments(NamesBase):
    """A Windows command line is UTF-16, where half a character can't become UTF-8."""

    def setUp(self):
        super().setUp()
        self.windows("only a UTF-16 command line can hold a lone surrogate")
        helper = os.environ.get("MUDAPALAVRA_LANCAR_UTF16")
        if not helper:
            self.skipTest("needs MUDAPALAVRA_LANCAR_UTF16 (the lancar_utf16.exe of the Windows build)")
        exe = self.windows_path(run_e2e.BINARY)
        self.command_for = lambda args: RUNNER + [helper, exe] + [os.fsdecode(a) for a in args]

    def test_refused_before_anything_is_read(self):
        cases = [
            # (arguments, \uXXXX standing for one UTF-16 unit; the one refused)
            (["pera.txt", "a\\uD800b", "uva"], "palavra atual"),
            (["pera.txt", "\\uDC00", "uva"], "palavra atual"),
            (["pera\\uD83D.txt", "melancia", "uva"], "arquivo"),
            (["pera.txt", "melancia", "uva\\uDE00"], "palavra nova"),
            (["\\uDFFF", "\\uD800", "\\uDC00"], "arquivo"),
        ]
        for args, which in cases:
            with self.subTest(args=args):
                self.new_folder()
                self.write("pera.txt", b"melancia \xef\xbf\xbd")
                self.check(args, 2, b"", USAGE + (INVALID + which + "\n").encode(),
                           {"pera.txt": b"melancia \xef\xbf\xbd"})

    def test_whole_pairs_and_ignored_arguments_pass(self):
        self.write("pera.txt", b"melancia")
        args = ["pera.txt", "melancia", "\\uD83D\\uDE00", "\\uD800"]
        shown = ["pera.txt", "melancia", "\U0001F600"]
        self.check(args, 0, b"", normal_run(shown), {"pera.txt": "\U0001F600".encode()})


class NamesExtendedPaths(NamesBase):
    """`\\\\?\\` paths with `.`, `..`, a trailing dot or `/` name one file, spelled one way."""

    def test_forms_of_an_existing_file(self):
        self.windows("the extended form is Windows syntax")
        self.mkdir("sub")
        folder = "\\\\?\\" + self.windows_path(self.dir).rstrip("\\")
        for typed in [folder + "\\pera.txt", folder + "\\.\\pera.txt", folder + "\\sub\\..\\pera.txt",
                      folder + "\\pera.txt.", folder + "\\pera.txt. .", folder + "/pera.txt",
                      folder + "\\sub/../PERA.TXT", folder + "\\sub.\\..\\pera.txt"]:
            with self.subTest(typed=typed):
                self.write("pera.txt", b"melancia")
                args = [typed, "melancia", "uva"]
                self.check(args, 0, b"", normal_run(args), {"sub": None, "pera.txt": b"uva"})

    def test_forms_of_a_new_file(self):
        self.windows("the extended form is Windows syntax")
        for tail, created in [("\\sub\\..\\novo.txt", "NOVO.TXT"), ("\\.\\novo.txt.", "NOVO.TXT"),
                              ("/sub/novo.txt", "sub/NOVO.TXT")]:
            with self.subTest(tail=tail):
                self.new_folder()
                self.mkdir("sub")
                typed = "\\\\?\\" + self.windows_path(self.dir).rstrip("\\") + tail
                self.expect_created([typed, "melancia", "uva"], created, {"sub": None})

    def test_a_drive_under_the_root_of_object_names(self):
        """`\\\\?\\GLOBALROOT\\??\\Z:\\...`: the drive's colon is part of the root,
        and one past it still names a data stream."""
        self.windows("the root of the system's object names is Windows syntax")
        for prefix in ["\\\\?\\GLOBALROOT\\??\\", "\\\\.\\GLOBALROOT\\??\\", "\\\\?\\globalroot\\GLOBAL??\\"]:
            with self.subTest(prefix=prefix):
                self.new_folder()
                self.write("pera.txt", b"melancia")
                typed = prefix + self.windows_path(self.dir).rstrip("\\") + "\\pera.txt"
                stream = [typed + ":x", "melancia", "uva"]
                self.check(stream, 1, b"", Fatal(USAGE + echo(*stream), COLON + normalised(stream[0])),
                           {"pera.txt": b"melancia"})
                args = [typed, "melancia", "uva"]
                seen = subprocess.run(RUNNER + ["cmd", "/c", "if", "exist", typed, "echo", "sim"], capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=60)
                if b"sim" in seen.stdout:
                    self.check(args, 0, b"", normal_run(args), {"pera.txt": b"uva"})
                    continue
                # Where the system reaches no file that way, the run still
                # goes to it, and finds nothing there.
                status, out, err = self.run_binary(args)
                self.assertTrue(status == 1 and err.startswith(USAGE + echo(*args)) and COLON.encode() not in err,
                                self.report(args, None, status, out, err))
                self.assertEqual(read(self.path("pera.txt")), b"melancia")
                self.skipTest(f"the system here reaches no file through {prefix} (cmd's `if exist` does not see "
                              f"{typed}): the run was only seen to take the drive's colon for no stream's")


class NamesListedFolders(NamesBase):
    """The lookup lists a folder only where the system can't tell how a name is spelled
    there: a path typed as on disk costs the same in a folder of any size. Seen in the
    trace: which of the folders the lookup alone would list (the run's own folder, and Um)
    were listed; the rewrite lists the file's folder itself for what a dead run left."""

    TYPED = "Um/Dois/pera.txt"

    def setUp(self):
        super().setUp()
        if RUNNER:
            self.skipTest(f"traces Linux system calls; runner {RUNNER} is set")
        strace_usable(self)
        self.logs = tempfile.mkdtemp(prefix="mudapalavra-e2e-strace-")
        self.addCleanup(shutil.rmtree, self.logs)
        self.log = os.path.join(self.logs, "trace")
        self.command_for = lambda args: (["strace", "-f", "-qq", "-y", "-o", self.log, "-e", "trace=getdents64",
                                          run_e2e.BINARY] + [b(a) for a in args])

    def listed_by_the_lookup(self, top):
        """Which of the run's folder and Um were listed, as relative names."""
        folders = {os.path.realpath(top): ".", os.path.realpath(os.path.join(top, "Um")): "Um"}
        listed = []
        with open(self.log, errors="replace") as f:
            for line in f:
                start = line.find("getdents64(")
                if start < 0 or "<" not in line[start:]:
                    continue
                folder = line[line.index("<", start) + 1:line.index(">", start)]
                if folder in folders and folders[folder] not in listed:
                    listed.append(folders[folder])
        return listed

    def run_in(self, top, typed, listed):
        """Runs on Um/Dois/pera.txt under top, typed as given; checks the rewrite and what was listed."""
        self.dir = top
        os.makedirs(os.path.join(top, "Um", "Dois"))
        self.write("Um/Dois/pera.txt", b"melancia")
        args = [typed, "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"Um": None, "Um/Dois": None, "Um/Dois/pera.txt": b"uva"})
        self.assertEqual(self.listed_by_the_lookup(top), listed, self.log)

    def test_a_path_typed_as_on_disk_lists_none_of_its_folders(self):
        cases = [
            # (typed, folders the lookup lists)
            (self.TYPED, []),
            ("um/Dois/pera.txt", ["."]),
            ("Um/DOIS/pera.txt", ["Um"]),
        ]
        for typed, listed in cases:
            with self.subTest(typed=typed):
                self.run_in(self.new_folder(), typed, listed)

    def mounted(self, kind, size, mkfs):
        """A fresh file system of that kind, mounted; tmpfs needs no image."""
        needs_root(self, f"mounting {kind}")
        top = tempfile.mkdtemp(prefix=f"mudapalavra-e2e-{kind}-")
        self.addCleanup(shutil.rmtree, top, True)
        point = os.path.join(top, "ponto")
        os.mkdir(point)
        if kind == "tmpfs":
            done = sh(["mount", "-t", "tmpfs", "tmpfs", point])
        else:
            if shutil.which(mkfs[0]) is None:
                self.skipTest(f"{mkfs[0]} is not installed")
            image = os.path.join(top, kind + ".img")
            with open(image, "wb") as f:
                f.truncate(size)
            done = sh(mkfs + [image])
            if done.returncode != 0:
                self.skipTest(f"{mkfs[0]} failed: {why(done)}")
            done = sh(["mount", "-o", "loop", image, point])
        if done.returncode != 0:
            self.skipTest(f"cannot mount {kind}: {why(done)}")
        self.addCleanup(unmount, point)
        return point

    def test_file_systems_that_compare_bytes_list_nothing(self):
        cases = [
            # (file system, image size, mkfs); 300 MiB is the least mkfs.xfs makes, kept sparse
            ("tmpfs", 0, None),
            ("btrfs", 128 << 20, ["mkfs.btrfs", "-q", "-f"]),
            ("xfs", 320 << 20, ["mkfs.xfs", "-q", "-f"]),
        ]
        for kind, size, mkfs in cases:
            with self.subTest(kind):
                self.run_in(self.mounted(kind, size, mkfs), self.TYPED, [])

    def test_a_file_system_in_user_space_is_still_listed(self):
        # FUSE passes names to a program that may fold them, or show entries no listing has.
        needs_root(self, "mounting bindfs")
        if shutil.which("bindfs") is None:
            self.skipTest("bindfs is not installed (Debian package bindfs)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        top = tempfile.mkdtemp(prefix="mudapalavra-e2e-fuse-")
        self.addCleanup(shutil.rmtree, top, True)
        source, point = os.path.join(top, "fonte"), os.path.join(top, "ponto")
        os.mkdir(source)
        os.mkdir(point)
        done = sh(["bindfs", source, point])
        if done.returncode != 0:
            self.skipTest(f"bindfs cannot mount: {why(done)}")
        self.addCleanup(unmount, point)
        self.run_in(point, self.TYPED, [".", "Um"])

    def test_a_case_folding_folder_is_still_listed(self):
        # There pera.txt reaches Pera.txt: a name found says nothing of its spelling.
        needs_root(self, "mounting an ext4 image")
        for tool, package in (("mkfs.ext4", "e2fsprogs"), ("chattr", "e2fsprogs"), ("losetup", "mount")):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed (Debian package {package})")
        top = tempfile.mkdtemp(prefix="mudapalavra-e2e-casefold-")
        self.addCleanup(shutil.rmtree, top, True)
        image, point = os.path.join(top, "ext4.img"), os.path.join(top, "ponto")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        done = sh(["mkfs.ext4", "-q", "-F", "-O", "casefold", image])
        if done.returncode != 0:
            self.skipTest(f"mkfs.ext4 -O casefold failed: {why(done)}")
        os.mkdir(point)
        done = sh(["mount", "-o", "loop", image, point])
        if done.returncode != 0:
            self.skipTest(f"this kernel can't mount ext4 with casefold (CONFIG_UNICODE): {why(done)}")
        self.addCleanup(unmount, point)
        folder = os.path.join(point, "dobra")
        os.mkdir(folder)
        # Folders made inside take the flag too.
        done = sh(["chattr", "+F", folder])
        if done.returncode != 0:
            self.skipTest(f"chattr +F refused: {why(done)}")
        self.run_in(folder, self.TYPED, [".", "Um"])
