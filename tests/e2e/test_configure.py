"""configure and the credential lookup end to end, against a real secret
store on a private bus."""

import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
import unittest

from helpers.cvl import CONFIGURE_USAGE, PROMPTS, base_env, child_env, command, fail, run
from helpers.gateway import GatewayCase
from secret_session import Keyring
from helpers import shell


class WithKeyring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keyring = Keyring().start()

    @classmethod
    def tearDownClass(cls):
        cls.keyring.stop()

    def setUp(self):
        self.reset()

    def reset(self):
        """Nothing stored: the keyring emptied and no configuration file."""
        self.keyring.clear()
        shutil.rmtree(os.path.join(self.keyring.home, ".cvl-cli"), ignore_errors=True)

    def configure(self, stdin, *args, timeout=120, **env):
        full = self.keyring.env()
        full.update(env)
        status, out, err = run(["configure", *args], env=full, stdin=stdin, timeout=timeout)
        return status, out.decode(), err.decode()

    def config_file(self):
        path = os.path.join(self.keyring.home, ".cvl-cli", "config.yaml")
        with open(path) as f:
            return f.read()


class Configure(WithKeyring):
    def test_stores_in_the_keyring_and_the_file(self):
        cases = [
            (b"key-1\nsecret-1", "key-1", "secret-1", "app_key: key-1\n"),
            (b"  \tkey-2 \r\n\tsecret 2\xc2\xa0\r\n", "key-2", "secret 2", "app_key: key-2\n"),
            (b"12345\ns\n", "12345", "s", 'app_key: "12345"\n'),
            ("钥匙\n秘密\n".encode(), "钥匙", "秘密", "app_key: 钥匙\n"),
            # A byte order mark opening the input is dropped; one anywhere
            # else is part of the answer.
            (b"\xef\xbb\xbfkey-3\r\nsecret-3\r\n", "key-3", "secret-3", "app_key: key-3\n"),
            (b"\xef\xbb\xbf\xef\xbb\xbfk\n\xef\xbb\xbfs\n", "\ufeffk", "\ufeffs", 'app_key: "\\uFEFFk"\n'),
        ]
        for stdin, key, secret, file_text in cases:
            with self.subTest(stdin=stdin):
                self.assertEqual(self.configure(stdin, "extra", "args"), (0, PROMPTS + "配置已经保存\n", ""))
                self.assertEqual(self.keyring.lookup("app_key"), key)
                self.assertEqual(self.keyring.lookup("app_secret"), secret)
                self.assertEqual(self.config_file(), file_text)
        cfg_dir = os.path.join(self.keyring.home, ".cvl-cli")
        self.assertEqual(stat.S_IMODE(os.stat(cfg_dir).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(cfg_dir, "config.yaml")).st_mode), 0o644 & ~self.umask())

    def umask(self):
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_replaces_the_whole_file(self):
        os.makedirs(os.path.join(self.keyring.home, ".cvl-cli"))
        with open(os.path.join(self.keyring.home, ".cvl-cli", "config.yaml"), "w") as f:
            f.write("app_key: old\napp_secret: leaked\nother: 1\n" * 10)
        self.assertEqual(self.configure(b"new\nsec\n")[0], 0)
        self.assertEqual(self.config_file(), "app_key: new\n")

    def test_empty_answers(self):
        for stdin in (b"", b"only-key\n", b"\n\n", b" \t\r\n secret\n"):
            with self.subTest(stdin=stdin):
                self.assertEqual(self.configure(stdin), (1, PROMPTS, fail("appkey和appsecret不能为空", CONFIGURE_USAGE)))
                self.assertIsNone(self.keyring.lookup("app_key"))
                self.assertFalse(os.path.exists(os.path.join(self.keyring.home, ".cvl-cli")))

    def test_configuration_file_not_writable(self):
        """The operating system's refusal is reported and nothing claims the
        configuration saved. The secret store was written before the file,
        and keeps what it got. (These refusals hold for root too.)"""
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        home_is_file = os.path.join(tmp, "file")
        open(home_is_file, "w").close()
        dir_is_file = os.path.join(tmp, "dir-is-file")
        os.makedirs(dir_is_file)
        open(os.path.join(dir_is_file, ".cvl-cli"), "w").close()
        file_is_dir = os.path.join(tmp, "file-is-dir")
        os.makedirs(os.path.join(file_is_dir, ".cvl-cli", "config.yaml"))
        cases = [
            (home_is_file, "mkdir " + home_is_file + "/.cvl-cli: not a directory"),
            (dir_is_file, "mkdir " + dir_is_file + "/.cvl-cli: not a directory"),
            (file_is_dir, "open " + file_is_dir + "/.cvl-cli/config.yaml: is a directory"),
        ]
        for home, reason in cases:
            with self.subTest(home=home):
                self.keyring.clear()
                self.assertEqual(self.configure(b"k\ns\n", HOME=home),
                                 (1, PROMPTS, fail("保存配置文件失败: " + reason, CONFIGURE_USAGE)))
                self.assertEqual((self.keyring.lookup("app_key"), self.keyring.lookup("app_secret")), ("k", "s"))

    def test_fifo_in_place_of_the_file(self):
        """A FIFO named config.yaml is refused at once instead of waiting for
        a reader that never comes; the FIFO stays."""
        cfg_dir = os.path.join(self.keyring.home, ".cvl-cli")
        os.makedirs(cfg_dir)
        path = os.path.join(cfg_dir, "config.yaml")
        os.mkfifo(path)
        self.assertEqual(self.configure(b"k\ns\n", timeout=30),
                         (1, PROMPTS, fail("保存配置文件失败: open " + path + ": not a regular file", CONFIGURE_USAGE)))
        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))

    def test_file_replaced_whole_keeping_mode_and_link(self):
        """The new text goes to a new file that takes the old one's place (a
        new inode: no reader ever sees it empty), with the old file's mode; a
        linked config.yaml stays a link and its target gets the text."""
        cfg_dir = os.path.join(self.keyring.home, ".cvl-cli")
        dots = os.path.join(self.keyring.home, "dotfiles")
        self.addCleanup(shutil.rmtree, dots, ignore_errors=True)
        path = os.path.join(cfg_dir, "config.yaml")
        for linked in (False, True):
            with self.subTest(linked=linked):
                shutil.rmtree(cfg_dir, ignore_errors=True)
                shutil.rmtree(dots, ignore_errors=True)
                os.makedirs(cfg_dir)
                os.makedirs(dots)
                target = os.path.join(dots, "cvl.yaml") if linked else path
                with open(target, "w") as f:
                    f.write("app_key: old\napp_secret: leaked\n")
                os.chmod(target, 0o600)
                if linked:
                    os.symlink("../dotfiles/cvl.yaml", path)
                before = os.stat(target).st_ino
                self.assertEqual(self.configure(b"new\nsec\n")[0], 0)
                self.assertEqual(os.path.islink(path), linked)
                with open(target) as f:
                    self.assertEqual(f.read(), "app_key: new\n")
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
                self.assertNotEqual(os.stat(target).st_ino, before)
                self.assertEqual(sorted(os.listdir(cfg_dir)), ["config.yaml"])
                self.assertEqual(sorted(os.listdir(dots)), ["cvl.yaml"] if linked else [])

    # The file-size limit binds valgrind's own files as well.
    @unittest.skipIf(os.environ.get("CVL_VALGRIND") == "1", "valgrind can't run under a 4-byte file-size limit")
    def test_failed_write_keeps_the_old_file(self):
        """A write cut short (by a file size limit of 4 bytes) is reported and
        leaves the old file whole, with no temporary file beside it."""
        cfg_dir = os.path.join(self.keyring.home, ".cvl-cli")
        os.makedirs(cfg_dir)
        path = os.path.join(cfg_dir, "config.yaml")
        with open(path, "w") as f:
            f.write("app_key: old\n")

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4, resource.RLIM_INFINITY))

        env = {**base_env(), **self.keyring.env()}
        proc = subprocess.run(command(["configure"]), env=child_env(env), input=b"new-key\nsec\n",
                              capture_output=True, timeout=120, preexec_fn=limit_file_size)
        self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()),
                         (1, PROMPTS, fail("保存配置文件失败: While marshaling config: write " + path + ": file too large",
                                           CONFIGURE_USAGE)))
        with open(path) as f:
            self.assertEqual(f.read(), "app_key: old\n")
        self.assertEqual(os.listdir(cfg_dir), ["config.yaml"])

    def test_no_secret_store(self):
        status, out, err = self.configure(b"k\ns\n", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        self.assertEqual((status, out), (1, PROMPTS))
        self.assertTrue(err.startswith("Error: 保存配置文件失败: "), err)
        self.assertTrue(err.endswith("\n" + CONFIGURE_USAGE + "\n"), err)
        self.assertFalse(os.path.exists(os.path.join(self.keyring.home, ".cvl-cli")))

    def test_no_session_bus_found(self):
        if os.path.exists("/run/user/%d" % os.geteuid()):
            self.skipTest("this machine has a user runtime directory with a bus")
        env = self.keyring.env()
        del env["DBUS_SESSION_BUS_ADDRESS"]
        env["PATH"] = "/nonexistent"  # no dbus-launch either
        status, out, err = run(["configure"], env=env, stdin=b"k\ns\n")
        self.assertEqual((status, out.decode(), err.decode()),
                         (1, PROMPTS,
                          fail("保存配置文件失败: dbus: couldn't determine address of session bus", CONFIGURE_USAGE)))

    def test_home_unset_writes_below_the_working_directory(self):
        cwd = tempfile.mkdtemp()
        try:
            env = self.keyring.env()
            del env["HOME"]
            proc = subprocess.run(command(["configure"]), env=child_env(env), input=b"k0\ns0\n", capture_output=True,
                                  cwd=cwd)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(os.path.join(cwd, ".cvl-cli", "config.yaml")) as f:
                self.assertEqual(f.read(), "app_key: k0\n")
        finally:
            shutil.rmtree(cwd)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files to another user")
    def test_home_unset_in_a_shared_directory(self):
        """Without HOME the file goes below the working directory, which may
        be open to every user (mode 1777). There another user may have made
        .cvl-cli, with config.yaml a link to a file we can write: nothing is
        written through what they could turn elsewhere, and that file keeps
        its text. The secret store, written first, keeps what it got."""
        other = 65534
        shared = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, shared)
        os.chmod(shared, 0o1777)
        private = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, private)
        victim = os.path.join(private, "notes.txt")
        cfg_dir = os.path.join(shared, ".cvl-cli")
        env = self.keyring.env()
        del env["HOME"]
        cases = [
            # (owner and mode of .cvl-cli, the reason given)
            (other, 0o777, ".cvl-cli belongs to another user"),
            (0, 0o777, "every user may write to .cvl-cli"),
            (0, 0o1777, ".cvl-cli/config.yaml belongs to another user"),
        ]
        for owner, mode, reason in cases:
            with self.subTest(owner=owner, mode=oct(mode)):
                self.keyring.clear()
                shutil.rmtree(cfg_dir, ignore_errors=True)
                with open(victim, "w") as f:
                    f.write("my notes\n")
                os.mkdir(cfg_dir)
                os.chown(cfg_dir, owner, owner)
                os.chmod(cfg_dir, mode)
                link = os.path.join(cfg_dir, "config.yaml")
                os.symlink(victim, link)
                os.lchown(link, other, other)
                proc = subprocess.run(command(["configure"]), env=child_env(env), input=b"k\ns\n",
                                      capture_output=True, cwd=shared, timeout=120)
                self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()),
                                 (1, PROMPTS,
                                  fail("保存配置文件失败: open .cvl-cli/config.yaml: " + reason, CONFIGURE_USAGE)))
                with open(victim) as f:
                    self.assertEqual(f.read(), "my notes\n")
                self.assertEqual((self.keyring.lookup("app_key"), self.keyring.lookup("app_secret")), ("k", "s"))


