"""The release archives (scripts/release.sh package) from the portable builds.

Packed twice from the same build trees, under different umasks and time
zones, every file is byte-identical; each archive holds the expected files
in one top directory, owned by 0:0 and stamped with the last commit's time;
SHA256SUMS checks; the Debian package carries the same binary for the
right architecture.

Runs in the portable build (CVL_PORTABLE_BUILD=1); the arm64 archive is
checked too when the portable-arm64 build is there.
"""

import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

from cvl import BINARY

PORTABLE = os.environ.get("CVL_PORTABLE_BUILD") == "1"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "release.sh")
VERSION = "1.0.0"

# Per architecture: build tree, ELF machine as `readelf -h` names it.
ARCHES = {"amd64": ("portable", "Advanced Micro Devices X86-64"), "arm64": ("portable-arm64", "AArch64")}

WINDOWS_ZIP = f"cvl-cli-{VERSION}-windows-amd64.zip"

FILES = ["cvl-cli", "cvl-cli.1", "completions/", "completions/_cvl-cli", "completions/cvl-cli.bash",
         "completions/cvl-cli.fish", "README.md", "LICENSE", "copyright"]


def built_arches():
    return [a for a, (preset, _) in ARCHES.items()
            if os.path.isfile(os.path.join(SOURCE, "build", preset, "cvl-cli"))]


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


@unittest.skipUnless(PORTABLE, "not the portable build")
class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cvl-release-")
        cls.first = os.path.join(cls.tmp, "first")
        cls.second = os.path.join(cls.tmp, "second")
        # A Windows build tree, with a stand-in for its executable (the
        # Windows build comes later in the test command).
        cls.windows_build = os.path.join(cls.tmp, "windows")
        os.mkdir(cls.windows_build)
        cls.exe = b"MZ stand-in for cvl-cli.exe\n"
        with open(os.path.join(cls.windows_build, "cvl-cli.exe"), "wb") as f:
            f.write(cls.exe)
        package(cls.first, "022", "UTC", cls.windows_build)
        package(cls.second, "077", "Asia/Shanghai", cls.windows_build)
        cls.epoch = int(subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                                       capture_output=True, text=True, check=True).stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def archive(self, arch):
        return os.path.join(self.first, f"cvl-cli-{VERSION}-linux-{arch}.tar.gz")

    def test_same_bytes_twice(self):
        names = sorted(os.listdir(self.first))
        self.assertEqual(names, sorted(os.listdir(self.second)))
        expected = {"SHA256SUMS", WINDOWS_ZIP}
        for arch in built_arches():
            expected |= {f"cvl-cli-{VERSION}-linux-{arch}.tar.gz", f"cvl-cli_{VERSION}_{arch}.deb"}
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
            self.assertEqual(z.namelist(), ["LICENSE", "README.md", "cvl-cli.exe"])
            self.assertEqual(z.read("cvl-cli.exe"), self.exe)
            with open(os.path.join(SOURCE, "README.md"), "rb") as f:
                self.assertEqual(z.read("README.md"), f.read())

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
                if arch == "amd64":
                    proc = subprocess.run([binary, "--version"], capture_output=True, text=True)
                    self.assertEqual((proc.returncode, proc.stdout), (0, f"cvl-cli version {VERSION}\n"))
                    self.assertLess(os.path.getsize(binary), os.path.getsize(BINARY))
                # The Debian package ships the very same binary.
                deb = os.path.join(self.first, f"cvl-cli_{VERSION}_{arch}.deb")
                fields = subprocess.run(["dpkg-deb", "-f", deb, "Architecture", "Depends"],
                                        capture_output=True, text=True, check=True).stdout
                self.assertIn(f"Architecture: {arch}\n", fields)
                for package in ("libc6", "libcurl4", "libsystemd0"):
                    self.assertIn(package, fields)
                data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True,
                                      check=True).stdout
                with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                    with open(binary, "rb") as f:
                        self.assertEqual(tar.extractfile("./usr/bin/cvl-cli").read(), f.read())


if __name__ == "__main__":
    unittest.main()
