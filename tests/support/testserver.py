#!/usr/bin/python3
"""Local stand-ins for the gateway and the documentation site, for tests.

Everything listens on 127.0.0.1 on ports the OS picks:

* a test CA made at start (with the `openssl` command) and server
  certificates signed by it;
* a TLS server that answers each request from a script (a JSON file re-read
  on every request) and appends every request it receives to a log file;
* an HTTP proxy that tunnels any "CONNECT host:port" to that TLS server, so a
  client can use the real https://open.corvella.com/... URLs, and answers
  plain absolute-form requests (http://...) from the same script;
* a second listener that answers from the same script too, over TLS or
  plain HTTP (it tells them apart by the first byte), for a second origin:
  https://127.0.0.1:<second_port> or http://127.0.0.1:<second_port>. It logs
  every connection it accepts, so a test can tell that nothing reached it.

As a module:

    with TestServer() as srv:
        srv.set_script([{"method": "POST", "path": "/router/rest",
                         "body_json": {"ok": True}}])
        env = srv.env()           # HTTPS_PROXY, SSL_CERT_FILE for a child
        ...                       # run the client with env
        srv.requests()            # logged requests, oldest first

As a program:

    /usr/bin/python3 testserver.py --dir DIR

prints one JSON line {"https_port", "proxy_port", "second_port", "ca_file",
"script", "log", ...} and serves until its standard input closes or it is killed.

Script: a JSON list of rules, or an object {"rules": [...], "cert": NAME,
"handshake": HOW, "proxy": {"refuse": STATUS, "silent": true, "auth":
"USER:PASSWORD"}}. `cert` picks
the certificate the TLS server shows: "default" (open.corvella.com,
localhost, 127.0.0.1), "wrong_host" (only wrong.example), "untrusted"
(right names, another CA), "expired" (valid in 2020 only) or
"not_yet_valid" (valid from 2090 on). `handshake` makes the TLS server fail its
handshake: "silent" (it reads and never answers) or "plain" (it answers in
plain HTTP, as a server that does not speak TLS). The proxy refuses every
CONNECT with `refuse`, or with `silent` reads it and never answers; with
`auth` it answers 407 to a CONNECT without those Basic credentials. The
first rule that matches answers; a request that no rule matches gets a 404.

Rule keys (all optional):
  match:    method, path (exact, with or without the query), path_prefix,
            times (the rule answers that many requests, then is passed over)
  answer:   status (200; 302 with redirect), reason, status_line (the whole
            first line, CRLF left out, sent as given), headers ({} or [[k, v]]),
            body (text) | body_base64 | body_json (any JSON value, sent
            compact with Content-Type application/json unless given) |
            body_repeat {"pattern": TEXT, "size": N} (streamed, never held) |
            body_file (a file's bytes, streamed),
            redirect (the Location value), gzip (compress the body and send
            Content-Encoding: gzip), chunked (force chunked encoding) |
            raw (the whole answer as given: a list of steps, each a text sent
            as its latin-1 bytes, {"base64": B} or {"sleep_ms": N}; the
            connection is closed after the last)
  faults:   delay_before_header_ms, delay_mid_body_ms (send half the body,
            sleep, send the rest), cut_mid_body (announce the full length,
            send half, close), close_before_header (read the request, close)

A Content-Length or Transfer-Encoding given in headers is sent as is and
none is added, so a test can announce a wrong length.
"""

import argparse
import base64
import gzip
import hashlib
import json
import os
import secrets
import selectors
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib

HOST = "open.corvella.com"
CHUNK = 64 * 1024


# ---- Certificates ---------------------------------------------------------

_OPENSSL_CNF = """\
[req]
distinguished_name = dn
prompt = no
[dn]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = ${ENV::CVL_SAN}
"""


