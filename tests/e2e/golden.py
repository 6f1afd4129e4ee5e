"""Golden scripts: end-to-end cases whose output is fixed text, kept in
tests/golden/*.golden (tests/golden/README.md describes the format).

    python3 golden.py [--update] [-k TEXT] [FILE...]

runs the cases of each FILE (all of tests/golden when none is named), or
only those whose name contains TEXT, against the binary of CVL_BINARY, as
the other suites run it (helpers/cvl.py: CVL_PLATFORM, CVL_VALGRIND, CVL_EMULATOR).
A case whose output differs fails with a diff of its expectations. With
--update, each case that differs gets its expectations rewritten from what
the binary printed and sent, for review as a diff; the rest of the file
stays as it is.
"""

import argparse
import difflib
import glob
import json
import os
import re
import shutil
import sys
import tempfile
import unicodedata
import unittest

from helpers import cvl
from helpers.gateway import APP_SECRET, TestServer, client_env, expected_sign, parse_form

# A failing case's report is its diff: unittest leaves this module's frames
# out of the traceback.
__unittest = True

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
GOLDEN_DIR = os.path.join(SOURCE, "tests", "golden")

# The case's scratch directory, as written in command lines, environments
# and expectations.
WORK = "$WORK"

INPUTS = ("stdin", "env", "file", "answer")
OUTPUTS = ("request", "stdout", "stderr")
FLAGS = ("escaped", "no newline at end")
MARKER = re.compile(r"^--- (\w+)(?: ([^( ].*?))?(?: \(([a-z ,]+)\))?$")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
SIGNED_FIELDS = ["appkey", "bizcontent", "contenttype", "method", "timestamp", "version"]
FORM = "application/x-www-form-urlencoded"
SHOWN_HEADERS = ("Content-Type", "Authorization")


class FormatError(Exception):
    pass


# ---- Section text -----------------------------------------------------------

