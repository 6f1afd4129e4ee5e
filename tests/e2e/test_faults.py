"""Failures on the way: the gateway or the documentation site breaking off,
certificates that must not be trusted, a proxy saying no, endless
redirects, the secret store going away mid-request, and standard output
that is gone. Each run checks standard output byte for byte, the error and
usage on standard error, and the exit status."""

import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from helpers.cvl import (ADDRESS_SPACE_LIMITS_APPLY, CALL_USAGE, CONFIGURE_USAGE, DOCS_GET_USAGE, LIST_USAGE, PROMPTS,
                 ROOT_USAGE, WINDOWS, child_env, command, fail, linux_only, run)
from helpers.gateway import INDEX, GatewayCase, TestServer
from secret_session import FakeSecretService, activatable_fake_service

GATEWAY_URL = "https://open.corvella.com/open/openapi/do"
INDEX_URL = "https://open.corvella.com" + INDEX
DETAIL_URL = "https://open.corvella.com/developer/vuvivovo/methods/x.json"

# Each command with its usage and what its error says for a failure before
# the response header (the URL of the request follows) and while reading the
# body (the cause follows).
COMMANDS = {
    "api call": (["api", "call", "--method", "erp.test", "--json", "{}"], CALL_USAGE,
                 '调用API失败: 发送请求失败: Post "%s": ' % GATEWAY_URL, "调用API失败: 读取响应体失败: "),
    "docs list": (["docs", "list"], LIST_USAGE, '获取methods-index.json失败：Get "%s": ' % INDEX_URL, ""),
    "docs get": (["docs", "get", "-m", "x"], DOCS_GET_USAGE, '获取方法详细定义失败：Get "%s": ' % DETAIL_URL, ""),
}

