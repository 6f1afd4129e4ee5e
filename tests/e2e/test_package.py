"""The Debian package, installed with apt as a new user would get it.

cpack builds the .deb from the build tree; apt installs it on this machine;
the installed program, its manual page and its completion in bash, zsh and
fish are then used from the places the package put them, by a user with an
empty HOME. The package is removed again at the end.

Installing needs root; as anyone else, or when a cvl-cli package is
installed already (which this test would replace and then remove), the
test is skipped. Before that, lintian checks the package as a distribution
would (no root needed).
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers import shell
from helpers.cvl import BINARY

APT_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
           "LANG": "C.UTF-8"}


def installed_version():
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "cvl-cli"], capture_output=True)
    return proc.returncode == 0 and b"install ok installed" in proc.stdout


def depends_names(depends):
    """The package names of a Depends field, alternatives included."""
    return {re.split(r"[\s(:]", alt.strip())[0] for part in depends.split(",") for alt in part.split("|")}


def build_type():
    with open(os.path.join(shell.BUILD_DIR, "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
    return m.group(1) if m else ""


SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")


def in_sources(word):
    """Whether word occurs in a source file of the program."""
    for folder, _, files in os.walk(SOURCES):
        for name in files:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                if word in f.read():
                    return True
    return False


class Lint(unittest.TestCase):
    """The package as a distribution checks it: lintian reports no error and
    no warning, and only the informational tags accepted below; the control
    fields and the files below usr/share/doc are there."""

    @classmethod
    def setUpClass(cls):
        missing = shell.missing_tools("cpack", "lintian", "dpkg-deb")
        if missing:
            raise unittest.SkipTest(f"missing: {missing}")
        cls.root = tempfile.mkdtemp(prefix="cvl-lint-")
        cpack = os.path.join(os.path.dirname(shell.CMAKE), "cpack")
        subprocess.run([cpack if os.path.exists(cpack) else "cpack", "-G", "DEB",
                        "--config", os.path.join(shell.BUILD_DIR, "CPackConfig.cmake"),
                        "-B", cls.root], check=True, capture_output=True, timeout=300)
        [cls.deb] = [os.path.join(cls.root, f) for f in os.listdir(cls.root) if f.endswith(".deb")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def accepted(self, tag, detail):
        """Why an informational tag is accepted, or None."""
        if tag == "spelling-error-in-binary":
            # lintian reads words out of the binary's bytes: pieces of
            # machine code, and string literals laid end to end without a
            # terminator ("address" and the next literal's "s"). A misspelled
            # word that is in the sources is a real one.
            if not in_sources(detail.split()[0]):
                return "bytes of the binary, not a text of the program"
        if tag == "hardening-no-fortify-functions" and build_type() in ("Debug", ""):
            return "glibc checks the calls only in an optimized build"
        return None

    def test_lintian(self):
        proc = subprocess.run(["lintian", "--display-info", "--tag-display-limit", "0", self.deb],
                              capture_output=True, timeout=600,
                              env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        lines = proc.stdout.decode().splitlines()
        self.assertTrue(all(re.match(r"[EWIPXON]: ", line) for line in lines), lines)
        self.assertEqual([line for line in lines if line[0] in "EW"], [])
        for line in lines:
            m = re.fullmatch(r"I: cvl-cli: (\S+) ?(.*?)(?: \[.*\])?", line)
            with self.subTest(line=line):
                self.assertTrue(m and self.accepted(m.group(1), m.group(2)), line)

    def test_fields_and_documents(self):
        fields = subprocess.run(["dpkg-deb", "-f", self.deb, "Homepage", "Maintainer"],
                                capture_output=True, check=True, timeout=60).stdout.decode()
        self.assertIn("Homepage: https://open.corvella.com\n", fields)
        self.assertRegex(fields, r"Maintainer: [^<\n]+ <[^@>\s]+@[^>\s]+\.[a-z]+>\n")
        self.assertNotIn("example", fields)
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, check=True,
                                 timeout=60).stdout.decode()
        for path in ["./usr/share/doc/cvl-cli/copyright", "./usr/share/doc/cvl-cli/changelog.gz"]:
            self.assertRegex(listing, rf"(?m)^-rw-r--r-- root/root .* {re.escape(path)}$")
        tree = os.path.join(self.root, "tree")
        subprocess.run(["dpkg-deb", "-x", self.deb, tree], check=True, timeout=60)
        with open(os.path.join(tree, "usr/share/doc/cvl-cli/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        # cvl-cli's licence, and those of the library linked in statically.
        for paragraph in ["Files: *\n", "License: Apache-2.0\n", "License: Expat\n",
                          "License: Unicode\n"]:
            self.assertIn(paragraph, copyright_text)
        # Stripped: no symbol table, no .comment.
        sections = subprocess.run(["readelf", "-S", "-W", os.path.join(tree, "usr/bin/cvl-cli")],
                                  capture_output=True, check=True, timeout=60).stdout.decode()
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".comment", sections)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = shell.missing_tools("cpack", "apt-get", "dpkg-deb", "dpkg-shlibdeps", "man",
                                      "tmux", "bash", "zsh", "fish")
        if missing:
            raise unittest.SkipTest(f"missing: {missing}")
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing the package needs root")
        if installed_version():
            raise unittest.SkipTest("a cvl-cli package is installed already")
        cls.root = tempfile.mkdtemp(prefix="cvl-package-")
        cls.home = os.path.join(cls.root, "home")
        os.makedirs(cls.home)
        cpack = os.path.join(os.path.dirname(shell.CMAKE), "cpack")
        subprocess.run([cpack if os.path.exists(cpack) else "cpack", "-G", "DEB",
                        "--config", os.path.join(shell.BUILD_DIR, "CPackConfig.cmake"),
                        "-B", cls.root], check=True, capture_output=True, timeout=300)
        [cls.deb] = [os.path.join(cls.root, f) for f in os.listdir(cls.root) if f.endswith(".deb")]
        cls.depends = subprocess.run(["dpkg-deb", "-f", cls.deb, "Depends"], check=True,
                                     capture_output=True, timeout=60).stdout.decode().strip()
        try:
            subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", cls.deb],
                           check=True, capture_output=True, stdin=subprocess.DEVNULL,
                           env=APT_ENV, timeout=300)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if installed_version():
            subprocess.run(["dpkg", "-r", "cvl-cli"], capture_output=True,
                           stdin=subprocess.DEVNULL, env=APT_ENV, timeout=300)
        shutil.rmtree(cls.root, ignore_errors=True)

    def user_env(self, **more):
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "screen"}
        env.update(more)
        return env

    def run_installed(self, *args, **env):
        return subprocess.run(["cvl-cli", *args], capture_output=True, timeout=60,
                              env=self.user_env(**env))

    def test_program_and_help(self):
        self.assertEqual(shutil.which("cvl-cli", path="/usr/bin"), "/usr/bin/cvl-cli")
        version = self.run_installed("--version")
        self.assertEqual((version.returncode, version.stdout), (0, b"cvl-cli version 1.0.0\n"))
        help_page = self.run_installed("docs", "get", "--help")
        built = subprocess.run([BINARY, "docs", "get", "--help"], capture_output=True, timeout=60)
        self.assertEqual(help_page.returncode, 0)
        self.assertIn(b"cvl-cli docs get [flags]", help_page.stdout)
        self.assertEqual(help_page.stdout, built.stdout)

    def test_man_page(self):
        proc = subprocess.run(["man", "cvl-cli"], capture_output=True, timeout=60,
                              env=self.user_env(MANPAGER="cat", MANWIDTH="100"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        page = proc.stdout.decode()
        self.assertRegex(page, r"^CVL-CLI\(1\)")
        self.assertIn("cvl-cli - Corvella开放平台的CLI工具", page)
        self.assertIn("cvl-cli docs get [flags]", page)

    def test_depends_on_every_library_loaded(self):
        # Every library the program loads itself, linked or opened on first
        # use, comes from a package the .deb depends on. The commands fail
        # early (no credentials and no session bus; a proxy that refuses),
        # after loading what they need.
        loaded = set()
        for env in [{}, {"CVL_APP_KEY": "k", "CVL_APP_SECRET": "s",
                         "HTTPS_PROXY": "http://127.0.0.1:9", "NO_PROXY": ""}]:
            proc = subprocess.run(["/usr/bin/cvl-cli", "api", "call", "--method", "m", "--json", "{}"],
                                  capture_output=True, timeout=60,
                                  env=self.user_env(LD_DEBUG="files", **env))
            # (A sanitizer build opens them through the sanitizer's runtime.)
            for m in re.finditer(rb"file=(\S+) \[0\];\s+(?:needed by /usr/bin/cvl-cli |"
                                 rb"dynamically loaded by )", proc.stderr):
                loaded.add(m.group(1).decode())
        self.assertTrue({"libc.so.6", "libcurl.so.4", "libdbus-1.so.3"} <= loaded, loaded)
        names = depends_names(self.depends)
        for soname in sorted(loaded):
            with self.subTest(library=soname):
                owner = subprocess.run(["dpkg-query", "-S", f"*/{soname}"], capture_output=True,
                                       timeout=60).stdout.decode()
                packages = {line.split(":")[0] for line in owner.splitlines()}
                self.assertTrue(packages & names, f"{packages} not in Depends: {self.depends}")

    def test_completion_in_each_shell(self):
        # What a new user's shells do with the installed files: bash as a
        # login shell with the start-up files of /etc/skel (which load
        # bash-completion), zsh with the compinit line every zsh user has,
        # fish as it comes. Only the prompt is set, to find it on screen.
        shutil.copytree("/etc/skel", self.home, dirs_exist_ok=True)
        with open(os.path.join(self.home, ".bashrc"), "a") as f:
            f.write("\nPS1='READY> '\n")
        with open(os.path.join(self.home, ".zshrc"), "w") as f:
            f.write("autoload -U compinit && compinit -u\nPS1='READY> '\n")
        for name, argv, tabs in [("bash", ["bash", "--login", "-i"], 2), ("zsh", ["zsh", "-i"], 1)]:
            with self.subTest(shell=name):
                session = shell.Tmux(os.path.join(self.root, f"{name}.sock"), argv,
                                     self.user_env(ZDOTDIR=self.home), self.home, "READY> ")
                try:
                    screen = session.tab("cvl-cli docs ", tabs)
                finally:
                    session.close()
                self.assertRegex(screen, r"(?m)(^|\s)get +(\(|-- )获取单个方法的详细定义")
                self.assertRegex(screen, r"(?m)(^|\s)list +(\(|-- )获取所有可用方法的索引")
        proc = subprocess.run(["fish", "-c", "complete --do-complete='cvl-cli docs '"],
                              capture_output=True, timeout=60, env=self.user_env())
        self.assertEqual(proc.stdout.decode().splitlines(),
                         ["get\t获取单个方法的详细定义", "list\t获取所有可用方法的索引（methods-index.json）"])


if __name__ == "__main__":
    unittest.main()
