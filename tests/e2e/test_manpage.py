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

from helpers import shell
from helpers.cvl import run

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")

PREFIX = None
PAGE = None    # the page as man renders it
SOURCE = None  # its roff text


def setUpModule():
    global PREFIX, PAGE, SOURCE
    missing = shell.missing_tools("man", "groff")
    if missing:
        raise unittest.SkipTest(f"missing: {missing}")
    PREFIX = tempfile.mkdtemp(prefix="cvl-man-")
    shell.install(PREFIX)
    PAGE = render()
    with gzip.open(os.path.join(PREFIX, "share", "man", "man1", "cvl-cli.1.gz")) as f:
        SOURCE = f.read().decode()


def tearDownModule():
    if PREFIX:
        shutil.rmtree(PREFIX, ignore_errors=True)


def render(width=2000):
    env = {"PATH": "/usr/bin:/bin", "HOME": PREFIX, "LANG": "C.UTF-8",
           "MANPATH": os.path.join(PREFIX, "share", "man"), "MANWIDTH": str(width), "MANPAGER": "cat"}
    proc = subprocess.run(["man", "cvl-cli"], capture_output=True, env=env, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(f"man cvl-cli: {proc.stderr.decode(errors='replace')}")
    return proc.stdout.decode()


def flat(text):
    return " ".join(text.split())


def bare(text):
    """text without any white space."""
    return "".join(text.split())


def readme_sections():
    """{heading: body} of the README's "## " sections."""
    with open(README, encoding="utf-8") as f:
        parts = re.split(r"(?m)^## (.+)\n", f.read())
    return dict(zip(parts[1::2], parts[2::2]))


def code_lines(markdown):
    """The lines of the shell code blocks in markdown."""
    blocks = re.findall(r"(?ms)^```sh\n(.*?)^```", markdown)
    return [line for block in blocks for line in block.splitlines()]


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
        # The guide, its Markdown markers turned into layout.
        self.assertEqual(bare(found["DESCRIPTION"]), bare(re.sub(r"(?m)^#+ |\*\*", "", text)))
        self.assertNotRegex(found["DESCRIPTION"], r"##|\*\*")
        self.assertEqual(flat(found["OPTIONS"]), flat(flags))

    def test_guide_layout(self):
        # At 80 columns: headings are subsections, a numbered item's lines
        # (its own and its further ones) stay indented under its number, and
        # what the guide marks bold is bold.
        page = render(80)
        lines = page.split("\n")
        self.assertIn("   Corvella CLI (cvl-cli) 使用指南", lines)
        self.assertIn("   API 定义", lines)
        start = next(i for i, l in enumerate(lines) if re.match(r" +2\. +方法详情", l))
        item = lines[start:lines.index("", start)]
        column = item[0].index("方法详情")
        self.assertGreater(len(item), 2, item)
        for line in item[1:]:
            self.assertEqual(len(line) - len(line.lstrip(" ")), column, item)
        self.assertIn(r"\fB方\:法\:列\:表\:\fR", SOURCE)

    def test_reference_sections(self):
        found = sections(PAGE)
        headings = [h for h in found if not h.startswith("cvl-cli")]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS",
                                    "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES",
                                    "CREDENTIALS ON HEADLESS MACHINES", "SEE ALSO"])
        for variable in ["CVL_APP_KEY", "CVL_APP_SECRET", "HOME", "HTTPS_PROXY, https_proxy",
                         "NO_PROXY, no_proxy", "SSL_CERT_FILE, SSL_CERT_DIR",
                         "DBUS_SESSION_BUS_ADDRESS"]:
            self.assertRegex(found["ENVIRONMENT"], rf"(?m)^ +{re.escape(variable)}( {{2,}}|$)")
        self.assertIn("~/.cvl-cli/config.yaml", found["FILES"])
        self.assertIn("service=cvl-cli username=app_secret", flat(found["FILES"]))
        self.assertRegex(found["EXIT STATUS"], r"(?m)^ +0 {2,}The command did its work")
        self.assertRegex(found["EXIT STATUS"], r"(?m)^ +1 {2,}An error")
        self.assertIn("secret-tool(1)", found["SEE ALSO"])

    def test_commands_shown_are_the_readmes(self):
        # The examples are the README's usage examples, and the section on
        # headless machines shows the README's commands of its section.
        found = sections(PAGE)
        readme = readme_sections()
        examples = [re.sub(r"\s+#.*", "", l) for l in code_lines(readme["Usage"])]
        self.assertGreater(len(examples), 8)
        shown = [l.strip() for l in found["EXAMPLES"].splitlines() if l.startswith("       ")]
        self.assertEqual([l for l in shown if l.startswith(("cvl-cli", "export"))], examples)
        headless = code_lines(readme["Credentials on headless machines"])
        self.assertGreater(len(headless), 6)
        shown = [l.strip() for l in found["CREDENTIALS ON HEADLESS MACHINES"].splitlines()
                 if l.startswith("           ")]
        self.assertEqual(shown, headless)

    def test_prose_is_the_readmes(self):
        """The sections' paragraphs are the README's, as written there (the
        page is made from it), but for the one marked to stay out."""
        found = sections(PAGE)
        readme = readme_sections()
        for heading, section in [("Usage", "EXAMPLES"),
                                 ("Credentials on headless machines", "CREDENTIALS ON HEADLESS MACHINES")]:
            text = re.sub(r"(?ms)^```.*?^```\n", "", readme[heading])
            text = re.sub(r"(?ms)^<!-- not in the manual page -->\n.*?(\n\n|\Z)", "", text)
            paragraphs = [p for p in text.split("\n\n") if p.strip()]
            self.assertGreater(len(paragraphs), 3)
            page = flat(found[section])
            for paragraph in paragraphs:
                prose = re.sub(r"``\s?(.*?)\s?``|`([^`]*)`", lambda m: m.group(1) or m.group(2), paragraph, flags=re.S)
                prose = flat(re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", prose))
                with self.subTest(paragraph=prose[:40]):
                    self.assertIn(prose, page)
            self.assertNotIn("also in the manual page", page)

    def test_dated_by_the_source(self):
        date = re.search(r'^\.TH "CVL\\-CLI" 1 "([^"]*)"', SOURCE, re.M).group(1)
        self.assertRegex(date, r"^\d{4}-\d\d-\d\d$")
        git = subprocess.run(["git", "log", "-1", "--format=%cs"], capture_output=True, cwd=HERE)
        if git.returncode == 0 and git.stdout.strip():
            self.assertEqual(date, git.stdout.decode().strip())
        self.assertEqual(PAGE.rstrip().split("\n")[-1].split()[-2:], [date, "CVL-CLI(1)"])

    def test_roff_draws_no_warning(self):
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        for width in ["2000n", "80n"]:
            with self.subTest(width=width):
                proc = subprocess.run(["groff", "-k", "-man", "-ww", "-z", "-Tutf8", f"-rLL={width}"],
                                      input=SOURCE.encode(), capture_output=True, timeout=60, env=env)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (0, ""))
        page = os.path.join(PREFIX, "share", "man", "man1", "cvl-cli.1.gz")
        proc = subprocess.run(["man", "-l", page], capture_output=True, timeout=60,
                              env=dict(env, MANPAGER="cat", MANWIDTH="80", HOME=PREFIX))
        self.assertEqual((proc.returncode, proc.stderr.decode()), (0, ""))
        self.assertIn("CREDENTIALS ON HEADLESS MACHINES", proc.stdout.decode())


if __name__ == "__main__":
    unittest.main()
