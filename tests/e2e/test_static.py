"""The static binary on systems that have nothing for it.

The binary of the static build (CVL_STATIC_BUILD=1) has no ELF interpreter
and needs no library: musl, libc++, OpenSSL, libcurl, zlib and libdbus are
linked in. Here it runs in an empty root that holds only itself, /etc/hosts,
/etc/resolv.conf and a CA file (what a scratch container holds), with that
CA file in each of the standard places in turn, and in the Debian 11 and 13
roots; each time it shows its version and a help page, makes a signed call
and lists the gzipped documentation through the local TLS gateway and its
proxy, byte for byte as the distribution build does on this machine. The
arm64 binary, where built, runs the same under qemu's user-mode emulator
with no sysroot at all.

Runs only against a static build; the root runs need root (chroot).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers import chroot
from helpers.cvl import API_HELP
from helpers.gateway import APP_KEY, APP_SECRET, INDEX, NO_BUS, GatewayCase, client_env

STATIC = os.environ.get("CVL_STATIC_BUILD") == "1"

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CACHE = os.environ.get("CVL_ROOT_CACHE") or "/var/cache/cvl-cli-tests"

# The static builds of this checkout, by architecture, where built.
BUILDS = {"amd64": os.path.join(SOURCE, "build", "static", "cvl-cli"),
          "arm64": os.path.join(SOURCE, "build", "static-arm64", "cvl-cli")}
QEMU = shutil.which("qemu-aarch64-static")
# The distribution build whose bytes the static one must match (the test
# command builds it first).
DISTRIBUTION = os.environ.get("CVL_DISTRIBUTION_BINARY") or os.path.join(SOURCE, "build", "debug", "cvl-cli")

# The standard places of the system's CA certificates, in the order the
# program tries them (src/http/trust.h); directories hold hashed names.
CA_FILES = ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
            "/etc/pki/tls/cacert.pem", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"]
CA_DIRS = ["/etc/ssl/certs", "/etc/pki/tls/certs"]
NO_CA = ("no CA certificates found: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of "
         + ", ".join(CA_FILES + CA_DIRS) + " exists; set SSL_CERT_FILE to a file of trusted certificates")


def readelf(binary, *args):
    return subprocess.run(["readelf", "--wide", *args, binary], capture_output=True, text=True,
                          check=True).stdout


def built():
    return [(arch, path) for arch, path in BUILDS.items() if os.path.isfile(path)]


@unittest.skipUnless(STATIC, "not the static build")
class Shape(unittest.TestCase):
    """What the kernel and nobody else needs to start it."""

    def test_no_interpreter_and_no_library(self):
        self.assertTrue(built())
        for arch, binary in built():
            with self.subTest(arch=arch):
                self.assertNotIn("INTERP", readelf(binary, "-l"))
                self.assertEqual(re.findall(r"\(NEEDED\)", readelf(binary, "-d")), [])
                self.assertIn("DYN (Position-Independent Executable file)", readelf(binary, "-h"))

    def test_no_build_paths(self):
        paths = [SOURCE.encode(), CACHE.encode(), b"/tmp/", b"/var/cache/"]
        for arch, binary in built():
            with self.subTest(arch=arch), open(binary, "rb") as f:
                data = f.read()
                for path in paths:
                    self.assertNotIn(path, data)


class EmptyRoot(chroot.Root):
    """A root holding only what it is given, as a scratch container does:
    /etc/hosts, /etc/resolv.conf and a /tmp; nothing mounted."""

    MOUNTS = ()

    def __init__(self):
        super().__init__(None)

    def __enter__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("chroot needs root")
        self.path = tempfile.mkdtemp(prefix="cvl-empty-root-")
        os.makedirs(os.path.join(self.path, "etc"))
        os.makedirs(os.path.join(self.path, "tmp", "cvl"))
        with open(os.path.join(self.path, "etc", "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
        with open(os.path.join(self.path, "etc", "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\n")
        self.scratch = "/tmp/cvl"
        os.mkdir(self.host_path(self.home))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def place(self, host_file, inside):
        """Copies a host file to a path inside the root; returns what takes
        it away again, with the directories made for it."""
        where = self.host_path(inside)
        made = []
        folder = os.path.dirname(where)
        while not os.path.isdir(folder):
            made.append(folder)
            folder = os.path.dirname(folder)
        for folder in reversed(made):
            os.mkdir(folder)
        shutil.copyfile(host_file, where)

        def remove():
            os.remove(where)
            for folder in made:
                os.rmdir(folder)
        return remove

    def listing(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.path)
                      for d, _, files in os.walk(self.path) for f in files)


class Outside(GatewayCase):
    """Commands of the static binary run somewhere else, each compared with
    what the distribution build prints here."""

    def outside(self, args, env, stdin):
        raise NotImplementedError

    def cvl(self, *args, credentials=True, stdin=b"", **extra):
        env = self.env(credentials, **extra)
        for name in [n for n, v in env.items() if v is None]:
            del env[name]
        status, out, err = self.outside(list(args), env, stdin)
        return status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def here(self, *args, credentials=True, stdin=b"", **extra):
        """The same command of the distribution build on this machine."""
        env = client_env(self.server, self.home, credentials)
        env.update({k: v for k, v in extra.items() if v is not None})
        proc = subprocess.run([DISTRIBUTION, *args], input=stdin, capture_output=True, env=env, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def check_commands(self, **extra):
        """--version, a help page, a signed call and a gzipped docs list."""
        self.server.clear_log()
        for args, out in [(["--version"], "cvl-cli version 1.0.0\n"), (["api", "--help"], API_HELP)]:
            with self.subTest(args=args):
                got = self.cvl(*args, **extra)
                self.assertEqual(got, (0, out, ""))
                self.assertEqual(got, self.here(*args))

        answer = '{"code":200,"msg":"from the gateway","result":{"data":[1.50,"\u00e9<"]}}'
        call = ("api", "call", "--method", "erp.test", "--json", '{"k":"v"}')
        self.answer(answer)
        got = self.cvl(*call, **extra)
        self.assertEqual((got[0], got[2]), (0, ""), got)
        fields = self.gateway_request()
        self.assertEqual((fields["method"], fields["bizcontent"]), ("erp.test", '{"k":"v"}'))
        self.server.clear_log()
        self.assertEqual(got, self.here(*call))

        body = '{"methods":["erp.test"]}'
        self.server.set_script([{"method": "GET", "path": INDEX, "body": body, "gzip": True}])
        got = self.cvl("docs", "list", credentials=False, **extra)
        self.assertEqual(got, (0, body, ""))
        self.assertEqual(got, self.here("docs", "list", credentials=False))


class InRoot(Outside):
    """The amd64 binary run inside the root that new_root() makes."""

    @classmethod
    def new_root(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.root = cls.new_root()
        cls.root.__enter__()
        try:
            cls.binary = cls.root.install(BUILDS["amd64"])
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

    def outside(self, args, env, stdin):
        del env["PATH"], env["HOME"]
        return self.root.run([self.binary, *args], env=env, stdin=stdin)


@unittest.skipUnless(STATIC, "not the static build")
class InEmptyRoot(InRoot):
    new_root = EmptyRoot

    def test_commands(self):
        self.check_commands()
        # Nothing else was needed: the root holds what it was given.
        self.assertEqual(self.root.listing(), ["etc/hosts", "etc/resolv.conf", "tmp/cvl/cvl-cli",
                                               "tmp/cvl/ssl_cert_file-" + os.path.basename(self.server.ca_file)])

    def test_ca_file_in_each_standard_place(self):
        for place in CA_FILES:
            with self.subTest(place=place):
                remove = self.root.place(self.server.ca_file, place)
                try:
                    self.check_commands(SSL_CERT_FILE=None)
                finally:
                    remove()

    def test_ca_directory_in_each_standard_place(self):
        subject_hash = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", self.server.ca_file],
                                      capture_output=True, text=True, check=True).stdout.strip()
        for place in CA_DIRS:
            with self.subTest(place=place):
                remove = self.root.place(self.server.ca_file, f"{place}/{subject_hash}.0")
                try:
                    self.check_commands(SSL_CERT_FILE=None)
                finally:
                    remove()

    def test_no_ca_anywhere(self):
        self.answer('{"code":200}')
        status, out, err = self.cvl("docs", "list", credentials=False, SSL_CERT_FILE=None)
        self.assertEqual((status, out), (1, ""))
        self.assertIn(NO_CA, err)

    def test_configure_without_a_bus(self):
        stdin = f"{APP_KEY}\n{APP_SECRET}\n".encode()
        got = self.cvl("configure", credentials=False, stdin=stdin)
        self.assertEqual(got[0], 1)
        self.assertIn(f"dbus: couldn't connect to the session bus at '{NO_BUS}': no such file or directory", got[2])
        self.assertEqual(got, self.here("configure", credentials=False, stdin=stdin))


class InDebianRoot(InRoot):
    SUITE = None

    @classmethod
    def new_root(cls):
        return chroot.Root(cls.SUITE)

    def test_commands(self):
        self.check_commands()

    def test_system_ca_bundle(self):
        """The root's own bundle (Debian's place) is found without
        SSL_CERT_FILE: a public site's chain is trusted, the test CA not."""
        status, _, err = self.cvl("docs", "list", credentials=False, SSL_CERT_FILE=None)
        self.assertEqual(status, 1)
        self.assertIn("SSL certificate problem", err)
        self.assertNotIn("no CA certificates found", err)


@unittest.skipUnless(STATIC, "not the static build")
class InDebian11(InDebianRoot):
    SUITE = "bullseye"


@unittest.skipUnless(STATIC, "not the static build")
class InDebian13(InDebianRoot):
    SUITE = "trixie"


@unittest.skipUnless(STATIC and QEMU and os.path.isfile(BUILDS["arm64"]), "no static arm64 build")
class UnderQemu(Outside):
    """The arm64 binary under the user-mode emulator, with no sysroot."""

    def outside(self, args, env, stdin):
        proc = subprocess.run([QEMU, BUILDS["arm64"], *args], input=stdin, capture_output=True, env=env,
                              timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def test_commands(self):
        self.check_commands()


del InRoot, InDebianRoot  # bases, not suites of their own

if __name__ == "__main__":
    unittest.main()
