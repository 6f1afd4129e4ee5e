"""The Windows installer (scripts/msi.sh) under wine: msiexec installs it
quietly for the machine, the program runs from "Program Files\\cvl-cli" and,
through the system Path, by its name alone; a newer package replaces an
older one and an older one refuses to go over a newer; uninstalling leaves
nothing behind. The notices the package installs beside the program name
every component cvl-cli.exe links in, with its version and licence.

wine applies the package's Environment table to the registry, so the Path
is checked there (HKLM\\...\\Session Manager\\Environment), and a program
started afterwards finds cvl-cli through it. Taking the entry out again,
wine leaves its separator behind, an empty element: Paths are compared
without empty elements, and the program is looked up by wine's loader, as
wine's cmd stops searching the Path at an empty element.

Runs against the Windows build (CVL_PLATFORM=windows, its cvl-cli.exe in
CVL_BUILD_DIR), in a wine prefix of this class's own.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers import cvl
from helpers import shell

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MSI_SCRIPT = os.path.join(SOURCE, "scripts", "msi.sh")
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run.sh")
VERSION = "1.0.0"
OLDER = "0.9.0"

INSTALL_DIR = "C:\\Program Files\\cvl-cli\\"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# msiexec's status for a failed install, ERROR_INSTALL_FAILURE, as a Unix
# exit status keeps it (its low byte).
INSTALL_FAILURE = 1603 % 256

NOTICES = os.path.join("share", "THIRD-PARTY-NOTICES")
# The line between the notices' header and each component's.
SEPARATOR = "\n" + "-" * 72 + "\n\n"
# What THIRD-PARTY-NOTICES names, in order: each component linked into
# cvl-cli.exe, with words of the licence text that is its own.
BUNDLED = [
    ("mingw-w64 runtime: CRT and winpthreads", "mingw-w64-libraries/winpthreads"),
    ("GCC runtime libraries: libgcc, libstdc++ and libssp", "GCC RUNTIME LIBRARY EXCEPTION"),
    ("OpenSSL", "Apache License"),
    ("curl", "Daniel Stenberg"),
    ("zlib", "Jean-loup Gailly"),
    ("yaml-cpp", "Jesse Beder"),
    ("utf8proc", "Jan Behrens"),
]
# The components whose code carries its version: the string it is in.
LINKED_VERSIONS = {"OpenSSL": rb"\0OpenSSL ([0-9][^ \0]*) ", "zlib": rb" inflate ([0-9][^ \0]*) Copyright "}


def windows_path(path):
    """The path as wine's Z: drive shows it to Windows programs."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def build_msi(out, windows_build, version=None):
    env = dict(os.environ, CVL_WINDOWS_BUILD=windows_build)
    if version:
        env["CVL_MSI_VERSION"] = version
    proc = subprocess.run(["sh", MSI_SCRIPT, out], env=env, capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        raise AssertionError(f"msi.sh failed ({proc.returncode}):\n{proc.stderr}")
    return proc.stdout.strip()


def wine(prefix, *args):
    """Runs a Windows program in the wine prefix: (status, output). The
    current directory holds no cvl-cli.exe, so a program named without its
    directory is found through the Path."""
    proc = subprocess.run([WINE_RUN, *args], env=dict(os.environ, WINEPREFIX=prefix),
                          capture_output=True, timeout=300, cwd=os.path.dirname(prefix))
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def registry(prefix, key):
    """The values of a key and of its subkeys, {key: {name: value}}; {} when
    the key does not exist."""
    status, out = wine(prefix, "reg", "query", key, "/s")
    if status != 0:
        return {}
    keys, current = {}, None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
        else:
            m = re.fullmatch(r"    (.*?)    (REG_\w+)    ?(.*)", line.rstrip("\r"))
            if m and current is not None:
                current[m.group(1)] = m.group(3)
    return keys


def path_entries(prefix):
    """The machine's Path, its non-empty elements in order; None when there
    is no Path."""
    for key, values in registry(prefix, ENVIRONMENT_KEY).items():
        if key.endswith("\\Environment") and "PATH" in values:
            return [entry for entry in values["PATH"].split(";") if entry]
    return None


@unittest.skipUnless(cvl.WINDOWS, "the installer is Windows'")
class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = shell.missing_tools("wixl", "wine")
        if missing:
            raise unittest.SkipTest(f"missing: {missing}")
        cls.exe = os.path.join(os.environ["CVL_BUILD_DIR"], "cvl-cli.exe")
        cls.notices = os.path.join(os.environ["CVL_BUILD_DIR"], NOTICES)
        cls.tmp = tempfile.mkdtemp(prefix="cvl-msi-")
        root = os.environ.get("CVL_WINE_PREFIXES") or cls.tmp
        os.makedirs(root, exist_ok=True)
        cls.prefix = tempfile.mkdtemp(prefix="msi-", dir=root)
        cls.msi = build_msi(cls.tmp, os.path.dirname(cls.exe))
        # An older version of the package, with another program and other
        # notices in it.
        older_build = os.path.join(cls.tmp, "older")
        os.makedirs(os.path.join(older_build, "share"))
        cls.older_exe = b"MZ stand-in for an older cvl-cli.exe\n"
        cls.older_notices = b"Stand-in for the notices of an older cvl-cli.exe\n"
        for name, content in (("cvl-cli.exe", cls.older_exe), (NOTICES, cls.older_notices)):
            with open(os.path.join(older_build, name), "wb") as f:
                f.write(content)
        os.mkdir(os.path.join(cls.tmp, OLDER))
        cls.older_msi = build_msi(os.path.join(cls.tmp, OLDER), older_build, OLDER)
        cls.original_path = path_entries(cls.prefix)
        if not cls.original_path:
            raise AssertionError("the new wine prefix has no Path")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix),
                       capture_output=True, timeout=60)
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        # Whatever a failed test left installed goes, so the next one starts
        # from a machine without cvl-cli.
        for code in self.products():
            self.wine("msiexec", "/x", code, "/qn")

    def wine(self, *args):
        return wine(self.prefix, *args)

    def msiexec(self, action, package):
        return self.wine("msiexec", action, windows_path(package), "/qn")[0]

    def path_entries(self):
        return path_entries(self.prefix)

    def products(self):
        """Product code -> version of every registered cvl-cli product."""
        found = {}
        for key, values in registry(self.prefix, UNINSTALL_KEY).items():
            if values.get("DisplayName") == "cvl-cli":
                found[key.rsplit("\\", 1)[1]] = values.get("DisplayVersion")
        return found

    def installed_files(self):
        folder = os.path.join(self.prefix, "drive_c", "Program Files", "cvl-cli")
        if not os.path.isdir(folder):
            return None
        files = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        return files

    def assert_installed(self, version, exe, notices):
        self.assertEqual(list(self.products().values()), [version])
        files = self.installed_files()
        self.assertEqual(sorted(files or {}), ["LICENSE", "README.md", "THIRD-PARTY-NOTICES", "cvl-cli.exe"])
        self.assertEqual(files["cvl-cli.exe"], exe)
        self.assertEqual(files["THIRD-PARTY-NOTICES"], notices)
        for name in ("README.md", "LICENSE"):
            with open(os.path.join(SOURCE, name), "rb") as f:
                self.assertEqual(files[name], f.read(), name)
        # The install directory is on the Path once, after what was there.
        self.assertEqual(self.path_entries(), self.original_path + [INSTALL_DIR])

    def assert_nothing_left(self):
        self.assertEqual(self.products(), {})
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "drive_c", "Program Files", "cvl-cli")))
        self.assertEqual(self.path_entries(), self.original_path)
        # Nor the copy of the package the installer keeps while it is installed.
        self.assertEqual(glob.glob(os.path.join(self.prefix, "drive_c", "windows", "Installer", "*.msi")), [])
        self.assertNotEqual(self.wine("cvl-cli", "--version")[0], 0)

    def assert_runs(self):
        version = f"cvl-cli version {VERSION}\n"
        self.assertEqual(self.wine(INSTALL_DIR + "cvl-cli.exe", "--version"), (0, version))
        # Started by its name alone, it is found through the Path.
        self.assertEqual(self.wine("cvl-cli", "--version"), (0, version))

    def test_install_run_uninstall(self):
        self.assertNotEqual(self.wine("cvl-cli", "--version")[0], 0, "found before it is installed")
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assert_installed(VERSION, self.read(self.exe), self.read(self.notices))
        self.assert_runs()
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    def test_newer_replaces_older(self):
        self.assertEqual(self.msiexec("/i", self.older_msi), 0)
        self.assert_installed(OLDER, self.older_exe, self.older_notices)
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assert_installed(VERSION, self.read(self.exe), self.read(self.notices))
        self.assert_runs()
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    def test_older_refused_over_newer(self):
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assertEqual(self.msiexec("/i", self.older_msi), INSTALL_FAILURE)
        self.assert_installed(VERSION, self.read(self.exe), self.read(self.notices))
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()


