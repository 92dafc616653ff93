#!/usr/bin/env python3
"""End-to-end tests: run the built mudapalavra on real files in a fresh folder.

    python3 tests/e2e/run_e2e.py --binary build/dev/mudapalavra [unittest args, e.g. -k Link]

MUDAPALAVRA_RUNNER, when set, is put before the binary (split like a shell
would), e.g. "wine"; cases that need Linux file system or privilege tricks
are then skipped.
"""

import argparse
import datetime
import functools
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

BINARY = None
CREDITS = "Equipe mudapalavra - Projeto mudapalavra - https://example.org/mudapalavra"
RUNNER = shlex.split(os.environ.get("MUDAPALAVRA_RUNNER", ""))
# How much the program reads at a time (tamanho_do_bloco).
BLOCK = 256 << 10

# The unprivileged user the binary runs as when a case needs one.
NOBODY = 65534

AVISO = "\nATENCAO - procura CASE Sensitive - NÃO procura maiusculas e minusculas"
USAGE = ("Sintaxe:  mudapalavra arquivo palavra_atualENTREASPAS palavra_novaENTREASPAS"
         + AVISO
         + "\nExemplo:  mudapalavra p:\\areatecnica\\textos\\pera.txt melancia uva\n").encode()
TOO_FEW = "\nSão necessários três argumentos: arquivo, palavra atual e palavra nova.\n".encode()
NOT_CHANGED = "Arquivo NÃO alterado, pois não pôde ser lido: "
AMBIGUOUS = "Nome ambíguo, digite-o exatamente como está no disco: "
COLON = "Nome com dois-pontos, que o Windows reserva para fluxos de dados, não é aceito: "
LEFT_BACKUP = ("Há uma cópia do conteúdo anterior deixada por uma execução interrompida: {}; confira o arquivo e "
               "apague a cópia, ou volte o conteúdo dela, antes de rodar de novo: {}")


def b(text):
    return text if isinstance(text, bytes) else text.encode()


def echo(arquivo, atual, nova):
    return (b"\nArquivo: " + b(arquivo) + b"\nPalavra atual: " + b(atual)
            + b"\nPalavra nova.: " + b(nova) + b(AVISO) + b"\n")


def not_found(name):
    return "\nler_arquivo_e_jogar_em_string - Arquivo NÃO encontrado: ".encode() + b(name) + b"\n"


def banner():
    return ("\nMudapalavra - versão 22.03.2023 09:40\nDesenvolvido por " + CREDITS + "\n").encode()


def normal_run(args):
    return USAGE + echo(*args[:3]) + banner()


# The system's description of an error is the platform's own text. Under a
# runner only its place is checked: some text on one line, no line break after.
ANY_DESCRIPTION = b"\0description\0"


def system_error(text):
    """"operation NAME: description", exact here, any description under a runner."""
    text = b(text)
    if not RUNNER:
        return text
    return text.rpartition(b": ")[0] + b": " + ANY_DESCRIPTION


def same(expected, got):
    """expected == got, where ANY_DESCRIPTION stands for a one-line text."""
    if ANY_DESCRIPTION not in expected:
        return expected == got
    pattern = b"[^\r\n]+".join(re.escape(part) for part in expected.split(ANY_DESCRIPTION))
    return re.fullmatch(pattern, got, re.DOTALL) is not None


class Fatal:
    """Expected stderr that ends in the timestamped fatal line."""

    STAMP = re.compile(rb"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")

    def __init__(self, before, text):
        self.before = before
        self.text = b(text)

    def pattern(self):
        return self.before + b"YYYY/MM/DD HH:MM:SS " + self.text + b"\n"

    def mismatch(self, got, started, ended):
        """Why got is not this transcript, or None when it is."""
        if not got.startswith(self.before):
            return "stderr before the fatal line differs"
        line = got[len(self.before):]
        stamp = self.STAMP.match(line)
        if not stamp:
            return "fatal line does not start with 'YYYY/MM/DD HH:MM:SS '"
        if not same(self.text + b"\n", line[stamp.end():]):
            return "fatal line text differs"
        try:
            when = datetime.datetime(*map(int, stamp.groups())).timestamp()
        except ValueError:
            return "fatal line has an impossible date or time"
        if not int(started) - 1 <= when <= ended + 1:
            return "fatal line time is not the local time of the run"
        return None


def linux_only(reason_needed):
    """Skip a case that makes its fault with Linux means when a runner is set."""
    def wrap(test):
        @functools.wraps(test)
        def run(self, *args, **kwargs):
            if RUNNER:
                self.skipTest(f"needs {reason_needed} on Linux; runner {RUNNER} is set")
            return test(self, *args, **kwargs)
        return run
    return wrap


def needs_root(self, what):
    if os.geteuid() != 0:
        self.skipTest(f"{what} needs root (running as uid {os.geteuid()})")


