"""The HTTP stack against answers written byte by byte: framing that does
not hold, headers cut or malformed, interim answers, odd status lines,
redirects, a proxy that asks for credentials, trust, and peers that stall.
One table, run alike against the Linux binary and the Windows one under
wine, with the same expectations: both go through the same libcurl and
OpenSSL, and where a row once differed (the Windows build spoke WinHTTP),
the row says so by its `item`.

Each row answers `docs list` (which prints the body as it comes) and
`api call` (which prints the envelope), and says for each what happens:
the body arrives whole (OK, or ok(text) where the stack cuts it to its
framing), the request fails before the response header (before(cause)),
or the body fails after part of it came (body(cause, printed by docs))."""

import os
import re
import unittest

from helpers.cvl import PLATFORM
from helpers.gateway import INDEX
from helpers.faults import COMMANDS, FaultCase

BODY = '{"code":200}'
ENVELOPE_CODE = '"code": 200'
H = "HTTP/1.1 200 OK\r\n"
FRAMED = "Content-Length: %d\r\n\r\n%s" % (len(BODY), BODY)
CHUNKED = "Transfer-Encoding: chunked\r\n\r\n"


def chunk(text):
    return "%x\r\n%s\r\n" % (len(text), text)


def ok(printed=BODY):
    return ("ok", printed)


OK = ok()


def before(cause):
    return ("before", cause)


def body(cause, printed=""):
    return ("body", cause, printed)