class Certs:
    """A test CA, a second (untrusted) CA and server certificates in `dir`."""

    def __init__(self, dir):
        self.dir = dir
        self._cnf = os.path.join(dir, "openssl.cnf")
        with open(self._cnf, "w") as f:
            f.write(_OPENSSL_CNF)
        self.ca_file, self._ca_key = self._make_ca("ca", "cvl-cli test CA")
        self.other_ca_file, other_key = self._make_ca("other-ca", "cvl-cli untrusted CA")
        names = "DNS:%s,DNS:localhost,IP:127.0.0.1" % HOST
        self.server = self._make_leaf("server", HOST, names, self.ca_file, self._ca_key)
        self.wrong_host = self._make_leaf("wrong-host", "wrong.example", "DNS:wrong.example",
                                          self.ca_file, self._ca_key)
        self.untrusted = self._make_leaf("untrusted", HOST, names, self.other_ca_file, other_key)
        self.expired = self._make_dated_leaf("expired", names, "200101000000Z", "201231000000Z")
        self.not_yet_valid = self._make_dated_leaf("not-yet-valid", names, "20900101000000Z", "20901231000000Z")
        # A directory in the hashed layout OpenSSL looks up (for SSL_CERT_DIR).
        self.ca_dir = os.path.join(dir, "ca-dir")
        os.makedirs(self.ca_dir, exist_ok=True)
        digest = self._openssl("x509", "-hash", "-noout", "-in", self.ca_file).strip()
        shutil.copy(self.ca_file, os.path.join(self.ca_dir, digest + ".0"))

    def _openssl(self, *args, san="DNS:unused"):
        env = dict(os.environ, CVL_SAN=san)
        proc = subprocess.run(["openssl", *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.strip()))
        return proc.stdout

    def _key_args(self, key):
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key]

    def _make_ca(self, name, cn):
        key = os.path.join(self.dir, name + ".key")
        pem = os.path.join(self.dir, name + ".pem")
        self._openssl("req", "-x509", *self._key_args(key), "-out", pem, "-days", "3650",
                      "-subj", "/CN=" + cn, "-config", self._cnf, "-extensions", "ca",
                      "-set_serial", str(secrets.randbits(63)))
        return pem, key

    def _make_leaf(self, name, cn, san, ca_pem, ca_key):
        key = os.path.join(self.dir, name + ".key")
        csr = os.path.join(self.dir, name + ".csr")
        pem = os.path.join(self.dir, name + ".pem")
        self._openssl("req", "-new", *self._key_args(key), "-out", csr, "-subj", "/CN=" + cn,
                      "-config", self._cnf, san=san)
        self._openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                      "-set_serial", str(secrets.randbits(63)), "-days", "825", "-out", pem,
                      "-extfile", self._cnf, "-extensions", "leaf", san=san)
        return pem, key


    def _make_dated_leaf(self, name, san, start, end):
        """A leaf of the test CA valid from `start` to `end` only (signed by
        `openssl ca`, the one command that takes both dates)."""
        key = os.path.join(self.dir, name + ".key")
        csr = os.path.join(self.dir, name + ".csr")
        pem = os.path.join(self.dir, name + ".pem")
        db = os.path.join(self.dir, name + ".db")
        os.makedirs(db, exist_ok=True)
        open(os.path.join(db, "index.txt"), "w").close()
        cnf = os.path.join(db, "ca.cnf")
        with open(cnf, "w") as f:
            f.write(_OPENSSL_CNF + "[cvl_ca]\ndatabase = %s/index.txt\nnew_certs_dir = %s\n"
                    "serial = %s/serial\ndefault_md = sha256\npolicy = cvl_policy\nunique_subject = no\n"
                    "[cvl_policy]\ncommonName = supplied\n" % (db, db, db))
        with open(os.path.join(db, "serial"), "w") as f:
            f.write("%016X\n" % secrets.randbits(63))
        self._openssl("req", "-new", *self._key_args(key), "-out", csr, "-subj", "/CN=" + HOST,
                      "-config", self._cnf, san=san)
        self._openssl("ca", "-batch", "-config", cnf, "-name", "cvl_ca", "-cert", self.ca_file,
                      "-keyfile", self._ca_key, "-in", csr, "-out", pem, "-notext",
                      "-startdate", start, "-enddate", end, "-extensions", "leaf",
                      "-extfile", self._cnf, san=san)
        return pem, key


# ---- Connections ----------------------------------------------------------