class E2E(unittest.TestCase):
    maxDiff = None

    def windows_path(self, path):
        """The Windows spelling of a path of ours, as the runner's system gives it."""
        done = subprocess.run(RUNNER + ["winepath", "-w", os.fsdecode(path)], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        name = done.stdout.decode().strip()
        if done.returncode != 0 or not name or name.startswith("\\\\?\\unix"):
            self.skipTest(f"winepath gives no drive for {os.fsdecode(path)}: {done.stdout!r} {done.stderr!r}")
        return name

    def setUp(self):
        self.new_folder()

    def new_folder(self):
        """A fresh folder for the next run; every case and sub-case gets one."""
        self.dir = tempfile.mkdtemp(prefix="mudapalavra-e2e-")
        self.addCleanup(remove_tree, self.dir)
        return self.dir

    def path(self, *parts):
        return os.path.join(os.fsencode(self.dir), *map(b, parts))

    def write(self, name, data, mode=None):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def mkdir(self, name, mode=0o755):
        path = self.path(name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    # Running the binary.

    def command(self, args):
        return RUNNER + [BINARY] + [b(a) for a in args]

    def run_binary(self, args, cwd=None, timeout=20, merged=False, **popen):
        """Runs the binary; returns (status, stdout bytes, stderr bytes)."""
        if os.geteuid() == 0 and "user" in popen:
            popen.setdefault("group", popen["user"])
            popen.setdefault("extra_groups", [])
        # The system's error descriptions are the C library's English texts.
        env = dict(popen.pop("env", os.environ), LC_ALL="C.UTF-8")
        command = self.command(args)
        if command[0] == "strace":
            # LeakSanitizer refuses to run under ptrace; the leak check is the plain runs' job.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        try:
            done = subprocess.run(
                command, cwd=cwd or self.dir, env=env, timeout=timeout,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT if merged else subprocess.PIPE, **popen)
        except subprocess.TimeoutExpired as e:
            self.fail(f"no end after {timeout} s (killed)\n"
                      + self.report(args, cwd, None, e.stdout, e.stderr))
        return done.returncode, done.stdout, done.stderr or b""

    def check(self, args, status, stdout, stderr, files, cwd=None, **popen):
        """Runs the binary and asserts status, both streams and the folder.

        files maps every path under the test folder to its expected bytes
        (read through links), or None for an entry whose bytes are not
        compared; any other entry, a left temporary file say, fails.
        """
        started = time.time()
        got = self.run_binary(args, cwd=cwd, **popen)
        ended = time.time()
        wrong = []
        if got[0] != status:
            wrong.append(f"status: expected {status}, got {got[0]}")
        if not same(stdout, got[1]):
            wrong.append(f"stdout: expected {shown(stdout)}")
        if isinstance(stderr, Fatal):
            why = stderr.mismatch(got[2], started, ended)
            if why:
                wrong.append(f"stderr: {why}; expected {shown(stderr.pattern(), 2000)}")
        elif not same(stderr, got[2]):
            wrong.append(f"stderr: expected {shown(stderr, 2000)}; {difference(stderr, got[2])}")
        present = listing(self.dir)
        expected_names = {b(k) for k in files}
        for name in sorted(present.keys() - expected_names):
            wrong.append(f"unexpected entry {name!r}")
        for name in sorted(expected_names - present.keys()):
            wrong.append(f"missing entry {name!r}")
        for name, data in files.items():
            if data is None or b(name) not in present:
                continue
            actual = read(self.path(name))
            if actual != data:
                wrong.append(f"{name!r}: expected {shown(data)}, got {shown(actual)}; "
                             + difference(data, actual))
        if wrong:
            self.fail("\n".join(wrong) + "\n" + self.report(args, cwd, *got))
        return got

    def report(self, args, cwd, status, stdout, stderr):
        command = " ".join(shlex.quote(os.fsdecode(a)) for a in self.command(args))
        lines = [f"command: {command}", f"cwd: {os.fsdecode(cwd or self.dir)}", "folder:"]
        for name, st in sorted(listing(self.dir).items()):
            lines.append(f"  {stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid} "
                         f"ino {st.st_ino} links {st.st_nlink} {st.st_size:>7} {name!r}")
        lines += [f"status: {status}", f"stdout: {shown(stdout, 2000)}",
                  f"stderr: {shown(stderr, 2000)}"]
        return "\n".join(lines)

    # Conditions.

    def as_user(self):
        """Keyword arguments that run the binary without privileges, and its uid/gid."""
        if RUNNER:
            self.skipTest(f"drops privileges on Linux; runner {RUNNER} is set")
        if os.geteuid() == 0:
            usable_by_nobody(self)
            return {"user": NOBODY}, NOBODY, NOBODY
        return {}, os.geteuid(), os.getegid()

    def chown(self, path, uid, gid):
        if (os.stat(path).st_uid, os.stat(path).st_gid) != (uid, gid):
            os.chown(path, uid, gid)


def remove_tree(path):
    # Folders a case made read-only must be opened again to be removed.
    for top, dirs, _ in os.walk(path):
        for d in dirs:
            full = os.path.join(top, d)
            if not os.path.islink(full):
                os.chmod(full, 0o700)
    os.chmod(path, 0o700)
    shutil.rmtree(path)


def shown(data, limit=300):
    """repr of bytes, cut in the middle when long."""
    if data is None or len(data) <= limit:
        return repr(data)
    return f"{data[:limit * 2 // 3]!r} ... {data[-limit // 3:]!r} ({len(data)} bytes)"


def difference(expected, got):
    at = next((i for i, (x, y) in enumerate(zip(expected, got)) if x != y),
              min(len(expected), len(got)))
    return (f"first difference at byte {at}: expected {shown(expected[at:at + 40])}, "
            f"got {shown(got[at:at + 40])}; lengths {len(expected)} and {len(got)}")


def listing(top):
    """Every entry under top (not following links): relative bytes path -> lstat."""
    found = {}
    stack = [b""]
    while stack:
        rel = stack.pop()
        with os.scandir(os.path.join(os.fsencode(top), rel) if rel else os.fsencode(top)) as it:
            for entry in it:
                name = rel + b"/" + entry.name if rel else entry.name
                st = entry.stat(follow_symlinks=False)
                found[name] = st
                if stat.S_ISDIR(st.st_mode):
                    stack.append(name)
    return found


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except PermissionError:
        # A file a case made unreadable: its owner may read it for a moment.
        mode = os.stat(path).st_mode
        os.chmod(path, mode | stat.S_IRUSR)
        try:
            with open(path, "rb") as f:
                return f.read()
        finally:
            os.chmod(path, mode)


_nobody_can_run = None


def usable_by_nobody(test):
    """Skips unless the unprivileged user can run the binary where it lies."""
    global _nobody_can_run
    if _nobody_can_run is None:
        try:
            subprocess.run([BINARY], user=NOBODY, group=NOBODY, extra_groups=[],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            _nobody_can_run = True
        except PermissionError:
            _nobody_can_run = False
    if not _nobody_can_run:
        test.skipTest(f"uid {NOBODY} cannot run {BINARY}")



class Transcript(E2E):
    def test_normal_run(self):
        args = ["pera.txt", "melancia", "uva"]
        self.write("pera.txt", b"melancia e melancia\n")
        self.check(args, 0, b"", normal_run(args), {"pera.txt": b"uva e uva\n"})

    def test_arguments(self):
        cases = [
            # (name, file bytes, arguments, file bytes after)
            ("quoted phrase with blanks is one argument",
             b"uma frase e outra frase", ["t.txt", "uma frase", "duas frases"],
             b"duas frases e outra frase"),
            ("fourth argument is ignored",
             b"melancia", ["t.txt", "melancia", "uva", "pera"], b"uva"),
            ("several extra arguments are ignored",
             b"melancia", ["t.txt", "melancia", "uva", "", "x y"], b"uva"),
        ]
        for name, before, args, after in cases:
            with self.subTest(name):
                self.new_folder()
                self.write("t.txt", before)
                self.check(args, 0, b"", normal_run(args), {"t.txt": after})

    def test_too_few_arguments(self):
        for args in ([], ["pera.txt"], ["pera.txt", "melancia"], ["novo.txt", "a"]):
            with self.subTest(args=args):
                self.new_folder()
                path = self.write("pera.txt", b"melancia")
                before = os.stat(path)
                self.check(args, 2, b"", USAGE + TOO_FEW, {"pera.txt": b"melancia"})
                after = os.stat(path)
                self.assertEqual((before.st_ino, before.st_mtime_ns),
                                 (after.st_ino, after.st_mtime_ns), "file was rewritten")


class Substitution(E2E):
    CASES = [
        # (name, file bytes, current word, new word, file bytes after)
        ("no occurrence", b"nada aqui\n", "melancia", "uva", b"nada aqui\n"),
        ("every occurrence", b"a-b-a-b-a", "a", "c", b"c-b-c-b-c"),
        ("overlapping candidates, left to right", b"aaa", "aa", "b", b"ba"),
        ("new word holds the current word", b"banana", "a", "aa", b"baanaanaa"),
        ("new word empty", b"a-b-c", "-", "", b"abc"),
        ("empty current word", b"abc", "", "x", b"xaxbxcx"),
        ("empty current word keeps é whole", "é".encode(), "", "x", "xéx".encode()),
        ("empty current word keeps astral character whole", "😀".encode(), "", "x", "x😀x".encode()),
        ("empty current word, invalid byte is one character", b"\xff", "", "x", b"x\xffx"),
        ("empty current word, truncated sequence at end", b"\xc3", "", "x", b"x\xc3x"),
        ("empty current word, truncated sequence inside", b"\xe2\x82a", "", "x", b"x\xe2x\x82xax"),
        ("empty current word, overlong form", b"\xc0\xaf", "", "x", b"x\xc0x\xafx"),
        ("empty current word, surrogate", b"\xed\xa0\x80", "", "x", b"x\xedx\xa0x\x80x"),
        ("empty current word, empty file", b"", "", "x", b"x"),
        ("empty file", b"", "a", "b", b""),
        ("CRLF pairs kept", b"uma\r\nmelancia\r\n", "melancia", "uva", b"uma\r\nuva\r\n"),
        ("byte-order mark kept", b"\xef\xbb\xbfmelancia\n", "melancia", "uva", b"\xef\xbb\xbfuva\n"),
        ("invalid bytes kept", b"\xff\xfemelancia\x80\xc3", "melancia", "uva", b"\xff\xfeuva\x80\xc3"),
        ("NUL bytes kept", b"a\x00melancia\x00b\x00", "melancia", "uva", b"a\x00uva\x00b\x00"),
        ("equal words", b"abc abc", "abc", "abc", b"abc abc"),
        ("both words empty", b"abc", "", "", b"abc"),
        ("case-sensitive", b"Melancia MELANCIA", "melancia", "uva", b"Melancia MELANCIA"),
        ("accents not folded", "maçã maca".encode(), "maca", "pera", "maçã pera".encode()),
        ("UTF-8 words", "maçã e maçã".encode(), "maçã", "ação", "ação e ação".encode()),
        ("phrase with blanks", b"uma frase, uma frase", "uma frase", "outra", b"outra, outra"),
    ]

    def test_table(self):
        for name, before, current, new, after in self.CASES:
            with self.subTest(name):
                self.new_folder()
                self.write("t.txt", before)
                args = ["t.txt", current, new]
                self.check(args, 0, b"", normal_run(args), {"t.txt": after})

    def test_large_file_with_many_occurrences(self):
        before = b"ab" * 500_000
        self.write("t.txt", before)
        args = ["t.txt", "a", "xyz"]
        self.check(args, 0, b"", normal_run(args), {"t.txt": b"xyzb" * 500_000})


class Names(E2E):
    def test_missing_file_transcript(self):
        args = ["pera.txt", "melancia", "uva"]
        self.check(args, 0, system_error("open PERA.TXT: No such file or directory"),
                   USAGE + echo(*args) + not_found("PERA.TXT") + banner(),
                   {"PERA.TXT": b""}, umask=0o022)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("PERA.TXT")).st_mode), 0o644)

    def test_missing_file_console_order(self):
        # On one console the error text stands alone on its line, the banner right after.
        args = ["pera.txt", "melancia", "uva"]
        status, out, _ = self.run_binary(args, merged=True)
        self.assertEqual(status, 0)
        expected = (USAGE + echo(*args) + not_found("PERA.TXT")
                    + system_error("open PERA.TXT: No such file or directory") + banner())
        self.assertTrue(same(expected, out), f"expected {shown(expected, 2000)}, got {shown(out, 2000)}")

    def test_missing_file_with_empty_current_word(self):
        args = ["pera.txt", "", "uva"]
        self.check(args, 0, system_error("open PERA.TXT: No such file or directory"),
                   USAGE + echo(*args) + not_found("PERA.TXT") + banner(),
                   {"PERA.TXT": b"uva"})

    def test_normalisation_of_a_new_name(self):
        cases = [
            # (argument as typed, normalised name, folders to make, path created)
            ("pera.txt", "PERA.TXT", [], "PERA.TXT"),
            ("maçã.txt", "MAÇÃ.TXT", [], "MAÇÃ.TXT"),
            ("straße.txt", "STRAßE.TXT", [], "STRAßE.TXT"),
            ("ǆ.txt", "Ǆ.TXT", [], "Ǆ.TXT"),
            ("ﬁm.txt", "ﬁM.TXT", [], "ﬁM.TXT"),
            ("𐐨.txt", "𐐀.TXT", [], "𐐀.TXT"),
            ("uma frase.txt", "UMA FRASE.TXT", [], "UMA FRASE.TXT"),
            ("  pera.txt\t", "PERA.TXT", [], "PERA.TXT"),
            ("\u00a0\u2003\u3000pera.txt\u0085\x0b\x0c\r\n", "PERA.TXT", [], "PERA.TXT"),
            (b"\xffa\xc3.txt", b"\xffA\xc3.TXT", [], b"\xffA\xc3.TXT"),
            ("sub/novo.txt", "SUB/NOVO.TXT", ["sub"], "sub/NOVO.TXT"),
            ("Sub/Ação/novo.txt", "SUB/AÇÃO/NOVO.TXT", ["sub", "sub/ação"], "sub/ação/NOVO.TXT"),
        ]
        for typed, name, folders, created in cases:
            with self.subTest(typed=typed):
                if RUNNER and isinstance(typed, bytes):
                    self.skipTest("a Windows command line is UTF-16: bytes that are not UTF-8 "
                                  "can't reach the program")
                self.new_folder()
                for folder in folders:
                    self.mkdir(folder)
                args = [typed, "", "x"]
                expected = {folder: None for folder in folders}
                expected[created] = b"x"
                self.check(args, 0, system_error(b"open " + b(name) + b": No such file or directory"),
                           USAGE + echo(*args) + not_found(name) + banner(), expected)

    def test_existing_file_named_in_another_case(self):
        cases = [
            # (name on disk, argument as typed, folders to make)
            ("PERA.TXT", "pera.txt", []),
            ("Pera.Txt", "pera.txt", []),
            ("pera.txt", "PERA.TXT", []),
            ("maçã.txt", "MAÇÃ.txt", []),
            ("pera.txt", "  pera.txt\t", []),
            ("pera.txt", "\u00a0pera.txt\u3000", []),
            ("Sub/Pasta/pera.txt", "sub/pasta/Pera.TXT", ["Sub", "Sub/Pasta"]),
            ("sub/pera.txt", "./SUB/../sub/PERA.txt", ["sub"]),
            # Upper case I, S and Greek capital mu: a system's own folding
            # need not take them back to the name on disk.
            ("ı.txt", "ı.txt", []),
            ("ſ.txt", "ſ.txt", []),
            ("µ.txt", "µ.txt", []),
        ]
        for on_disk, typed, folders in cases:
            with self.subTest(typed=typed):
                self.new_folder()
                for folder in folders:
                    self.mkdir(folder)
                self.write(on_disk, b"melancia")
                args = [typed, "melancia", "uva"]
                expected = {folder: None for folder in folders}
                expected[on_disk] = b"uva"
                self.check(args, 0, b"", normal_run(args), expected)

    def test_absolute_path_in_upper_case(self):
        self.write("pera.txt", b"melancia")
        typed = os.fsdecode(self.path("pera.txt")).upper()
        args = [typed, "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"pera.txt": b"uva"}, cwd="/")

    @linux_only("names that differ only in case")
    def test_ambiguous_names(self):
        cases = [
            # (names on disk, argument as typed, the one rewritten or None)
            (["Pera.txt", "pera.txt"], "pera.txt", "pera.txt"),
            (["Pera.txt", "pera.txt"], "Pera.txt", "Pera.txt"),
            (["Pera.txt", "pera.txt"], "  pera.txt ", "pera.txt"),
            (["Pera.txt", "pera.txt", "PERA.TXT"], "PERA.TXT", "PERA.TXT"),
            (["Pera.txt", "pera.txt"], "PERA.TXT", None),
            (["Pera.txt", "pera.txt"], "pERA.txt", None),
            (["Sub/a.txt", "sub/a.txt"], "sub/a.txt", "sub/a.txt"),
            (["Sub/a.txt", "sub/a.txt"], "SUB/a.txt", None),
        ]
        for names, typed, chosen in cases:
            with self.subTest(typed=typed, names=names):
                self.new_folder()
                expected = {}
                for name in names:
                    folder = os.path.dirname(name)
                    if folder and not os.path.exists(self.path(folder)):
                        self.mkdir(folder)
                        expected[folder] = None
                    self.write(name, b"melancia")
                    expected[name] = b"uva" if name == chosen else b"melancia"
                args = [typed, "melancia", "uva"]
                normalised = typed.strip().upper()
                if chosen:
                    self.check(args, 0, b"", normal_run(args), expected)
                else:
                    self.check(args, 1, b"", Fatal(USAGE + echo(*args), AMBIGUOUS + normalised),
                               expected)


    def test_names_that_differ_beyond_case(self):
        # i and dotless i share an upper case, but only i and I are an
        # ordinary case pair, which is what a system folds together.
        cases = [
            # (argument as typed, the one rewritten or None)
            ("i.txt", "i.txt"),
            ("ı.txt", "ı.txt"),
            ("I.TXT", "i.txt"),
        ]
        for typed, chosen in cases:
            with self.subTest(typed=typed):
                self.new_folder()
                for name in ("i.txt", "ı.txt"):
                    self.write(name, b"melancia")
                expected = {name: b"uva" if name == chosen else b"melancia"
                            for name in ("i.txt", "ı.txt")}
                args = [typed, "melancia", "uva"]
                if chosen:
                    self.check(args, 0, b"", normal_run(args), expected)
                else:
                    self.check(args, 1, b"", Fatal(USAGE + echo(*args), AMBIGUOUS + "I.TXT"),
                               expected)

    def test_pattern_characters_name_no_other_file(self):
        # To the Windows file search these are wildcards that would match abc.txt.
        for character in '>?*"<':
            typed = f"a{character}c.txt"
            name = typed.upper()
            with self.subTest(typed=typed):
                self.new_folder()
                self.write("abc.txt", b"melancia")
                args = [typed, "melancia", "uva"]
                opened = system_error(f"open {name}: No such file or directory")
                before = USAGE + echo(*args) + not_found(name)
                if RUNNER:
                    # Not a name Windows allows: creating it fails.
                    self.check(args, 1, opened, Fatal(before, system_error(f"open {name}: x")),
                               {"abc.txt": b"melancia"})
                else:
                    self.check(args, 0, opened, before + banner(),
                               {"abc.txt": b"melancia", name: b""})

    def test_colon_in_the_name(self):
        # On Windows it would name a data stream of f.txt.
        self.write("f.txt", b"melancia")
        args = ["f.txt:zone.identifier", "melancia", "uva"]
        name = "F.TXT:ZONE.IDENTIFIER"
        if RUNNER:
            self.check(args, 1, b"", Fatal(USAGE + echo(*args), COLON + name), {"f.txt": b"melancia"})
        else:
            self.check(args, 0, system_error(f"open {name}: No such file or directory"),
                       USAGE + echo(*args) + not_found(name) + banner(),
                       {"f.txt": b"melancia", name: b""})


class OpenFailures(E2E):
    def test_table(self):
        cases = [
            # (name, argument, folders to make, stdout, stderr after the echo, fatal text)
            # Windows refuses to open a folder as a file; Linux opens it and fails to read.
            ("a folder", "dir", ["dir"], b"open DIR: Is a directory" if RUNNER else b"read DIR: Is a directory",
             not_found("DIR"), "open DIR: Is a directory"),
            ("a missing folder", "nope/pera.txt", [],
             b"open NOPE/PERA.TXT: No such file or directory",
             not_found("NOPE/PERA.TXT"), "open NOPE/PERA.TXT: No such file or directory"),
            ("a missing folder inside one that exists", "sub/nope/pera.txt", ["sub"],
             b"open SUB/NOPE/PERA.TXT: No such file or directory",
             not_found("SUB/NOPE/PERA.TXT"),
             "open SUB/NOPE/PERA.TXT: No such file or directory"),
            ("an empty name", "", [], b"open : No such file or directory",
             not_found(""), "open : No such file or directory"),
            ("an all-blank name", " \t\u00a0 ", [], b"open : No such file or directory",
             not_found(""), "open : No such file or directory"),
        ]
        for name, typed, folders, stdout, after_echo, fatal in cases:
            with self.subTest(name):
                self.new_folder()
                for folder in folders:
                    self.mkdir(folder)
                args = [typed, "", "x"]
                self.check(args, 1, system_error(stdout),
                           Fatal(USAGE + echo(*args) + after_echo, system_error(fatal)),
                           {folder: None for folder in folders})

    def test_read_only_file(self):
        # Under a runner the mode is what the platform shows as its read-only attribute.
        cases = [
            # (mode, run without privileges)
            (0o444, False),
            (0o444, True),
            (0o555, False),
            (0o400, True),
        ]
        for mode, unprivileged in cases:
            with self.subTest(mode=oct(mode), unprivileged=unprivileged):
                self.new_folder()
                if unprivileged:
                    popen, uid, gid = self.as_user()
                    self.chown(self.dir, uid, gid)
                else:
                    if not RUNNER:
                        needs_root(self, "a read-only file refused to root")
                    popen, uid, gid = {}, os.geteuid(), os.getegid()
                path = self.write("pera.txt", b"melancia", mode)
                self.chown(path, uid, gid)
                before = os.stat(path)
                args = ["pera.txt", "melancia", "uva"]
                self.check(args, 1, b"",
                           Fatal(USAGE + echo(*args), system_error("open PERA.TXT: Permission denied")),
                           {"pera.txt": b"melancia"}, **popen)
                after = os.stat(path)
                self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns),
                                 (before.st_ino, before.st_mode, before.st_mtime_ns))

    @linux_only("permission bits")
    def test_unreadable_file(self):
        popen, uid, gid = self.as_user()
        self.chown(self.dir, uid, gid)
        path = self.write("pera.txt", b"melancia", 0o200)
        self.chown(path, uid, gid)
        before = os.stat(path)
        args = ["pera.txt", "melancia", "uva"]
        self.check(args, 1, b"open PERA.TXT: Permission denied",
                   Fatal(USAGE + echo(*args), NOT_CHANGED + "PERA.TXT"),
                   {"pera.txt": b"melancia"}, **popen)
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns),
                         (before.st_ino, before.st_mode, before.st_mtime_ns))

    @linux_only("FIFOs, sockets, device nodes and /proc")
    def test_only_regular_files(self):
        """Anything but a file on a disk is refused before a byte is written: a device may never end."""
        import socket

        def fifo(path):
            os.mkfifo(path)

        def sock(path):
            server = socket.socket(socket.AF_UNIX)
            server.bind(path)
            self.addCleanup(server.close)

        def device(major, minor, kind=stat.S_IFCHR):
            def make(path):
                needs_root(self, "mknod")
                os.mknod(path, 0o666 | kind, os.makedev(major, minor))
            return make

        def link_to(target):
            return lambda path: os.symlink(target, path)

        invalid = "Invalid argument"
        cases = [
            ("a FIFO", fifo, stat.S_ISFIFO, invalid),
            # The system itself refuses to open a socket.
            ("a socket", sock, stat.S_ISSOCK, "No such device or address"),
            ("a character device like /dev/null", device(1, 3), stat.S_ISCHR, invalid),
            ("a device that never ends, like /dev/zero", device(1, 5), stat.S_ISCHR, invalid),
            ("a block device", device(7, 200, stat.S_IFBLK), stat.S_ISBLK, invalid),
            ("a /proc file, which looks regular", link_to("/proc/self/comm"), stat.S_ISLNK, invalid),
        ]
        for name, make, kind, description in cases:
            with self.subTest(name):
                self.new_folder()
                path = self.path("pera.txt")
                make(path)
                args = ["pera.txt", "", "x"]
                self.check(args, 1, b("open PERA.TXT: " + description),
                           Fatal(USAGE + echo(*args), NOT_CHANGED + "PERA.TXT"),
                           {"pera.txt": None}, timeout=10)
                self.assertTrue(kind(os.lstat(path).st_mode), "no longer what it was")


