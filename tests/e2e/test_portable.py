"""The portable binary on systems it was not built on.

The binary of the portable build (CVL_PORTABLE_BUILD=1) needs nothing at load
time but the C library's own parts, of glibc 2.17 at most, and no C++
runtime; what it binds of the libraries it opens at run time exists in
libcurl 7.61 (or has its fallback) and in libdbus's one version node. Inside a minimal
Debian 11 root and a Debian 13 root (tests/e2e/helpers/chroot.py) it shows its
version and help, calls the gateway and lists the documentation through the
local TLS test gateway and its proxy, byte for byte as on this machine,
reaches libdbus in configure, and, with libcurl or libdbus gone from
the root, says which library is missing and how to install it. Its Debian
package installs in the Debian 11 root.

Runs only against a portable build, and only as root (chroot); skipped
otherwise.
"""

import contextlib
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers import chroot
from helpers.cvl import API_HELP, BINARY, CALL_USAGE, PROMPTS, fail
from helpers.gateway import APP_KEY, APP_SECRET, INDEX, NO_BUS, GatewayCase

PORTABLE = os.environ.get("CVL_PORTABLE_BUILD") == "1"

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# What the loader may bring in: the C library's own parts (libpthread, libdl
# and librt are separate before glibc 2.34).
C_LIBRARY = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
             "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
GLIBC_FLOOR = (2, 17)

# The portable builds of this checkout, by architecture, where built.
BUILDS = {"amd64": os.path.join(SOURCE, "build", "portable", "cvl-cli"),
          "arm64": os.path.join(SOURCE, "build", "portable-arm64", "cvl-cli")}

# Where scripts/portable-deps.sh keeps the sysroots.
CACHE = os.environ.get("CVL_ROOT_CACHE") or "/var/cache/cvl-cli-tests"

# libcurl's oldest release served (RHEL 8's), and the version that brought
# each function bound and each option set (curl's symbols-in-versions and
# the functions' manual pages). A newer one is allowed only with its
# fallback in use beside it.
CURL_FLOOR = (7, 61, 0)
CURL_SINCE = {
    "curl_global_init": "7.8", "curl_easy_init": "7.1", "curl_easy_cleanup": "7.1",
    "curl_easy_setopt": "7.1", "curl_easy_strerror": "7.12.0", "curl_easy_getinfo": "7.4.1", "curl_multi_init": "7.9.6",
    "curl_multi_cleanup": "7.9.6", "curl_multi_add_handle": "7.9.6",
    "curl_multi_remove_handle": "7.9.6", "curl_multi_perform": "7.9.6",
    "curl_multi_wait": "7.28.0", "curl_multi_info_read": "7.9.6", "curl_multi_strerror": "7.12.0",
    "curl_slist_append": "7.1", "curl_slist_free_all": "7.1", "curl_multi_poll": "7.66.0",
    "CURLOPT_URL": "7.1", "CURLOPT_ERRORBUFFER": "7.1", "CURLOPT_NOPROGRESS": "7.1",
    "CURLOPT_FOLLOWLOCATION": "7.1", "CURLOPT_USERAGENT": "7.1", "CURLOPT_PROXY": "7.1",
    "CURLOPT_HTTPHEADER": "7.1", "CURLOPT_POST": "7.1", "CURLOPT_POSTFIELDS": "7.1",
    "CURLOPT_CUSTOMREQUEST": "7.1", "CURLOPT_WRITEFUNCTION": "7.1", "CURLOPT_CAINFO": "7.4.2",
    "CURLOPT_SSL_VERIFYPEER": "7.4.2", "CURLOPT_HEADERFUNCTION": "7.7.2",
    "CURLOPT_SSL_VERIFYHOST": "7.8.1", "CURLOPT_HTTPGET": "7.8.1", "CURLOPT_WRITEDATA": "7.9.7",
    "CURLOPT_CAPATH": "7.9.8", "CURLOPT_NOSIGNAL": "7.10", "CURLOPT_HEADERDATA": "7.10",
    "CURLOPT_POSTFIELDSIZE_LARGE": "7.11.1", "CURLOPT_TIMEOUT_MS": "7.16.2",
    "CURLOPT_CONNECTTIMEOUT_MS": "7.16.2", "CURLOPT_HTTP_CONTENT_DECODING": "7.16.2",
    "CURLOPT_NOPROXY": "7.19.4", "CURLOPT_PROTOCOLS": "7.19.4", "CURLPROTO_HTTP": "7.19.4",
    "CURLPROTO_HTTPS": "7.19.4", "CURLOPT_XFERINFOFUNCTION": "7.32.0",
    "CURLOPT_XFERINFODATA": "7.32.0", "CURLOPT_PROXY_SSL_VERIFYPEER": "7.52.0",
    "CURLOPT_PROXY_SSL_VERIFYHOST": "7.52.0", "CURLOPT_PROXY_CAINFO": "7.52.0",
    "CURLOPT_PROXY_CAPATH": "7.52.0", "CURLOPT_SUPPRESS_CONNECT_HEADERS": "7.54.0",
    "CURLOPT_PROTOCOLS_STR": "7.85.0", "CURLINFO_RESPONSE_CODE": "7.10.8", "CURLOPT_QUICK_EXIT": "7.87.0",
    "CURLOPT_SSL_OPTIONS": "7.25.0", "CURLOPT_PROXY_SSL_OPTIONS": "7.52.0", "CURLSSLOPT_NATIVE_CA": "7.71.0",
}
CURL_FALLBACKS = {"curl_multi_poll": "curl_multi_wait", "CURLOPT_PROTOCOLS_STR": "CURLOPT_PROTOCOLS"}
# Set only where libcurl is linked in with a certificate store to read
# (Windows, libcurl 7.88): never asked of the system's libcurl.
CURL_LINKED_ONLY = {"CURLSSLOPT_NATIVE_CA"}
# Asked for everywhere; an older libcurl passes it over, and does without.
CURL_OPTIONAL = {"CURLOPT_QUICK_EXIT"}

