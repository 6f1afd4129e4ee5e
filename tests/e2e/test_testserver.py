"""The test harness itself: the scripted server, its proxy and certificates,
driven by Python's own HTTP client, so a harness fault is not mistaken for a
fault of the binary."""

import gzip
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

SUPPORT = os.environ.get("CVL_TEST_SUPPORT") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)

import testserver  # noqa: E402


def request(srv, method, path, body=None, headers=None, cafile=None, host=testserver.HOST):
    """One request through the proxy; returns (response, connection)."""
    ctx = ssl.create_default_context(cafile=cafile or srv.ca_file)
    conn = http.client.HTTPSConnection("127.0.0.1", srv.proxy_port, context=ctx, timeout=30)
    conn.set_tunnel(host, 443)
    conn.request(method, path, body=body, headers=headers or {})
    return conn.getresponse(), conn


class HarnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = testserver.TestServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.set_script([])
        self.srv.clear_log()

    def get(self, path, **kw):
        resp, conn = request(self.srv, "GET", path, **kw)
        try:
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def test_rules_match_in_order_and_count_uses(self):
        self.srv.set_script([
            {"method": "POST", "path": "/api", "times": 1, "body_json": {"n": 1}},
            {"method": "POST", "path": "/api", "status": 500, "body": "later"},
            {"path_prefix": "/docs/", "body": "doc"},
        ])
        first, conn = request(self.srv, "POST", "/api?x=1", body=b"a=1&b=\xe4",
                              headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual((first.status, first.read()), (200, b'{"n":1}'))
        self.assertEqual(first.getheader("Content-Type"), "application/json;charset=utf-8")
        conn.close()
        second, conn = request(self.srv, "POST", "/api", body=b"")
        self.assertEqual((second.status, second.read()), (500, b"later"))
        conn.close()
        self.assertEqual(self.get("/docs/a.md")[2], b"doc")
        self.assertEqual(self.get("/nothing")[0], 404)

        # A new script starts the counts over.
        self.srv.set_script([{"path": "/api", "times": 1, "body": "again"}])
        self.assertEqual(self.get("/api")[2], b"again")
        self.assertEqual(self.get("/api")[0], 404)

        logged = self.srv.requests()
        self.assertEqual([(r["method"], r["target"]) for r in logged],
                         [("POST", "/api?x=1"), ("POST", "/api"), ("GET", "/docs/a.md"),
                          ("GET", "/nothing"), ("GET", "/api"), ("GET", "/api")])
        self.assertEqual(logged[0]["body_base64"], "YT0xJmI95A==")
        self.assertEqual((logged[0]["host"], logged[0]["sni"]), (testserver.HOST, testserver.HOST))
        self.assertIn(["Content-Type", "application/x-www-form-urlencoded"], logged[0]["headers"])
        self.assertEqual(self.srv.connects(), ["open.corvella.com:443"] * 6)

    def test_bodies(self):
        self.srv.set_script([
            {"path": "/gz", "gzip": True, "body": "plain text " * 10},
            {"path": "/big", "gzip": True, "body_repeat": {"pattern": "abc", "size": 3_000_000}},
            {"path": "/b64", "body_base64": "AAEC/w=="},
            {"path": "/cut", "body": "0123456789", "cut_mid_body": True},
            {"path": "/moved", "status": 307, "redirect": "/there"},
        ])
        status, headers, body = self.get("/gz")
        self.assertEqual(headers["Content-Encoding"], "gzip")
        self.assertEqual(gzip.decompress(body), b"plain text " * 10)
        status, headers, body = self.get("/big")
        self.assertEqual(headers["Transfer-Encoding"], "chunked")
        self.assertEqual(gzip.decompress(body), b"abc" * 1_000_000)
        self.assertEqual(self.get("/b64")[2], b"\x00\x01\x02\xff")
        status, headers, _ = self.get("/moved")
        self.assertEqual((status, headers["Location"]), (307, "/there"))

        resp, conn = request(self.srv, "GET", "/cut")
        self.assertEqual(resp.getheader("Content-Length"), "10")
        with self.assertRaises(http.client.IncompleteRead) as cm:
            resp.read()
        self.assertEqual(cm.exception.partial, b"01234")
        conn.close()

    def test_certificates(self):
        cases = [("default", self.srv.ca_file, None),
                 ("wrong_host", self.srv.ca_file, ssl.SSLCertVerificationError),
                 ("untrusted", self.srv.ca_file, ssl.SSLCertVerificationError),
                 ("untrusted", self.srv.other_ca_file, None)]
        for cert, cafile, error in cases:
            with self.subTest(cert=cert, cafile=os.path.basename(cafile)):
                self.srv.set_script({"cert": cert, "rules": [{"path": "/", "body": "hi"}]})
                if error:
                    with self.assertRaises(error):
                        self.get("/", cafile=cafile)
                else:
                    self.assertEqual(self.get("/", cafile=cafile)[2], b"hi")
        ctx = ssl.create_default_context(capath=self.srv.ca_dir)
        self.srv.set_script([{"path": "/", "body": "by dir"}])
        conn = http.client.HTTPSConnection("localhost", self.srv.https_port, context=ctx, timeout=30)
        conn.request("GET", "/")
        self.assertEqual(conn.getresponse().read(), b"by dir")
        conn.close()

    def test_proxy_refuses_when_told(self):
        self.srv.set_script({"proxy": {"refuse": 403}, "rules": [{"path": "/", "body": "hi"}]})
        with self.assertRaisesRegex(OSError, "403"):
            self.get("/")
        self.assertEqual(self.srv.requests(), [])
        self.assertEqual([e["status"] for e in self.srv.log() if e["kind"] == "connect"], [403])

    def test_peers_that_fail_the_exchange(self):
        """A proxy that never answers CONNECT, and a TLS server that never
        answers the handshake or answers it in plain HTTP: each, once the
        client stops sending, has sent nothing; or the plain answer, and
        closed."""

        def tunnel():
            s = socket.create_connection(("127.0.0.1", self.srv.proxy_port), timeout=30)
            s.sendall(b"CONNECT open.corvella.com:443 HTTP/1.1\r\nHost: open.corvella.com:443\r\n\r\n")
            return s

        def answer_after(s, data, stop_sending=True):
            s.sendall(data)
            if stop_sending:
                s.shutdown(socket.SHUT_WR)
            got = b""
            while chunk := s.recv(4096):
                got += chunk
            s.close()
            return got

        self.srv.set_script({"proxy": {"silent": True}, "rules": []})
        self.assertEqual(answer_after(tunnel(), b""), b"")
        self.assertEqual([e["status"] for e in self.srv.log() if e["kind"] == "connect"], [None])

        established = b"HTTP/1.1 200 Connection established\r\n\r\n"
        self.srv.set_script({"handshake": "silent", "rules": []})
        self.assertEqual(answer_after(tunnel(), b"\x16\x03\x01\x00\x00"), established)
        self.srv.set_script({"handshake": "plain", "rules": []})
        self.assertTrue(answer_after(tunnel(), b"\x16\x03\x01\x00\x00", stop_sending=False).startswith(
            established + b"HTTP/1.1 400 Bad Request\r\n"))
        self.assertEqual(self.srv.requests(), [])

    def test_proxy_answers_plain_requests(self):
        self.srv.set_script([{"path": "/plain", "body": "forwarded"}])
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.proxy_port, timeout=30)
        conn.request("GET", "http://open.corvella.com/plain?q=1")
        self.assertEqual(conn.getresponse().read(), b"forwarded")
        conn.close()
        [r] = self.srv.requests()
        self.assertEqual((r["target"], r["host"], r["proxied"], r["tls"]),
                         ("/plain?q=1", "open.corvella.com", "forward", False))


    def test_second_listener_speaks_tls_and_plain_and_counts_connections(self):
        self.srv.set_script([{"path": "/two", "body": "second"}])
        self.assertEqual(self.srv.second_accepts(), 0)
        ctx = ssl.create_default_context(cafile=self.srv.ca_file)
        for conn in (http.client.HTTPSConnection("127.0.0.1", self.srv.second_port, context=ctx, timeout=30),
                     http.client.HTTPConnection("127.0.0.1", self.srv.second_port, timeout=30)):
            conn.request("GET", "/two")
            self.assertEqual(conn.getresponse().read(), b"second")
            conn.close()
        self.assertEqual(self.srv.second_accepts(), 2)
        self.assertEqual([(r["listener"], r["tls"]) for r in self.srv.requests()],
                         [("second", True), ("second", False)])


class ProgramTest(unittest.TestCase):
    def test_ready_line_then_serves_until_stdin_closes(self):
        with tempfile.TemporaryDirectory() as d:
            proc = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "testserver.py"), "--dir", d],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                info = json.loads(proc.stdout.readline())
                self.assertTrue({"https_port", "proxy_port", "second_port", "ca_file", "script", "log"} <= info.keys())
                with open(info["script"], "w") as f:
                    json.dump([{"path": "/", "body": "from program"}], f)
                srv = type("Info", (), {"proxy_port": info["proxy_port"], "ca_file": info["ca_file"]})
                resp, conn = request(srv, "GET", "/")
                self.assertEqual(resp.read(), b"from program")
                conn.close()
                with open(info["log"]) as f:
                    self.assertEqual(json.loads(f.readlines()[-1])["target"], "/")
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=30), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