class WriteFailures(E2E):
    # 4000 bytes that grow tenfold: more than the limit or the room left.
    BEFORE = b"a" * 4000
    LIMIT = 16 * 1024

    def fail_write(self, folder, reason, others=None, **popen):
        """Runs on BEFORE in folder (relative), renamed and in place (a hard link);
        expects the 'write' fatal line and every byte as it was."""
        others = others or {}
        for in_place in (False, True):
            with self.subTest(in_place=in_place):
                # Whatever an earlier sub-case left goes; only the others stay.
                for name in os.listdir(self.path(folder)):
                    if os.path.join(folder, os.fsdecode(name)) not in others:
                        os.unlink(self.path(folder, name))
                path = self.path(folder, "pera.txt")
                with open(path, "wb") as f:
                    f.write(self.BEFORE)
                files = dict(others)
                files[os.path.join(folder, "pera.txt")] = self.BEFORE
                if in_place:
                    os.link(path, self.path(folder, "link.txt"))
                    files[os.path.join(folder, "link.txt")] = self.BEFORE
                before = os.stat(path)
                args = ["pera.txt", "a", "b" * 10]
                self.check(args, 1, b"",
                           Fatal(USAGE + echo(*args), system_error("write PERA.TXT: " + reason)),
                           files, cwd=self.path(folder), **popen)
                after = os.stat(path)
                self.assertEqual((after.st_ino, after.st_size), (before.st_ino, before.st_size))

    @linux_only("a file-size limit")
    def test_file_size_limit(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.LIMIT, self.LIMIT))
        self.mkdir("f")
        self.fail_write("f", "File too large", {"f": None}, preexec_fn=limit)

    def test_full_file_system(self):
        needs_root(self, "mounting a small tmpfs")
        size = 64 * 1024
        mount = self.mkdir("mnt")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=755",
                               "tmpfs", mount], capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"mount -t tmpfs refused: {done.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", mount], check=True)
        # Filled up but for a few pages: the old text fits, the new one does not.
        filler = b"\0" * (size - 12 * 1024)
        with open(os.path.join(mount, b"cheio"), "wb") as f:
            f.write(filler)
        self.fail_write("mnt", "No space left on device", {"mnt": None, "mnt/cheio": filler})