# A library hidden from the root's loader keeps this suffix while hidden.
HIDDEN = ".cvl-hidden"

NO_CURL = ("调用API失败: 发送请求失败: Post \"https://open.corvella.com/open/openapi/do\": libcurl is not "
           "installed (none of libcurl.so.4, libcurl-gnutls.so.4 could be loaded); install libcurl4 on "
           "Debian and Ubuntu, libcurl on Fedora and openSUSE")


def readelf(binary, *args):
    return subprocess.run(["readelf", "--wide", *args, binary], capture_output=True, text=True,
                          check=True).stdout


def version(text):
    return tuple(int(n) for n in text.split("."))


def source_text(pattern):
    """The text of the program's sources matching a glob below src/."""
    text = ""
    for path in sorted(glob.glob(os.path.join(SOURCE, "src", pattern), recursive=True)):
        if not path.endswith("_test.cpp"):
            with open(path, encoding="utf-8") as f:
                text += f.read()
    return text


def bound(pattern, prefix):
    """The functions a library table binds: CVL_BIND(bind, api, name) and
    CVL_BIND_OPTIONAL(bind, api, name) in the sources matching pattern."""
    return set(re.findall(r'CVL_BIND(?:_OPTIONAL)?\(bind, api, (' + prefix + r'[A-Za-z0-9_]*)\)', source_text(pattern)))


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
    for path in library_files(root, ("libcurl", "libdbus")):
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


def built():
    """(architecture, binary) of each portable build there is, this one first."""
    found = [("this build", BINARY)]
    found += [(arch, path) for arch, path in BUILDS.items()
              if os.path.isfile(path) and not os.path.samefile(path, BINARY)]
    return found