# A body that is a whole envelope, so that only its loss can fail the call.
BODY = '{"code":200,"msg":"' + "m" * 200 + '"}'
HALF = BODY[:len(BODY) // 2]


class FaultCase(GatewayCase):
    def assert_failed(self, result, out, usage, message):
        """The run failed with exit status 1, printed `out`, and its standard
        error is the error line matching `message` (a pattern) and the usage."""
        status, got_out, err = result
        self.assertEqual((status, got_out), (1, out), err)
        self.assertRegex(err, "^Error: " + message + "\n" + re.escape(usage) + "\n$")

    def side_by_side(self, runs):
        """Each run, (arguments, script), against a server of its own, all at
        once (for peers that make a run wait out a limit); their results,
        (status, stdout, stderr), in order."""
        started = []
        try:
            for args, script in runs:
                server = TestServer().start()
                started.append((server, None))
                server.set_script(script)
                proc = subprocess.Popen(command(args), env=child_env(server.env(base=self.env())),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                started[-1] = (server, proc)
            results = []
            for _, proc in started:
                out, err = proc.communicate(timeout=300)
                results.append((proc.returncode, out.decode(), err.decode()))
            return results
        finally:
            for server, proc in started:
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
                server.stop()

    def run_cases(self, cases):
        """Each case, (script, "before" or "body", cause, what docs print),
        through every command: failed before the response header (the call's
        error) or while reading the body (the body's error)."""
        for script, when, cause, docs_out in cases:
            for name, (args, usage, before, body) in COMMANDS.items():
                with self.subTest(script=script, command=name):
                    self.server.set_script(script)
                    prefix = before if when == "before" else body
                    out = "" if name == "api call" else docs_out
                    self.assert_failed(self.cvl(*args), out, usage, re.escape(prefix + cause))


class BrokenExchanges(FaultCase):
    """Before the response header the request failed; after it the body did:
    the documentation commands keep what they had already copied out, api
    call prints nothing."""

    def test_faults(self):
        header_then_close = {"body": "", "headers": {"Content-Length": "100"}}
        cases = [
            # (script, when, cause, what docs print)
            ([{"close_before_header": True}], "before", "Empty reply from server", ""),
            ({"rules": [{"body": BODY}], "proxy": {"refuse": 403}}, "before",
             "CONNECT tunnel failed, response 403", ""),
            ([header_then_close], "body", "transfer closed with 100 bytes remaining to read", ""),
            ([{"body": BODY, "cut_mid_body": True}], "body",
             "transfer closed with %d bytes remaining to read" % (len(BODY) - len(HALF)), HALF),
        ]
        self.run_cases(cases)


class BrokenFraming(FaultCase):
    """A body whose framing does not hold is an error, never a body cut at a
    guess: a Content-Length that is not digits alone, or several that
    disagree, fail the request; a chunked body that breaks off fails the
    body, keeping what the documentation commands had copied out."""

    def test_content_length(self):
        invalid = "Invalid Content-Length: value"
        self.run_cases([
            ([{"headers": {"Content-Length": value}, "body": BODY}], "before", invalid, "")
            for value in ("abc", "-1", "10abc", "")
        ] + [
            ([{"headers": [["Content-Length", first], ["Content-Length", second]], "body": BODY}], "before",
             invalid, "")
            for first, second in (("5", "50"), ("50", "5"))
        ])

    def test_chunked(self):
        chunked = {"Transfer-Encoding": "chunked"}
        self.run_cases([
            ([{"body": BODY, "chunked": True, "cut_mid_body": True}], "body",
             "transfer closed with outstanding read data remaining", HALF),
            ([{"headers": chunked, "body": "%x\r\n%s\r\n" % (len(BODY), BODY)}], "body",
             "transfer closed with outstanding read data remaining", BODY),
            ([{"headers": chunked, "body": "zz\r\n%s\r\n0\r\n\r\n" % BODY}], "body",
             "Illegal or missing hexadecimal sequence in chunked-encoding", ""),
        ])


class StatusLines(FaultCase):
    """The status is taken as the HTTP stack read the status line: a form it
    accepts is never misread (two spaces once read as status 20)."""

    def test_status_as_the_stack_reads_it(self):
        envelope = '{\n  "code": 200,\n  "msg": "",\n  "subCode": "",\n  "result": null,\n  "contextId": ""\n}\n'
        for line in ("HTTP/1.1  200 OK", "HTTP/1.1 200", "HTTP/1.0 200 OK"):
            with self.subTest(line=line):
                self.answer('{"code":200}', status_line=line)
                self.assertEqual(self.cvl(*COMMANDS["api call"][0]), (0, envelope, ""))
                self.assertEqual(self.cvl("docs", "list"), (0, '{"code":200}', ""))
        self.answer("gone", status=404, status_line="HTTP/1.1  404 Not Found")
        self.assertEqual(self.cvl(*COMMANDS["api call"][0]),
                         (1, "", fail("调用API失败: HTTP请求失败: status=404, body=gone", CALL_USAGE)))


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NetworkFailures(FaultCase):
    """Failures of the network, worded as libcurl words them, whatever the
    platform: a name that does not resolve, a port that refuses, a CA file
    without a certificate, a peer that does not speak TLS, and the limits: 30
    seconds to connect a documentation download (name, connection, the
    proxy's tunnel and the handshake), 60 for a whole gateway call. Times in
    the texts vary from run to run and are matched as any number."""

    def test_at_once(self):
        port = closed_port()
        empty = os.path.join(self.home, "empty.pem")
        open(empty, "w").close()
        cases = [
            # (command, environment, cause before the response header)
            ("docs list", {"HTTPS_PROXY": "http://nonexistent.invalid:3128"},
             re.escape("Could not resolve proxy: nonexistent.invalid")),
            ("api call", {"HTTPS_PROXY": "http://127.0.0.1:%d" % port},
             r"Failed to connect to 127\.0\.0\.1 port %d after \d+ ms: Couldn't connect to server" % port),
            ("docs get", {"SSL_CERT_FILE": empty}, re.escape("error setting certificate file: " + empty)),
        ]
        try:
            socket.getaddrinfo("open.corvella.com", 443)
        except OSError:  # as on a machine without a network
            cases.append(("docs list", {"HTTPS_PROXY": ""}, re.escape("Could not resolve host: open.corvella.com")))
        for name, env, cause in cases:
            args, usage, before, _ = COMMANDS[name]
            with self.subTest(command=name, env=env):
                self.assert_failed(self.cvl(*args, **env), "", usage, re.escape(before) + cause)

    def test_not_tls(self):
        """The peer answers the handshake in plain HTTP (OpenSSL's reason
        comes with its version where the system's OpenSSL is used)."""
        self.server.set_script({"handshake": "plain", "rules": []})
        for name in ("api call", "docs get"):
            args, usage, before, _ = COMMANDS[name]
            with self.subTest(command=name):
                self.assert_failed(self.cvl(*args), "", usage, re.escape(before) +
                                   r"(OpenSSL/[0-9.]+[a-z]*: )?error:0A00010B:SSL routines::wrong version number")

    def test_time_limits(self):
        """Peers that stop answering, each behind a server of its own, all
        at once: the runs end by the limits, with their texts."""
        cases = [
            # (command, script, when it fails: "before" the header or in the "body", cause)
            ("docs list", {"proxy": {"silent": True}, "rules": []}, "before", "Proxy CONNECT aborted due to timeout"),
            ("docs list", {"handshake": "silent", "rules": []}, "before", "SSL connection timeout"),
            ("api call", {"proxy": {"silent": True}, "rules": []}, "before",
             r"Connection timed out after \d+ milliseconds"),
            ("api call", {"handshake": "silent", "rules": []}, "before", r"Connection timed out after \d+ milliseconds"),
            ("api call", [{"body": BODY, "delay_before_header_ms": 70000}], "before",
             r"Operation timed out after \d+ milliseconds with 0 bytes received"),
            ("api call", [{"body": BODY, "delay_mid_body_ms": 70000}], "body",
             r"Operation timed out after \d+ milliseconds with %d out of %d bytes received" % (len(HALF), len(BODY))),
        ]
        results = self.side_by_side([(COMMANDS[name][0], script) for name, script, _, _ in cases])
        for (name, script, when, cause), result in zip(cases, results):
            _, usage, before, body = COMMANDS[name]
            with self.subTest(command=name, script=script):
                prefix = before if when == "before" else body
                self.assert_failed(result, "", usage, re.escape(prefix) + cause)


class ProxySpelling(FaultCase):
    """The proxy's port is read as decimal digits, leading zeros and all, as
    libcurl reads it; a port past 65535 is refused, port 0 can't be
    connected to."""

    def test_ports(self):
        port = self.server.proxy_port
        body = '{"code":200}'
        self.answer(body)
        args, usage, before, _ = COMMANDS["docs list"]
        cases = [
            # (HTTPS_PROXY, the failure's cause, or None: the index arrives)
            ("http://127.0.0.1:0%d" % port, None),
            ("127.0.0.1:0000000%d" % port, None),
            ("http://127.0.0.1:65536", re.escape("Unsupported proxy syntax in 'http://127.0.0.1:65536'")),
            ("http://127.0.0.1:+%d" % port, re.escape("Unsupported proxy syntax in 'http://127.0.0.1:+%d'" % port)),
            ("http://127.0.0.1:00", r"Failed to connect to 127\.0\.0\.1 port 0 after \d+ ms: Couldn't connect to server"),
        ]
        for proxy, cause in cases:
            with self.subTest(proxy=proxy):
                result = self.cvl(*args, HTTPS_PROXY=proxy)
                if cause is None:
                    self.assertEqual(result, (0, body, ""))
                else:
                    self.assert_failed(result, "", usage, re.escape(before) + cause)


class Trust(FaultCase):
    """The server's certificate is checked against SSL_CERT_FILE and
    SSL_CERT_DIR when set, else against the system's roots; a certificate
    that fails the check ends the run before anything is sent."""

    def test_certificates(self):
        ca_dir_only = dict(SSL_CERT_FILE="", SSL_CERT_DIR=self.server.ca_dir)
        other_ca = dict(SSL_CERT_FILE=self.server.other_ca_file)
        unknown_issuer = "SSL certificate problem: unable to get local issuer certificate"
        cases = [
            # (certificate shown, environment, failure cause or None)
            ("default", ca_dir_only, None),
            ("untrusted", other_ca, None),
            ("default", other_ca, unknown_issuer),
            ("default", dict(SSL_CERT_FILE=""), unknown_issuer),  # the system's roots
            ("untrusted", {}, unknown_issuer),
            ("untrusted", ca_dir_only, unknown_issuer),
            ("wrong_host", {}, "SSL: no alternative certificate subject name matches target host name "
                               "'open.corvella.com'"),
        ]
        for cert, env, cause in cases:
            for name in ("api call", "docs get"):
                args, usage, before, _ = COMMANDS[name]
                with self.subTest(cert=cert, env=env, command=name):
                    self.server.clear_log()
                    self.server.set_script({"cert": cert, "rules": [{"body": '{"code":200}'}]})
                    result = self.cvl(*args, **env)
                    if cause is None:
                        self.assertEqual(result[0], 0, result)
                        self.assertEqual(len(self.server.requests()), 1)
                    else:
                        self.assert_failed(result, "", usage, re.escape(before + cause))
                        self.assertEqual(self.server.requests(), [])


    @unittest.skipUnless(WINDOWS, "Windows' certificate store")
    def test_windows_store(self):
        """Without SSL_CERT_FILE and SSL_CERT_DIR, the Windows build trusts
        the roots of Windows' store: the test CA once an administrator put
        it there, and no longer once it is taken out."""
        wine_run = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "wine-run.sh")

        def root_store(action):
            subprocess.run([wine_run, os.environ["CVL_ROOT_STORE"], action, self.server.ca_file],
                           env=child_env(self.env()), stdin=subprocess.DEVNULL, check=True, timeout=120)

        self.server.set_script({"rules": [{"body": '{"code":200}'}]})
        unknown_issuer = "SSL certificate problem: unable to get local issuer certificate"
        for name in ("api call", "docs get"):
            args, usage, before, _ = COMMANDS[name]
            with self.subTest(command=name):
                root_store("add")
                try:
                    self.assertEqual(self.cvl(*args, SSL_CERT_FILE="")[0], 0)
                finally:
                    root_store("remove")
                self.assert_failed(self.cvl(*args, SSL_CERT_FILE=""), "", usage, re.escape(before + unknown_issuer))


class RedirectLoop(FaultCase):
    """Ten redirects are followed; the eleventh ends the run, naming where it
    pointed."""

    def chain(self, redirects):
        rules = [{"path": INDEX, "redirect": "/hop/1"}]
        rules += [{"path": "/hop/%d" % i, "redirect": "/hop/%d" % (i + 1)} for i in range(1, redirects)]
        rules.append({"path": "/hop/%d" % redirects, "body": "arrived"})
        return rules

    def test_docs_list(self):
        self.server.set_script(self.chain(10))
        self.assertEqual(self.cvl("docs", "list"), (0, "arrived", ""))
        self.assertEqual(len(self.server.requests()), 11)

        self.server.clear_log()
        self.server.set_script(self.chain(11))
        self.assertEqual(self.cvl("docs", "list"),
                         (1, "", fail('获取methods-index.json失败：Get "/hop/11": stopped after 10 redirects', LIST_USAGE)))
        self.assertEqual(len(self.server.requests()), 11)


class RedirectTargets(FaultCase):
    """A redirect is followed only to https, and one that would send the
    request body again (307, 308) only back to the origin the body was
    meant for; a refused one ends the run before anything reaches its
    target (the second listener of the test server, another origin)."""

    def test_redirect_targets(self):
        second = self.server.second_url
        landed = '{"code":200,"msg":"landed"}'
        cases = [
            # (command, status, where to, refused because; None: followed)
            ("api call", 308, second("/x", "http"), 'scheme "http" is not https'),
            ("api call", 302, second("/x", "http"), 'scheme "http" is not https'),
            ("api call", 307, second("/x"), "a 307 would send the request body to another origin"),
            ("api call", 308, "https://open.corvella.com:8443/x",
             "a 308 would send the request body to another origin"),
            ("docs list", 301, second("/x", "http"), 'scheme "http" is not https'),
            ("docs get", 308, "http://open.corvella.com/x", 'scheme "http" is not https'),
            ("api call", 307, "/x", None),
            ("docs list", 302, second("/x"), None),
            ("docs get", 307, second("/x"), None),  # a GET has no body to send again
        ]
        for name, status, location, refused in cases:
            args, usage, before, _ = COMMANDS[name]
            with self.subTest(command=name, status=status, location=location):
                self.server.clear_log()
                self.server.set_script([{"path": "/x", "body": landed},
                                        {"status": status, "redirect": location}])
                result = self.cvl(*args)
                reqs = self.server.requests()
                if refused is None:
                    self.assertEqual(result[0], 0, result)
                    self.assertIn("landed", result[1])
                    self.assertEqual([r["path"] for r in reqs][1:], ["/x"])
                    self.assertEqual(reqs[1]["body"], reqs[0]["body"] if status in (307, 308) else "")
                    self.assertEqual(reqs[1]["listener"], "main" if location == "/x" else "second")
                    continue
                target = location if "://" in location else "https://open.corvella.com" + location
                message = before + 'redirect to "%s" refused: %s' % (target, refused)
                self.assert_failed(result, "", usage, re.escape(message))
                self.assertEqual(len(reqs), 1, reqs)
                self.assertEqual(self.server.second_accepts(), 0)
                self.assertEqual(self.server.connects(), ["open.corvella.com:443"])


# Runs "$@" in a network namespace of its own, where the only name server,
# 127.0.0.1, takes every question and answers none, and the resolver is set
# to try for 100 s (5 attempts of 20 s).
SILENT_NAME_SERVER = r"""
ip link set lo up || exit 97
printf 'nameserver 127.0.0.1\noptions timeout:20 attempts:5\n' >"$CVL_DIR/resolv.conf"
mount --bind "$CVL_DIR/resolv.conf" /etc/resolv.conf || exit 97
python3 -c '
import os, socket, sys, time
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket()
tcp.bind(("127.0.0.1", 53))
tcp.listen()
open(sys.argv[1], "w").close()
time.sleep(3600)
' "$CVL_DIR/ready" &
server=$!
while [ ! -e "$CVL_DIR/ready" ]; do kill -0 $server 2>/dev/null || exit 97; sleep 0.05; done
"$@"
status=$?
kill $server
exit $status
"""


@linux_only("name servers of the network namespace")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"),
                     "a network namespace needs root, unshare and ip")