class Identity(E2E):
    ARGS = ["pera.txt", "melancia", "uva"]

    def rewrite(self, files, cwd=None, args=None, **popen):
        """A normal run that must succeed; returns nothing, fails loudly."""
        args = args or self.ARGS
        self.check(args, 0, b"", normal_run(args), files, cwd=cwd, **popen)

    @linux_only("symbolic links")
    def test_symbolic_link(self):
        cases = [
            # (name, folders, link path -> link text, target path, typed, cwd)
            ("same folder", [], {"pera.txt": "alvo.txt"}, "alvo.txt", "pera.txt", ""),
            ("another folder", ["a", "b"], {"a/pera.txt": "../b/alvo.txt"}, "b/alvo.txt",
             "pera.txt", "a"),
            ("absolute target", ["a", "b"], {"a/pera.txt": None}, "b/alvo.txt", "pera.txt", "a"),
            ("chain of links", ["b"], {"pera.txt": "elo.txt", "elo.txt": "b/alvo.txt"},
             "b/alvo.txt", "pera.txt", ""),
            ("link in a folder typed in upper case", ["a", "b"],
             {"a/pera.txt": "../b/alvo.txt"}, "b/alvo.txt", "A/PERA.TXT", ""),
        ]
        for name, folders, links, target, typed, cwd in cases:
            with self.subTest(name):
                self.new_folder()
                for folder in folders:
                    self.mkdir(folder)
                target_path = self.write(target, b"melancia")
                for link, text in links.items():
                    os.symlink(b(text) if text else target_path, self.path(link))
                texts = {link: os.readlink(self.path(link)) for link in links}
                before = os.stat(target_path)
                files = {folder: None for folder in folders}
                files.update({link: b"uva" for link in links})
                files[target] = b"uva"
                args = [typed, "melancia", "uva"]
                self.rewrite(files, cwd=self.path(cwd), args=args)
                for link, text in texts.items():
                    self.assertTrue(os.path.islink(self.path(link)), f"{link} is no longer a link")
                    self.assertEqual(os.readlink(self.path(link)), text)
                after = os.stat(target_path)
                self.assertEqual(stat.S_IMODE(after.st_mode), stat.S_IMODE(before.st_mode))

    def test_hard_link(self):
        path = self.write("pera.txt", b"melancia")
        os.link(path, self.path("outro.txt"))
        before = os.stat(path)
        self.rewrite({"pera.txt": b"uva", "outro.txt": b"uva"})
        after = os.stat(path)
        self.assertEqual(after.st_ino, before.st_ino)
        self.assertEqual(os.stat(self.path("outro.txt")).st_ino, before.st_ino)
        self.assertEqual(after.st_nlink, 2)

    @linux_only("permission bits and owners")
    def test_mode_and_owner_kept(self):
        cases = [
            # (mode, owner and group given by root, or None; run without privileges)
            (0o640, None, False),
            (0o600, None, False),
            (0o4755, None, False),
            (0o2755, None, False),
            (0o6755, None, False),
            (0o640, (1234, 5678), False),
            (0o4755, (1234, 5678), False),
            (0o2755, (1234, 5678), False),
            (0o664, (NOBODY, 0), False),
            (0o640, None, True),
            (0o4755, None, True),
            (0o2755, None, True),
            (0o6755, None, True),
        ]
        for mode, owner, unprivileged in cases:
            with self.subTest(mode=oct(mode), owner=owner, unprivileged=unprivileged):
                self.new_folder()
                popen = {}
                if unprivileged:
                    popen, uid, gid = self.as_user()
                    owner = (uid, gid)
                    self.chown(self.dir, uid, gid)
                elif owner or os.geteuid() != 0:
                    needs_root(self, "giving a file to another owner, or keeping root's")
                path = self.write("pera.txt", b"melancia")
                if owner:
                    self.chown(path, *owner)
                # After chown: it clears setuid and setgid.
                os.chmod(path, mode)
                before = os.stat(path)
                self.rewrite({"pera.txt": b"uva"}, **popen)
                after = os.stat(path)
                self.assertEqual(oct(stat.S_IMODE(after.st_mode)), oct(mode), "mode not kept")
                self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))
                self.assertNotEqual(after.st_ino, before.st_ino,
                                    "expected the new text renamed over the file")

    @linux_only("extended attributes")
    def test_extended_attributes_kept(self):
        path = self.write("pera.txt", b"melancia")
        attributes = {"user.mudapalavra.origem": b"teste", "user.vazio": b""}
        try:
            for key, value in attributes.items():
                os.setxattr(path, key, value)
        except OSError as e:
            self.skipTest(f"user.* extended attributes refused here: {e}")
        self.rewrite({"pera.txt": b"uva"})
        kept = {key: os.getxattr(path, key) for key in os.listxattr(path)
                if key.startswith("user.")}
        self.assertEqual(kept, attributes)

    @linux_only("ACLs")
    def test_acl_kept(self):
        if not shutil.which("setfacl") or not shutil.which("getfacl"):
            self.skipTest("setfacl/getfacl not installed (Debian package acl)")
        path = self.write("pera.txt", b"melancia", 0o640)
        done = subprocess.run(["setfacl", "-m", f"u:{NOBODY}:rw,g:{NOBODY}:r", path],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"setfacl refused: {done.stderr.strip()}")
        acl = lambda: subprocess.run(["getfacl", "-c", "-n", path], capture_output=True,
                                     check=True).stdout
        before = acl()
        self.assertIn(f"user:{NOBODY}:rw-".encode(), before)
        self.rewrite({"pera.txt": b"uva"})
        self.assertEqual(acl(), before)

    @linux_only("owners and groups")
    def test_group_that_cannot_be_given_back_is_written_in_place(self):
        needs_root(self, "a file whose group is not the user's")
        popen, uid, gid = self.as_user()
        os.chown(self.dir, uid, gid)
        path = self.write("pera.txt", b"melancia", 0o664)
        os.chown(path, uid, 0)
        before = os.stat(path)
        self.rewrite({"pera.txt": b"uva"}, **popen)
        after = os.stat(path)
        self.assertEqual(after.st_ino, before.st_ino, "expected the text written in place")
        self.assertEqual((after.st_uid, after.st_gid, after.st_mode),
                         (before.st_uid, before.st_gid, before.st_mode))

    @linux_only("permission bits")
    def test_folder_not_writable_is_written_in_place(self):
        popen, uid, gid = self.as_user()
        path = self.write("pera.txt", b"melancia", 0o644)
        self.chown(path, uid, gid)
        # The folder's owner is root with privileges dropped; the runner itself otherwise.
        os.chmod(self.dir, 0o555 if uid == os.geteuid() else 0o755)
        before = os.stat(path)
        self.rewrite({"pera.txt": b"uva"}, **popen)
        after = os.stat(path)
        self.assertEqual(after.st_ino, before.st_ino, "expected the text written in place")
        self.assertEqual((after.st_uid, after.st_gid, after.st_mode),
                         (before.st_uid, before.st_gid, before.st_mode))

    @linux_only("file capabilities")
    def test_capability_kept(self):
        needs_root(self, "setting a file capability")
        if not shutil.which("setcap") or not shutil.which("getcap"):
            self.skipTest("setcap/getcap not installed (Debian package libcap2-bin)")
        for in_place in (False, True):
            with self.subTest(in_place=in_place):
                self.new_folder()
                path = self.write("pera.txt", b"melancia", 0o755)
                files = {"pera.txt": b"uva"}
                if in_place:
                    os.link(path, self.path("outro.txt"))
                    files["outro.txt"] = b"uva"
                done = subprocess.run(["setcap", "cap_net_raw+ep", path], capture_output=True, text=True)
                if done.returncode != 0:
                    self.skipTest(f"setcap refused: {done.stderr.strip()}")
                getcap = lambda: subprocess.run(["getcap", path], capture_output=True, check=True).stdout
                before, raw, st = getcap(), os.getxattr(path, "security.capability"), os.stat(path)
                self.assertIn(b"cap_net_raw", before)
                self.rewrite(files)
                self.assertEqual(getcap(), before)
                self.assertEqual(os.getxattr(path, "security.capability"), raw)
                after = os.stat(path)
                self.assertEqual(stat.S_IMODE(after.st_mode), 0o755)
                self.assertEqual(after.st_ino == st.st_ino, in_place, "expected in place only with a hard link")

    @linux_only("ACLs")
    def test_folder_default_acl_adds_no_entries(self):
        if not shutil.which("setfacl") or not shutil.which("getfacl"):
            self.skipTest("setfacl/getfacl not installed (Debian package acl)")
        for explicit in (None, f"u:{NOBODY}:r,g:{NOBODY}:rw"):
            for in_place in (False, True):
                with self.subTest(explicit_acl=explicit, in_place=in_place):
                    self.new_folder()
                    folder = self.mkdir("d")
                    path = self.write("d/pera.txt", b"melancia", 0o640)
                    files = {"d": None, "d/pera.txt": b"uva"}
                    if in_place:
                        os.link(path, self.path("d/outro.txt"))
                        files["d/outro.txt"] = b"uva"
                    setfacl = [["-m", explicit, path]] if explicit else []
                    # After the file: only a file made later inherits the folder's entries.
                    setfacl.append(["-d", "-m", f"u:{NOBODY}:rwx", folder])
                    for options in setfacl:
                        done = subprocess.run(["setfacl"] + options, capture_output=True, text=True)
                        if done.returncode != 0:
                            self.skipTest(f"setfacl refused: {done.stderr.strip()}")
                    acl = lambda: subprocess.run(["getfacl", "-c", "-n", path], capture_output=True,
                                                 check=True).stdout
                    before, st = acl(), os.stat(path)
                    self.assertEqual(f"user:{NOBODY}:".encode() in before, explicit is not None)
                    self.rewrite(files, cwd=folder)
                    self.assertEqual(acl(), before)
                    after = os.stat(path)
                    self.assertEqual(stat.S_IMODE(after.st_mode), stat.S_IMODE(st.st_mode))
                    self.assertEqual(after.st_ino == st.st_ino, in_place)

    @linux_only("append-only folders")
    def test_append_only_folder_leaves_nothing_behind(self):
        needs_root(self, "chattr +a")
        if not shutil.which("chattr"):
            self.skipTest("chattr not installed (Debian package e2fsprogs)")
        for links in (1, 2):
            with self.subTest(links=links):
                self.new_folder()
                folder = self.mkdir("d")
                path = self.write("d/pera.txt", b"melancia")
                files = {"d": None, "d/pera.txt": b"uva"}
                if links == 2:
                    os.link(path, self.path("d/outro.txt"))
                    files["d/outro.txt"] = b"uva"
                done = subprocess.run(["chattr", "+a", folder], capture_output=True, text=True)
                if done.returncode != 0:
                    self.skipTest(f"chattr +a refused on {folder!r}: {done.stderr.strip()}")
                self.addCleanup(subprocess.run, ["chattr", "-a", folder], check=True)
                # Where a backup that can't go beside the file goes instead.
                elsewhere = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
                self.addCleanup(remove_tree, elsewhere)
                before = os.stat(path)
                with unittest.mock.patch.dict(os.environ, {"TMPDIR": elsewhere}):
                    self.rewrite(files, cwd=folder)
                self.assertEqual(os.stat(path).st_ino, before.st_ino, "expected the text written in place")
                self.assertEqual(os.listdir(elsewhere), [], "left behind in $TMPDIR")


