"""The release (scripts/release.sh package) from the static and portable builds.

Packed twice from the same build trees, under different umasks and time
zones, every file is byte-identical; each archive holds the expected files
in one top directory, owned by 0:0 and stamped with the last commit's time,
and its binary is the static one, with the notices of what is linked in;
SHA256SUMS checks; the Debian package carries the portable binary for the
right architecture. The RPM packages hold the same files where Fedora, RHEL
and openSUSE look for them, require the libraries by the capabilities those
distributions provide, pass rpmlint and install into a scratch root; the
Windows installer's tables say what it installs, where, and what it does to
the Path (the installer itself runs under wine in the Windows build's
tests, test_msi).

Runs in the portable build (CVL_PORTABLE_BUILD=1), once the static builds
are made; the arm64 release is checked too when the static-arm64 and
portable-arm64 builds are there.
"""

import gzip
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile


PORTABLE = os.environ.get("CVL_PORTABLE_BUILD") == "1"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "release.sh")
VERSION = "1.0.0"

# Per architecture: build tree of the packages, ELF machine as `readelf -h`
# names it; the archive's build tree is the static one of the same name.
ARCHES = {"amd64": ("portable", "Advanced Micro Devices X86-64"), "arm64": ("portable-arm64", "AArch64")}


def static_tree(preset):
    return os.path.join(SOURCE, "build", preset.replace("portable", "static"))

WINDOWS_ZIP = f"cvl-cli-{VERSION}-windows-amd64.zip"
WINDOWS_MSI = f"cvl-cli-{VERSION}-windows-amd64.msi"
# The installer's upgrade code: the same in every version, or a newer
# package would not replace an older one.
UPGRADE_CODE = "{BD4CCD56-4500-40A2-82DC-C19E6A9EE11C}"

# Per architecture: RPM's name for it, the C library's loader.
RPM_ARCHES = {"amd64": ("x86_64", "ld-linux-x86-64.so.2"), "arm64": ("aarch64", "ld-linux-aarch64.so.1")}

FILES = ["cvl-cli", "cvl-cli.1", "completions/", "completions/_cvl-cli", "completions/cvl-cli.bash",
         "completions/cvl-cli.fish", "README.md", "LICENSE", "copyright", "THIRD-PARTY-NOTICES"]
# What THIRD-PARTY-NOTICES names: each component linked into the static binary.
BUNDLED = ["musl", "LLVM libc++, libc++abi and libunwind", "OpenSSL", "curl", "zlib", "D-Bus", "yaml-cpp", "utf8proc"]
# What the Windows zip holds, and the installer installs.
WINDOWS_FILES = ["cvl-cli.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES"]


def built_arches():
    return [a for a, (preset, _) in ARCHES.items()
            if os.path.isfile(os.path.join(SOURCE, "build", preset, "cvl-cli"))
            and os.path.isfile(os.path.join(static_tree(preset), "cvl-cli"))]