class Conn:
    """A socket (plain or TLS) with buffered reads."""

    def __init__(self, sock, buffered=b""):
        self.sock = sock
        self.buf = bytearray(buffered)

    def _fill(self):
        data = self.sock.recv(CHUNK)
        if not data:
            return False
        self.buf += data
        return True

    def read_until(self, marker, limit=1 << 20):
        """Bytes up to and including `marker`; None at EOF before it."""
        while True:
            i = self.buf.find(marker)
            if i >= 0:
                out = bytes(self.buf[:i + len(marker)])
                del self.buf[:i + len(marker)]
                return out
            if len(self.buf) > limit or not self._fill():
                return None

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self._fill():
                return None
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def parse_head(head):
    """(method, target, version, [(name, value)]) of a request head."""
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise ValueError("bad request line %r" % lines[0])
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return parts[0], parts[1], parts[2], headers


def header(headers, name):
    name = name.lower()
    for k, v in headers:
        if k.lower() == name:
            return v
    return None


def read_body(conn, headers):
    te = header(headers, "Transfer-Encoding")
    if te and "chunked" in te.lower():
        body = bytearray()
        while True:
            line = conn.read_until(b"\r\n")
            if line is None:
                return None
            size = int(line.split(b";")[0].strip(), 16)
            if size == 0:
                conn.read_until(b"\r\n")  # trailers end with an empty line
                return bytes(body)
            chunk = conn.read_exact(size + 2)
            if chunk is None:
                return None
            body += chunk[:-2]
    length = int(header(headers, "Content-Length") or 0)
    return conn.read_exact(length) if length else b""


# ---- Script ---------------------------------------------------------------

REASONS = {200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently",
           302: "Found", 303: "See Other", 304: "Not Modified", 307: "Temporary Redirect",
           308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 407: "Proxy Authentication Required",
           429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
           503: "Service Unavailable"}