class BadInput(E2E):
    WORD = ("palavra-ção-" * 9000)[:100 * 1024]
    BINARY_FILE = bytes(range(256)) * 4

    def test_table(self):
        word = b(self.WORD)
        cases = [
            # (name, name on disk, file bytes, arguments, file bytes after)
            ("a current word of 100 KiB", "t.txt", b"x" + word + b"y" + word, ["t.txt", self.WORD, "uva"],
             b"xuvayuva"),
            ("a new word of 100 KiB", "t.txt", b"a uva b", ["t.txt", "uva", self.WORD], b"a " + word + b" b"),
            ("words with invalid UTF-8", "t.txt", b"a\xff\xfeb\xc3", ["t.txt", b"\xff\xfe", b"\xc3("],
             b"a\xc3(b\xc3"),
            ("a current word cut short at the end", "t.txt", b"\xc3\xa9\xc3", ["t.txt", b"\xc3", b"-"],
             b"-\xa9-"),
            ("a name with invalid UTF-8", b"\xffpera\xc3.txt", b"melancia", [b"\xffPERA\xc3.TXT", "melancia", "uva"],
             b"uva"),
            ("a name with a line feed inside", "pera\nuva.txt", b"melancia", ["pera\nuva.txt", "melancia", "uva"],
             b"uva"),
            ("a name and words starting with -", "-pera.txt", b"-n x -n", ["-pera.txt", "-n", "--help"],
             b"--help x --help"),
            # No argument can hold a NUL byte.
            ("a binary file, one-byte word", "t.bin", self.BINARY_FILE, ["t.bin", "\n", "\r\n"],
             self.BINARY_FILE.replace(b"\n", b"\r\n")),
            ("a binary file, word across bytes", "t.bin", self.BINARY_FILE, ["t.bin", b"\xfe\xff\x01", "-"],
             self.BINARY_FILE.replace(b"\xfe\xff\x01", b"-")),
        ]
        for name, on_disk, before, args, after in cases:
            with self.subTest(name):
                if RUNNER and any(isinstance(x, bytes) for x in [on_disk] + args):
                    self.skipTest("a Windows command line is UTF-16: bytes that are not UTF-8 "
                                  "can't reach the program")
                if RUNNER and sum(len(b(a)) for a in args) > 32767:
                    self.skipTest("a Windows command line holds at most 32,767 characters (CreateProcessW)")
                if RUNNER and "\n" in os.fsdecode(b(on_disk)):
                    self.skipTest("a Windows file name can't hold a line feed (Naming Files, Paths, and Namespaces)")
                self.new_folder()
                self.write(on_disk, before)
                self.check(args, 0, b"", normal_run(args), {on_disk: after})

    @linux_only("symbolic links")
    def test_dangling_symbolic_link_creates_its_target(self):
        os.symlink("alvo.txt", self.path("pera.txt"))
        args = ["pera.txt", "", "x"]
        self.check(args, 0, b"open PERA.TXT: No such file or directory",
                   USAGE + echo(*args) + not_found("PERA.TXT") + banner(),
                   {"pera.txt": b"x", "alvo.txt": b"x"})
        self.assertEqual(os.readlink(self.path("pera.txt")), b"alvo.txt")

    @linux_only("/proc/self/fd")
    def test_proc_fd_of_a_deleted_file(self):
        """A name that reaches a file no folder holds any more: nothing to write back to."""
        cases = [
            # (typed name, normalised name)
            ("/proc/self/fd/0", "/PROC/SELF/FD/0"),
            ("/PROC/SELF/FD/0", "/PROC/SELF/FD/0"),
        ]
        for typed, name in cases:
            with self.subTest(typed=typed):
                self.new_folder()
                path = self.write("pera.txt", b"melancia")
                fd = os.open(path, os.O_RDONLY)
                self.addCleanup(os.close, fd)
                os.unlink(path)
                args = [typed, "melancia", "uva"]
                self.check(args, 1, b"", Fatal(USAGE + echo(*args), "open " + name + ": No such file or directory"),
                           {}, pass_fds=(fd,), preexec_fn=lambda: os.dup2(fd, 0))
                self.assertEqual(os.pread(fd, 100, 0), b"melancia")

    @linux_only("/proc/self/fd")
    def test_proc_fd_of_a_file_in_a_folder(self):
        # The same name reaching a file that still has one rewrites that file.
        path = self.write("pera.txt", b"melancia")
        fd = os.open(path, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        args = ["/proc/self/fd/0", "melancia", "uva"]
        self.check(args, 0, b"", normal_run(args), {"pera.txt": b"uva"}, pass_fds=(fd,),
                   preexec_fn=lambda: os.dup2(fd, 0))


# Every signal whose default action ends the process and that can be caught,
# but SIGPIPE and SIGXFSZ, which the program ignores; SIGSEGV as another
# process sends it.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXCPU, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGPWR, signal.SIGVTALRM, signal.SIGPROF, signal.SIGSTKFLT,
                  signal.SIGIO, signal.SIGSEGV, signal.SIGRTMIN, signal.SIGRTMAX]


