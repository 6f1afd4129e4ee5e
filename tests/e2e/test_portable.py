"""The portable binary on a system it was not built on.

The binary of the portable build (CVL_PORTABLE_BUILD=1) needs nothing at load
time but the C library, and no glibc newer than the floor; inside a minimal
Debian 13 root (tests/e2e/chroot.py) it shows its version and help, calls the
gateway and lists the documentation through the local TLS test gateway, and,
with libcurl or libsystemd gone from the root, says which library is missing
and how to install it.

Runs only against a portable build, and only as root (chroot); skipped
otherwise.
"""

import contextlib
import os
import re
import subprocess
import unittest

import chroot
from cvl import BINARY
from gateway import APP_KEY, APP_SECRET, GatewayCase
from test_api_call import fail as call_fail
from test_cli import API_HELP
from test_docs import INDEX

PORTABLE = os.environ.get("CVL_PORTABLE_BUILD") == "1"

# What the loader may bring in: the C library's own parts.
C_LIBRARY = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
GLIBC_FLOOR = (2, 36)

# A library hidden from the root's loader keeps this suffix while hidden.
HIDDEN = ".cvl-hidden"

NO_CURL = ("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": libcurl is not "
           "installed (none of libcurl.so.4, libcurl-gnutls.so.4 could be loaded); install libcurl4 on "
           "Debian and Ubuntu, libcurl on Fedora and openSUSE")


def readelf(*args):
    return subprocess.run(["readelf", "--wide", *args, BINARY], capture_output=True, text=True,
                          check=True).stdout


def library_files(root, prefixes):
    """The files of the root's library directories whose names start with one of prefixes."""
    found = []
    for lib in ("lib", "usr/lib", "lib64", "usr/lib64"):
        for folder, _, files in os.walk(os.path.join(root, lib)):
            # /lib may be a link to /usr/lib: each file once, by its folder's real path.
            found += [os.path.join(os.path.realpath(folder), f) for f in files if f.startswith(prefixes)]
    return sorted(set(found))


def restore_hidden(root):
    """Puts back what an interrupted run left hidden."""
    for path in library_files(root, ("libcurl", "libsystemd")):
        if path.endswith(HIDDEN):
            os.replace(path, path[: -len(HIDDEN)])


@contextlib.contextmanager
def hidden(root, *prefixes):
    """The root without its library files starting with prefixes, for the
    time of the block; they are always put back."""
    files = [p for p in library_files(root, prefixes) if not p.endswith(HIDDEN)]
    if not files:
        raise AssertionError(f"the root has no {prefixes} to hide")
    moved = []
    try:
        for path in files:
            os.replace(path, path + HIDDEN)
            moved.append(path)
        yield files
    finally:
        for path in moved:
            os.replace(path + HIDDEN, path)


@unittest.skipUnless(PORTABLE, "not the portable build")
class LoadTime(unittest.TestCase):
    """What the loader needs before main: the C library, of the floor's version at most."""

    def test_needs_only_the_c_library(self):
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", readelf("-d")))
        self.assertIn("libc.so.6", needed)
        self.assertLessEqual(needed, C_LIBRARY)

    def test_glibc_floor(self):
        versions = {tuple(map(int, v.split("."))) for v in re.findall(r"Name: GLIBC_([0-9.]+)", readelf("-V"))}
        self.assertTrue(versions)
        self.assertLessEqual(max(versions), GLIBC_FLOOR, sorted(versions))

    def test_no_build_paths(self):
        with open(BINARY, "rb") as f:
            data = f.read()
        source = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")).encode()
        self.assertNotIn(source, data)


@unittest.skipUnless(PORTABLE, "not the portable build")
class InDebian13(GatewayCase):
    """The binary run inside the Debian 13 root against the local gateway."""

    @classmethod
    def setUpClass(cls):
        cls.root = chroot.Root()
        cls.root.__enter__()
        try:
            restore_hidden(cls.root.path)
            cls.binary = cls.root.install(BINARY)
            super().setUpClass()
        except BaseException:
            cls.root.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.root.__exit__(None, None, None)

    def cvl(self, *args, credentials=True, stdin=b"", **extra):
        env = self.env(credentials, **extra)
        # The root's own PATH and HOME.
        del env["PATH"], env["HOME"]
        status, out, err = self.root.run([self.binary, *args], env=env, stdin=stdin)
        return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def test_version_and_help(self):
        cases = [(["--version"], "cvl-cli version 1.0.0\n"), (["api", "--help"], API_HELP)]
        for args, out in cases:
            with self.subTest(args=args):
                self.assertEqual(self.cvl(*args), (0, out, ""))

    def test_api_call(self):
        self.answer('{"code":200,"msg":"from the gateway"}')
        status, out, err = self.cvl("api", "call", "--method", "erp.test", "--json", '{"k":"v"}')
        self.assertEqual((status, err), (0, ""))
        self.assertIn('"msg": "from the gateway"', out)
        fields = self.gateway_request()
        self.assertEqual((fields["method"], fields["bizcontent"]), ("erp.test", '{"k":"v"}'))

    def test_docs_list(self):
        body = '{"methods":["erp.test"]}'
        self.server.set_script([{"method": "GET", "path": INDEX, "body": body, "gzip": True}])
        self.assertEqual(self.cvl("docs", "list", credentials=False), (0, body, ""))

    def test_without_libcurl(self):
        """Both names gone: the call fails naming the library and its packages;
        what needs no network still works."""
        self.answer('{"code":200}')
        with hidden(self.root.path, "libcurl.so.4", "libcurl-gnutls.so.4") as files:
            self.assertTrue(any(f.endswith("/libcurl.so.4") for f in files), files)
            self.assertEqual(self.cvl("api", "call", "--method", "erp.test", "--json", "{}"),
                             (1, "", call_fail(NO_CURL)))
            self.assertEqual(self.cvl("--version"), (0, "cvl-cli version 1.0.0\n", ""))
        self.assertEqual(self.server.requests(), [])
        # Put back, the same call goes through.
        self.assertEqual(self.cvl("api", "call", "--method", "erp.test", "--json", "{}")[0], 0)

    def test_without_libsystemd(self):
        """No secret store: configure fails naming libsystemd; the credentials
        of the environment still serve a call."""
        self.answer('{"code":200}')
        with hidden(self.root.path, "libsystemd.so.0"):
            status, _, err = self.cvl("configure", credentials=False,
                                      stdin=f"{APP_KEY}\n{APP_SECRET}\n".encode())
            self.assertEqual(status, 1)
            self.assertTrue(err.startswith("Error: "), err)
            self.assertIn("libsystemd is not installed", err)
            self.assertIn("install libsystemd0 on Debian and Ubuntu", err)
            status, _, err = self.cvl("api", "call", "--method", "erp.test", "--json", "{}")
            self.assertEqual((status, err), (0, ""))


if __name__ == "__main__":
    unittest.main()