@unittest.skipUnless(PORTABLE, "not the portable build")
class LoadTime(unittest.TestCase):
    """What the loader needs before main, in every portable build there is:
    the C library's parts, of glibc 2.17 at most, and nothing of a C++
    runtime."""

    def test_needs_only_the_c_library(self):
        for arch, binary in built():
            with self.subTest(arch=arch):
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", readelf(binary, "-d")))
                self.assertIn("libc.so.6", needed)
                self.assertLessEqual(needed, C_LIBRARY)

    def test_glibc_floor(self):
        for arch, binary in built():
            with self.subTest(arch=arch):
                names = re.findall(r"Name: (GLIBC_[0-9.]+)", readelf(binary, "-V"))
                versions = {version(n[len("GLIBC_"):]) for n in names}
                self.assertTrue(versions)
                self.assertLessEqual(max(versions), GLIBC_FLOOR, sorted(set(names)))

    def test_no_cxx_runtime_imported(self):
        for arch, binary in built():
            with self.subTest(arch=arch):
                text = readelf(binary, "-V", "--dyn-syms")
                self.assertEqual(sorted(set(re.findall(r"(?:GLIBCXX|CXXABI|GCC)_[0-9.]+", text))), [])

    def test_no_build_paths(self):
        paths = [SOURCE.encode(), os.path.join(CACHE, "portable").encode()]
        for arch, binary in built():
            with self.subTest(arch=arch), open(binary, "rb") as f:
                data = f.read()
                for path in paths:
                    self.assertNotIn(path, data)


@unittest.skipUnless(PORTABLE, "not the portable build")
class RunTimeFloors(unittest.TestCase):
    """What the program binds and sets of the libraries it opens exists in
    the oldest release it serves."""

    def test_curl_functions_and_options(self):
        used = bound("http/curl_api.cpp", "curl_")
        text = source_text("http/curl_*.cpp")
        used |= set(re.findall(r"\b(CURLOPT_[A-Z0-9_]+|CURLPROTO_[A-Z0-9_]+|CURLINFO_[A-Z0-9_]+|CURLSSLOPT_[A-Z0-9_]+)\b",
                               text))
        self.assertIn("curl_easy_setopt", used)
        self.assertIn("CURLOPT_URL", used)
        for name in sorted(used):
            with self.subTest(name=name):
                self.assertIn(name, CURL_SINCE, "its version is not listed here")
                if version(CURL_SINCE[name]) > CURL_FLOOR and name not in CURL_LINKED_ONLY | CURL_OPTIONAL:
                    self.assertIn(CURL_FALLBACKS.get(name), used, "newer than 7.61 without its fallback")
        self.assertIn("CVL_BIND_OPTIONAL(bind, api, curl_multi_poll)", text)
        self.assertNotIn("curl_url", text)

    def test_curl_info(self):
        """The status is the one thing read back from libcurl."""
        self.assertEqual(sorted(set(re.findall(r"CURLINFO_[A-Z_]+", source_text("http/curl_*.cpp")))),
                         ["CURLINFO_RESPONSE_CODE"])

    def test_dbus_functions(self):
        """Every function bound is in the version node of libdbus 1
        (LIBDBUS_1_3), as Debian 11's (the sysroot's) exports it: the one
        node every libdbus-1.so.3 has."""
        found = glob.glob(os.path.join(CACHE, "portable", "*", "sysroot", "usr", "lib", "*-linux-gnu",
                                       "libdbus-1.so.3"))
        if not found:
            self.skipTest("no sysroot of scripts/portable-deps.sh")
        symbols = readelf(os.path.realpath(found[0]), "--dyn-syms")
        nodes = dict(re.findall(r"\s(dbus_[a-z0-9_]+)@@?(LIBDBUS_[0-9_]+)", symbols))
        required = bound("secret/dbus_api_linux.cpp", "dbus_")
        self.assertIn("dbus_connection_send_with_reply", required)
        for name in sorted(required):
            with self.subTest(name=name):
                self.assertEqual(nodes.get(name), "LIBDBUS_1_3")