def no_core_dump():
    """preexec_fn: a signal whose default dumps core leaves no core in the case's folder."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def unnamed_files_possible(folder):
    """True when the binary makes files with no name (O_TMPFILE) in the folder."""
    if os.environ.get("MUDAPALAVRA_SEM_O_TMPFILE") == "1":
        return False
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except (AttributeError, OSError):
        return False


class CrashSafety(E2E):
    """Signals at spread moments of a large rewrite: the file is wholly old or
    wholly new, and no temporary file is left."""

    SIZE = 64 * 1024 * 1024
    ARGS = ["pera.txt", "melancia", "uva"]
    TEMPORARY = re.compile(rb"\.pera\.txt\.mudapalavra-[a-z0-9]{8}")

    def setUp(self):
        if RUNNER:
            self.skipTest(f"sends POSIX signals on Linux; runner {RUNNER} is set")
        super().setUp()
        line = b"uma melancia, outra melancia e mais texto comum nesta linha\n"
        self.old = line * (self.SIZE // len(line))
        self.new = self.old.replace(b"melancia", b"uva")
        self.write("pera.txt", self.old)
        started = time.monotonic()
        got = self.run_binary(self.ARGS, timeout=120)
        self.duration = time.monotonic() - started
        self.assertEqual(got, (0, b"", normal_run(self.ARGS)))
        self.assertTrue(read(self.path("pera.txt")) == self.new, "an uninterrupted run gave another text")
        self.write("pera.txt", self.old)

    def interrupt(self, signal_number, points):
        # A killed run may leave its one named temporary file: without unnamed
        # files, or named a moment before the swap.
        may_leave_one = signal_number == signal.SIGKILL
        outcomes = {"old": 0, "new": 0, "killed": 0}
        for point in range(points):
            delay = self.duration * point / (points - 1)
            with self.subTest(signal=signal.Signals(signal_number).name, delay=f"{delay:.3f} s"):
                process = subprocess.Popen(self.command(self.ARGS), cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           env=dict(os.environ, LC_ALL="C.UTF-8"), preexec_fn=no_core_dump)
                time.sleep(delay)
                process.send_signal(signal_number)
                status = process.wait(timeout=60)
                self.assertIn(status, (0, -signal_number), "ended neither by the signal nor normally")
                outcomes["killed"] += status == -signal_number
                data = read(self.path("pera.txt"))
                if data == self.new:
                    outcomes["new"] += 1
                    self.write("pera.txt", self.old)
                else:
                    self.assertFalse(status == 0, "ended normally, but the file is not the new text")
                    if data != self.old:
                        self.fail("the file is neither the old nor the new text: " + difference(self.old, data))
                    outcomes["old"] += 1
                left = sorted(set(listing(self.dir)) - {b"pera.txt"})
                if may_leave_one and len(left) == 1 and self.TEMPORARY.fullmatch(left[0]):
                    # The next run goes through and leaves it as it is: its
                    # name alone says nothing of whose it is.
                    debris = read(self.path(left[0]))
                    got = self.run_binary(self.ARGS, timeout=120)
                    self.assertEqual(got, (0, b"", normal_run(self.ARGS)), "the next run did not go through")
                    self.assertTrue(read(self.path("pera.txt")) == self.new, "the next run gave another text")
                    self.assertTrue(read(self.path(left[0])) == debris, "the next run changed the killed run's file")
                    outcomes["temporary left"] = outcomes.get("temporary left", 0) + 1
                    os.unlink(self.path(left[0]))
                    self.write("pera.txt", self.old)
                    left = sorted(set(listing(self.dir)) - {b"pera.txt"})
                self.assertEqual(left, [], "left behind in the folder")
        self.assertGreater(outcomes["killed"], 0, f"no run was interrupted: {outcomes}, "
                           f"an uninterrupted run took {self.duration:.3f} s")

    def test_sigkill(self):
        self.interrupt(signal.SIGKILL, 20)

    def test_catchable_signals(self):
        for signal_number in ENDING_SIGNALS:
            self.interrupt(signal_number, 6 if signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) else 4)


def strace_usable(test):
    """Skips unless strace can trace the binary here."""
    if not shutil.which("strace"):
        test.skipTest("strace not installed (Debian package strace)")
    done = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest(f"strace cannot trace here: {done.stderr.strip()}")


class InUse(E2E):
    """Another Windows program holds the file so that the command can't have
    it (for writing, or letting others only read it): the system says it is
    in use, the command waits a moment as for another run's turn, then leaves
    it as it is."""

    IN_USE = "Arquivo em uso por outro programa, NÃO alterado: "

    def setUp(self):
        self.holder = os.environ.get("MUDAPALAVRA_SEGURAR")
        if not RUNNER or not self.holder:
            self.skipTest("needs Windows sharing modes: a runner such as Wine and MUDAPALAVRA_SEGURAR "
                          "(the segurar_arquivo.exe of the Windows build)")
        super().setUp()

    def hold(self, access, sharing):
        """segurar_arquivo holding pera.txt with ACCESS and SHARING (its letters)."""
        held = subprocess.Popen(RUNNER + [self.holder, "pera.txt", access, sharing], cwd=self.dir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(held.communicate, timeout=30)
        self.addCleanup(lambda: held.poll() is None and held.kill())
        self.assertEqual(held.stdout.readline().rstrip(), b"pronto", "the other program could not hold the file")
        return held

    def test_file_held_by_another_program(self):
        cases = [
            # (how the other program holds it: its access, what it lets others do)
            ("for writing, letting others only read it", "rw", "r"),
            ("for reading, letting others only read it", "r", "r"),
            ("for writing, letting others do anything", "rw", "rwd"),
        ]
        for what, access, sharing in cases:
            with self.subTest(what):
                self.new_folder()
                self.write("pera.txt", b"uma melancia")
                held = self.hold(access, sharing)
                args = ["pera.txt", "melancia", "uva"]
                self.check(args, 1, b"", Fatal(USAGE + echo(*args), self.IN_USE + "PERA.TXT"),
                           {"pera.txt": b"uma melancia"})
                held.communicate(timeout=30)

    # The former file's second name is taken off, and the former file removed,
    # by opening it sharing nothing, which a reader that still has it open
    # keeps from happening; and Wine refuses the rename over a file another
    # program holds: the run says the file is in use.
    @unittest.expectedFailure
    def test_a_reader_that_lets_others_delete_it_does_not_stop_the_run(self):
        """As on Linux: the new text takes the name, and the former file,
        which the reader still has open and reads, goes once it closes it."""
        for sharing in ("rwd", "rd"):
            with self.subTest(sharing=sharing):
                self.new_folder()
                self.write("pera.txt", b"uma melancia")
                held = self.hold("r", sharing)
                args = ["pera.txt", "melancia", "uva"]
                got = self.run_binary(args)
                self.assertEqual(got, (0, b"", normal_run(args)), self.report(args, None, *got))
                self.assertEqual(read(self.path("pera.txt")), b"uma uva")
                aside = [n for n in listing(self.dir) if n != b"pera.txt"]
                self.assertTrue(len(aside) <= 1 and all(re.fullmatch(rb"\.pera\.txt\.mudapalavra-[a-z0-9]{8}", n)
                                                       for n in aside), aside)
                held.communicate(timeout=30)
                self.assertEqual(sorted(listing(self.dir)), [b"pera.txt"])


class OtherWriters(E2E):
    """Another program writes the file while strace holds the run in a flush
    before its check: the other program's bytes survive, the run refuses. On
    the rename path the system makes the other program wait for the run's
    decision; a second run of ours waits for the first and then goes on."""

    LINE = b"uma melancia por linha\n"
    # Several blocks, so that in place the text is read from the backup too.
    OLD = LINE * (3 * 1024 * 1024 // len(LINE))
    ARGS = ["pera.txt", "melancia", "uva"]
    CHANGED = "Arquivo alterado por outro programa durante a execução, NÃO alterado: PERA.TXT"
    HOLD = 2  # seconds strace holds the chosen flush

    def setUp(self):
        if RUNNER:
            self.skipTest(f"traces system calls on Linux; runner {RUNNER} is set")
        super().setUp()
        strace_usable(self)
        self.trace = None
        self.logs = tempfile.mkdtemp(prefix="mudapalavra-e2e-strace-")
        self.addCleanup(shutil.rmtree, self.logs)

    def command(self, args):
        plain = super().command(args)
        if self.trace is None:
            return plain
        log, nth = self.trace
        return ["strace", "-f", "-qq", "-o", log, "-e", "trace=fsync",
                "-e", f"inject=fsync:delay_enter={self.HOLD * 1000000}:when={nth}"] + plain

    def during_flush(self, nth, action, may_wait=False):
        """Starts a thread that runs action once the next traced run enters its
        nth fsync, which strace then holds; returns a function that joins it
        and fails unless the action ran inside the hold."""
        log = os.path.join(self.logs, f"{len(os.listdir(self.logs))}.log")
        open(log, "wb").close()
        self.trace = (log, nth)
        result = {}

        def watch():
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                with open(log, "rb") as f:
                    entered = f.read().count(b"fsync(") >= nth
                if entered:
                    started = time.monotonic()
                    try:
                        action()
                    except Exception as e:  # reported by the joining test
                        result["error"] = repr(e)
                    result["took"] = time.monotonic() - started
                    return
                time.sleep(0.005)

        thread = threading.Thread(target=watch)
        thread.start()

        def join():
            thread.join()
            self.trace = None
            self.assertNotIn("error", result, "the other writer failed")
            self.assertIn("took", result, f"the run never entered fsync number {nth}")
            if not may_wait:
                self.assertLess(result["took"], self.HOLD - 0.5, "the other writer was too slow for the hold")
        return join

    def second_run(self, args, results):
        def run():
            results.append(subprocess.run(E2E.command(self, args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=20,
                                          env=dict(os.environ, LC_ALL="C.UTF-8")))
        return run

    @linux_only("strace")
    def test_other_writer_inside_the_window(self):
        def append():
            with open(self.path("pera.txt"), "ab") as f:
                f.write(b"anexo\n")

        def overwrite_start():
            with open(self.path("pera.txt"), "r+b") as f:
                f.write(b"MELANCIA")

        edited = b"o editor salvou outra melancia\n"

        def editor_save():
            with open(self.path("pera.txt.novo"), "wb") as f:
                f.write(edited)
            os.rename(self.path("pera.txt.novo"), self.path("pera.txt"))

        second = []
        second_args = ["pera.txt", "melancia", "kiwi"]
        uva = self.OLD.replace(b"melancia", b"uva")
        cases = [
            # (name, other writer, file bytes after, the second link's bytes after, the first run wins)
            ("another program appends", append, self.OLD + b"anexo\n", None, False),
            ("another program overwrites the first bytes", overwrite_start, b"MELANCIA" + self.OLD[8:], None, False),
            ("an editor saves a new file over the name", editor_save, edited, self.OLD, False),
            ("a second run on the same file", self.second_run(second_args, second), uva, None, True),
        ]
        windows = [
            # (in place, which fsync is held: the flush before the check, and the one before that)
            # The rename path flushes its text once, before the check.
            (False, 1), (True, 1), (True, 2),
        ]
        for name, writer, after, other_link, first_wins in cases:
            for in_place, nth in windows:
                with self.subTest(name, in_place=in_place, fsync=nth):
                    self.new_folder()
                    second.clear()
                    path = self.write("pera.txt", self.OLD)
                    files = {"pera.txt": after}
                    if in_place:
                        os.link(path, self.path("outro.txt"))
                        files["outro.txt"] = other_link if other_link is not None else after
                    # A writer of the file itself waits while the run decides, on
                    # the rename path; a second run always waits for the first.
                    joined = self.during_flush(nth, writer, may_wait=first_wins or not in_place)
                    # The folder is looked at once the other writer is done too:
                    # it may have waited for the run's end.
                    started = time.time()
                    try:
                        got = self.run_binary(self.ARGS)
                    finally:
                        joined()
                    ended = time.time()
                    if first_wins:
                        self.assertEqual(got, (0, b"", normal_run(self.ARGS)))
                    else:
                        self.assertEqual(got[:2], (1, b""))
                        why = Fatal(USAGE + echo(*self.ARGS), self.CHANGED).mismatch(got[2], started, ended)
                        self.assertIsNone(why, got[2])
                    self.assertEqual(sorted(listing(self.dir)), sorted(b(k) for k in files))
                    for k, v in files.items():
                        self.assertTrue(read(self.path(k)) == v, f"{k}: " + difference(v, read(self.path(k))))
                    if second:
                        done = second[0]
                        self.assertEqual((done.returncode, done.stdout, done.stderr),
                                         (0, b"", normal_run(second_args)), "the second run did not go on after")


class InPlaceCrashSafety(E2E):
    """Signals at spread moments of a large rewrite in place (two hard links):
    the file is wholly old or wholly new and keeps its inode; killed outright,
    a file left mixed has its former text in a named backup."""

    # Smaller than the renamed case's: each run flushes the text twice, and
    # that alone makes it last.
    SIZE = 16 * 1024 * 1024
    ARGS = CrashSafety.ARGS
    BACKUP = re.compile(rb"\.pera\.txt\.mudapalavra-copia-[a-z0-9]{8}")

    def setUp(self):
        if RUNNER:
            self.skipTest(f"sends POSIX signals on Linux; runner {RUNNER} is set")
        super().setUp()
        # A backup that can't go beside the file would go here; none should.
        self.tmpdir = tempfile.mkdtemp(prefix="mudapalavra-e2e-tmpdir-")
        self.addCleanup(remove_tree, self.tmpdir)
        self.env = dict(os.environ, LC_ALL="C.UTF-8", TMPDIR=self.tmpdir)
        line = b"uma melancia, outra melancia e mais texto comum nesta linha\n"
        self.old = line * (self.SIZE // len(line))
        self.new = self.old.replace(b"melancia", b"uva")
        self.lay_out()
        started = time.monotonic()
        got = self.run_binary(self.ARGS, timeout=120)
        self.duration = time.monotonic() - started
        self.assertEqual(got, (0, b"", normal_run(self.ARGS)))
        self.assertTrue(read(self.path("outro.txt")) == self.new, "an uninterrupted run gave another text")
        self.lay_out()

    def lay_out(self):
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.link(self.write("pera.txt", self.old), self.path("outro.txt"))
        self.inode = os.stat(self.path("pera.txt")).st_ino

    def interrupt(self, signal_number, points):
        outcomes = {"old": 0, "new": 0, "mixed": 0, "killed": 0, "backup left": 0}
        for point in range(points):
            delay = self.duration * point / (points - 1)
            with self.subTest(signal=signal.Signals(signal_number).name, delay=f"{delay:.3f} s"):
                process = subprocess.Popen(self.command(self.ARGS), cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env,
                                           preexec_fn=no_core_dump)
                time.sleep(delay)
                process.send_signal(signal_number)
                status = process.wait(timeout=60)
                self.assertIn(status, (0, -signal_number), "ended neither by the signal nor normally")
                outcomes["killed"] += status == -signal_number
                for name in ("pera.txt", "outro.txt"):
                    st = os.stat(self.path(name))
                    self.assertEqual((st.st_ino, st.st_nlink), (self.inode, 2), f"{name} is not the same file")
                data = read(self.path("pera.txt"))
                kind = "new" if data == self.new else "old" if data == self.old else "mixed"
                outcomes[kind] += 1
                self.assertEqual(os.listdir(self.tmpdir), [], "left behind in $TMPDIR")
                left = sorted(set(listing(self.dir)) - {b"pera.txt", b"outro.txt"})
                if signal_number == signal.SIGKILL and len(left) == 1 and self.BACKUP.fullmatch(left[0]):
                    backup = read(self.path(left[0]))
                    if kind == "mixed":
                        self.assertTrue(backup == self.old, "the backup of a mixed file is not the old text: "
                                        + difference(self.old, backup))
                    else:
                        self.assertTrue(self.old.startswith(backup), "the backup is not the old text, nor its start")
                    outcomes["backup left"] += 1
                    self.next_run_reports(left[0], data)
                    left = []
                elif status == 0:
                    self.assertEqual(kind, "new", "ended normally, but the file is not the new text")
                elif kind == "mixed":
                    self.fail("the file is neither the old nor the new text, and no backup holds the old: "
                              + difference(self.old, data))
                self.assertEqual(left, [], "left behind in the folder")
                self.lay_out()
        self.assertGreater(outcomes["killed"], 0, f"no run was interrupted: {outcomes}, "
                           f"an uninterrupted run took {self.duration:.3f} s")
        print(f"\n  {signal.Signals(signal_number).name} in place, {self.duration:.3f} s uninterrupted: {outcomes}",
              file=sys.stderr)

    def next_run_reports(self, backup, data):
        """The run after a kill refuses while the file carries the note of the
        rewrite and the backup it names holds the former text, whole, other
        than the file's; the file and the backup untouched. Otherwise the
        backup is the killed run's debris: the run goes on, and leaves it."""
        copy = read(self.path(backup))
        try:
            marked = bool(os.getxattr(self.path("pera.txt"), "user.mudapalavra"))
        except OSError:
            marked = False
        if data != self.old and data != self.new:
            self.assertTrue(marked, "a torn file without the note of its rewrite")
        if marked and copy == self.old and data != self.old:
            where = os.path.join(os.path.realpath(self.dir), os.fsdecode(backup))
            self.check(self.ARGS, 1, b"", Fatal(USAGE + echo(*self.ARGS), LEFT_BACKUP.format(where, "PERA.TXT")),
                       {"pera.txt": data, "outro.txt": data, backup: copy}, env=self.env)
        else:
            self.check(self.ARGS, 0, b"", normal_run(self.ARGS),
                       {"pera.txt": self.new, "outro.txt": self.new, backup: copy}, env=self.env)

    def test_sigkill(self):
        self.interrupt(signal.SIGKILL, 20)

    def test_catchable_signals(self):
        for signal_number in ENDING_SIGNALS:
            self.interrupt(signal_number, 6 if signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) else 4)