class NameServerNeverAnswers(unittest.TestCase):
    """A name lookup that outlasts the connection's 30 s limit: the run ends
    at the limit with the lookup's time-out. (libcurl used to wait for its
    resolver thread at clean-up, until the resolver gave up: 100 s.)"""

    def test_the_limit_holds(self):
        with tempfile.TemporaryDirectory(prefix="cvl-dns-") as tmp:
            args, usage, prefix, _ = COMMANDS["docs list"]
            start = time.monotonic()
            proc = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", SILENT_NAME_SERVER, "sh",
                                   *command(args)], env=child_env({"HOME": tmp, "CVL_DIR": tmp,
                                                                   "PATH": os.environ["PATH"]}),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            took = time.monotonic() - start
        self.assertNotEqual(proc.returncode, 97, proc.stderr.decode())
        self.assertEqual(proc.stdout, b"")
        self.assertRegex(proc.stderr.decode(), "^Error: " + re.escape(prefix)
                         + r"Resolving timed out after 3\d{4} milliseconds\n" + re.escape(usage) + "\n$")
        self.assertEqual(proc.returncode, 1)
        self.assertLess(took, 50)


@linux_only("libcrypto's configuration")
class NoDigest(FaultCase):
    """A system whose crypto policy leaves MD5 out (here an OpenSSL
    configuration that asks for FIPS algorithms alone): the call fails
    naming libcrypto's reason, and no request with an empty signature goes
    out."""

    def test_md5_refused(self):
        self.answer('{"code":200}')
        conf = os.path.join(self.home, "openssl-fips-only.cnf")
        with open(conf, "w") as f:
            f.write("openssl_conf = init\n[init]\nalg_section = evp\n[evp]\ndefault_properties = fips=yes\n")
        args, usage, _, _ = COMMANDS["api call"]
        result = self.cvl(*args, OPENSSL_CONF=conf)
        self.assert_failed(result, "", usage,
                           re.escape("调用API失败: 计算签名失败: libcrypto could not compute an MD5 digest: ")
                           + "error:[0-9A-F]+:.*unsupported")
        self.assertEqual(self.server.requests(), [])