class InRoot(GatewayCase):
    """The binary run inside a Debian root against the local gateway, its
    output compared with what the same binary prints on this machine."""

    SUITE = None

    @classmethod
    def setUpClass(cls):
        cls.root = chroot.Root(cls.SUITE)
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

    def here(self, *args, **extra):
        """The same command on this machine."""
        return GatewayCase.cvl(self, *args, **extra)

    def test_version_and_help(self):
        cases = [(["--version"], "cvl-cli version 1.0.0\n"), (["api", "--help"], API_HELP),
                 (["docs", "get", "--help"], None)]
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

    def test_configure_reaches_libdbus(self):
        """No session bus in the root: configure fails on the bus, after
        libdbus has loaded, as it does here."""
        stdin = f"{APP_KEY}\n{APP_SECRET}\n".encode()
        status, out, err = self.cvl("configure", credentials=False, stdin=stdin)
        self.assertEqual((status, out), (1, PROMPTS))
        self.assertTrue(err.startswith("Error: 保存配置文件失败: dbus: couldn't connect to the session bus at "
                                       "'%s': " % NO_BUS), err)
        self.assertNotIn("libdbus", err)
        self.assertEqual(self.here("configure", credentials=False, stdin=stdin), (status, out, err))

    def test_without_libcurl(self):
        """Both names gone: the call fails naming the library and its packages;
        what needs no network still works."""
        self.answer('{"code":200}')
        with hidden(self.root.path, "libcurl.so.4", "libcurl-gnutls.so.4") as files:
            self.assertTrue(any(f.endswith("/libcurl.so.4") for f in files), files)
            self.assertEqual(self.cvl("api", "call", "--method", "erp.test", "--json", "{}"),
                             (1, "", fail(NO_CURL, CALL_USAGE)))
            self.assertEqual(self.cvl("--version"), (0, "cvl-cli version 1.0.0\n", ""))
        self.assertEqual(self.server.requests(), [])
        # Put back, the same call goes through.
        self.assertEqual(self.cvl("api", "call", "--method", "erp.test", "--json", "{}")[0], 0)

    def test_without_libdbus(self):
        """No secret store: configure fails naming libdbus; the credentials
        of the environment still serve a call."""
        self.answer('{"code":200}')
        with hidden(self.root.path, "libdbus-1.so.3"):
            status, _, err = self.cvl("configure", credentials=False,
                                      stdin=f"{APP_KEY}\n{APP_SECRET}\n".encode())
            self.assertEqual(status, 1)
            self.assertTrue(err.startswith("Error: "), err)
            self.assertIn("libdbus-1 is not installed", err)
            self.assertIn("install libdbus-1-3 on Debian and Ubuntu", err)
            status, _, err = self.cvl("api", "call", "--method", "erp.test", "--json", "{}")
            self.assertEqual((status, err), (0, ""))


@unittest.skipUnless(PORTABLE, "not the portable build")
class InDebian11(InRoot):
    """Debian 11: glibc 2.31, libcurl 7.74, OpenSSL 1.1, libdbus 1.12."""

    SUITE = "bullseye"

    def test_debian_package_installs(self):
        """The Debian package's dependencies are met by Debian 11's packages:
        dpkg installs it in the root (and removes it again)."""
        cpack = os.path.join(os.path.dirname(os.environ.get("CVL_CMAKE", "cmake")), "cpack")
        work = tempfile.mkdtemp(prefix="cvl-deb-")
        try:
            subprocess.run([cpack if os.path.exists(cpack) else "cpack", "-G", "DEB", "--config",
                            os.path.join(os.environ["CVL_BUILD_DIR"], "CPackConfig.cmake"), "-B", work],
                           check=True, capture_output=True, timeout=300)
            [deb] = glob.glob(os.path.join(work, "*.deb"))
            inside = self.root.copy_in(deb, "cvl-cli.deb")
            admin = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}
            status, out, err = self.root.run(["dpkg", "-i", inside], env=admin)
            try:
                self.assertEqual(status, 0, (out + err).decode())
                self.assertEqual(self.root.run(["/usr/bin/cvl-cli", "--version"]),
                                 (0, b"cvl-cli version 1.0.0\n", b""))
            finally:
                self.root.run(["dpkg", "-r", "cvl-cli"], env=admin)
        finally:
            shutil.rmtree(work, ignore_errors=True)


@unittest.skipUnless(PORTABLE, "not the portable build")
class InDebian13(InRoot):
    """Debian 13: glibc 2.41, libcurl 8, OpenSSL 3."""

    SUITE = "trixie"


del InRoot  # a base, not a suite of its own


if __name__ == "__main__":
    unittest.main()
