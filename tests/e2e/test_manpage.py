"""The installed manual page says what the help says, for every command.

The build tree is installed under a temporary prefix; `man cvl-cli` renders
the page from there, wide enough that no line wraps. The commands are
walked through the program's own completion answers, and each one's help
page is compared with its section of the manual.
"""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import shell
from cvl import run

PREFIX = None
PAGE = None  # the page as man renders it


def setUpModule():
    global PREFIX, PAGE
    missing = shell.missing_tools("man", "groff")
    if missing:
        raise unittest.SkipTest(f"missing: {missing}")
    PREFIX = tempfile.mkdtemp(prefix="cvl-man-")
    shell.install(PREFIX)
    PAGE = render()


def tearDownModule():
    if PREFIX:
        shutil.rmtree(PREFIX, ignore_errors=True)


def render():
    env = {"PATH": "/usr/bin:/bin", "HOME": PREFIX, "LANG": "C.UTF-8",
           "MANPATH": os.path.join(PREFIX, "share", "man"), "MANWIDTH": "2000", "MANPAGER": "cat"}
    proc = subprocess.run(["man", "cvl-cli"], capture_output=True, env=env, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"man cvl-cli: {proc.stderr.decode(errors='replace')}")
    return proc.stdout.decode()


def flat(text):
    return " ".join(text.split())


def sections(page):
    """{heading: body} of the rendered page: the top-level headings (NAME,
    DESCRIPTION, ...) and the command sections below COMMANDS."""
    out, heading = {}, None
    for line in page.split("\n"):
        if re.fullmatch(r"[A-Z][A-Z ]*", line) or re.fullmatch(r"   cvl-cli( \S+)*", line):
            heading = line.strip()
            out[heading] = ""
        elif heading:
            out[heading] += line + "\n"
    return out


def commands(path=()):
    """Every command path below the root, through the completion answers."""
    status, out, _ = run(["__completeNoDesc", *path, ""])
    assert status == 0
    found = []
    for name in out.decode().splitlines()[:-1]:
        found.append((*path, name))
        if name != "help":
            found += commands((*path, name))
    return found


def help_parts(path):
    """The parts of a help page: text, use lines, and the flag table."""
    status, out, _ = run([*path, "--help"])
    assert status == 0, path
    text, _, usage = out.decode().partition("Usage:\n")
    uses = usage.split("\n\n")[0].splitlines()
    flags = usage.partition("Flags:\n")[2].split("\n\n")[0]
    return text, uses, flags


class ManPage(unittest.TestCase):
    def test_every_command_has_its_help(self):
        found = sections(PAGE)
        paths = commands()
        self.assertIn(("docs", "get"), paths)
        self.assertEqual(sorted(h for h in found if h.startswith("cvl-cli")),
                         sorted(" ".join(("cvl-cli", *p)) for p in paths))
        for path in paths:
            with self.subTest(command=" ".join(path)):
                body = flat(found[" ".join(("cvl-cli", *path))])
                text, uses, flags = help_parts(path)
                for use in uses:
                    self.assertIn(flat(use), body)
                self.assertIn(flat(text), body)
                self.assertIn(flat(flags), body)
                self.assertNotEqual(flat(flags), "")

    def test_root(self):
        found = sections(PAGE)
        text, uses, flags = help_parts([])
        self.assertEqual(flat(found["NAME"]), "cvl-cli - Corvella开放平台的CLI工具")
        self.assertEqual(flat(found["SYNOPSIS"]), flat(" ".join(uses)))
        self.assertEqual(flat(found["DESCRIPTION"]), flat(text))
        self.assertEqual(flat(found["OPTIONS"]), flat(flags))

    def test_roff_draws_no_warning(self):
        page = os.path.join(PREFIX, "share", "man", "man1", "cvl-cli.1.gz")
        with gzip.open(page) as f:
            source = f.read()
        proc = subprocess.run(["groff", "-k", "-man", "-ww", "-z", "-Tutf8", "-rLL=2000n"],
                              input=source, capture_output=True, timeout=60,
                              env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        self.assertEqual((proc.returncode, proc.stderr.decode()), (0, ""))


if __name__ == "__main__":
    unittest.main()