def deb_binary(deb):
    """The binary a Debian package installs."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return tar.extractfile("./usr/bin/cvl-cli").read()


def package(out, umask, tz, windows_build):
    env = dict(os.environ, CVL_RELEASE_DIR=out, CVL_RELEASE_ARCHES=" ".join(built_arches()), TZ=tz,
               CVL_WINDOWS_BUILD=windows_build)
    env.pop("SOURCE_DATE_EPOCH", None)
    proc = subprocess.run(["sh", "-c", f"umask {umask} && exec sh \"$0\" package", SCRIPT],
                          env=env, capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise AssertionError(f"release.sh package failed ({proc.returncode}):\n{proc.stderr}")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


_packed = {}


def tearDownModule():
    if _packed:
        shutil.rmtree(_packed["tmp"], ignore_errors=True)


class Packed(unittest.TestCase):
    """The release packed twice (first, second), once for all the classes."""

    @classmethod
    def setUpClass(cls):
        if not _packed:
            tmp = tempfile.mkdtemp(prefix="cvl-release-")
            _packed.update(tmp=tmp, first=os.path.join(tmp, "first"), second=os.path.join(tmp, "second"))
            # A Windows build tree, with stand-ins for its executable and
            # its notices (the Windows build comes later in the test
            # command).
            _packed["windows_build"] = os.path.join(tmp, "windows")
            os.makedirs(os.path.join(_packed["windows_build"], "share"))
            _packed["exe"] = b"MZ stand-in for cvl-cli.exe\n"
            _packed["windows_notices"] = b"Stand-in for the notices of cvl-cli.exe\n"
            for name, content in (("cvl-cli.exe", _packed["exe"]),
                                  ("share/THIRD-PARTY-NOTICES", _packed["windows_notices"])):
                with open(os.path.join(_packed["windows_build"], name), "wb") as f:
                    f.write(content)
            package(_packed["first"], "022", "UTC", _packed["windows_build"])
            package(_packed["second"], "077", "Asia/Shanghai", _packed["windows_build"])
            _packed["epoch"] = int(subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                                                  capture_output=True, text=True, check=True).stdout)
        for name, value in _packed.items():
            setattr(cls, name, value)

    def windows_files(self):
        """Each file of the Windows zip and installer -> its content: the
        stand-in build's executable and notices, the checkout's README.md and
        LICENSE."""
        files = {"cvl-cli.exe": self.exe, "THIRD-PARTY-NOTICES": self.windows_notices}
        for name in ("README.md", "LICENSE"):
            with open(os.path.join(SOURCE, name), "rb") as f:
                files[name] = f.read()
        return files


@unittest.skipUnless(PORTABLE, "not the portable build")
class Release(Packed):
    def archive(self, arch):
        return os.path.join(self.first, f"cvl-cli-{VERSION}-linux-{arch}.tar.gz")

    def test_same_bytes_twice(self):
        names = sorted(os.listdir(self.first))
        self.assertEqual(names, sorted(os.listdir(self.second)))
        expected = {"SHA256SUMS", WINDOWS_ZIP, WINDOWS_MSI}
        for arch in built_arches():
            expected |= {f"cvl-cli-{VERSION}-linux-{arch}.tar.gz", f"cvl-cli_{VERSION}_{arch}.deb",
                         f"cvl-cli-{VERSION}-1.{RPM_ARCHES[arch][0]}.rpm"}
        self.assertLessEqual(expected, set(names))
        for name in names:
            with self.subTest(name=name):
                self.assertEqual(digest(os.path.join(self.first, name)), digest(os.path.join(self.second, name)))

    def test_sums_check(self):
        proc = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=self.first,
                              capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(sorted(proc.stdout.splitlines()),
                         sorted(n + ": OK" for n in os.listdir(self.first) if n != "SHA256SUMS"))

    def test_windows_zip(self):
        with zipfile.ZipFile(os.path.join(self.first, WINDOWS_ZIP)) as z:
            self.assertEqual(z.namelist(), sorted(WINDOWS_FILES))
            for name, content in self.windows_files().items():
                self.assertEqual(z.read(name), content, name)

    def test_archive_layout(self):
        for arch in built_arches():
            top = f"cvl-cli-{VERSION}-linux-{arch}/"
            with self.subTest(arch=arch):
                listing = subprocess.run(["tar", "-tzf", self.archive(arch)], capture_output=True,
                                         text=True, check=True).stdout.splitlines()
                self.assertEqual(sorted(listing), sorted([top] + [top + f for f in FILES]))
                self.assertEqual(listing, sorted(listing), "entries in name order")
                with tarfile.open(self.archive(arch)) as tar:
                    for member in tar.getmembers():
                        self.assertEqual((member.uid, member.gid, member.uname, member.gname, member.mtime),
                                         (0, 0, "", "", self.epoch), member.name)
                        executable = member.isdir() or member.name == top + "cvl-cli"
                        self.assertEqual(member.mode, 0o755 if executable else 0o644, member.name)
                    for name in ("README.md", "LICENSE", "copyright"):
                        source = os.path.join(SOURCE, "packaging" if name == "copyright" else "", name)
                        with open(source, "rb") as f:
                            self.assertEqual(tar.extractfile(top + name).read(), f.read(), name)
                    self.assertIn(b'\n.TH "CVL\\-CLI" 1 ', tar.extractfile(top + "cvl-cli.1").read())

    def test_binary_stripped_for_its_architecture(self):
        for arch in built_arches():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as tmp:
                top = f"cvl-cli-{VERSION}-linux-{arch}"
                subprocess.run(["tar", "-xzf", self.archive(arch), "-C", tmp], check=True)
                binary = os.path.join(tmp, top, "cvl-cli")
                header = subprocess.run(["readelf", "-h", binary], capture_output=True, text=True).stdout
                self.assertIn(ARCHES[arch][1], header)
                sections = subprocess.run(["readelf", "-S", "--wide", binary], capture_output=True,
                                          text=True).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_", sections)
                # The static binary: no interpreter, no library.
                self.assertNotIn("INTERP", subprocess.run(["readelf", "-l", binary], capture_output=True,
                                                          text=True, check=True).stdout)
                self.assertNotIn("(NEEDED)", subprocess.run(["readelf", "-d", binary], capture_output=True,
                                                             text=True, check=True).stdout)
                if arch == "amd64":
                    proc = subprocess.run([binary, "--version"], capture_output=True, text=True)
                    self.assertEqual((proc.returncode, proc.stdout), (0, f"cvl-cli version {VERSION}\n"))
                # The Debian package ships the portable binary, stripped.
                deb = os.path.join(self.first, f"cvl-cli_{VERSION}_{arch}.deb")
                fields = subprocess.run(["dpkg-deb", "-f", deb, "Architecture", "Depends"],
                                        capture_output=True, text=True, check=True).stdout
                self.assertIn(f"Architecture: {arch}\n", fields)
                for package in ("libc6", "libcurl4", "libdbus-1-3"):
                    self.assertIn(package, fields)
                packaged = deb_binary(deb)
                self.assertIn(b"\0libcurl.so.4\0", packaged)
                with open(os.path.join(SOURCE, "build", ARCHES[arch][0], "cvl-cli"), "rb") as f:
                    self.assertLess(len(packaged), len(f.read()))

    def test_notices_name_what_is_linked_in(self):
        for arch in built_arches():
            top = f"cvl-cli-{VERSION}-linux-{arch}/"
            with self.subTest(arch=arch), tarfile.open(self.archive(arch)) as tar:
                notices = tar.extractfile(top + "THIRD-PARTY-NOTICES").read().decode("utf-8")
                for component in BUNDLED:
                    self.assertRegex(notices, rf"(?m)^{re.escape(component)} [0-9][^ ]*$", component)
                self.assertIn("Apache License", notices)


def rpm(*args):
    """rpm's answer (Debian's rpm warns on standard error that it is not
    the system's package manager)."""
    return subprocess.run(["rpm", *args], capture_output=True, text=True, check=True, timeout=120).stdout