class Script:
    """The script file, re-read on every use; counts uses of rules with `times`."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.version = None
        self.used = {}

    def load(self):
        try:
            st = os.stat(self.path)
            with open(self.path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return {"rules": []}, None
        data = json.loads(text) if text.strip() else []
        if isinstance(data, list):
            data = {"rules": data}
        version = (st.st_ino, st.st_mtime_ns, hashlib.sha256(text).hexdigest())
        with self.lock:
            if version != self.version:  # a new script: counts start over
                self.version, self.used = version, {}
        return data, version

    def config(self):
        return self.load()[0]

    def match(self, method, target):
        """(index, rule) of the first rule for the request, or (None, None)."""
        data, version = self.load()
        path = target.split("?", 1)[0]
        with self.lock:
            for i, rule in enumerate(data.get("rules", [])):
                if "method" in rule and rule["method"].upper() != method.upper():
                    continue
                if "path" in rule and rule["path"] not in (target, path):
                    continue
                if "path_prefix" in rule and not target.startswith(rule["path_prefix"]):
                    continue
                if "times" in rule:
                    if version != self.version or self.used.get(i, 0) >= rule["times"]:
                        continue
                    self.used[i] = self.used.get(i, 0) + 1
                return i, rule
        return None, None


class Body:
    """A response body: bytes, or a stream of a known or unknown length."""

    def __init__(self, data=None, chunks=None, size=None):
        self.data, self.chunks, self.size = data, chunks, size

    def iter(self):
        if self.data is not None:
            for i in range(0, len(self.data), CHUNK):
                yield self.data[i:i + CHUNK]
        else:
            yield from self.chunks()


def repeat_chunks(pattern, size):
    def gen():
        unit = pattern * max(1, CHUNK // len(pattern))
        sent = 0
        while sent < size:
            part = unit[:size - sent]
            sent += len(part)
            yield part
    return gen


def gzip_chunks(inner):
    def gen():
        comp = zlib.compressobj(6, zlib.DEFLATED, 31)  # 31: gzip framing
        for part in inner():
            out = comp.compress(part)
            if out:
                yield out
        yield comp.flush()
    return gen


def file_chunks(path):
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return
            yield chunk


def make_body(rule):
    if "body_file" in rule:
        path = rule["body_file"]
        body = Body(chunks=lambda: file_chunks(path), size=os.path.getsize(path))
    elif "body_repeat" in rule:
        repeat = rule["body_repeat"]
        pattern = repeat.get("pattern", "x").encode()
        size = int(repeat["size"])
        body = Body(chunks=repeat_chunks(pattern, size), size=size)
    elif "body_base64" in rule:
        body = Body(data=base64.b64decode(rule["body_base64"]))
    elif "body_json" in rule:
        body = Body(data=json.dumps(rule["body_json"], ensure_ascii=False,
                                    separators=(",", ":")).encode())
    else:
        body = Body(data=rule.get("body", "").encode())
    if rule.get("gzip"):
        if body.data is not None:
            body = Body(data=gzip.compress(body.data))
        else:
            body = Body(chunks=gzip_chunks(body.chunks), size=None)
    return body


# ---- Servers --------------------------------------------------------------

class Listener:
    """Accepts connections on 127.0.0.1 and hands each to `handle` in a thread."""

    def __init__(self, handle):
        self.handle = handle
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        while not self.stopping.is_set():
            if not sel.select(0.1):
                continue
            try:
                client, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self._run, args=(client,), daemon=True).start()
        sel.close()

    def _run(self, client):
        client.settimeout(60)
        try:
            self.handle(client)
        except (OSError, ssl.SSLError):
            pass  # the client went away or failed the handshake: nothing to answer
        except Exception:  # most likely a mistake in the script: say so
            traceback.print_exc()
        finally:
            try:
                client.close()
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


class TestServer:
    """The CA, the scripted TLS server and the CONNECT proxy, in threads."""

    def __init__(self, dir=None):
        self._own_dir = dir is None
        self.dir = dir or tempfile.mkdtemp(prefix="cvl-testserver-")
        os.makedirs(self.dir, exist_ok=True)
        self.script_path = os.path.join(self.dir, "script.json")
        self.log_path = os.path.join(self.dir, "requests.log")
        self._log_lock = threading.Lock()
        self._https = self._proxy = self._second = None

    # -- life cycle --

    def start(self):
        self.certs = Certs(self.dir)
        self.ca_file, self.ca_dir = self.certs.ca_file, self.certs.ca_dir
        self.other_ca_file = self.certs.other_ca_file
        self._contexts = {name: self._context(*pair) for name, pair in (
            ("default", self.certs.server), ("wrong_host", self.certs.wrong_host),
            ("untrusted", self.certs.untrusted), ("expired", self.certs.expired),
            ("not_yet_valid", self.certs.not_yet_valid))}
        self.set_script([])
        self.clear_log()
        self.script = Script(self.script_path)
        self._https = Listener(self._serve_tls)
        self._proxy = Listener(self._serve_proxy)
        self._second = Listener(self._serve_second)
        self.https_port, self.proxy_port = self._https.port, self._proxy.port
        self.second_port = self._second.port
        return self

    def stop(self):
        for listener in (self._https, self._proxy, self._second):
            if listener:
                listener.stop()
        self._https = self._proxy = self._second = None
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what tests use --

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self.proxy_port

    def url(self, path="/"):
        return "https://%s%s" % (HOST, path)

    def second_url(self, path="/", scheme="https"):
        """A URL on the second listener: another origin than url()'s."""
        return "%s://127.0.0.1:%d%s" % (scheme, self.second_port, path)

    def info(self):
        return {"https_port": self.https_port, "proxy_port": self.proxy_port,
                "second_port": self.second_port,
                "ca_file": self.ca_file, "ca_dir": self.ca_dir,
                "other_ca_file": self.other_ca_file, "script": self.script_path,
                "log": self.log_path, "dir": self.dir}

    def env(self, base=None, **extra):
        """An environment for a child: `base` (os.environ) without proxy and
        CA settings, then HTTPS_PROXY to the proxy and SSL_CERT_FILE to the CA."""
        env = dict(os.environ if base is None else base)
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                     "all_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"):
            env.pop(name, None)
        env["HTTPS_PROXY"] = self.proxy_url
        env["SSL_CERT_FILE"] = self.ca_file
        env.update(extra)
        return env

    def set_script(self, script):
        """Replaces the script (a list of rules, an object, or JSON text)."""
        text = script if isinstance(script, str) else json.dumps(script)
        tmp = self.script_path + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.script_path)

    def log(self):
        """Every logged entry, oldest first."""
        try:
            with open(self.log_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def requests(self):
        return [e for e in self.log() if e["kind"] == "request"]

    def connects(self):
        """The targets of CONNECT requests the proxy received."""
        return [e["target"] for e in self.log() if e["kind"] == "connect"]

    def second_accepts(self):
        """How many connections the second listener accepted."""
        return sum(1 for e in self.log() if e["kind"] == "accept")

    def clear_log(self):
        with self._log_lock:
            open(self.log_path, "w").close()

    # -- inside --

    def _context(self, cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])

        def remember_name(sock, name, _ctx):
            sock.cvl_sni = name
        ctx.sni_callback = remember_name
        return ctx

    def _write_log(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self._log_lock:
            with open(self.log_path, "a") as f:
                f.write(line)

    def _serve_tls(self, raw):
        handshake = self.script.config().get("handshake")
        if handshake == "silent":
            raw.settimeout(None)  # as long as the client waits
            while raw.recv(CHUNK):
                pass
            return
        if handshake == "plain":
            raw.recv(CHUNK)
            raw.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        name = self.script.config().get("cert", "default")
        ctx = self._contexts.get(name)
        if ctx is None:
            raise ValueError("unknown cert %r" % name)
        sock = ctx.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        try:
            sock.do_handshake()
            self._serve_http(Conn(sock), tls=True, sni=getattr(sock, "cvl_sni", None))
        finally:
            sock.close()

    def _serve_second(self, raw):
        self._write_log({"kind": "accept", "listener": "second", "time": time.time()})
        first = raw.recv(1, socket.MSG_PEEK)
        if first != b"\x16":  # not a TLS handshake record: plain HTTP
            self._serve_http(Conn(raw), tls=False, sni=None, listener="second")
            return
        name = self.script.config().get("cert", "default")
        sock = self._contexts[name].wrap_socket(raw, server_side=True)
        try:
            self._serve_http(Conn(sock), tls=True, sni=getattr(sock, "cvl_sni", None), listener="second")
        finally:
            sock.close()

    def _serve_proxy(self, raw):
        conn = Conn(raw)
        head = conn.read_until(b"\r\n\r\n")
        if head is None:
            return
        method, target, _, headers = parse_head(head)
        if method != "CONNECT":  # absolute-form request for an http:// URL
            self._serve_http(conn, tls=False, sni=None, head=head, proxied="forward")
            return
        proxy = self.script.config().get("proxy", {})
        refuse = proxy.get("refuse")
        if proxy.get("auth") and not refuse:
            expected = "Basic " + base64.b64encode(proxy["auth"].encode()).decode()
            if header(headers, "Proxy-Authorization") != expected:
                refuse = 407
        self._write_log({"kind": "connect", "target": target, "headers": headers,
                         "status": refuse or (None if proxy.get("silent") else 200), "time": time.time()})
        if proxy.get("silent"):
            raw.settimeout(None)  # as long as the client waits
            while raw.recv(CHUNK):
                pass
            return
        if refuse:
            challenge = b"Proxy-Authenticate: Basic realm=\"proxy\"\r\n" if refuse == 407 else b""
            conn.send(b"HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                      % (refuse, REASONS.get(refuse, "Refused").encode(), challenge))
            return
        upstream = socket.create_connection(("127.0.0.1", self.https_port))
        try:
            conn.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if conn.buf:
                upstream.sendall(bytes(conn.buf))
            pump(raw, upstream)
        finally:
            upstream.close()

    def _serve_http(self, conn, tls, sni, head=None, proxied=None, listener="main"):
        head = head or conn.read_until(b"\r\n\r\n")
        if head is None:
            return
        method, target, _, headers = parse_head(head)
        body = read_body(conn, headers)
        if body is None:
            return
        host = header(headers, "Host")
        if proxied == "forward" and "://" in target:  # http://host[:port]/path
            rest = target.split("://", 1)[1]
            host_part, slash, path = rest.partition("/")
            host, target = host or host_part, slash + path
        elif tls and "://" in target:
            # Some clients write the absolute form inside a tunnel too
            # (https://host:443/path); the path is what the rules match.
            _, slash, path = target.split("://", 1)[1].partition("/")
            target = slash + path or "/"
        index, rule = self.script.match(method, target)
        self._write_log({
            "kind": "request", "method": method, "target": target,
            "path": target.split("?", 1)[0], "headers": headers,
            "body": body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(body).decode(), "host": host, "sni": sni,
            "tls": tls, "proxied": proxied, "listener": listener, "rule": index,
            "time": time.time()})
        if rule is None:
            rule = {"status": 404, "body": "no rule for %s %s\n" % (method, target)}
        respond(conn, rule)


def pump(a, b):
    """Copies bytes both ways until either side closes."""
    sel = selectors.DefaultSelector()
    sel.register(a, selectors.EVENT_READ, b)
    sel.register(b, selectors.EVENT_READ, a)
    try:
        while True:
            for key, _ in sel.select(60):
                data = key.fileobj.recv(CHUNK)
                if not data:
                    return
                key.data.sendall(data)
    finally:
        sel.close()


def respond_raw(conn, steps):
    for step in steps:
        if isinstance(step, str):
            conn.send(step.encode("latin-1"))
        elif "base64" in step:
            conn.send(base64.b64decode(step["base64"]))
        else:
            time.sleep(step["sleep_ms"] / 1000)
    conn.close()


def respond(conn, rule):
    if "raw" in rule:
        respond_raw(conn, rule["raw"])
        return
    if rule.get("delay_before_header_ms"):
        time.sleep(rule["delay_before_header_ms"] / 1000)
    if rule.get("close_before_header"):
        conn.close()
        return
    status = int(rule.get("status", 302 if "redirect" in rule else 200))
    given = rule.get("headers", {})
    headers = list(given.items()) if isinstance(given, dict) else [tuple(h) for h in given]
    names = {k.lower() for k, _ in headers}
    if "redirect" in rule:
        headers.append(("Location", rule["redirect"]))
    if "body_json" in rule and "content-type" not in names:
        headers.append(("Content-Type", "application/json;charset=utf-8"))
    body = make_body(rule)
    if rule.get("gzip"):
        headers.append(("Content-Encoding", "gzip"))
    framing = "content-length" in names or "transfer-encoding" in names
    chunked = rule.get("chunked") or (not framing and body.data is None and body.size is None)
    size = len(body.data) if body.data is not None else body.size
    if not framing:
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        else:
            headers.append(("Content-Length", str(size)))
    headers.append(("Connection", "close"))
    reason = rule.get("reason", REASONS.get(status, "Status"))
    head = rule.get("status_line", "HTTP/1.1 %d %s" % (status, reason)) + "\r\n"
    head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
    conn.send(head.encode("latin-1"))

    # Where to stop (cut) or pause (delay): half of the bytes sent on the wire.
    # (A streamed body of unknown length is split in its first piece.)
    half = (size // 2) if size is not None else None
    pause = rule.get("delay_mid_body_ms")
    cut = rule.get("cut_mid_body")
    sent = 0
    for part in body.iter():
        if half is None:
            half = len(part) // 2
        if half is not None and (pause or cut) and sent < half <= sent + len(part):
            first, part = part[:half - sent], part[half - sent:]
            send_part(conn, first, chunked)
            sent += len(first)
            if cut:
                conn.close()
                return
            time.sleep(pause / 1000)
            pause = None
        send_part(conn, part, chunked)
        sent += len(part)
    if chunked:
        conn.send(b"0\r\n\r\n")
    conn.close()


def send_part(conn, data, chunked):
    if not data:
        return
    if chunked:
        conn.send(b"%x\r\n%s\r\n" % (len(data), data))
    else:
        conn.send(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", help="where the certificates, script and log go")
    args = parser.parse_args()
    server = TestServer(args.dir).start()
    sys.stdout.write(json.dumps(server.info()) + "\n")
    sys.stdout.flush()
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    server.stop()


if __name__ == "__main__":
    main()
