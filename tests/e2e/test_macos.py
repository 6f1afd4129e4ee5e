"""The macOS binary (preset macos), checked here: nothing on this machine
runs it.

It is one universal binary of x86_64 and arm64, each slice a position-
independent executable for macOS 11.0 and later that loads no library but
libSystem (the Keychain's frameworks are opened at run time) and takes
every undefined symbol from it by name, two-level; the arm64 slice carries
an ad-hoc signature made by the linker, every page's SHA-256 matching it, as
Apple silicon requires. No path of the build machine is inside, and a
second build of the same source in another folder is the same bytes.

Runs only in the macOS build (its universal/cvl-cli).
"""

import os
import subprocess
import tempfile
import unittest

from helpers import macho

BUILD = os.environ.get("CVL_BUILD_DIR", "")
UNIVERSAL = os.path.join(BUILD, "universal", "cvl-cli")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CACHE = os.environ.get("CVL_ROOT_CACHE") or "/var/cache/cvl-cli-tests"
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"


@unittest.skipUnless(os.path.isfile(UNIVERSAL), "no universal macOS binary in this build")
class Shape(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.slices = macho.read(UNIVERSAL)

    def test_universal_of_both_architectures(self):
        self.assertEqual(sorted(self.slices), ["arm64", "x86_64"])
        for arch, image in self.slices.items():
            with self.subTest(arch=arch):
                self.assertEqual(image.filetype, macho.MH_EXECUTE)
                self.assertTrue(image.flags & macho.MH_PIE, "not position-independent")
                self.assertTrue(image.flags & macho.MH_TWOLEVEL, "symbols not bound two-level")
                self.assertEqual(image.minimum_macos(), (11, 0, 0))

    def test_loads_only_libsystem(self):
        for arch, image in self.slices.items():
            with self.subTest(arch=arch):
                self.assertEqual(image.libraries(), [LIBSYSTEM])
                # Every undefined symbol comes from the one library (ordinal
                # 1); none is looked up in whatever is loaded (flat).
                undefined = image.undefined_symbols()
                self.assertTrue(undefined)
                self.assertEqual([s for s in undefined if s[1] != 1], [])
                names = {name for name, _ in undefined}
                self.assertIn("_dlopen", names)
                self.assertFalse({n for n in names if n.startswith(("_Sec", "_CF"))},
                                 "the frameworks are linked, not opened")

    def test_arm64_is_signed_ad_hoc(self):
        sig = self.slices["arm64"].signature()
        self.assertIsNotNone(sig, "the arm64 slice has no code signature")
        self.assertEqual(sig["hash_type"], macho.CS_HASHTYPE_SHA256)
        self.assertTrue(sig["flags"] & macho.CS_ADHOC)
        self.assertIn(sig["page_size"], (4096, 16384))
        self.assertEqual(self.slices["arm64"].bad_pages(), [])

    def test_no_path_of_the_build_machine(self):
        with open(UNIVERSAL, "rb") as f:
            data = f.read()
        for path in {SOURCE, os.path.realpath(SOURCE), BUILD, CACHE, "/var/cache/", "/root/", "/tmp/"}:
            with self.subTest(path=path):
                self.assertNotIn(path.encode(), data)


@unittest.skipUnless(os.path.isfile(UNIVERSAL), "no universal macOS binary in this build")
class Reproducible(unittest.TestCase):
    def test_a_build_elsewhere_is_the_same_bytes(self):
        """The arm64 binary built again from this source in another folder
        is byte for byte the arm64 slice of this build."""
        with tempfile.TemporaryDirectory(prefix="cvl-macos-again-") as other:
            configure = ["cmake", "-S", SOURCE, "-B", other, "-G", "Ninja",
                         f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/toolchain-macos.cmake", "-DCVL_MACOS_ARCH=arm64",
                         "-DCMAKE_BUILD_TYPE=Release", "-DCVL_TESTS=OFF", "-DCVL_WERROR=ON"]
            for step in [configure, ["cmake", "--build", other, "--target", "cvl-cli"]]:
                done = subprocess.run(step, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
            again = macho.Slice(open(os.path.join(other, "cvl-cli"), "rb").read())
        self.assertEqual(again.data, macho.read(UNIVERSAL)["arm64"].data)


if __name__ == "__main__":
    unittest.main()