# (item of the Windows round it covers, what, raw answer, docs list, api call)
ROWS = [
    # 1. A chunked body cut off is an error, keeping what docs had printed.
    (1, "cut mid-chunk", [H + CHUNKED + "%x\r\n%s" % (len(BODY), BODY[:5])],
     body("transfer closed with outstanding read data remaining", BODY[:5]), None),
    (1, "cut at a chunk boundary", [H + CHUNKED + chunk(BODY)],
     body("transfer closed with outstanding read data remaining", BODY), None),
    (1, "no last chunk's end", [H + CHUNKED + chunk(BODY) + "0\r\n"],
     body("transfer closed with outstanding read data remaining", BODY), None),
    # 2. A header cut before its blank line is no answer, a cut 302 no
    # redirect (each row checks that one request was made).
    (2, "header cut before its blank line", [H + "Content-Length: %d\r\n" % len(BODY)],
     before("transfer closed with %d bytes remaining to read" % len(BODY)),
     before("transfer closed with %d bytes remaining to read" % len(BODY))),
    (2, "header cut inside a line", [H + "Content-Len"], before("no response"), before("no response")),
    (2, "302 cut", ["HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"], before("no response"), before("no response")),
    # 4. Malformed header lines: refused, or passed over; never the end of
    # the header with the rest printed as the body.
    (4, "a blank before the colon", [H + "X-A : 1\r\n" + FRAMED], OK, OK),
    (4, "no colon", [H + "NoColon\r\n" + FRAMED], before("Header without colon"), before("Header without colon")),
    (4, "obs-fold", [H + "X-A: 1\r\n  folded\r\n" + FRAMED], OK, OK),
    (4, "an empty name", [H + ": v\r\n" + FRAMED], OK, OK),
    (4, "a NUL", [H + "X-A: a\x00b\r\n" + FRAMED], before("Nul byte in header"), before("Nul byte in header")),
    # 8. Framing errors are errors; bytes past the length are not the body.
    (8, "bytes past Content-Length", [H + FRAMED + "abc"], OK, OK),
    (8, "a chunk size past 64 bits", [H + CHUNKED + "ffffffffffffffffff\r\nab\r\n0\r\n\r\n"],
     body("Too long hexadecimal number in chunked-encoding"), None),
    (8, "chunk data without its CRLF", [H + CHUNKED + "%x\r\n%sXY0\r\n\r\n" % (len(BODY), BODY)],
     body("Malformed encoding found in chunked-encoding", BODY), None),
    (8, "Transfer-Encoding: gzip, chunked", [H + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk(BODY) + "0\r\n\r\n"],
     OK, OK),
    # 10. Interim answers before the final one.
    (10, "100 Continue first", ["HTTP/1.1 100 Continue\r\n\r\n" + H + FRAMED], OK, OK),
    (10, "103 Early Hints first", ["HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + H + FRAMED], OK, OK),
    # 11. Status lines, and the texts of what fails.
    (11, "no reason phrase", ["HTTP/1.1 200\r\n" + FRAMED], OK, OK),
    (11, "two spaces", ["HTTP/1.1  200 OK\r\n" + FRAMED], OK, OK),
    (11, "a status of four digits", ["HTTP/1.1 0200 OK\r\n" + FRAMED],
     before("Unsupported response code in HTTP response"), before("Unsupported response code in HTTP response")),
    (11, "a tab for the space", ["HTTP/1.1\t200 OK\r\n" + FRAMED],
     before("Unsupported HTTP version in response"), before("Unsupported HTTP version in response")),
    (11, "a chunk size not in hex", [H + CHUNKED + "zz\r\n" + BODY + "\r\n0\r\n\r\n"],
     body("Illegal or missing hexadecimal sequence in chunked-encoding"), None),
]

# Rows whose peer stalls: each waits out a limit of a minute, so they run
# side by side, each behind a server of its own.
SLOW_ROWS = [
    # 3. The call's deadline holds while the header trickles in (a line
    # every 10 s for 300 s), and a header that stops halfway fails the
    # request, not the body.
    (3, "header trickling in", "api call",
     [H] + [step for i in range(30) for step in ({"sleep_ms": 10000}, "X-%d: a\r\n" % i)],
     before(r"Operation timed out after \d+ milliseconds with 0 bytes received")),
    (3, "header stalled halfway", "api call", [H + "Content-Length: 12\r\n", {"sleep_ms": 90000}],
     before(r"Operation timed out after \d+ milliseconds with 0 out of 12 bytes received")),
    (3, "header stalled halfway", "docs list", [H + "Content-Length: 12\r\n", {"sleep_ms": 90000}],
     before(re.escape("no data received for 60000 ms (idle timeout)"))),
    # 7. A chunked body that stalls keeps what had come.
    (7, "chunked body stalled", "docs list", [H + CHUNKED + chunk("a" * 1024), {"sleep_ms": 90000}],
     body(re.escape("no data received for 60000 ms (idle timeout)"), "a" * 1024)),
]


class RawAnswers(FaultCase):
    def check(self, name, result, outcome, pattern=False):
        """`result` of the command `name` is the row's `outcome`; causes are
        patterns when `pattern`."""
        _, usage, before_prefix, body_prefix = COMMANDS[name]
        status, out, err = result
        if outcome[0] == "ok":
            if name == "api call":
                self.assertEqual(status, 0, err)
                self.assertIn(ENVELOPE_CODE, out)
            else:
                self.assertEqual(result, (0, outcome[1], ""))
            return
        cause = outcome[1] if pattern else re.escape(outcome[1])
        if outcome[0] == "before":
            self.assert_failed(result, "", usage, re.escape(before_prefix) + cause)
        else:
            printed = outcome[2] if name == "docs list" else ""
            self.assert_failed(result, printed, usage, re.escape(body_prefix) + cause)

    def test_rows(self):
        for item, what, raw, docs, api in ROWS:
            for name, outcome in (("docs list", docs), ("api call", api)):
                if outcome is None:  # a body error: the docs row shows it
                    continue
                with self.subTest(item=item, what=what, command=name):
                    self.server.clear_log()
                    self.server.set_script([{"raw": raw}])
                    self.check(name, self.cvl(*COMMANDS[name][0]), outcome)
                    self.assertEqual(len(self.server.requests()), 1)

    def test_redirect_targets(self):
        """9. A Location's bytes reach the next request (percent-encoded),
        and of two Location headers the first is followed."""
        cases = [
            ("a byte past ASCII", ["Location: /d/\xe9"], "/d/%e9"),
            ("two Location headers", ["Location: /one", "Location: /two"], "/one"),
        ]
        for what, locations, target in cases:
            with self.subTest(what=what):
                self.server.clear_log()
                head = "HTTP/1.1 302 Found\r\n" + "".join(l + "\r\n" for l in locations)
                self.server.set_script([{"path": INDEX, "raw": [head + "Content-Length: 0\r\n\r\n"]},
                                        {"path_prefix": "/", "body": BODY}])
                self.assertEqual(self.cvl("docs", "list"), (0, BODY, ""))
                self.assertEqual([r["target"] for r in self.server.requests()], [INDEX, target])

    def test_redirect_to_a_wrong_certificate(self):
        """6. A redirect with credentials to a host whose certificate does
        not match: the next request, and its Authorization, never leave."""
        location = "https://u:pw@wrong.example/x"
        self.server.set_script([{"path": INDEX, "redirect": location}, {"path_prefix": "/", "body": BODY}])
        _, usage, _, _ = COMMANDS["docs list"]
        self.assert_failed(self.cvl("docs", "list"), "", usage, re.escape(
            '获取methods-index.json失败：Get "%s": SSL: no alternative certificate subject name matches target '
            "host name 'wrong.example'" % location))
        self.assertEqual([r["target"] for r in self.server.requests()], [INDEX])

    def test_proxy_credentials(self):
        """5. Basic credentials in HTTPS_PROXY go with the first CONNECT; a
        proxy that refuses them is named with its status."""
        self.server.set_script({"proxy": {"auth": "u:p"}, "rules": [{"body": BODY}]})
        port = self.server.proxy_port
        for name in ("docs list", "api call"):
            with self.subTest(command=name, credentials="right"):
                self.server.clear_log()
                self.check(name, self.cvl(*COMMANDS[name][0], HTTPS_PROXY="http://u:p@127.0.0.1:%d" % port), OK)
                connects = [e for e in self.server.log() if e["kind"] == "connect"]
                self.assertEqual([dict(e["headers"]).get("Proxy-Authorization") for e in connects], ["Basic dTpw"])
            for proxy in ("http://u:wrong@127.0.0.1:%d" % port, "http://127.0.0.1:%d" % port):
                with self.subTest(command=name, proxy=proxy):
                    self.server.clear_log()
                    self.check(name, self.cvl(*COMMANDS[name][0], HTTPS_PROXY=proxy),
                               before("CONNECT tunnel failed, response 407"))
                    self.assertEqual(self.server.requests(), [])
            # A NUL byte in the credentials: the proxy can't be used as
            # given, so nothing is sent anywhere (it used to be passed over,
            # the request going straight to the server).
            for proxy in ("http://u%%00:hunter2@127.0.0.1:%d" % port, "socks5h://u:hunter2%%00@127.0.0.1:%d" % port):
                with self.subTest(command=name, proxy=proxy):
                    self.server.clear_log()
                    self.check(name, self.cvl(*COMMANDS[name][0], HTTPS_PROXY=proxy),
                               before("proxy URL: a NUL byte (%00) in its user name or password"))
                    self.assertEqual(self.server.log(), [])

    def test_trust(self):
        """6, 11 and 12. Nothing reaches a peer whose certificate fails the
        check, not even the request head, and each fault has its own name
        (a certificate not yet valid is not called expired); a CA file is
        taken whole or not
        at all; a server's own certificate named as the CA file is trusted
        (a partial chain)."""
        corrupt = os.path.join(self.home, "corrupt.pem")
        with open(self.server.ca_file) as f, open(corrupt, "w") as out:
            out.write(f.read() + "-----BEGIN CERTIFICATE-----\nAAAAAAAA\n-----END CERTIFICATE-----\n")
        own = os.path.join(self.server.info()["dir"], "server.pem")
        ca = dict(SSL_CERT_FILE=self.server.ca_file)
        cases = [
            # (certificate shown, environment, failure cause or None)
            ("wrong_host", ca, "SSL: no alternative certificate subject name matches target host name "
                               "'open.corvella.com'"),
            ("untrusted", ca, "SSL certificate problem: unable to get local issuer certificate"),
            ("expired", ca, "SSL certificate problem: certificate has expired"),
            ("not_yet_valid", ca, "SSL certificate problem: certificate is not yet valid"),
            ("default", dict(SSL_CERT_FILE=corrupt), "error setting certificate file: " + corrupt),
            ("default", dict(SSL_CERT_FILE=own), None),
        ]
        if PLATFORM != "windows":
            # What is not a file of a bundle's size is refused before
            # anything is sent: the library used to wait on a FIFO for ever.
            fifo = os.path.join(self.home, "ca.fifo")
            os.mkfifo(fifo)
            cases += [("default", dict(SSL_CERT_FILE=fifo), "error setting certificate file: " + fifo
                       + ": not a regular file"),
                      ("default", dict(SSL_CERT_FILE="/dev/zero"), "error setting certificate file: /dev/zero"
                       ": not a regular file")]
        for cert, env, cause in cases:
            for name in ("docs list", "api call"):
                with self.subTest(cert=cert, env=env, command=name):
                    self.server.clear_log()
                    self.server.set_script({"cert": cert, "rules": [{"body": BODY}]})
                    result = self.cvl(*COMMANDS[name][0], **env)
                    self.check(name, result, OK if cause is None else before(cause))
                    self.assertEqual(len(self.server.requests()), 0 if cause else 1)

    def test_stalling_peers(self):
        results = self.side_by_side([(COMMANDS[name][0], [{"raw": raw}]) for _, _, name, raw, _ in SLOW_ROWS])
        for (item, what, name, _, outcome), result in zip(SLOW_ROWS, results):
            with self.subTest(item=item, what=what, command=name):
                self.check(name, result, outcome, pattern=True)


if __name__ == "__main__":
    unittest.main()