class LongAnswers(WithKeyring):
    """An answer longer than 65536 bytes (its line end, LF or CR LF, not
    counted) is refused before anything is stored, and nothing beyond it is
    read."""

    TOO_LONG = fail("appkey或appsecret过长: 超过 65536 字节", CONFIGURE_USAGE)
    # The most the process may hold in memory: far more than it needs, also
    # under valgrind, and far less than an input read to its end.
    MEMORY_BOUND = 256 << 20

    def test_boundary(self):
        cap = 65536
        key, secret = b"k" * cap, b"s" * cap
        saved = (0, PROMPTS + "配置已经保存\n", "")
        cases = [
            # stdin, outcome, what is stored
            (key + b"\n" + b"s\n", saved, (key, b"s")),
            (key + b"\r\n" + b"s\n", saved, (key, b"s")),
            (b"k\n" + secret + b"\n", saved, (b"k", secret)),
            (b"k\n" + secret, saved, (b"k", secret)),
            (b"k\n" + secret + b"\r", saved, (b"k", secret)),
            (key + b"k\n" + b"s\n", (1, "请输入appkey:\n", self.TOO_LONG), None),
            (key + b"k\r\n" + b"s\n", (1, "请输入appkey:\n", self.TOO_LONG), None),
            (b"k\n" + secret + b"s\n", (1, PROMPTS, self.TOO_LONG), None),
            (b"k\n" + secret + b"s", (1, PROMPTS, self.TOO_LONG), None),
            (b"k\n" + secret + b"\r\r\n", (1, PROMPTS, self.TOO_LONG), None),
        ]
        for stdin, outcome, stored in cases:
            with self.subTest(stdin=stdin[:8] + b"..." + stdin[-8:], length=len(stdin)):
                self.reset()
                self.assertEqual(self.configure(stdin), outcome)
                if stored:
                    self.assertEqual((self.keyring.lookup("app_key"), self.keyring.lookup("app_secret")),
                                     (stored[0].decode(), stored[1].decode()))
                else:
                    self.assertEqual((self.keyring.lookup("app_key"), self.keyring.lookup("app_secret")), (None, None))
                    self.assertFalse(os.path.exists(os.path.join(self.keyring.home, ".cvl-cli")))

    def test_endless_input(self):
        """Standard input that never ends ends the run with the error, long
        before the process holds much memory (it is stopped if it would)."""
        with open("/dev/zero", "rb") as zero:
            proc = subprocess.Popen(command(["configure"]), stdin=zero, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=child_env(self.keyring.env()))
        peak = 0
        try:
            while proc.poll() is None and peak <= self.MEMORY_BOUND:
                peak = max(peak, self.resident(proc.pid))
                time.sleep(0.02)
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate()
        self.assertLessEqual(peak, self.MEMORY_BOUND)
        self.assertEqual((proc.returncode, out.decode(), err.decode()), (1, "请输入appkey:\n", self.TOO_LONG))
        self.assertIsNone(self.keyring.lookup("app_key"))
        self.assertFalse(os.path.exists(os.path.join(self.keyring.home, ".cvl-cli")))

    @staticmethod
    def resident(pid):
        """The bytes of memory process pid holds (0 once it has ended)."""
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) * 1024
        except OSError:
            pass
        return 0