ESCAPES = {"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}


def unescape(text, where):
    """The bytes an escaped section's text stands for."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = text[i + 1:i + 2]
        if e in ESCAPES:
            out += ESCAPES[e].encode()
            i += 2
            continue
        size = {"x": 2, "u": 4, "U": 8}.get(e)
        digits = text[i + 2:i + 2 + size] if size else ""
        if not size or not re.fullmatch(r"[0-9a-fA-F]+", digits) or len(digits) != size:
            raise FormatError("%s: bad escape %r" % (where, text[i:i + 2 + (size or 0)]))
        value = int(digits, 16)
        if e != "x" and (value > 0x10FFFF or 0xD800 <= value <= 0xDFFF):
            raise FormatError("%s: no character %r" % (where, text[i:i + 2 + size]))
        out += bytes([value]) if e == "x" else chr(value).encode()
        i += 2 + size
    return bytes(out)


def _invisible(c):
    """Whether a character must be escaped to survive as text in a file."""
    return c not in "\n\t" and unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp", "Cs", "Co", "Cn")


def _escape_char(c):
    if c == "\\":
        return "\\\\"
    if c in "\t\r":
        return {"\t": "\\t", "\r": "\\r"}[c]
    code = ord(c)
    if 0xDC80 <= code <= 0xDCFF:  # a byte that is no UTF-8 (surrogateescape)
        return "\\x%02x" % (code - 0xDC00)
    if code < 0x80:
        return "\\x%02x" % code
    return "\\u%04x" % code if code <= 0xFFFF else "\\U%08x" % code


def section(kind, data, arg=None):
    """The lines of a section holding `data` (bytes), plain text where that
    keeps every byte, escaped otherwise."""
    if not data:
        return ["--- " + kind + (" " + arg if arg else "")]
    text = data.decode("utf-8", "surrogateescape")
    lines = (text[:-1] if text.endswith("\n") else text).split("\n")
    escaped = any(_invisible(c) for c in text) or any(
        l != l.rstrip(" \t") or l.startswith(("--- ", "=== ")) for l in lines)
    if escaped:
        out = []
        for line in lines:
            body = line.rstrip(" \t")
            new = "".join(_escape_char(c) if c == "\\" or _invisible(c) else c for c in body)
            new += "".join(_escape_char(c) for c in line[len(body):])
            if new.startswith(("--- ", "=== ")):
                new = _escape_char(new[0]) + new[1:]
            out.append(new)
        lines = out
    flags = (["escaped"] if escaped else []) + ([] if text.endswith("\n") else ["no newline at end"])
    marker = "--- " + kind + (" " + arg if arg else "") + (" (%s)" % ", ".join(flags) if flags else "")
    return [marker] + lines


# ---- Command lines ----------------------------------------------------------

ANSI_C = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", "'": "'", '"': '"'}


def split_command(line):
    """The words of a command line written as in a POSIX shell: blanks
    between words, '...' taken as it is, "..." and a backslash outside
    quotes escaping the next character, and bash's $'...' with \\n, \\t,
    \\r, \\\\, \\', \\xNN and \\uXXXX. Nothing is expanded."""
    words, word, i, started = [], "", 0, False
    while i < len(line):
        c = line[i]
        if c in " \t":
            if started:
                words.append(word)
            word, started = "", False
            i += 1
            continue
        started = True
        if c == "'":
            end = line.find("'", i + 1)
            if end < 0:
                raise ValueError("no closing quotation")
            word += line[i + 1:end]
            i = end + 1
        elif c == '"':
            i += 1
            while i < len(line) and line[i] != '"':
                if line[i] == "\\" and line[i + 1:i + 2] in ('"', "\\", "$", "`"):
                    i += 1
                word += line[i]
                i += 1
            if i >= len(line):
                raise ValueError("no closing quotation")
            i += 1
        elif line.startswith("$'", i):
            i += 2
            while i < len(line) and line[i] != "'":
                if line[i] != "\\":
                    word += line[i]
                    i += 1
                    continue
                e = line[i + 1:i + 2]
                if e in ANSI_C:
                    word += ANSI_C[e]
                    i += 2
                elif e in ("x", "u") and re.fullmatch(r"[0-9a-fA-F]{%d}" % (2 if e == "x" else 4),
                                                     line[i + 2:i + (4 if e == "x" else 6)]):
                    size = 2 if e == "x" else 4
                    word += chr(int(line[i + 2:i + 2 + size], 16))
                    i += 2 + size
                else:
                    raise ValueError("bad escape %r in $'...'" % line[i:i + 2])
            if i >= len(line):
                raise ValueError("no closing quotation")
            i += 1
        elif c == "\\":
            if i + 1 >= len(line):
                raise ValueError("a backslash at the end")
            word += line[i + 1]
            i += 2
        else:
            word += c
            i += 1
    if started:
        words.append(word)
    return words


# ---- Files ------------------------------------------------------------------

class Section:
    """A section of a case: its marker's kind, name and flags, its lines, and
    where it lies among the case's lines (raw_start, its marker, up to
    raw_end)."""

    def __init__(self, kind, arg, flags, raw_start):
        self.kind, self.arg, self.flags = kind, arg, flags
        self.lines = []
        self.raw_start = self.raw_end = raw_start

    def data(self, where):
        """The bytes the section holds."""
        if not self.lines and "no newline at end" in self.flags:
            raise FormatError("%s: an empty section has no end to leave a newline off" % where)
        text = "".join(l + "\n" for l in self.lines)
        if "no newline at end" in self.flags:
            text = text[:-1]
        return unescape(text, where) if "escaped" in self.flags else text.encode()

    def items(self, where):
        """The section's lines as text, one item each (in an escaped section,
        a \\n inside an item is part of it)."""
        if "escaped" not in self.flags:
            return list(self.lines)
        return [unescape(line, where).decode("utf-8", "surrogateescape") for line in self.lines]


class Case:
    """One case of a golden file: its command line, its inputs and the
    output it expects."""

    def __init__(self, path, line, name, lead):
        self.path, self.line, self.name, self.lead = path, line, name, lead
        self.args = None
        self.sections = []  # the inputs, as written
        self.expected = {}  # output kind: bytes
        self.status = None
        self.raw = []  # the case's lines as read, from "=== " to its status

    @property
    def where(self):
        return "%s:%d (%s)" % (os.path.relpath(self.path, SOURCE), self.line, self.name)

    def inputs(self, kind):
        return [s for s in self.sections if s.kind == kind]

    def input(self, kind):
        found = self.inputs(kind)
        return found[0] if found else None

    def check(self):
        for kind in ("stdin", "env", "answer"):
            if len(self.inputs(kind)) > 1:
                raise FormatError("%s: more than one %s section" % (self.where, kind))
        names = [s.arg for s in self.inputs("file")]
        for name in names:
            if not name or os.path.isabs(name) or ".." in name.split("/") or names.count(name) > 1:
                raise FormatError("%s: file %r: a relative path inside $WORK, named once" % (self.where, name))
        if "request" in self.expected and self.input("answer") is None:
            raise FormatError("%s: a request is only sent to a gateway that has an answer section" % self.where)

    def rules(self):
        """The gateway's script: one rule a line, `STATUS BODY` or a JSON
        object of the test server's rule keys."""
        sec = self.input("answer")
        rules = []
        for n, line in enumerate(sec.items(self.where)):
            if not line.strip():
                continue
            short = re.fullmatch(r"(\d{3})(?: (.*))?", line, re.DOTALL)
            if short:
                rules.append({"status": int(short.group(1)), "body": short.group(2) or ""})
                continue
            try:
                rule = json.loads(line)
            except ValueError as e:
                raise FormatError("%s: answer line %d: neither STATUS BODY nor a JSON rule: %s"
                                  % (self.where, n + 1, e)) from None
            if not isinstance(rule, dict):
                raise FormatError("%s: answer line %d: a rule is a JSON object" % (self.where, n + 1))
            rules.append(rule)
        return rules

    def outputs(self, expected):
        """The lines of the output sections for `expected` (kind: bytes, and
        "status")."""
        lines = []
        for kind in OUTPUTS:
            if expected.get(kind):
                lines += section(kind, expected[kind])
        return lines + ["--- status %d" % expected["status"]]

    def written(self, actual):
        """The case's lines with the expectations of `actual`."""
        lines = ["=== " + self.name, self.raw[1]]
        for sec in self.sections:
            lines += self.raw[sec.raw_start:sec.raw_end]
        return lines + self.outputs(actual)


class GoldenFile:
    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        self.cases, self.trailer = [], []
        lead = []
        i = 0
        while i < len(lines):
            line = lines[i]
            if not line.startswith("=== "):
                if line.strip() and not line.startswith("#"):
                    raise FormatError("%s:%d: outside a case, only comments (#) and blank lines"
                                      % (os.path.relpath(path, SOURCE), i + 1))
                lead.append(line)
                i += 1
                continue
            case = Case(path, i + 1, line[4:].strip(), lead)
            lead = []
            i = self._read_case(case, lines, i)
            case.check()
            if any(c.name == case.name for c in self.cases):
                raise FormatError("%s: a second case of that name" % case.where)
            self.cases.append(case)
        self.trailer = lead

    def _read_case(self, case, lines, start):
        """Reads the case that starts at line `start`; returns the index of
        the line after it."""
        if not case.name:
            raise FormatError("%s:%d: a case needs a name" % (os.path.relpath(self.path, SOURCE), start + 1))
        command = lines[start + 1] if start + 1 < len(lines) else ""
        if not command.startswith("$ "):
            raise FormatError("%s: the line after the name is the command line, `$ cvl-cli ...`" % case.where)
        try:
            words = split_command(command[2:])
        except ValueError as e:
            raise FormatError("%s: command line: %s" % (case.where, e)) from None
        if not words or words[0] != "cvl-cli":
            raise FormatError("%s: the command line starts with cvl-cli" % case.where)
        case.args = words[1:]
        i = start + 2
        current = None
        while True:
            if i >= len(lines):
                raise FormatError("%s: the case never ends (its last line is `--- status N`)" % case.where)
            line = lines[i]
            if not line.startswith("--- "):
                if current is None:
                    raise FormatError("%s:%d: a line outside any section"
                                      % (os.path.relpath(self.path, SOURCE), i + 1))
                current.lines.append(line)
                i += 1
                continue
            if current is not None:
                current.raw_end = i - start
            m = MARKER.match(line)
            if not m:
                raise FormatError("%s:%d: not a section marker: %r"
                                  % (os.path.relpath(self.path, SOURCE), i + 1, line))
            kind, arg, flags = m.group(1), m.group(2), m.group(3)
            if kind == "status":
                if not arg or not re.fullmatch(r"\d+", arg) or flags:
                    raise FormatError("%s: `--- status N`, N the exit status" % case.where)
                case.status = int(arg)
                case.raw = lines[start:i + 1]
                for sec in case.sections:
                    sec.data(case.where)  # reports a bad escape now
                return i + 1
            flags = set(f.strip() for f in flags.split(",")) if flags else set()
            if flags - set(FLAGS):
                raise FormatError("%s: unknown flags %s" % (case.where, sorted(flags - set(FLAGS))))
            if kind not in INPUTS + OUTPUTS:
                raise FormatError("%s: unknown section %r" % (case.where, kind))
            if (arg is not None) != (kind == "file"):
                raise FormatError("%s: a file section, and no other, has a name (`--- file NAME`)" % case.where)
            current = Section(kind, arg, flags, i - start)
            if kind in OUTPUTS:
                if kind in case.expected:
                    raise FormatError("%s: more than one %s section" % (case.where, kind))
                case.expected[kind] = current
            else:
                case.sections.append(current)
            i += 1

    def resolve(self):
        """Turns each case's output sections into bytes."""
        for case in self.cases:
            case.expected = {k: s.data(case.where) for k, s in case.expected.items()}
            case.expected["status"] = case.status

    def write(self, replaced):
        """Writes the file again, each case named in `replaced` with the
        expectations given there."""
        lines = []
        for case in self.cases:
            lines += case.lead
            lines += case.written(replaced[case.name]) if case.name in replaced else case.raw
        lines += self.trailer
        with open(self.path, "w", encoding="utf-8", newline="") as f:
            f.write("".join(l + "\n" for l in lines))


def load(path):
    gf = GoldenFile(path)
    gf.resolve()
    return gf


# ---- Running ----------------------------------------------------------------

def render_requests(requests, secret):
    """What the gateway received, as a request section shows it: the request
    line, the headers of SHOWN_HEADERS, and a form's fields one a line, with
    a valid signature and a well-formed timestamp shown as placeholders."""
    blocks = []
    for req in requests:
        scheme = "https" if req["tls"] else "http"
        lines = ["%s %s://%s%s" % (req["method"], scheme, req["host"], req["target"])]
        types = []
        for name in SHOWN_HEADERS:
            values = [v for k, v in req["headers"] if k.lower() == name.lower()]
            lines += ["%s: %s" % (name, v) for v in values]
            if name == "Content-Type":
                types = values
        body = req["body"]
        if body and types == [FORM]:
            pairs = parse_form(body)
            fields = dict(pairs)
            for key, value in pairs:
                if key == "timestamp" and TIMESTAMP.match(value):
                    value = "<YYYY-MM-DD hh:mm:ss>"
                elif key == "sign" and all(k in fields for k in SIGNED_FIELDS) and \
                        value == expected_sign(secret, fields):
                    value = "<valid signature>"
                lines.append("%s=%s" % (key, value))
        elif body:
            lines.append("body: " + body)
        blocks.append("\n".join(lines) + "\n")
    return "\n".join(blocks).encode()


class Runner:
    """Runs cases; starts the local gateway the first time a case needs it."""

    def __init__(self):
        self._server = None

    def server(self):
        if self._server is None:
            self._server = TestServer().start()
        return self._server

    def close(self):
        if self._server is not None:
            self._server.stop()
            self._server = None

    def environment(self, case, work):
        env = cvl.base_env()
        if case.input("answer") is not None:
            home = os.path.join(work, "home")
            os.mkdir(home)
            env = client_env(self.server(), home)
        sec = case.input("env")
        for line in sec.items(case.where) if sec else []:
            if not line.strip():
                continue
            if line.startswith("unset "):
                for name in line.split()[1:]:
                    env.pop(name, None)
                continue
            name, sep, value = line.partition("=")
            if not sep or not name:
                raise FormatError("%s: env line %r: NAME=value or unset NAME..." % (case.where, line))
            env[name] = value.replace(WORK, work)
        return env

    def run(self, case):
        """Runs the case; returns what it printed and sent, in the form of
        its expectations."""
        work = tempfile.mkdtemp(prefix="cvl-golden-")
        try:
            for sec in case.inputs("file"):
                path = os.path.join(work, sec.arg)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(sec.data(case.where))
            env = self.environment(case, work)
            gateway = case.input("answer") is not None
            if gateway:
                self.server().set_script(case.rules())
                self.server().clear_log()
            stdin = case.input("stdin")
            args = [a.replace(WORK, work) for a in case.args]
            status, out, err = cvl.run(args, env=env, stdin=stdin.data(case.where) if stdin else b"", cwd=work)
            actual = {"stdout": out, "stderr": err, "status": status}
            if gateway:
                secret = env.get("CVL_APP_SECRET", APP_SECRET)
                actual["request"] = render_requests(self.server().requests(), secret)
            for kind in OUTPUTS:
                actual[kind] = actual.get(kind, b"").replace(work.encode(), WORK.encode())
            return actual
        finally:
            shutil.rmtree(work, ignore_errors=True)


def differs(case, actual):
    """The diff of the case's expectations against `actual`, or None when
    they agree."""
    expected = dict(case.expected)
    if all(expected.get(k, b"") == actual.get(k, b"") for k in OUTPUTS) and expected["status"] == actual["status"]:
        return None
    diff = difflib.unified_diff(case.outputs(expected), case.outputs(actual), "expected", "actual",
                                lineterm="", n=5)
    return "%s differs (--update rewrites it):\n%s" % (case.where, "\n".join(diff))


class GoldenTest(unittest.TestCase):
    def __init__(self, case, runner):
        super().__init__("runTest")
        self.case, self.runner = case, runner

    def id(self):
        return "%s: %s" % (os.path.basename(self.case.path), self.case.name)

    def __str__(self):
        return self.id()

    def shortDescription(self):
        return None

    def runTest(self):
        diff = differs(self.case, self.runner.run(self.case))
        if diff:
            self.fail(diff)


def golden_files(names):
    return [os.path.abspath(n) for n in names] or sorted(glob.glob(os.path.join(GOLDEN_DIR, "*.golden")))


def update(files, runner, only):
    """Rewrites the expectations of each case that differs; returns how many
    were rewritten."""
    total = 0
    for gf in files:
        replaced = {}
        for case in gf.cases:
            if only and only not in case.name:
                continue
            actual = runner.run(case)
            if differs(case, actual):
                replaced[case.name] = actual
                print("rewritten: %s" % case.where)
        if replaced:
            gf.write(replaced)
        total += len(replaced)
    return total


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--update", action="store_true",
                        help="rewrite the expectations of the cases that differ from the binary's output")
    parser.add_argument("-k", metavar="TEXT", help="only the cases whose name contains TEXT")
    parser.add_argument("files", nargs="*", help="golden files (default: tests/golden/*.golden)")
    opts = parser.parse_args(argv)
    try:
        files = [load(p) for p in golden_files(opts.files)]
    except (FormatError, OSError) as e:
        print("golden: %s" % e, file=sys.stderr)
        return 2
    runner = Runner()
    try:
        if opts.update:
            print("%d cases rewritten" % update(files, runner, opts.k))
            return 0
        suite = unittest.TestSuite(GoldenTest(c, runner) for gf in files for c in gf.cases
                                   if not opts.k or opts.k in c.name)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() and result.testsRun else 1
    finally:
        runner.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
