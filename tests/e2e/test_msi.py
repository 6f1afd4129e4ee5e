"""The Windows installer (scripts/msi.sh) under wine: msiexec installs it
quietly for the machine, the program runs from "Program Files\\cvl-cli" and,
through the system Path, by its name alone; a newer package replaces an
older one and an older one refuses to go over a newer; uninstalling leaves
nothing behind.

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

import cvl
import shell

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
        cls.tmp = tempfile.mkdtemp(prefix="cvl-msi-")
        root = os.environ.get("CVL_WINE_PREFIXES") or cls.tmp
        os.makedirs(root, exist_ok=True)
        cls.prefix = tempfile.mkdtemp(prefix="msi-", dir=root)
        cls.msi = build_msi(cls.tmp, os.path.dirname(cls.exe))
        # An older version of the package, with another program in it.
        older_build = os.path.join(cls.tmp, "older")
        os.mkdir(older_build)
        cls.older_exe = b"MZ stand-in for an older cvl-cli.exe\n"
        with open(os.path.join(older_build, "cvl-cli.exe"), "wb") as f:
            f.write(cls.older_exe)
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

    def assert_installed(self, version, exe):
        self.assertEqual(list(self.products().values()), [version])
        files = self.installed_files()
        self.assertEqual(sorted(files or {}), ["LICENSE", "README.md", "cvl-cli.exe"])
        self.assertEqual(files["cvl-cli.exe"], exe)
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
        self.assert_installed(VERSION, self.read_exe())
        self.assert_runs()
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    def test_newer_replaces_older(self):
        self.assertEqual(self.msiexec("/i", self.older_msi), 0)
        self.assert_installed(OLDER, self.older_exe)
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assert_installed(VERSION, self.read_exe())
        self.assert_runs()
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    def test_older_refused_over_newer(self):
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        self.assertEqual(self.msiexec("/i", self.older_msi), INSTALL_FAILURE)
        self.assert_installed(VERSION, self.read_exe())
        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assert_nothing_left()

    def read_exe(self):
        with open(self.exe, "rb") as f:
            return f.read()


if __name__ == "__main__":
    unittest.main()
