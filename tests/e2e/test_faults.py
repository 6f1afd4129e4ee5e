"""Failures on the way: the gateway or the documentation site breaking off,
certificates that must not be trusted, a proxy saying no, endless
redirects, files that would block, and standard output that is gone
(the secret store's failures are test_store_faults.py's). Each run checks
standard output byte for byte, the error and usage on standard error, and
the exit status."""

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

from helpers.cvl import (ADDRESS_SPACE_LIMITS_APPLY, CALL_USAGE, LIST_USAGE, ROOT_USAGE, WINDOWS, child_env, command,
                         fail, linux_only, run)
from helpers.faults import BODY, COMMANDS, HALF, FaultCase
from helpers.gateway import INDEX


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
    resolver thread at clean-up, until glibc's resolver gave up: 100 s.)
    musl's resolver takes "timeout" as its whole time, and gives up first."""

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
                         + r"(Resolving timed out after 3\d{4} milliseconds|Could not resolve host: open\.corvella\.com)\n"
                         + re.escape(usage) + "\n$")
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
