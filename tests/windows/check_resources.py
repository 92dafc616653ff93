#!/usr/bin/env python3
"""Checks the resources built into mudapalavra.exe, read back two ways.

    python3 tests/windows/check_resources.py --exe build/windows/mudapalavra.exe \\
        --leitor build/windows/tests/windows/ler_versao.exe \\
        --windres x86_64-w64-mingw32-windres --versao 1.0.0 [unittest args]

windres decompiles the exe's resources into rc text; ler_versao.exe asks
Windows itself (GetFileVersionInfoW), run with MUDAPALAVRA_RUNNER before it
(e.g. Wine), split like a shell would.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

EXE = LEITOR = WINDRES = VERSAO = None
RUNNER = shlex.split(os.environ.get("MUDAPALAVRA_RUNNER", ""))

DESCRICAO = "Troca uma palavra ou frase por outra num arquivo de texto"
DIREITOS = "Copyright © 2023 Equipe mudapalavra, licença MIT"
WINDOWS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
NS = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}


def run(command):
    result = subprocess.run(command, capture_output=True, timeout=90)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(command)} exited {result.returncode}\n"
                             f"stdout: {result.stdout!r}\nstderr: {result.stderr!r}")
    return result.stdout.decode()


def rc_string(text):
    """The value of an rc string literal's body: "" is a quote, \\NNN octal."""
    return re.sub(r'""|\\([0-7]{1,3})|\\n',
                  lambda m: '"' if m[0] == '""' else "\n" if m[0] == "\\n" else chr(int(m[1], 8)), text)


def resources():
    """The exe's resources as windres writes them back as rc text, by type,
    and every LANGUAGE statement in it (written where the language changes)."""
    text = run([WINDRES, "-i", EXE, "-O", "rc"])
    found = {}
    for kind, body in re.findall(r"/\* Type: (\w+)\s.*?\*/\n(.*?)(?=\n/\* Type:|\Z)", text, re.S):
        found.setdefault(kind, []).append(body)
    return found, re.findall(r"^LANGUAGE (.*)$", text, re.M)


def numbers():
    return ", ".join(VERSAO.split(".") + ["0"])


class Resources(unittest.TestCase):
    """What windres reads back from the exe."""

    @classmethod
    def setUpClass(cls):
        cls.found, cls.languages = resources()

    def test_every_resource_is_in_brazilian_portuguese(self):
        self.assertEqual(self.languages, ["22, 1"], "LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN")

    def test_version_resource_gives_the_build_version(self):
        self.assertEqual(len(self.found.get("version", [])), 1, self.found.keys())
        body = self.found["version"][0]
        values = {name: rc_string(value)
                  for name, value in re.findall(r'VALUE "(\w+)", L?"((?:[^"]|"")*)"', body)}
        cases = [
            ("FILEVERSION", re.search(r"FILEVERSION ([\d, ]+)\n", body)[1], numbers()),
            ("PRODUCTVERSION", re.search(r"PRODUCTVERSION ([\d, ]+)\n", body)[1], numbers()),
            ("string block", re.search(r'BLOCK "(\w{8})"', body)[1], "041604B0"),
            ("Translation", re.search(r'VALUE "Translation", (.*)\n', body)[1], "0x416, 1200"),
            ("FileVersion", values.get("FileVersion"), VERSAO),
            ("ProductVersion", values.get("ProductVersion"), VERSAO),
            ("ProductName", values.get("ProductName"), "mudapalavra"),
            ("FileDescription", values.get("FileDescription"), DESCRICAO),
            ("LegalCopyright", values.get("LegalCopyright"), DIREITOS),
            ("OriginalFilename", values.get("OriginalFilename"), "mudapalavra.exe"),
        ]
        for name, got, expected in cases:
            with self.subTest(name):
                self.assertEqual(got, expected)

    def test_manifest_asks_for_long_paths_no_elevation_and_names_each_windows(self):
        self.assertEqual(len(self.found.get("24", [])), 1, "one RT_MANIFEST resource")
        body = self.found["24"][0]
        self.assertTrue(body.lstrip().startswith("1 24 "), body[:40])
        xml = "".join(rc_string(part) for part in re.findall(r'^\s*"((?:[^"]|"")*)"$', body, re.M))
        root = ET.fromstring(xml)
        cases = [
            ("longPathAware", root.findtext("asm3:application/asm3:windowsSettings/ws2016:longPathAware",
                                            namespaces=NS), "true"),
            ("requestedExecutionLevel", root.find(".//asm3:requestedExecutionLevel", NS).get("level"), "asInvoker"),
            ("assemblyIdentity version", root.find("asm1:assemblyIdentity", NS).get("version"), VERSAO + ".0"),
            ("supportedOS", [e.get("Id") for e in root.findall("compat:compatibility/compat:application/"
                                                                "compat:supportedOS", NS)], list(WINDOWS.values())),
        ]
        for name, got, expected in cases:
            with self.subTest(name):
                self.assertEqual(got, expected)


class VersionFromWindows(unittest.TestCase):
    """What GetFileVersionInfoW and VerQueryValueW read from the exe."""

    def test_system_reads_the_build_version(self):
        self.assertEqual(run(RUNNER + [LEITOR, EXE]),
                         f"VS_FIXEDFILEINFO: {VERSAO}.0\n"
                         "Translation: 041604b0\n"
                         "ProductName: mudapalavra\n"
                         f"FileDescription: {DESCRICAO}\n"
                         f"FileVersion: {VERSAO}\n"
                         f"ProductVersion: {VERSAO}\n"
                         "OriginalFilename: mudapalavra.exe\n"
                         f"LegalCopyright: {DIREITOS}\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    for option in ("--exe", "--leitor", "--windres", "--versao"):
        parser.add_argument(option, required=True)
    known, rest = parser.parse_known_args()
    EXE, LEITOR, WINDRES, VERSAO = (os.path.abspath(known.exe), os.path.abspath(known.leitor),
                                    known.windres, known.versao)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