RPM_DIRECTORIES = ["/usr/share/doc/cvl-cli", "/usr/share/licenses/cvl-cli"]
# Path in the package -> path in the release archive's directory.
RPM_FILES = {
    "/usr/bin/cvl-cli": "cvl-cli",
    "/usr/share/bash-completion/completions/cvl-cli": "completions/cvl-cli.bash",
    "/usr/share/doc/cvl-cli/README.md": "README.md",
    "/usr/share/fish/vendor_completions.d/cvl-cli.fish": "completions/cvl-cli.fish",
    "/usr/share/licenses/cvl-cli/LICENSE": "LICENSE",
    "/usr/share/licenses/cvl-cli/copyright": "copyright",
    "/usr/share/man/man1/cvl-cli.1.gz": "cvl-cli.1",
    "/usr/share/zsh/site-functions/_cvl-cli": "completions/_cvl-cli",
}
# The requirements the RPM package states (packaging/rpm/cvl-cli.spec): the libraries opened on first use, by
# the capabilities rpm's dependency generator gives them on every
# distribution. Those of the C library come from the binary itself.
RPM_REQUIRES = {
    "libcurl.so.4()(64bit)",
    "(libcrypto.so.3()(64bit) or libcrypto.so.1.1()(64bit))",
    "libdbus-1.so.3(LIBDBUS_1_3)(64bit)",
    "libz.so.1(ZLIB_1.2.0)(64bit)",
}
RPM_CONFLICTS = {"libcurl < 7.61", "libcurl-minimal < 7.61", "libcurl4 < 7.61"}
SPDX_LICENSE_IDS = "/usr/share/nodejs/spdx-license-ids/index.json"


def runtime_sonames():
    """The sonames of each library opened at run time, from the one list of
    them (cmake/runtime-libraries.cmake)."""
    with open(os.path.join(SOURCE, "cmake", "runtime-libraries.cmake"), encoding="utf-8") as f:
        text = f.read()
    return [sonames.split(",") for sonames in re.findall(r'^\s*"\w+\|([^|"]+)\|', text, re.M)]


def alternatives(requirement):
    """The capabilities of a requirement, one or those of an "or"."""
    return requirement.strip("()").split(" or ") if requirement.startswith("(") else [requirement]