@linux_only("FIFOs")
class ConfigurationThatBlocks(FaultCase):
    """An OpenSSL configuration that is, or includes, a FIFO or a device is
    refused, naming it, before anything is sent (OpenSSL used to wait on
    the FIFO for ever)."""

    def test_refused_before_any_request(self):
        self.answer('{"code":200}')
        fifo = os.path.join(self.home, "conf.fifo")
        os.mkfifo(fifo)
        includes = os.path.join(self.home, "includes.cnf")
        with open(includes, "w") as f:
            f.write("openssl_conf = init\n.include = conf.d\n[init]\n")
        os.mkdir(os.path.join(self.home, "conf.d"))
        with open(os.path.join(self.home, "conf.d", "a.cnf"), "w") as f:
            f.write("# nothing\n")
        os.symlink(fifo, os.path.join(self.home, "conf.d", "b.cnf"))
        cases = [
            # (OPENSSL_CONF, the file named)
            (fifo, fifo),
            ("/dev/zero", "/dev/zero"),
            (includes, os.path.join(self.home, "conf.d", "b.cnf")),
        ]
        for conf, named in cases:
            for name in ("api call", "docs list"):
                args, usage, before, _ = COMMANDS[name]
                if name == "api call":
                    before = "调用API失败: "  # the signature's digest comes first
                with self.subTest(conf=conf, command=name):
                    result = self.cvl(*args, OPENSSL_CONF=conf, OPENSSL_CONF_INCLUDE=self.home)
                    self.assert_failed(result, "", usage,
                                       re.escape(before + "OPENSSL_CONF: read " + named + ": not a regular file"))
                    self.assertEqual(self.server.requests(), [])


class ControlBytesQuoted(FaultCase):
    """A server's Location header reaches the error text quoted with
    escapes: no control byte of it gets to the terminal."""

    def test_location_with_control_bytes(self):
        cases = [
            # (Location, how the error names it)
            ("/x\x1b]0;owned\x07\x1b[2J", '"/x\\x1b]0;owned\\a\\x1b[2J"'),
            ("/a\tb\x7f\"c", '"/a\\tb\\x7f\\"c"'),
        ]
        for location, quoted in cases:
            for name in ("api call", "docs list", "docs get"):
                args, usage, before, _ = COMMANDS[name]
                with self.subTest(command=name, location=location):
                    self.server.set_script([{"status": 302, "redirect": location}])
                    result = self.cvl(*args)
                    self.assert_failed(result, "", usage, re.escape(
                        before + "failed to parse Location header " + quoted + ": invalid character in URL"))

    def test_host_with_control_bytes(self):
        """A C1 control in the host of a Location (CSI, U+009B, sent in
        UTF-8) reaches no terminal raw: neither in the URL the error names
        nor in the network stack's own words after it."""
        location = "https://a\u00c2\u009bb.invalid/x"  # the header's bytes: UTF-8 of U+009B
        for name in ("api call", "docs list"):
            args, usage, before, _ = COMMANDS[name]
            with self.subTest(command=name):
                self.server.set_script([{"status": 302, "redirect": location}])
                status, out, err = run(args, env=self.env(NO_PROXY=".invalid"))
                self.assertEqual((status, out), (1, b""), err)
                self.assertTrue(err.startswith(b"Error: "), err)
                self.assertIn(b'"https://a\\u009bb.invalid/x"', err)
                self.assertNotIn(b"\xc2\x9b", err)
                self.assertNotIn(b"\x9b", err)


