"""A local gateway and documentation site for end-to-end runs of the binary."""

import hashlib
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

from testserver import TestServer  # noqa: E402

from .cvl import base_env, run  # noqa: E402

APP_KEY = "TestKey"
APP_SECRET = "TestSecret"
GATEWAY = "/open/openapi/do"
INDEX = "/developer/vuvivovo/methods-index.json"
# No session bus: the secret store fails at once instead of starting one.
NO_BUS = "unix:path=/nonexistent/cvl-e2e-bus"


def parse_form(body):
    """The form's fields in order, as (key, value) with values unescaped."""
    pairs = []
    for part in body.split("&"):
        key, _, value = part.partition("=")
        pairs.append((urllib.parse.unquote_plus(key), urllib.parse.unquote_plus(value)))
    return pairs


def client_env(server, home, credentials=True):
    """The environment of a run against `server`: base_env() with its proxy
    and CA, `home` as HOME, no session bus and, unless `credentials` is
    false, the test credentials."""
    env = server.env(base=base_env())
    env["HOME"] = home
    env["DBUS_SESSION_BUS_ADDRESS"] = NO_BUS
    if credentials:
        env["CVL_APP_KEY"] = APP_KEY
        env["CVL_APP_SECRET"] = APP_SECRET
    return env


def expected_sign(secret, fields):
    text = secret
    for key in ("appkey", "bizcontent", "contenttype", "method", "timestamp", "version"):
        text += key + fields[key]
    text += secret
    return hashlib.md5(text.lower().encode()).hexdigest()


class GatewayCase(unittest.TestCase):
    """Starts the local TLS gateway and its proxy once per class; each test
    scripts the answers it needs."""

    @classmethod
    def setUpClass(cls):
        cls.server = TestServer().start()
        cls.home = tempfile.mkdtemp(prefix="cvl-e2e-home-")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        self.server.clear_log()
        self.server.set_script([])

    def env(self, credentials=True, **extra):
        env = client_env(self.server, self.home, credentials)
        env.update(extra)
        return env

    def answer(self, body=None, status=200, **rule):
        """Scripts one answer for any request."""
        rule = dict(rule, status=status)
        if body is not None:
            rule["body"] = body
        self.server.set_script([rule])

    def cvl(self, *args, credentials=True, stdin=b"", **env):
        status, out, err = run(list(args), env=self.env(credentials, **env), stdin=stdin)
        return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def gateway_request(self):
        """The one form the gateway received, checked for what every request
        must carry; returns its fields as a dict."""
        reqs = self.server.requests()
        self.assertEqual(len(reqs), 1, reqs)
        req = reqs[0]
        self.assertEqual((req["method"], req["path"], req["host"]), ("POST", GATEWAY, "open.corvella.com"))
        ctype = [v for k, v in req["headers"] if k.lower() == "content-type"]
        self.assertEqual(ctype, ["application/x-www-form-urlencoded"])
        pairs = parse_form(req["body"])
        keys = [k for k, _ in pairs]
        self.assertEqual(keys, ["appkey", "bizcontent", "contenttype", "method", "sign", "timestamp", "version"])
        fields = dict(pairs)
        self.assertEqual((fields["appkey"], fields["contenttype"], fields["version"]), (APP_KEY, "json", "v1.0"))
        self.assertRegex(fields["timestamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(fields["sign"], expected_sign(APP_SECRET, fields))
        return fields