@unittest.skipUnless(PORTABLE, "not the portable build")
class Rpm(Packed):
    def package(self, arch):
        return os.path.join(self.first, f"cvl-cli-{VERSION}-1.{RPM_ARCHES[arch][0]}.rpm")

    def test_header_and_files(self):
        for arch in built_arches():
            with self.subTest(arch=arch):
                package = self.package(arch)
                header = rpm("-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDTIME} %{BUILDHOST}",
                             package)
                self.assertEqual(header, f"cvl-cli {VERSION} 1 {RPM_ARCHES[arch][0]} {self.epoch} reproducible")
                self.assertEqual(rpm("-qlp", package).splitlines(), sorted(RPM_DIRECTORIES + list(RPM_FILES)))
                listing = rpm("-qp", "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} "
                              "%{FILEMTIMES} %{FILENAMES}\n]", package)
                for line in listing.splitlines():
                    perms, owner, mtime, name = line.split(" ", 3)
                    mode = ("drwxr-xr-x" if name in RPM_DIRECTORIES else
                            "-rwxr-xr-x" if name == "/usr/bin/cvl-cli" else "-rw-r--r--")
                    self.assertEqual((perms, owner, int(mtime)), (mode, "root:root", self.epoch), name)

    def test_installs_into_a_root(self):
        for arch in built_arches():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as tmp:
                top = f"cvl-cli-{VERSION}-linux-{arch}"
                subprocess.run(["tar", "-xzf", os.path.join(self.first, f"{top}.tar.gz"), "-C", tmp], check=True)
                root = os.path.join(tmp, "root")
                os.mkdir(root)
                database = ["--root", root, "--dbpath", "/var/lib/rpm"]
                rpm(*database, "--initdb")
                # Nothing of the C library or the libraries required is in
                # the scratch root; an arm64 package goes in all the same.
                rpm(*database, "--nodeps", "--ignorearch", "-i", self.package(arch))
                self.assertEqual(rpm(*database, "-qa").split(), [f"cvl-cli-{VERSION}-1.{RPM_ARCHES[arch][0]}"])
                for path, source in RPM_FILES.items():
                    with open(root + path, "rb") as f:
                        installed = f.read()
                    if path.endswith(".gz"):
                        installed = gzip.decompress(installed)
                    if source == "cvl-cli":  # the packages' binary is the portable one
                        self.assertEqual(installed, deb_binary(os.path.join(
                            self.first, f"cvl-cli_{VERSION}_{arch}.deb")), path)
                        continue
                    with open(os.path.join(tmp, top, source), "rb") as f:
                        self.assertEqual(installed, f.read(), path)
                if arch == "amd64":
                    proc = subprocess.run([root + "/usr/bin/cvl-cli", "--version"], capture_output=True, text=True)
                    self.assertEqual((proc.returncode, proc.stdout), (0, f"cvl-cli version {VERSION}\n"))

    def test_requires(self):
        for arch in built_arches():
            with self.subTest(arch=arch):
                package = self.package(arch)
                requires = set(rpm("-qp", "--requires", package).splitlines())
                # What rpm found in the binary: its needed libraries, those
                # of the C library.
                with tempfile.TemporaryDirectory() as tmp:
                    subprocess.run(["sh", "-c", 'rpm2cpio "$1" | (cd "$2" && cpio -id --quiet ./usr/bin/cvl-cli)',
                                    "sh", package, tmp], check=True)
                    dynamic = subprocess.run(["readelf", "-d", os.path.join(tmp, "usr/bin/cvl-cli")],
                                             capture_output=True, text=True, check=True).stdout
                needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
                # The C library's own parts only (the loader is among them on
                # arm64).
                self.assertLessEqual(set(needed), {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
                                                   "librt.so.1", RPM_ARCHES[arch][1]})
                from_binary = {r for r in requires if r.split("(")[0] in needed or r == "rtld(GNU_HASH)"}
                self.assertIn("libc.so.6()(64bit)", from_binary)
                self.assertTrue(any(r.startswith("libc.so.6(GLIBC_2.") for r in from_binary), from_binary)
                from_rpm = {r for r in requires if r.startswith("rpmlib(")}
                self.assertEqual(requires - from_binary - from_rpm, RPM_REQUIRES)
                # "or" needs rich dependencies: rpm 4.13 and later, as on
                # every distribution the binary runs on.
                self.assertTrue(any(r.startswith("rpmlib(RichDependencies)") for r in from_rpm))
                self.assertEqual(set(rpm("-qp", "--conflicts", package).splitlines()), RPM_CONFLICTS)
                # Every library the program opens is required.
                for sonames in runtime_sonames():
                    self.assertTrue(any(c.split("(")[0] in sonames for r in RPM_REQUIRES for c in alternatives(r)),
                                    sonames)

    def test_requires_met_by_libraries(self):
        """The capabilities required are what rpm's own dependency generator
        (which the distributions' packages are built with) finds in the
        libraries: this machine's, for the alternatives it has."""
        elfdeps = os.path.join(rpm("--eval", "%{_rpmconfigdir}").strip(), "elfdeps")
        # ldconfig is in /sbin, which a user's PATH may lack.
        ldconfig = shutil.which("ldconfig", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        cache = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, check=True).stdout
        for requirement in sorted(RPM_REQUIRES):
            with self.subTest(requirement=requirement):
                checked = []
                for capability in alternatives(requirement):
                    soname = capability.split("(")[0]
                    m = re.search(rf"^\s+{re.escape(soname)} \(libc6,x86-64\) => (\S+)$", cache, re.M)
                    if not m:
                        continue
                    provides = subprocess.run([elfdeps, "--provides"], input=m.group(1) + "\n",
                                              capture_output=True, text=True, check=True).stdout.split()
                    checked.append(capability)
                    self.assertIn(capability, provides)
                self.assertTrue(checked, "none of the libraries is on this machine")

    def test_rpmlint(self):
        """rpmlint finds nothing but what packaging/rpm/rpmlint.toml accepts,
        each finding for its reason; the License tag is checked against
        SPDX's identifiers."""
        with open(SPDX_LICENSE_IDS, encoding="utf-8") as f:
            licences = json.load(f)
        with open(os.path.join(SOURCE, "packaging", "rpm", "rpmlint.toml"), encoding="utf-8") as f:
            config = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "rpmlint.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(config + "\nValidLicenses = " + json.dumps(licences) + "\n")
            for arch in built_arches():
                with self.subTest(arch=arch):
                    proc = subprocess.run(["rpmlint", "-c", path, self.package(arch)], capture_output=True,
                                          text=True, timeout=600)
                    self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                    self.assertIn(" 0 errors, 0 warnings, ", proc.stdout)