class ProtectedLinks(E2E):
    """Root follows a link in a sticky world-writable folder only as the
    system allows (fs.protected_symlinks): another user's link is refused."""

    KNOB = "/proc/sys/fs/protected_symlinks"

    def setUp(self):
        if RUNNER:
            self.skipTest(f"needs fs.protected_symlinks on Linux; runner {RUNNER} is set")
        super().setUp()
        needs_root(self, "setting fs.protected_symlinks and owning links as another user")
        try:
            with open(self.KNOB) as f:
                former = f.read().strip()
            with open(self.KNOB, "w") as f:
                f.write("1")
        except OSError as e:
            self.skipTest(f"cannot set fs.protected_symlinks: {e}")
        self.addCleanup(self.restore, former)

    def restore(self, former):
        with open(self.KNOB, "w") as f:
            f.write(former)

    def test_link_in_a_sticky_folder(self):
        args = ["pera.txt", "melancia", "uva"]
        refused = (1, b"open PERA.TXT: Permission denied",
                   Fatal(USAGE + echo(*args) + not_found("PERA.TXT"), NOT_CHANGED + "PERA.TXT"))
        cases = [
            # (name, link's owner, target's bytes or None for none, (status, stdout, stderr), target after)
            ("another user's link to root's file", NOBODY, b"melancia", refused, b"melancia"),
            ("another user's dangling link", NOBODY, None, refused, None),
            ("root's own link", 0, b"melancia", (0, b"", normal_run(args)), b"uva"),
            ("root's own dangling link", 0, None,
             (0, b"open PERA.TXT: No such file or directory", USAGE + echo(*args) + not_found("PERA.TXT")
              + banner()), b""),
        ]
        for name, owner, target, (status, stdout, stderr), after in cases:
            with self.subTest(name):
                self.new_folder()
                public = self.mkdir("pub", 0o1777)
                link = self.path("pub", "pera.txt")
                target_path = self.path("alvo.txt")
                if target is not None:
                    self.write("alvo.txt", target)
                os.symlink(target_path, link)
                os.lchown(link, owner, owner)
                files = {"pub": None, "pub/pera.txt": None}
                if after is not None:
                    files["alvo.txt"] = after
                self.check(args, status, stdout, stderr, files, cwd=public)
                self.assertEqual(os.readlink(link), target_path)
                self.assertEqual(os.lstat(link).st_uid, owner)