class Lookup(WithKeyring, GatewayCase):
    """Gateway commands find what configure stored, and what other Secret
    Service clients stored."""

    @classmethod
    def setUpClass(cls):
        WithKeyring.setUpClass()
        GatewayCase.setUpClass()

    @classmethod
    def tearDownClass(cls):
        GatewayCase.tearDownClass()
        WithKeyring.tearDownClass()

    def setUp(self):
        WithKeyring.setUp(self)
        GatewayCase.setUp(self)
        self.answer('{"code":200}')

    def call(self, **env):
        full = self.server.env(base=self.keyring.env())
        full.update(env)
        status, out, err = run(["api", "call", "--method", "m", "--json", "{}"], env=full)
        return status, err.decode()

    def sent_key(self):
        reqs = self.server.requests()
        self.assertEqual(len(reqs), 1)
        from helpers.gateway import parse_form
        return dict(parse_form(reqs[0]["body"]))["appkey"]

    def test_configured_credentials_are_used(self):
        self.assertEqual(self.configure(b"stored-key\nstored-secret\n")[0], 0)
        self.assertEqual(self.call(), (0, ""))
        self.assertEqual(self.sent_key(), "stored-key")

    def test_hand_written_file(self):
        """Merge keys are followed, and a long run of digits is the key as written."""
        cfg_dir = os.path.join(self.keyring.home, ".cvl-cli")
        os.makedirs(cfg_dir)
        with open(os.path.join(cfg_dir, "config.yaml"), "w") as f:
            f.write("shared: &shared\n  app_key: 123456789012345678901234567890\n  app_secret: s\n<<: *shared\n")
        self.assertEqual(self.call(), (0, ""))
        self.assertEqual(self.sent_key(), "123456789012345678901234567890")

    def test_items_written_by_another_client(self):
        self.keyring.store("app_key", "tool-key")
        self.keyring.store("app_secret", "tool-secret")
        # The environment's key alone is not enough: both come from the store.
        self.assertEqual(self.call(CVL_APP_KEY="env-key"), (0, ""))
        self.assertEqual(self.sent_key(), "tool-key")

    def test_environment_wins_over_the_store(self):
        self.keyring.store("app_key", "tool-key")
        self.keyring.store("app_secret", "tool-secret")
        self.assertEqual(self.call(CVL_APP_KEY="env-key", CVL_APP_SECRET="env-secret"), (0, ""))
        self.assertEqual(self.sent_key(), "env-key")

    def test_half_a_pair_in_the_store_is_not_enough(self):
        self.keyring.store("app_key", "tool-key")
        status, err = self.call()
        self.assertEqual(status, 1)
        self.assertIn("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置", err)