@unittest.skipUnless(ADDRESS_SPACE_LIMITS_APPLY, "an address-space limit binds only a plain native run")
class MemoryLimit(FaultCase):
    """Under a limit on the address space: a deeply nested answer, whose
    indented form is hundreds of times its size, is written out as it is
    laid out; memory that still runs out ends the run with an error, never
    an abort."""

    def limited(self, args, out, limit_mib):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_mib << 20, limit_mib << 20))
        return subprocess.run(command(args), env=child_env(self.env()), stdout=out, stderr=subprocess.PIPE,
                              preexec_fn=limit, timeout=600)

    def test_deeply_nested_answer(self):
        nested = "[" * 9998 + "]" * 9998  # some 200 MB once indented
        envelope = '{"code":200,"msg":"","subCode":"","result":[%s,%s],"contextId":""}' % (nested, nested)
        self.answer(envelope)
        with tempfile.TemporaryFile() as out:
            proc = self.limited(COMMANDS["api call"][0], out, 512)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            # The output is the envelope laid out: without its blanks and
            # line feeds it is the envelope again, whole.
            out.seek(0)
            compact = bytearray()
            while chunk := out.read(1 << 20):
                compact += chunk.translate(None, b" \n")
            self.assertEqual(compact.decode(), envelope)
            self.assertGreater(out.tell(), 300 << 20)

    def test_large_answer_printed_within_twice_its_size(self):
        """A result of 16 MiB of "<" is printed as 96 MiB of escapes, and
        depart search's line of its bytes is 48 MiB more: both are escaped
        and laid out as they are written, and the answer is held once, so a
        limit that would not hold five times its output still serves
        (whole copies of the escaped text once needed some 20 times the
        answer)."""
        with tempfile.NamedTemporaryFile(suffix=".json") as answer:
            answer.write(b'{"code":200,"msg":"","subCode":"","result":"')
            for _ in range(16):
                answer.write(b"<" * (1 << 20))
            answer.write(b'","contextId":""}')
            answer.flush()
            self.server.set_script([{"body_file": answer.name}])
            escaped = len("\\u003c") * (16 << 20)
            for args, size in ((COMMANDS["api call"][0], escaped),
                               (["depart", "search", "--code", "D1"], escaped + 3 * (16 << 20))):
                with self.subTest(command=args[0]), tempfile.TemporaryFile() as out:
                    proc = self.limited(args, out, 256)
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                    self.assertGreater(out.tell(), size)

    def test_large_failing_answer_reported_within_twice_its_size(self):
        """A 48 MiB body with status 500, or one that is no JSON, is quoted
        whole in the error: the message is made once and moved, never
        copied, on its way to standard error."""
        body = b"x" * (48 << 20)
        with tempfile.NamedTemporaryFile() as answer:
            answer.write(body)
            answer.flush()
            args, usage, _, _ = COMMANDS["api call"]
            for status, message in ((500, "调用API失败: HTTP请求失败: status=500, body="),
                                    (200, "调用API失败: 解析响应体失败: invalid character 'x' looking for beginning "
                                          "of value, 响应体: ")):
                with self.subTest(status=status):
                    self.server.set_script([{"status": status, "body_file": answer.name}])
                    proc = self.limited(args, subprocess.DEVNULL, 256)
                    self.assertEqual(proc.returncode, 1)
                    self.assertTrue(proc.stderr == fail(message + body.decode(), usage).encode(),
                                    proc.stderr[:200])

    def test_memory_running_out_while_the_body_arrives(self):
        """The body is taken in by the HTTP stack's callbacks: memory that
        runs out there fails the read, never unwinding through the stack."""
        self.server.set_script([{"gzip": True, "body_repeat": {"pattern": " ", "size": 240 << 20}}])
        args, usage, _, body_error = COMMANDS["api call"]
        proc = self.limited(args, subprocess.DEVNULL, 200)
        self.assertEqual((proc.returncode, proc.stderr.decode()),
                         (1, fail(body_error + "out of memory", usage)))

    def test_memory_running_out(self):
        """--file /dev/zero reads up to the 256 MiB bound, more than the limit
        leaves."""
        args = ["api", "call", "--method", "erp.test", "--file", "/dev/zero"]
        proc = self.limited(args, subprocess.DEVNULL, 200)
        self.assertEqual((proc.returncode, proc.stderr), (1, b"Error: out of memory\n"))
        self.assertEqual(self.server.requests(), [])


class ProxyPasswords(FaultCase):
    """Whatever goes wrong with a proxy, its password never shows: the
    proxy URL is written with xxxxx in its place."""

    def test_password_never_shown(self):
        proxy = "127.0.0.1:%d" % self.server.proxy_port
        cases = [
            # (HTTPS_PROXY, what the error shows of it, or None; the password as written and as meant)
            ("http://user:hunter2@[bad", "Unsupported proxy syntax in 'http://user:xxxxx@[bad'", ["hunter2"]),
            ("user:hunter2@[bad", "Unsupported proxy syntax in 'http://user:xxxxx@[bad'", ["hunter2"]),
            ("http://user:hun%40ter2@[bad", "'http://user:xxxxx@[bad'", ["hun%40ter2", "hun@ter2"]),
            ("http://user:hun@ter2@[bad", "'http://user:xxxxx@[bad'", ["hun@ter2", "ter2"]),
            ("http://user:hunter2@h:99999", "'http://user:xxxxx@h:99999'", ["hunter2"]),
            ("socks9://user:hunter2@h:1", "'socks9://user:xxxxx@h:1'", ["hunter2"]),
            ("http://user:hunter2@nonexistent.invalid:1", None, ["hunter2"]),
            ("http://user:hunter2@127.0.0.1:1", None, ["hunter2"]),
            ("http://user:hunter2@%s" % proxy, "CONNECT tunnel failed, response 407", ["hunter2"]),
        ]
        self.server.set_script({"rules": [], "proxy": {"refuse": 407}})
        for value, shown, passwords in cases:
            for name in ("api call", "docs list"):
                args, usage, before, _ = COMMANDS[name]
                with self.subTest(proxy=value, command=name):
                    status, out, err = self.cvl(*args, HTTPS_PROXY=value)
                    self.assertEqual((status, out), (1, ""), err)
                    self.assertTrue(err.startswith("Error: " + before), err)
                    for password in passwords:
                        self.assertNotIn(password, err)
                    if shown:
                        self.assertIn(shown, err)