@unittest.skipUnless(cvl.WINDOWS, "the notices are the Windows build's")
class Notices(unittest.TestCase):
    """The build's THIRD-PARTY-NOTICES, which the installer and the zip
    ship."""

    @classmethod
    def setUpClass(cls):
        build = os.environ["CVL_BUILD_DIR"]
        with open(os.path.join(build, NOTICES), encoding="utf-8") as f:
            cls.notices = f.read()
        with open(os.path.join(build, "cvl-cli.exe"), "rb") as f:
            cls.exe = f.read()

    def sections(self):
        """The header, then each component's (name and version, licence,
        origin, licence text)."""
        header, *sections, rest = self.notices.split(SEPARATOR)
        self.assertEqual(rest, "", "the notices end with a separator")
        parts = []
        for section in sections:
            head, text = section.split("\n\n", 1)
            parts.append((*head.split("\n"), text))
        return header, parts

    def test_every_linked_component_with_its_licence(self):
        header, sections = self.sections()
        self.assertRegex(header, r"^cvl-cli's Windows executable is linked with the following components\.")
        self.assertEqual(len(sections), len(BUNDLED), [s[0] for s in sections])
        for (name, licence, origin, text), (component, words) in zip(sections, BUNDLED):
            with self.subTest(component=component):
                self.assertRegex(name, rf"^{re.escape(component)} [0-9][^ ]*$")
                self.assertRegex(licence, r"^Licence: \S")
                self.assertRegex(origin, r"^Built from Debian's (source package|packages?) \S")
                self.assertTrue(words in text, f"{words!r} is not in the licence text of {name}")

    def test_versions_are_those_linked(self):
        names = [section[0] for section in self.sections()[1]]
        for component, pattern in LINKED_VERSIONS.items():
            with self.subTest(component=component):
                linked = set(re.findall(pattern, self.exe))
                self.assertEqual(len(linked), 1, linked)
                self.assertIn(f"{component} {linked.pop().decode()}", names)

if __name__ == "__main__":
    unittest.main()