class Terminal(WithKeyring):
    """The secret is typed with echo off, and echo comes back afterwards,
    also when the user interrupts."""

    def spawn(self, ignored=()):
        """configure on a new terminal, with the signals `ignored` set to be
        ignored as a caller like nohup does."""
        master, slave = pty.openpty()
        env = self.keyring.env()

        def prepare():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        proc = subprocess.Popen(command(["configure"]), stdin=slave, stdout=slave, stderr=slave, env=child_env(env),
                                start_new_session=True, preexec_fn=prepare)
        return proc, master, slave

    def read_until(self, master, marker, timeout=20):
        data = b""
        deadline = time.time() + timeout
        while marker not in data and time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
        return data

    def echo_on(self, fd):
        return bool(termios.tcgetattr(fd)[3] & termios.ECHO)

    def test_secret_not_echoed(self):
        proc, master, slave = self.spawn()
        try:
            self.read_until(master, "请输入appkey:".encode())
            os.write(master, b"tty-key\n")
            seen = self.read_until(master, "请输入appsecret:".encode())
            self.assertIn(b"tty-key", seen)  # the key is echoed as usual
            deadline = time.time() + 10
            while self.echo_on(slave) and time.time() < deadline:
                time.sleep(0.05)
            self.assertFalse(self.echo_on(slave))
            os.write(master, b"tty-secret\n")
            rest = self.read_until(master, "配置已经保存".encode())
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertNotIn(b"tty-secret", rest)
            self.assertTrue(self.echo_on(slave))
            self.assertEqual(self.keyring.lookup("app_secret"), "tty-secret")
        finally:
            proc.kill()
            os.close(master)
            os.close(slave)

    def test_interrupt_restores_echo(self):
        proc, master, slave = self.spawn()
        try:
            self.reach_hidden_prompt(master, slave)
            os.write(master, b"\x03")  # Ctrl-C
            self.assertEqual(proc.wait(timeout=30), -signal.SIGINT)
            self.assertTrue(self.echo_on(slave))
        finally:
            proc.kill()
            os.close(master)
            os.close(slave)

    def reach_hidden_prompt(self, master, slave):
        self.read_until(master, "请输入appkey:".encode())
        os.write(master, b"k\n")
        self.read_until(master, "请输入appsecret:".encode())
        deadline = time.time() + 10
        while self.echo_on(slave) and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(self.echo_on(slave))

    def test_ending_signals_restore_echo(self):
        for sig in (signal.SIGALRM, signal.SIGUSR1, signal.SIGQUIT, signal.SIGINT):
            with self.subTest(signal=sig.name):
                proc, master, slave = self.spawn()
                try:
                    self.reach_hidden_prompt(master, slave)
                    os.kill(proc.pid, sig)
                    self.assertEqual(proc.wait(timeout=30), -sig)
                    self.assertTrue(self.echo_on(slave))
                finally:
                    proc.kill()
                    proc.wait()
                    os.close(master)
                    os.close(slave)

    def test_ignored_signals_stay_ignored(self):
        """A caller that ignores INT, HUP and TERM keeps them ignored during
        the hidden prompt: the run goes on and completes."""
        ignored = (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)
        proc, master, slave = self.spawn(ignored)
        try:
            self.reach_hidden_prompt(master, slave)
            for sig in ignored:
                os.kill(proc.pid, sig)
            os.write(master, b"typed-after\n")
            rest = self.read_until(master, "配置已经保存".encode())
            self.assertEqual(proc.wait(timeout=30), 0)
            self.assertIn("配置已经保存".encode(), rest)
            self.assertTrue(self.echo_on(slave))
            self.assertEqual(self.keyring.lookup("app_secret"), "typed-after")
        finally:
            proc.kill()
            proc.wait()
            os.close(master)
            os.close(slave)