ITEMS = {
    "/org/freedesktop/secrets/collection/login/1": {
        "attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "stored-key"},
    "/org/freedesktop/secrets/collection/login/2": {
        "attributes": {"service": "cvl-cli", "username": "app_secret"}, "secret": "stored-secret"},
}
NO_REPLY = "Message recipient disconnected from message bus without replying"
NAME_GONE = "The name org.freedesktop.secrets was not provided by any .service files"


class SecretStoreCase(GatewayCase):
    def run_with(self, store, args, stdin=b"", gateway=False):
        env = self.server.env(base=store.env()) if gateway else store.env()
        proc = subprocess.run(command(args), env=child_env(env), input=stdin, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@linux_only("the Secret Service on D-Bus")
class SecretStoreVanishes(SecretStoreCase):
    """The secret store exits while a call to it is pending: the bus answers
    that call, and the ones after it, with an error, and the run ends with
    it. (Every run is bounded by run()'s time-out, so a hang fails too.)"""

    def peer(self, die_on):
        store = FakeSecretService({"die_on": die_on, "items": ITEMS}).start()
        self.addCleanup(store.stop)
        return store

    def test_configure(self):
        cases = [
            # (the call the store dies in, the error; the calls it got)
            # The items as they were are read first, to be put back should
            # the pair not go in whole. A write whose answer never came may
            # have gone in: with nobody left to put the key back, the error
            # says that the stored pair may no longer belong together.
            ("CreateItem", NO_REPLY + "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: " + NAME_GONE
             + "），请重新运行 `cvl-cli configure`",
             ["Get", "Unlock", "SearchItems", "OpenSession", "Unlock", "GetSecret", "Close"] * 2
             + ["OpenSession", "Get", "Unlock", "CreateItem"]),
            # Reading the collections fails over to the default alias; the
            # next call finds nobody owning the name.
            ("Get", NAME_GONE, ["Get"]),
        ]
        for die_on, message, calls in cases:
            with self.subTest(die_on=die_on):
                store = self.peer(die_on)
                status, out, err = self.run_with(store, ["configure"], stdin=b"k\ns\n")
                self.assertEqual((status, out, err),
                                 (1, PROMPTS, fail("保存配置文件失败: " + message, CONFIGURE_USAGE)))
                self.assertEqual(store.members(), calls)
                self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def test_gateway_command(self):
        """A store that fails is a store without the credentials."""
        self.answer('{"code":200}')
        for die_on in ("Unlock", "SearchItems", "GetSecret"):
            with self.subTest(die_on=die_on):
                store = self.peer(die_on)
                result = self.run_with(store, COMMANDS["api call"][0], gateway=True)
                self.assertEqual(result, (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置",
                                                      CALL_USAGE)))
                self.assertEqual(store.members()[-1], die_on)
                self.assertEqual(self.server.requests(), [])


@linux_only("the Secret Service on D-Bus")
class SecretStoreStaysLocked(SecretStoreCase):
    """The user dismisses the prompt that would unlock the collection: the
    store is not asked again in that run, so there is one prompt per run."""

    def test_one_prompt_per_run(self):
        self.answer('{"code":200}')
        locked = "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'"
        cases = [
            # (command, its result; the calls the store got)
            (["configure"], (1, PROMPTS, fail("保存配置文件失败: " + locked, CONFIGURE_USAGE)),
             ["Get", "Unlock", "Prompt"]),
            # LoadAuth reads two items; the second read fails at once.
            (COMMANDS["api call"][0], (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置",
                                                  CALL_USAGE)),
             ["Get", "Unlock", "Prompt"]),
        ]
        for args, result, calls in cases:
            with self.subTest(args=args):
                store = FakeSecretService({"items": ITEMS, "unlock": {
                    "/org/freedesktop/secrets/collection/login": {
                        "unlocked": [], "prompt": {"dismissed": True, "result": []}}}}).start()
                self.addCleanup(store.stop)
                self.assertEqual(self.run_with(store, args, stdin=b"k\ns\n", gateway=True), result)
                self.assertEqual(store.members(), calls)
                self.assertEqual(self.server.requests(), [])


