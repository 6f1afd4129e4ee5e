"""The README's commands for machines without a desktop keyring, run as
written: credentials from the environment, and a keyring daemon on a
session bus of its own (first session, later session, locked keyring).

The shell lines of the README's section are taken from the README itself;
the gateway is the local one (tests/support), reached through the proxy
settings the shells inherit.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from helpers.cvl import BINARY, child_env
from helpers.gateway import GatewayCase, parse_form

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
ENVELOPE = '{"code":200,"msg":"","subCode":"","result":{"data":[]},"contextId":""}'


def blocks():
    """The shell code blocks of the README's section on headless machines."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"(?ms)^## Credentials on headless machines\n(.*?)^## ", text).group(1)
    return section, [b.splitlines() for b in re.findall(r"(?ms)^```sh\n(.*?)^```", section)]


class Headless(GatewayCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in ("bash", "dbus-run-session", "gnome-keyring-daemon")
                   if not shutil.which(t, path="/usr/bin:/bin")]
        if missing:
            raise unittest.SkipTest(f"missing: {missing}")
        super().setUpClass()
        cls.section, cls.blocks = blocks()

    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="cvl-headless-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(BINARY), os.path.join(self.bin, "cvl-cli"))
        self.user_home = os.path.join(self.dir, "home")
        os.makedirs(self.user_home)
        self.answer(body=ENVELOPE)

    # A daemon started in the background owns its name on the bus a moment
    # after the command that started it returns, long before a person has
    # typed the next command; lines fed all at once would race it (and the
    # bus would start a second daemon for the first request). After a line
    # that starts one, the shell waits for the name the way a person does.
    WAIT_FOR_DAEMON = ("for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                       "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
                       "2>/dev/null | grep -q true && break; sleep 0.1; done")

    def shell(self, first, typed):
        """Runs the command line `first` with `typed` as its input, like a
        user typing into the shell it starts; returns (status, out, err)."""
        typed = [line for typed_line in typed for line in
                 ([typed_line, self.WAIT_FOR_DAEMON] if "gnome-keyring-daemon" in typed_line else [typed_line])]
        env = self.server.env(base={"PATH": f"{self.bin}:/usr/bin:/bin"},
                              HOME=self.user_home, LANG="C.UTF-8")
        # Output goes to files, not pipes: a keyring daemon started in the
        # session inherits them and may outlive the shell for a while, and
        # a pipe would keep the test waiting for it.
        with tempfile.TemporaryFile(dir=self.dir) as out, tempfile.TemporaryFile(dir=self.dir) as err:
            proc = subprocess.run(["bash", "-c", first], input="".join(l + "\n" for l in typed).encode(),
                                  stdout=out, stderr=err, env=child_env(env), cwd=self.dir, timeout=120)
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read().decode(), err.read().decode()

    def appkey_sent(self):
        requests = self.server.requests()
        self.assertEqual(len(requests), 1, requests)
        return dict(parse_form(requests[0]["body"]))["appkey"]

    def error_of(self, err):
        m = re.search(r"^Error: (.*)$", err, re.M)
        self.assertTrue(m, err)
        return m.group(1)

    def test_environment(self):
        block = self.blocks[0]
        self.assertTrue(block[0].startswith("export CVL_APP_KEY="), block)
        status, out, err = self.shell("\n".join(block), [])
        self.assertEqual(status, 0, err)
        self.assertIn('"code": 200', out)
        self.assertEqual(self.appkey_sent(), "your app key")

    def test_keyring_daemon_first_and_later_session(self):
        first, later = self.blocks[1], self.blocks[2]
        self.assertEqual(first[0], "dbus-run-session -- bash")
        # configure's answers follow the lines typed.
        status, out, err = self.shell(first[0], first[1:] + ["key-1", "secret-1"])
        self.assertEqual(status, 0, err)
        self.assertIn("配置已经保存", out)
        self.assertTrue(os.path.exists(os.path.join(self.user_home, ".local/share/keyrings/login.keyring")))
        self.server.clear_log()
        status, out, err = self.shell(later[0], later[1:])
        self.assertEqual(status, 0, err)
        self.assertIn('"code": 200', out)
        # The app secret is only in the keyring: the signature checks it.
        self.assertEqual(self.appkey_sent(), "key-1")

    def test_locked_keyring(self):
        first, later = self.blocks[1], self.blocks[2]
        self.shell(first[0], first[1:] + ["key-1", "secret-1"])
        unlock = later[1]
        wrong = unlock.replace("'your keyring password'", "'wrong password'")
        self.assertNotEqual(wrong, unlock)
        section = " ".join(self.section.split()).replace("``", "`")
        # A daemon the bus starts by itself, or one given the wrong password.
        for start in [[], [wrong]]:
            with self.subTest(start=start):
                status, _, err = self.shell(later[0], start + [later[2]])
                self.assertEqual(status, 1)
                self.assertIn(self.error_of(err), section)
                status, _, err = self.shell(later[0], start + ["cvl-cli configure", "k", "s"])
                self.assertEqual(status, 1)
                self.assertIn(self.error_of(err), section)


if __name__ == "__main__":
    unittest.main()
