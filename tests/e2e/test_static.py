"""The static binary, which needs nothing of the system it runs on.

The binary of the static build (CVL_STATIC_BUILD=1) is a static-pie
executable: no ELF interpreter, no shared library, and nothing of the build
machine's paths in it. In a root that holds the binary, the test CA and an
empty home, and nothing else (no loader, no library, no /etc), it shows its
version and help, calls the gateway and lists the documentation through
the local TLS test gateway and its proxy, and fails on the absent session
bus, byte for byte as it does on this machine. A binary of another
architecture runs there under its emulator, copied into the root (qemu's
user-mode emulator is itself a static program).

Runs only against a static build; the root needs root (chroot).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from cvl import API_HELP, BINARY, EMULATOR, PROMPTS
from gateway import APP_KEY, APP_SECRET, INDEX, NO_BUS, GatewayCase

STATIC = os.environ.get("CVL_STATIC_BUILD") == "1"

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The static builds of this checkout, by architecture, where built.
BUILDS = {"amd64": os.path.join(SOURCE, "build", "static", "cvl-cli"),
          "arm64": os.path.join(SOURCE, "build", "static-arm64", "cvl-cli")}

# Where scripts/static-deps.sh keeps the sysroots and the libraries' builds.
CACHE = os.path.join(os.environ.get("CVL_ROOT_CACHE") or "/var/cache/cvl-cli-tests", "static")


def readelf(binary, *args):
    return subprocess.run(["readelf", "--wide", *args, binary], capture_output=True, text=True,
                          check=True).stdout


def built():
    """(architecture, binary) of each static build there is, this one first."""
    found = [("this build", BINARY)]
    found += [(arch, path) for arch, path in BUILDS.items()
              if os.path.isfile(path) and not os.path.samefile(path, BINARY)]
    return found


@unittest.skipUnless(STATIC, "not the static build")
class LoadTime(unittest.TestCase):
    """What the kernel loads is all there is, in every static build."""

    def test_static_pie(self):
        for arch, binary in built():
            with self.subTest(arch=arch):
                headers = readelf(binary, "--file-header", "--program-headers")
                self.assertRegex(headers, r"Type:\s+DYN ")
                self.assertNotIn("INTERP", headers)
                self.assertNotIn("Requesting program interpreter", headers)
                self.assertEqual(re.findall(r"\(NEEDED\)", readelf(binary, "--dynamic")), [])

    def test_no_build_paths(self):
        paths = [SOURCE.encode(), CACHE.encode()]
        for arch, binary in built():
            with self.subTest(arch=arch), open(binary, "rb") as f:
                data = f.read()
                for path in paths:
                    self.assertNotIn(path, data)


@unittest.skipUnless(STATIC, "not the static build")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "chroot needs root")
class InEmptyRoot(GatewayCase):
    """The binary run in a root of its own, against the local gateway; its
    output compared with what the same binary prints on this machine."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="cvl-static-root-")
        shutil.copy(BINARY, os.path.join(cls.root, "cvl-cli"))
        cls.command = ["/cvl-cli"]
        if EMULATOR:
            emulator = shutil.which(EMULATOR[0])
            shutil.copy(emulator, os.path.join(cls.root, "emulator"))
            cls.command = ["/emulator", *EMULATOR[1:], "/cvl-cli"]
        shutil.copy(cls.server.ca_file, os.path.join(cls.root, "ca.pem"))
        os.mkdir(os.path.join(cls.root, "home"))

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.root, ignore_errors=True)

    def cvl(self, *args, credentials=True, stdin=b"", **extra):
        env = self.env(credentials)
        del env["PATH"]
        env.update(HOME="/home", SSL_CERT_FILE="/ca.pem", **extra)
        root = self.root

        def enter():
            os.chroot(root)
            os.chdir("/")

        proc = subprocess.run([*self.command, *args], input=stdin, capture_output=True, env=env,
                              preexec_fn=enter, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def here(self, *args, **extra):
        """The same command on this machine."""
        return GatewayCase.cvl(self, *args, **extra)

    def test_version_and_help(self):
        cases = [(["--version"], "cvl-cli version 1.0.0\n"), (["api", "--help"], API_HELP),
                 (["docs", "get", "--help"], None), (["completion", "bash"], None)]
        for args, out in cases:
            with self.subTest(args=args):
                got = self.cvl(*args)
                self.assertEqual(got, self.here(*args))
                if out is not None:
                    self.assertEqual(got, (0, out, ""))

    def test_api_call(self):
        answer = '{"code":200,"msg":"from the gateway","result":{"data":[1.50,"\u00e9<"]}}'
        args = ("api", "call", "--method", "erp.test", "--json", '{"k":"v"}')
        self.answer(answer)
        status, out, err = self.cvl(*args)
        self.assertEqual((status, err), (0, ""))
        self.assertIn('"msg": "from the gateway"', out)
        fields = self.gateway_request()
        self.assertEqual((fields["method"], fields["bizcontent"]), ("erp.test", '{"k":"v"}'))
        self.server.clear_log()
        self.assertEqual(self.here(*args), (status, out, err))

    def test_docs_list(self):
        body = '{"methods":["erp.test"]}'
        self.server.set_script([{"method": "GET", "path": INDEX, "body": body, "gzip": True}])
        got = self.cvl("docs", "list", credentials=False)
        self.assertEqual(got, (0, body, ""))
        self.assertEqual(self.here("docs", "list", credentials=False), got)

    def test_untrusted_gateway(self):
        """Without the test CA nothing is trusted: the call fails on the
        certificate, as it does here."""
        self.answer('{"code":200}')
        args = ("api", "call", "--method", "erp.test", "--json", "{}")
        got = self.cvl(*args, SSL_CERT_FILE="/nonexistent.pem")
        self.assertEqual(got[0], 1)
        self.assertEqual(self.server.requests(), [])
        self.assertEqual(self.here(*args, SSL_CERT_FILE="/nonexistent.pem"), got)

    def test_configure_without_bus(self):
        """No session bus: configure fails on the bus, as it does here."""
        stdin = f"{APP_KEY}\n{APP_SECRET}\n".encode()
        status, out, err = self.cvl("configure", credentials=False, stdin=stdin)
        self.assertEqual((status, out), (1, PROMPTS))
        self.assertIn(NO_BUS, err)
        self.assertEqual(self.here("configure", credentials=False, stdin=stdin), (status, out, err))


if __name__ == "__main__":
    unittest.main()