def msi_table(msi, table):
    """The rows of one table of the installer database, as msiinfo exports
    them (after three lines of column names, types and keys)."""
    out = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    return [tuple(line.split("\t")) for line in out.splitlines()[3:]]


@unittest.skipUnless(PORTABLE, "not the portable build")
class Msi(Packed):
    def setUp(self):
        self.msi = os.path.join(self.first, WINDOWS_MSI)

    def test_product(self):
        properties = dict(msi_table(self.msi, "Property"))
        self.assertEqual({name: properties.get(name) for name in
                          ("ProductName", "ProductVersion", "Manufacturer", "UpgradeCode", "ALLUSERS")},
                         {"ProductName": "cvl-cli", "ProductVersion": VERSION, "Manufacturer": "Corvella",
                          "UpgradeCode": UPGRADE_CODE, "ALLUSERS": "1"})
        self.assertRegex(properties["ProductCode"], r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        self.assertNotEqual(properties["ProductCode"], UPGRADE_CODE)
        summary = subprocess.run(["msiinfo", "suminfo", self.msi], env=dict(os.environ, TZ="UTC"),
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        stamp = time.asctime(time.gmtime(self.epoch))
        for line in (f"Created: {stamp}", f"Last saved: {stamp}", "Template: x64;1033"):
            self.assertIn(line + "\n", summary)

    def test_files(self):
        directories = {row[0]: row[1:] for row in msi_table(self.msi, "Directory")}
        self.assertEqual(directories["INSTALLDIR"], ("ProgramFiles64Folder", "cvl-cli"))
        components = {row[0]: row for row in msi_table(self.msi, "Component")}
        files = {row[2]: row[1] for row in msi_table(self.msi, "File")}
        self.assertEqual(sorted(files), sorted(WINDOWS_FILES))
        for name, component in files.items():
            # In the install directory, a 64-bit component.
            self.assertEqual(components[component][2:4], ("INSTALLDIR", "256"), name)
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["msiextract", "-C", tmp, self.msi], capture_output=True, check=True, timeout=60)
            for name, content in self.windows_files().items():
                with open(os.path.join(tmp, "cvl-cli", name), "rb") as f:
                    self.assertEqual(f.read(), content, name)

    def test_path_entry(self):
        [program] = [row[1] for row in msi_table(self.msi, "File") if row[2] == "cvl-cli.exe"]
        # Set at install (=), taken out at uninstall (-), the machine's
        # variable (*); "[~];" keeps what is there and appends. wine takes the
        # entry out at uninstall even without "-", so only this catches its loss.
        self.assertEqual(msi_table(self.msi, "Environment"), [("Path", "=-*PATH", "[~];[INSTALLDIR]", program)])
        actions = {row[0] for row in msi_table(self.msi, "InstallExecuteSequence")}
        self.assertLessEqual({"WriteEnvironmentStrings", "RemoveEnvironmentStrings", "FindRelatedProducts",
                              "RemoveExistingProducts"}, actions)


if __name__ == "__main__":
    unittest.main()