# valgrind's core leaves out the default action of the stop signals: its
# process never stops.
@unittest.skipIf(os.environ.get("CVL_VALGRIND") == "1", "a process under valgrind does not stop on Ctrl-Z")
class JobControl(WithKeyring):
    """configure run from an interactive shell with job control and stopped
    at the hidden prompt: while it is stopped the shell has its echo back,
    and once in the foreground again the secret is hidden."""

    PROMPT = "READY> "
    # Prints <echo> or <-echo>: the echo the shell's commands get.
    SHOW_ECHO = "echo \"<$(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo)>\""
    # Each shell without its start-up files.
    SHELLS = {
        "bash": ["bash", "--norc", "--noprofile", "-i"],
        "zsh": ["zsh", "-f", "-i"],
        "dash": ["dash", "-i"],
    }
    # The shell, and the commands that bring configure back to the
    # foreground after Ctrl-Z. With bg it runs on, reads the terminal from
    # the background and stops again.
    CASES = [
        ("bash", ["fg"]),
        ("zsh", ["fg"]),
        ("dash", ["fg"]),
        ("bash", ["bg", "fg"]),
        ("zsh", ["bg", "fg"]),
        ("dash", ["bg", "fg"]),
    ]

    def setUp(self):
        super().setUp()
        if not shutil.which("tmux"):
            self.skipTest("no tmux")
        self.dir = tempfile.mkdtemp(prefix="cvl-jobs-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def start(self, name):
        env = dict(self.keyring.env(), TERM="screen", LANG="C.UTF-8", PS1=self.PROMPT)
        socket = os.path.join(self.dir, "tmux-%d.sock" % len(os.listdir(self.dir)))
        tmux = shell.Tmux(socket, self.SHELLS[name], child_env(env), self.keyring.home, self.PROMPT)
        self.addCleanup(tmux.close)
        return tmux

    def until(self, done, what):
        deadline = time.monotonic() + shell.DEADLINE
        while not done():
            if time.monotonic() > deadline:
                self.fail("never " + what)
            time.sleep(0.05)

    @staticmethod
    def proc(pid):
        """Process pid's state, the foreground process group of its terminal
        and its context switches so far."""
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/status" % pid) as f:
            switches = sum(int(line.split()[1]) for line in f if line.split(":")[0].endswith("ctxt_switches"))
        return fields[0], int(fields[5]), switches

    @staticmethod
    def echo_on(tty):
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            return bool(termios.tcgetattr(fd)[3] & termios.ECHO)
        finally:
            os.close(fd)

    def at_prompt(self, screen):
        return screen.rstrip().endswith(self.PROMPT.rstrip())

    def shell_echo(self, tmux):
        """The echo the shell's commands get: "echo" or "-echo"."""
        shown = len(re.findall(r"<-?echo>", tmux.screen()))
        tmux.keys(self.SHOW_ECHO, literal=True)
        tmux.keys("Enter")
        screen = tmux.wait(lambda s: len(re.findall(r"<-?echo>", s)) > shown and self.at_prompt(s),
                           "the echo setting")
        return re.findall(r"<(-?echo)>", screen)[-1]

    def test_stopped_at_the_hidden_prompt(self):
        for name, route in self.CASES:
            with self.subTest(shell=name, route=route):
                if not shutil.which(name):
                    self.skipTest("no " + name)
                self.keyring.clear()
                tmux = self.start(name)
                tty = tmux.value("#{pane_tty}")
                shell_pid = int(tmux.value("#{pane_pid}"))
                tmux.keys(shlex.join(command(["configure"])), literal=True)
                tmux.keys("Enter")
                tmux.wait(lambda s: "请输入appkey:" in s, "the key's prompt")
                tmux.keys("job-key", literal=True)
                tmux.keys("Enter")
                tmux.wait(lambda s: "请输入appsecret:" in s, "the secret's prompt")
                pid = self.proc(shell_pid)[1]  # the foreground job: configure
                self.assertNotEqual(pid, shell_pid)
                self.until(lambda: not self.echo_on(tty), "switched echo off")

                tmux.keys("C-z")
                self.until(lambda: self.proc(pid)[0] == "T" and self.at_prompt(tmux.screen()), "stopped")
                self.assertEqual(self.shell_echo(tmux), "echo")
                for typed in route:
                    switches = self.proc(pid)[2]
                    tmux.keys(typed, literal=True)
                    tmux.keys("Enter")
                    if typed == "bg":
                        self.until(lambda: self.proc(pid)[0] == "T" and self.proc(pid)[2] > switches,
                                   "stopped again on reading the terminal")
                        self.assertEqual(self.shell_echo(tmux), "echo")
                # In the foreground, blocked in its read again.
                self.until(lambda: self.proc(pid)[0] == "S" and self.proc(shell_pid)[1] == pid,
                           "waited for the secret in the foreground")
                tmux.keys("job-secret", literal=True)
                tmux.keys("Enter")
                screen = tmux.wait(lambda s: "配置已经保存" in s and self.at_prompt(s), "the end").rstrip()
                self.assertNotIn("job-secret", screen)
                self.assertEqual((self.keyring.lookup("app_key"), self.keyring.lookup("app_secret")),
                                 ("job-key", "job-secret"))
                self.assertEqual(self.shell_echo(tmux), "echo")
                tmux.close()

if __name__ == "__main__":
    unittest.main()
