"""docs list and docs get end to end, where a case is more than one fixed
text (the fixed texts are in tests/golden/docs.golden)."""

import base64
import os
import re
import shlex
import shutil
import tempfile
import unittest
import zlib

from helpers.cvl import LIST_USAGE, WINDOWS, child_env, command, fail, run
from helpers.gateway import INDEX, GatewayCase
from helpers.shell import Tmux, missing_tools


class DocsList(GatewayCase):
    def test_redirect_with_user_info(self):
        """User information in a redirect's target goes as Basic credentials,
        user and password percent-decoded, on that hop and on the ones its
        relative redirects lead to; a zero byte in them is refused."""
        cases = [
            # (user information, the credentials sent, or None: refused)
            ("us%40er:p%3Aw%C3%A9", b"us@er:p:w\xc3\xa9"),
            ("user", b"user:"),
            (":pw", b":pw"),
            ("a:b:c%zz", b"a:b:c%zz"),
            ("u:p%00", None),
        ]
        for userinfo, credentials in cases:
            with self.subTest(userinfo=userinfo):
                self.server.clear_log()
                target = "https://%s@open.corvella.com/x" % userinfo
                self.server.set_script([{"path": "/x", "redirect": "/y"}, {"path": "/y", "body": "arrived"},
                                        {"path": INDEX, "redirect": target}])
                status, out, err = self.cvl("docs", "list")
                sent = [(r["path"], [v for k, v in r["headers"] if k.lower() == "authorization"])
                        for r in self.server.requests()]
                if credentials is None:
                    self.assertEqual((status, out, err), (1, "", fail(
                        '获取methods-index.json失败：Get "%s": URL using bad/illegal format or missing URL' % target,
                        LIST_USAGE)))
                    self.assertEqual(sent, [(INDEX, [])])
                    continue
                basic = "Basic " + base64.b64encode(credentials).decode()
                self.assertEqual((status, out, err), (0, "arrived", ""))
                self.assertEqual(sent, [(INDEX, []), ("/x", [basic]), ("/y", [basic])])

    def test_content_encodings(self):
        """Only gzip, the one encoding asked for, is decoded; a body in any
        other encoding is printed exactly as it arrived."""
        raw = b"\x00\xff raw bytes \x1f\x8b not decoded\n"
        cases = [
            # (rule, stdout)
            ({"gzip": True, "body": "unpacked"}, b"unpacked"),
            ({"headers": {"Content-Encoding": "GZIP"}, "body_base64": base64.b64encode(
                zlib.compress(b"any case", 6, 31)).decode()}, b"any case"),
            ({"headers": {"Content-Encoding": "deflate"}, "body_base64": base64.b64encode(
                zlib.compress(b"deflated")).decode()}, zlib.compress(b"deflated")),
        ] + [({"headers": {"Content-Encoding": name}, "body_base64": base64.b64encode(raw).decode()}, raw)
             for name in ("br", "zstd", "x-unheard-of", "identity", "gzip, br", "br, gzip")]
        for rule, out in cases:
            with self.subTest(rule=rule):
                self.server.set_script([dict(rule, method="GET", path=INDEX)])
                self.assertEqual(run(["docs", "list"], env=self.env()), (0, out, b""))

    def test_gzip_members(self):
        """A gzip body of several members (RFC 1952) is decoded member after
        member, by both commands; bytes after the last member that begin no
        member are ignored, and a member cut short is an error."""
        first, second = zlib.compress(b"first half, ", 6, 31), zlib.compress(b"second half", 6, 31)
        whole = b"first half, second half"
        cases = [
            # (case, body, exit status, stdout)
            ("two members", first + second, 0, whole),
            ("an empty member between", first + zlib.compress(b"", 6, 31) + second, 0, whole),
            ("trailing bytes", first + second + b"\x00\x00 trailing bytes", 0, whole),
            ("second member cut", first + second[:-4], 1, whole),
        ]
        for args in (["docs", "list"], ["docs", "get", "-m", "x"]):
            for case, body, status, out in cases:
                with self.subTest(args=args, case=case):
                    self.server.set_script([{"method": "GET", "headers": {"Content-Encoding": "gzip"},
                                             "body_base64": base64.b64encode(body).decode()}])
                    got = run(args, env=self.env())
                    self.assertEqual(got[:2], (status, out), got[2])
                    if status:
                        self.assertTrue(got[2].startswith(b"Error: "), got[2])

    def test_broken_body_keeps_what_arrived(self):
        self.server.set_script([{"body": "A" * 100000, "cut_mid_body": True}])
        status, out, err = self.cvl("docs", "list")
        self.assertEqual(status, 1)
        self.assertEqual(out, "A" * 50000)
        self.assertTrue(err.startswith("Error: "), err)
        self.assertTrue(err.endswith("\n" + LIST_USAGE + "\n"), err)

    def test_transport_failure(self):
        self.server.set_script({"rules": [], "proxy": {"refuse": 403}})
        status, out, err = self.cvl("docs", "list")
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("Error: 获取methods-index.json失败：Get \"https://open.corvella.com" + INDEX + "\": "), err)


@unittest.skipIf(missing_tools("tmux"), "needs tmux")
class DocsOnTerminal(GatewayCase):
    """The index copied to a terminal: a character that the body's pieces
    split reaches it whole (a Windows console shows each part of a
    character split between two writes as U+FFFD)."""

    def run_on_terminal(self, rule):
        self.server.set_script([dict(rule, method="GET", path=INDEX, delay_mid_body_ms=500)])
        tmp = tempfile.mkdtemp(prefix="cvl-e2e-tty-")
        self.addCleanup(shutil.rmtree, tmp, True)
        env = child_env(dict(self.env(), LANG="C.UTF-8", PS1="$ "))
        tmux = Tmux(os.path.join(tmp, "tmux.sock"), ["sh"], env, tmp, "$ ")
        self.addCleanup(tmux.close)
        tmux.keys(shlex.join(command(["docs", "list"])) + "; echo status=$?", literal=True)
        tmux.keys("Enter")
        return tmux.wait(lambda s: re.search(r"status=\d", s), "the run's end")

    def test_split_character(self):
        body = "\u4e2d\u4e2d\u4e2d\n"  # the first half of its 10 bytes ends inside the second character
        screen = self.run_on_terminal({"body": body})
        self.assertIn(body + "status=0", screen)
        self.assertNotIn("\ufffd", screen)

    def test_cut_character_at_the_end(self):
        """A body that ends inside a character: what the Windows build held
        back of it still reaches the console when the run ends, shown as
        the replacement character (tmux, a Linux terminal, drops it)."""
        screen = self.run_on_terminal({"body_base64": base64.b64encode("\u4e2d\u4e2d".encode() + b"\xe4\xb8").decode()})
        self.assertRegex(screen, "\n\u4e2d\u4e2d\ufffd%sstatus=0\n" % ("+" if WINDOWS else "*"))


class DocsGet(GatewayCase):
    def test_transport_failure(self):
        self.server.set_script({"rules": [], "cert": "untrusted"})
        status, out, err = self.cvl("docs", "get", "-m", "x")
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("Error: 获取方法详细定义失败：Get \"https://open.corvella.com"
                                       "/developer/vuvivovo/methods/x.json\": "), err)


if __name__ == "__main__":
    unittest.main()
