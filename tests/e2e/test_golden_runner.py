"""The golden scripts' runner (golden.py): what --update writes reads back
as the same bytes, command lines split as a shell would, requests show as
sent unless the placeholders hold, a broken expectation fails naming its
case, and --update mends it and nothing else."""

import os
import shutil
import tempfile
import unittest

import golden
from helpers.gateway import APP_SECRET, expected_sign


MADE = []  # every folder write() made: none may outlive the module


def tearDownModule():
    left = [tmp for tmp in MADE if os.path.exists(tmp)]
    if left:
        raise AssertionError(f"{len(left)} test folders left behind: {left[0]} …")


def write(test, text):
    """`text` as t.golden in a folder of its own, removed when `test` ends."""
    tmp = tempfile.mkdtemp(prefix="cvl-golden-test-")
    MADE.append(tmp)
    test.addCleanup(shutil.rmtree, tmp, True)
    path = os.path.join(tmp, "t.golden")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return tmp, path


class Format(unittest.TestCase):
    def read_back(self, data):
        """`data` as --update writes it into a stdout section, read back."""
        lines = ["=== c", "$ cvl-cli", *golden.section("stdout", data), "--- status 0", ""]
        _, path = write(self, "\n".join(lines))
        return golden.load(path).cases[0].expected.get("stdout", b""), lines

    def test_sections_keep_every_byte(self):
        cases = [
            # (output, escaped?)
            (b"plain\n", False),
            (b"no newline at end", False),
            (b"two line breaks\n\n", False),
            (b"\n", False),
            (b"\tindented\n", False),
            (b'backslashes as text: "tab\\there" \\u003c\n', False),
            (b"trailing space \n", True),
            (b"\t \nline of a tab and a blank\n", True),
            (b"trailing tab\t", True),
            (b"\xef\xbb\xbf{} byte order mark\n", True),
            ("line\u2028separator\n".encode(), True),
            (b"carriage\r\nreturn\n", True),
            (b"bell \x07 and delete \x7f\n", True),
            (b"\x00\xff not UTF-8 \\ and a backslash\n", True),
            (b"--- status 0\n=== a case?\n", True),
        ]
        for data, escaped in cases:
            with self.subTest(data=data):
                got, lines = self.read_back(data)
                self.assertEqual(got, data)
                self.assertEqual("escaped" in lines[2], escaped, lines[2])

    def test_command_lines(self):
        cases = [
            ("a b  c", ["a", "b", "c"]),
            ("--json '{\"k\": \"v\"}' ''", ["--json", '{"k": "v"}', ""]),
            ('"a \\" \\\\ \\$ \\n" x\\ y', ['a " \\ $ \\n', "x y"]),
            ("$'tab\\there' $'\\n\\r\\\\\\'\\x41\\u00e9'", ["tab\there", "\n\r\\'Aé"]),
            ("--file $WORK/p.json", ["--file", "$WORK/p.json"]),
            ("'-é' a'b'\"c\"", ["-é", "abc"]),
        ]
        for line, words in cases:
            with self.subTest(line=line):
                self.assertEqual(golden.split_command(line), words)
        for line in ("'open", '"open', "$'open", "$'\\q'", "end\\"):
            with self.subTest(line=line):
                self.assertRaises(ValueError, golden.split_command, line)

    def test_malformed_files(self):
        cases = [
            ("=== c\n$ cvl-cli\n--- stdout\nx\n", "t.golden:1 (c): the case never ends"),
            ("=== c\ncvl-cli\n--- status 0\n", "t.golden:1 (c): the line after the name is the command line"),
            ("=== c\n$ cvl-cli\n--- output\n--- status 0\n", "t.golden:1 (c): unknown section 'output'"),
            ("=== c\n$ cvl-cli\n--- request\nGET /\n--- status 0\n",
             "t.golden:1 (c): a request is only sent to a gateway that has an answer section"),
            ("=== c\n$ cvl-cli\n--- stdout (escaped)\n\\q\n--- status 0\n", "t.golden:1 (c): bad escape '\\\\q'"),
            ("=== c\n$ cvl-cli\n--- stdout (escaped)\n\\ud800\n--- status 0\n", "t.golden:1 (c): no character '\\\\ud800'"),
            ("=== c\n$ cvl-cli\n--- status 0\n=== c\n$ cvl-cli\n--- status 0\n",
             "t.golden:4 (c): a second case of that name"),
            ("=== c\n$ cvl-cli\n--- status 0\nstray\n", "t.golden:4: outside a case, only comments"),
            ("=== c\n$ cvl-cli\n--- file /etc/x\n--- status 0\n", "t.golden:1 (c): file '/etc/x'"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                _, path = write(self, text)
                with self.assertRaises(golden.FormatError) as cm:
                    golden.load(path)
                self.assertIn(message, str(cm.exception))


class Requests(unittest.TestCase):
    """A signature or timestamp shows as its placeholder only when it holds."""

    FIELDS = {"appkey": "TestKey", "bizcontent": "{}", "contenttype": "json", "method": "m",
              "timestamp": "2024-01-31 09:05:00", "version": "v1.0"}

    def render(self, fields, secret=APP_SECRET):
        body = "&".join("%s=%s" % (k, v.replace(" ", "+")) for k, v in fields.items())
        req = {"method": "POST", "tls": True, "host": "open.corvella.com", "target": "/open/openapi/do",
               "headers": [["Content-Type", "application/x-www-form-urlencoded"]], "body": body}
        return golden.render_requests([req], secret).decode().split("\n")

    def test_placeholders(self):
        good = dict(self.FIELDS, sign=expected_sign(APP_SECRET, self.FIELDS))
        cases = [
            ("right", good, APP_SECRET, "sign=<valid signature>", "timestamp=<YYYY-MM-DD hh:mm:ss>"),
            ("other secret", good, "Other", "sign=" + good["sign"], "timestamp=<YYYY-MM-DD hh:mm:ss>"),
            ("forged", dict(good, sign="0" * 32), APP_SECRET, "sign=" + "0" * 32, "timestamp=<YYYY-MM-DD hh:mm:ss>"),
            ("bad timestamp", dict(self.FIELDS, timestamp="2024-01-31T09:05:00",
                                   sign=expected_sign(APP_SECRET, dict(self.FIELDS, timestamp="2024-01-31T09:05:00"))),
             APP_SECRET, "sign=<valid signature>", "timestamp=2024-01-31T09:05:00"),
        ]
        for name, fields, secret, sign, timestamp in cases:
            with self.subTest(name):
                lines = self.render(fields, secret)
                self.assertEqual(lines[0], "POST https://open.corvella.com/open/openapi/do")
                self.assertIn(sign, lines)
                self.assertIn(timestamp, lines)


class Update(unittest.TestCase):
    """Against the binary under test."""

    TEXT = ("# the file's own comment\n"
            "\n"
            "=== right\n"
            "$ cvl-cli --version\n"
            "--- stdout\n"
            "cvl-cli version 1.0.0\n"
            "--- status 0\n"
            "\n"
            "# the broken one\n"
            "=== broken\n"
            "$ cvl-cli -v\n"
            "--- stdout\n"
            "cvl-cli version 0.9\n"
            "--- stderr\n"
            "nothing\n"
            "--- status 3\n")

    def test_broken_expectation_fails_then_update_mends_it(self):
        tmp, path = write(self, self.TEXT)
        runner = golden.Runner()
        self.addCleanup(runner.close)
        gf = golden.load(path)
        right, broken = gf.cases
        self.assertIsNone(golden.differs(right, runner.run(right)))
        diff = golden.differs(broken, runner.run(broken))
        self.assertIn("t.golden:10 (broken) differs", diff)
        for line in (" --- stdout", "-cvl-cli version 0.9", "+cvl-cli version 1.0.0", "---- stderr", "-nothing",
                     "---- status 3", "+--- status 0"):
            self.assertIn("\n" + line + "\n", diff + "\n")

        self.assertEqual(golden.update([gf], runner, None), 1)
        with open(path, encoding="utf-8") as f:
            mended = f.read()
        self.assertEqual(mended, self.TEXT.replace("version 0.9\n--- stderr\nnothing\n--- status 3",
                                                   "version 1.0.0\n--- status 0"))
        self.assertEqual(golden.update([golden.load(path)], runner, None), 0)


if __name__ == "__main__":
    unittest.main()