class TemporaryNames(E2E):
    """The temporary and backup names, made from the file's name, fit the
    folder's name limit without cutting a character."""

    NAMES = [
        # (what, name on disk)
        ("250 bytes of two-byte characters", "ã" * 125),
        ("255 bytes, two-byte characters and one ASCII", "ã" * 127 + "a"),
        ("255 bytes of three-byte characters", "€" * 85),
        ("252 bytes of four-byte characters", "😀" * 63),
    ]

    @linux_only("a 255-byte name limit")
    def test_longest_names(self):
        limit = os.pathconf(self.dir, "PC_NAME_MAX")
        if limit != 255:
            self.skipTest(f"the file system of {self.dir} allows {limit} bytes in a name, not 255")
        for what, name in self.NAMES:
            for in_place in (False, True):
                with self.subTest(what, in_place=in_place):
                    self.new_folder()
                    path = self.write(name, b"melancia")
                    files = {name: b"uva"}
                    if in_place:
                        os.link(path, self.path("outro.txt"))
                        files["outro.txt"] = b"uva"
                    args = [name, "melancia", "uva"]
                    self.check(args, 0, b"", normal_run(args), files)

    @linux_only("mounting a loop image")
    def test_long_names_on_fat_file_systems(self):
        needs_root(self, "mounting a loop image")
        # 400 bytes: the name limit there counts UTF-16 units, so a temporary
        # name cut to 255 bytes would split a character.
        name = "ã" * 200
        for kind, mkfs, package in (("vfat", "mkfs.vfat", "dosfstools"), ("exfat", "mkfs.exfat", "exfatprogs")):
            with self.subTest(kind):
                if not shutil.which(mkfs):
                    self.skipTest(f"{mkfs} not installed (Debian package {package})")
                self.new_folder()
                images = tempfile.mkdtemp(prefix="mudapalavra-e2e-image-")
                self.addCleanup(shutil.rmtree, images)
                image = os.path.join(images, "disco.img")
                with open(image, "wb") as f:
                    f.truncate(16 * 1024 * 1024)
                subprocess.run([mkfs, image], capture_output=True, check=True)
                mount = self.mkdir("mnt")
                options = "loop,iocharset=utf8" if kind == "vfat" else "loop"
                done = subprocess.run(["mount", "-t", kind, "-o", options, image, mount],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    self.skipTest(f"mount -t {kind} refused: {done.stderr.strip()}")
                self.addCleanup(subprocess.run, ["umount", mount], check=True)
                with open(os.path.join(mount, b(name)), "wb") as f:
                    f.write(b"melancia")
                args = [name, "melancia", "uva"]
                self.check(args, 0, b"", normal_run(args), {"mnt": None, "mnt/" + name: b"uva"}, cwd=mount)


class LongFiles(E2E):
    @linux_only("a sparse file")
    def test_file_larger_than_4_gib(self):
        if os.environ.get("MUDAPALAVRA_LONG") != "1":
            self.skipTest("rewrites a 4 GiB file (minutes, 4 GiB of disk); set MUDAPALAVRA_LONG=1 to run it")
        size = (4 << 30) + 4096
        free = shutil.disk_usage(self.dir).free
        if free < size + (1 << 30):
            self.skipTest(f"needs {(size >> 30) + 1} GiB free in {self.dir}, has {free >> 30} GiB")
        # Occurrences at the start, across the 4 GiB mark and at the end; zeros between.
        marks = [0, (4 << 30) - 3, size - 8]
        path = self.path("pera.txt")
        with open(path, "wb") as f:
            f.truncate(size)
            for offset in marks:
                f.seek(offset)
                f.write(b"melancia")
        args = ["pera.txt", "melancia", "uva"]
        status, out, err = self.run_binary(args, timeout=1800)
        self.assertEqual((status, out, err), (0, b"", normal_run(args)))
        new_size = size - 5 * len(marks)
        self.assertEqual(os.stat(path).st_size, new_size)
        with open(path, "rb") as f:
            for k, offset in enumerate(marks):
                at = offset - 5 * k
                start, end = max(0, at - 16), min(new_size, at + 3 + 16)
                f.seek(start)
                self.assertEqual(f.read(end - start), b"\0" * (at - start) + b"uva" + b"\0" * (end - at - 3),
                                 f"around byte {at}")
            f.seek(0)
            not_zero = 0
            while chunk := f.read(16 << 20):
                not_zero += len(chunk) - chunk.count(0)
            self.assertEqual(not_zero, 3 * len(marks), "bytes other than the new words are not zero")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--credits", default=CREDITS,
                        help="author - maker - web address, as the build put them in the banner")
    known, rest = parser.parse_known_args()
    BINARY = os.path.abspath(known.binary)
    CREDITS = known.credits
    if not os.path.isfile(BINARY):
        sys.exit(f"run_e2e.py: no binary at {BINARY}")
    # The cases of each area live in casos_*.py beside this file and import
    # the harness as run_e2e: that must be this very module, not a second copy.
    sys.modules["run_e2e"] = sys.modules[__name__]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for module in sorted(f[:-3] for f in os.listdir(os.path.dirname(os.path.abspath(__file__)))
                         if f.startswith("casos_") and f.endswith(".py")):
        # A comprehension, so that no loop variable is left holding a class
        # that unittest would then run a second time.
        globals().update({name: value for name, value in vars(__import__(module)).items()
                          if isinstance(value, type) and issubclass(value, unittest.TestCase)
                          and value.__module__ == module})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
