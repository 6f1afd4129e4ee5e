"""configure on Windows: the secrets go to the Credential Manager and the
app key to %USERPROFILE%\\.cvl-cli\\config.yaml; later runs sign with what
was stored. Runs against the Windows binary under wine, in a wine prefix of
this class's own (its own Credential Manager and profile)."""

import glob
import os
import shutil
import tempfile
import unittest

from helpers import cvl
from helpers.cvl import CONFIGURE_USAGE, PROMPTS, fail
from helpers.gateway import APP_KEY, APP_SECRET, GatewayCase


@unittest.skipUnless(cvl.WINDOWS, "the Credential Manager is Windows' store")
class CredentialManager(GatewayCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        root = os.environ.get("CVL_WINE_PREFIXES") or tempfile.gettempdir()
        os.makedirs(root, exist_ok=True)
        cls.prefix = tempfile.mkdtemp(prefix="credential-manager-", dir=root)
        cls.saved_prefix = os.environ.get("WINEPREFIX")
        os.environ["WINEPREFIX"] = cls.prefix

    @classmethod
    def tearDownClass(cls):
        if cls.saved_prefix is None:
            os.environ.pop("WINEPREFIX", None)
        else:
            os.environ["WINEPREFIX"] = cls.saved_prefix
        shutil.rmtree(cls.prefix, ignore_errors=True)
        super().tearDownClass()

    def config_files(self):
        """The configuration files in the wine prefix's user profiles."""
        return glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", ".cvl-cli", "config.yaml"))

    def signed_call(self):
        self.server.clear_log()
        self.answer('{"code":200}')
        status, out, err = self.cvl("api", "call", "--method", "erp.test", "--json", "{}", credentials=False)
        self.assertEqual((status, err), (0, ""))
        return self.gateway_request()

    def test_configure_then_call(self):
        # Nothing stored yet: the run asks for configure.
        status, _, err = self.cvl("api", "call", "--method", "erp.test", "--json", "{}", credentials=False)
        self.assertEqual(status, 1)
        self.assertIn("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置", err)

        status, out, err = self.cvl("configure", credentials=False,
                                    stdin=(APP_KEY + "\n" + APP_SECRET + "\n").encode())
        self.assertEqual((status, out, err), (0, PROMPTS + "配置已经保存\n", ""))
        files = self.config_files()
        self.assertEqual(len(files), 1, files)
        with open(files[0], "rb") as f:
            self.assertEqual(f.read(), b"app_key: " + APP_KEY.encode() + b"\n")

        # A later run signs with the secret from the store (gateway_request
        # checks the signature against APP_SECRET).
        self.assertEqual(self.signed_call()["appkey"], APP_KEY)

        # Without the file both come from the store.
        os.unlink(files[0])
        self.assertEqual(self.signed_call()["appkey"], APP_KEY)

    def test_secret_too_large_keeps_the_stored_pair(self):
        """A secret beyond the Credential Manager's 2560 bytes is refused
        before anything is written: later runs still sign with the pair
        stored before."""
        status, _, err = self.cvl("configure", credentials=False,
                                  stdin=(APP_KEY + "\n" + APP_SECRET + "\n").encode())
        self.assertEqual((status, err), (0, ""))
        for path in self.config_files():
            os.unlink(path)
        status, out, err = self.cvl("configure", credentials=False, stdin=("newkey2\n" + "s" * 3000 + "\n").encode())
        self.assertEqual((status, out, err), (1, PROMPTS, fail("保存配置文件失败: credential manager: the secret of "
                                                               "cvl-cli:app_secret is too long", CONFIGURE_USAGE)))
        self.assertEqual(self.config_files(), [])
        self.assertEqual(self.signed_call()["appkey"], APP_KEY)

    def test_link_as_the_configuration_file(self):
        """The user's own link (made on the host, as wine makes none itself)
        stays a link, and the file at its end gets the new key."""
        self.cvl("configure", credentials=False, stdin=b"first\nsecret\n")
        files = self.config_files()
        self.assertEqual(len(files), 1, files)
        dotfiles = os.path.join(os.path.dirname(os.path.dirname(files[0])), "dotfiles")
        os.makedirs(dotfiles, exist_ok=True)
        real = os.path.join(dotfiles, "cvl.yaml")
        os.replace(files[0], real)
        os.symlink(os.path.relpath(real, os.path.dirname(files[0])), files[0])
        try:
            status, out, err = self.cvl("configure", credentials=False, stdin=b"second\nsecret\n")
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(os.path.islink(files[0]))
            with open(real, "rb") as f:
                self.assertEqual(f.read(), b"app_key: second\n")
        finally:
            os.unlink(files[0])
            shutil.rmtree(dotfiles, ignore_errors=True)


    def test_read_only_configuration_file(self):
        """A read-only config.yaml (wine shows a file without write bits as
        read-only) is replaced, as on Linux, and stays read-only."""
        self.cvl("configure", credentials=False, stdin=b"first\nsecret\n")
        files = self.config_files()
        self.assertEqual(len(files), 1, files)
        os.chmod(files[0], 0o444)
        try:
            status, out, err = self.cvl("configure", credentials=False, stdin=b"second\nsecret\n")
            self.assertEqual((status, out, err), (0, PROMPTS + "配置已经保存\n", ""))
            with open(files[0], "rb") as f:
                self.assertEqual(f.read(), b"app_key: second\n")
            self.assertEqual(os.stat(files[0]).st_mode & 0o222, 0)
        finally:
            os.chmod(files[0], 0o644)


if __name__ == "__main__":
    unittest.main()