OLD_PAIR_ITEMS = {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"}
OLD_PAIR = {
    "/org/freedesktop/secrets/collection/login/1": {
        "attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "OLDKEY"},
    "/org/freedesktop/secrets/collection/login/2": {
        "attributes": {"service": "cvl-cli", "username": "app_secret"}, "secret": "OLDSEC"},
}


@linux_only("the Secret Service on D-Bus")
class HalfWrittenPair(SecretStoreCase):
    """The store holds OLDKEY and OLDSEC and never answers the write of the
    secret: whether that write ends by the call's time-out or by Ctrl-C,
    SIGTERM or SIGHUP, the key is put back, so the stored pair still belongs
    together (it used to be NEWKEY beside OLDSEC, with nothing to say so). A
    signal ends the run by that signal, a few seconds after it came, once the
    error is reported."""

    def unanswering_store(self):
        store = FakeSecretService({"unanswered": ["CreateItem:app_secret"], "items": OLD_PAIR}).start()
        self.addCleanup(store.stop)
        return store

    def test_time_out(self):
        store = self.unanswering_store()
        status, out, err = self.run_with(store, ["configure"], stdin=b"NEWKEY\nNEWSEC\n")
        self.assertEqual((status, out, err), (1, PROMPTS, fail(
            "保存配置文件失败: dbus: no reply to org.freedesktop.Secret.Collection.CreateItem within 25000 ms",
            CONFIGURE_USAGE)))
        self.assertEqual(store.items(), {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"})
        self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def interrupted(self, store, sig):
        """configure on `store`, sent `sig` once it waits for the secret's
        write: (status, stdout, stderr), and the time from the signal to the
        end. (No core file is written for a SIGQUIT.)"""
        with tempfile.TemporaryFile() as answers:
            answers.write(b"NEWKEY\nNEWSEC\n")
            answers.seek(0)
            proc = subprocess.Popen(command(["configure"]), env=child_env(store.env()), stdin=answers,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.time() + 60
        while time.time() < deadline and not any(
                line.startswith("CreateItem ") and '"app_secret"' in line for line in store.calls()):
            time.sleep(0.05)
        sent = time.monotonic()
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
        return (proc.returncode, out.decode(), err.decode()), time.monotonic() - sent

    def test_signal_while_waiting(self):
        # Every signal that would end the run by default is held alike (a
        # SIGQUIT used to end it at once, with NEWKEY beside OLDSEC).
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGALRM):
            with self.subTest(signal=sig.name):
                store = self.unanswering_store()
                result, took = self.interrupted(store, sig)
                self.assertEqual(result, (-sig, PROMPTS, fail(
                    "保存配置文件失败: dbus: org.freedesktop.Secret.Collection.CreateItem interrupted by " + sig.name,
                    CONFIGURE_USAGE)))
                self.assertLess(took, 10)
                self.assertEqual(store.items(), {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"})

    def test_write_of_unknown_outcome(self):
        """A write that went in but whose answer was lost, or could not be
        read, is put back as an unanswered one is; a prompt the user
        dismissed refuses the write. Each used to end with the pair mixed:
        silently, or reported as saved."""
        dismissed = "failed to create item in collection '/org/freedesktop/secrets/collection/login'"
        cases = [
            # (the store's script, the error; the items afterwards)
            ({"die_after": "CreateItem:app_key"}, NO_REPLY + "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: "
             + NAME_GONE + "），请重新运行 `cvl-cli configure`", {"cvl-cli/app_key": "NEWKEY",
                                                                "cvl-cli/app_secret": "OLDSEC"}),
            ({"garbled": "CreateItem:app_secret"}, "dbus: unexpected reply to CreateItem: no such device or address",
             OLD_PAIR_ITEMS),
            ({"create_prompts": {"app_secret": {"dismissed": True}}}, dismissed, OLD_PAIR_ITEMS),
            ({"create_prompts": {"app_key": {"dismissed": True}}}, dismissed, OLD_PAIR_ITEMS),
        ]
        for script, message, items in cases:
            with self.subTest(script=script):
                store = FakeSecretService(dict(script, items=OLD_PAIR)).start()
                self.addCleanup(store.stop)
                result = self.run_with(store, ["configure"], stdin=b"NEWKEY\nNEWSEC\n")
                self.assertEqual(result, (1, PROMPTS, fail("保存配置文件失败: " + message, CONFIGURE_USAGE)))
                self.assertEqual(store.items(), items)
                self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def test_pair_that_cannot_be_put_back(self):
        """Nothing was stored before, and the new key can't be taken out
        again: the error says that the stored pair no longer belongs
        together, and what to do."""
        store = FakeSecretService({"unanswered": ["CreateItem:app_secret"], "errors": {
            "Delete": ["org.freedesktop.DBus.Error.AccessDenied", "not allowed"]}}).start()
        self.addCleanup(store.stop)
        result, _ = self.interrupted(store, signal.SIGINT)
        self.assertEqual(result, (-signal.SIGINT, PROMPTS, fail(
            "保存配置文件失败: dbus: org.freedesktop.Secret.Collection.CreateItem interrupted by SIGINT；"
            "密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: not allowed），请重新运行 `cvl-cli configure`",
            CONFIGURE_USAGE)))
        self.assertEqual(store.items(), {"cvl-cli/app_key": "NEWKEY"})


@linux_only("the session bus on a unix socket")
class BusThatNeverAccepts(unittest.TestCase):
    """The session bus's socket takes no connection (its backlog is full):
    connecting ends at an interrupt, and the run ends by it, as every other
    wait on the store does. (connect(2) used to block there for good, and
    restart after Ctrl-C or SIGTERM during configure.)"""

    def test_interrupt_while_connecting(self):
        with tempfile.TemporaryDirectory(prefix="cvl-bus-") as tmp:
            path = os.path.join(tmp, "bus")
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(listener.close)
            listener.bind(path)
            listener.listen(0)
            fillers = []
            for _ in range(8):
                filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                filler.setblocking(False)
                fillers.append(filler)
                self.addCleanup(filler.close)
                try:
                    filler.connect(path)
                except BlockingIOError:
                    break
            else:
                self.fail("the listener's backlog never filled")
            env = child_env({"HOME": tmp, "PATH": os.environ["PATH"], "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path})
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=sig.name):
                    with tempfile.TemporaryFile() as answers:
                        answers.write(b"NEWKEY\nNEWSEC\n")
                        answers.seek(0)
                        proc = subprocess.Popen(command(["configure"]), env=env, stdin=answers,
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                    # Time to read the answers and begin to connect (valgrind
                    # starts slowly).
                    time.sleep(5 if os.environ.get("CVL_VALGRIND") == "1" else 1)
                    sent = time.monotonic()
                    proc.send_signal(sig)
                    out, err = proc.communicate(timeout=60)
                    self.assertEqual((proc.returncode, out.decode(), err.decode()), (-sig, PROMPTS, fail(
                        "保存配置文件失败: dbus: connecting to the session bus interrupted by " + sig.name,
                        CONFIGURE_USAGE)))
                    self.assertLess(time.monotonic() - sent, 10)


@linux_only("the session bus address file of the runtime directory")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("unshare"),
                     "a private mount namespace needs root and unshare")
class SessionAddressFile(SecretStoreCase):
    """With no bus in the environment and no socket in the runtime
    directory, the address comes from <runtime dir>/dbus-session. What lies
    there that is no regular file of a line is refused at once, with its
    name: it neither hangs the run (a FIFO) nor fills the memory (a link to
    /dev/zero). Each run has a /run of its own, in a private mount
    namespace, so nothing of the machine's runtime directories is touched."""

    SETUPS = {
        "fifo": "mkfifo {f}",
        "link to /dev/zero": "ln -s /dev/zero {f}",
        "directory": "mkdir {f}",
        "too large": "head -c 1048576 /dev/zero | tr '\\0' x > {f}",
    }

    def run_in_own_run(self, setup, args, stdin=b""):
        home = tempfile.mkdtemp(prefix="cvl-session-file-")
        self.addCleanup(shutil.rmtree, home, True)
        session = "/run/user/%d/dbus-session" % os.geteuid()
        script = ("mount -t tmpfs none /run && mkdir -p /run/user/%d && %s && exec \"$@\""
                  % (os.geteuid(), setup.format(f=session)))
        env = {"PATH": "/usr/bin:/bin", "HOME": home}
        proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               *command(args)], env=child_env(env), input=stdin, capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), session

    def test_refused_with_its_name(self):
        for name, setup in self.SETUPS.items():
            with self.subTest(what=name):
                status, out, err, session = self.run_in_own_run(setup, ["configure"], stdin=b"k\ns\n")
                reason = "file too large" if name == "too large" else "not a regular file"
                self.assertEqual((status, out, err), (1, PROMPTS, fail(
                    "保存配置文件失败: dbus: couldn't read the session bus address: read %s: %s" % (session, reason),
                    CONFIGURE_USAGE)))

    def test_gateway_command_goes_on_without_the_store(self):
        status, out, err, _ = self.run_in_own_run(self.SETUPS["fifo"], COMMANDS["api call"][0])
        self.assertEqual((status, out, err),
                         (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置", CALL_USAGE)))


def marked_processes(mark, comm=None):
    """Live (not zombie) processes whose environment holds `mark`, named
    `comm` when given."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/comm" % name) as f:
                proc_comm = f.read().strip()
            with open("/proc/%s/environ" % name, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if stat[stat.rindex(")") + 2:][:1] == "Z" or (comm and proc_comm != comm):
            continue
        if mark.encode() in environ:
            pids.append(int(name))
    return pids


@linux_only("POSIX signals and a D-Bus session bus")
class SignalWithOwnBus(unittest.TestCase):
    """With no session bus to be found the run starts one with dbus-launch;
    a signal that ends the run ends that bus daemon too, and the run still
    dies by the signal. The bus starts the scripted store on demand, which
    takes the first call and never answers, so the run waits in the store
    when the signal comes."""

    def setUp(self):
        if os.path.exists("/run/user/%d" % os.geteuid()):
            self.skipTest("this machine has a user runtime directory with a bus")

    def start(self, mark):
        tmp = tempfile.mkdtemp(prefix="cvl-ownbus-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.makedirs(os.path.join(tmp, "home"))
        calls = activatable_fake_service(tmp, {"unanswered": True})
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(tmp, "home"),
               "XDG_DATA_HOME": os.path.join(tmp, "data"), "PYTHONDONTWRITEBYTECODE": "1",
               mark.split("=")[0]: mark.split("=")[1]}
        proc = subprocess.Popen(command(["api", "call", "--method", "m", "--json", "{}"]), env=child_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.time() + 60
        while os.path.getsize(calls) == 0 and time.time() < deadline and proc.poll() is None:
            time.sleep(0.05)
        self.assertGreater(os.path.getsize(calls), 0, "the run never reached the store")
        return proc

    def test_signals(self):
        for sig in (signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGTERM,
                    signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                mark = "CVL_TEST_OWN_BUS=%d-%s" % (os.getpid(), sig.name)
                self.addCleanup(lambda m=mark: [os.kill(p, signal.SIGKILL) for p in marked_processes(m)])
                proc = self.start(mark)
                self.assertEqual(len(marked_processes(mark, "dbus-daemon")), 1)
                os.kill(proc.pid, sig)
                self.assertEqual(proc.wait(timeout=60), -sig)
                self.assertEqual(marked_processes(mark, "dbus-daemon"), [])


class OutputGone(FaultCase):
    """A reader that stops early, or no standard output at all."""

    def test_reader_stops_early(self):
        """`cvl-cli docs list | head -c 10` on an endless index: the download
        ends at the first write that fails, with the error."""
        self.server.set_script([{"body_repeat": {"pattern": "0123456789", "size": 1 << 40}}])
        cvl = subprocess.Popen(command(["docs", "list"]), env=child_env(self.env()), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        head = subprocess.Popen(["head", "-c", "10"], stdin=cvl.stdout, stdout=subprocess.PIPE)
        cvl.stdout.close()  # head holds the only reading end
        try:
            self.assertEqual(head.communicate(timeout=120)[0], b"0123456789")
            status = cvl.wait(timeout=120)
            err = cvl.stderr.read()
        except subprocess.TimeoutExpired:
            self.fail("cvl-cli did not end by itself once its reader was gone")
        finally:
            for proc in (cvl, head):
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            cvl.stderr.close()
        self.assertNotEqual(status, -signal.SIGPIPE)
        self.assertEqual((status, err.decode()), (1, fail("write /dev/stdout: broken pipe", LIST_USAGE)))

    @linux_only("a closed descriptor 1 is a POSIX state; wine gives every program its standard handles")
    def test_standard_output_closed(self):
        """Output that can't be written is lost, never sent anywhere else,
        and the run fails with the write error."""
        self.answer('{"code":200}')
        lost = "write /dev/stdout: bad file descriptor"
        cases = [
            (["--help"], 1, fail(lost, ROOT_USAGE)),
            (COMMANDS["api call"][0], 1, fail(lost, CALL_USAGE)),
            (COMMANDS["docs list"][0], 1, fail(lost, LIST_USAGE)),
        ]
        for args, status, err in cases:
            with self.subTest(args=args):
                proc = subprocess.run(["/bin/sh", "-c", 'exec "$@" >&-', "sh", *command(args)],
                                      env=child_env(self.env()), capture_output=True, timeout=120)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (status, err))


if __name__ == "__main__":
    unittest.main()
