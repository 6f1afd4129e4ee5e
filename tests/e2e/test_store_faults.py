"""Failures of the secret store: the store going away mid-request or
staying locked, a write whose outcome is not known, a bus that never takes
the connection, the session bus address file, and signals while a run waits
on a bus of its own. Each run checks standard output byte for byte, the
error and usage on standard error, and the exit status."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from helpers.cvl import CALL_USAGE, CONFIGURE_USAGE, PROMPTS, child_env, command, fail, linux_only
from helpers.faults import COMMANDS
from helpers.gateway import GatewayCase
from secret_session import FakeSecretService, activatable_fake_service


ITEMS = {
    "/org/freedesktop/secrets/collection/login/1": {
        "attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "stored-key"},
    "/org/freedesktop/secrets/collection/login/2": {
        "attributes": {"service": "cvl-cli", "username": "app_secret"}, "secret": "stored-secret"},
}
NO_REPLY = "Message recipient disconnected from message bus without replying"
NAME_GONE = "The name org.freedesktop.secrets was not provided by any .service files"


class SecretStoreCase(GatewayCase):
    def run_with(self, store, args, stdin=b"", gateway=False):
        env = self.server.env(base=store.env()) if gateway else store.env()
        proc = subprocess.run(command(args), env=child_env(env), input=stdin, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@linux_only("the Secret Service on D-Bus")
class SecretStoreVanishes(SecretStoreCase):
    """The secret store exits while a call to it is pending: the bus answers
    that call, and the ones after it, with an error, and the run ends with
    it. (Every run is bounded by run()'s time-out, so a hang fails too.)"""

    def peer(self, die_on):
        store = FakeSecretService({"die_on": die_on, "items": ITEMS}).start()
        self.addCleanup(store.stop)
        return store

    def test_configure(self):
        cases = [
            # (the call the store dies in, the error; the calls it got)
            # The items as they were are read first, to be put back should
            # the pair not go in whole. A write whose answer never came may
            # have gone in: with nobody left to put the key back, the error
            # says that the stored pair may no longer belong together.
            ("CreateItem", NO_REPLY + "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: " + NAME_GONE
             + "），请重新运行 `cvl-cli configure`",
             ["Get", "Unlock", "SearchItems", "OpenSession", "Unlock", "GetSecret", "Close"] * 2
             + ["OpenSession", "Get", "Unlock", "CreateItem"]),
            # Reading the collections fails over to the default alias; the
            # next call finds nobody owning the name.
            ("Get", NAME_GONE, ["Get"]),
        ]
        for die_on, message, calls in cases:
            with self.subTest(die_on=die_on):
                store = self.peer(die_on)
                status, out, err = self.run_with(store, ["configure"], stdin=b"k\ns\n")
                self.assertEqual((status, out, err),
                                 (1, PROMPTS, fail("保存配置文件失败: " + message, CONFIGURE_USAGE)))
                self.assertEqual(store.members(), calls)
                self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def test_gateway_command(self):
        """A store that fails is a store without the credentials."""
        self.answer('{"code":200}')
        for die_on in ("Unlock", "SearchItems", "GetSecret"):
            with self.subTest(die_on=die_on):
                store = self.peer(die_on)
                result = self.run_with(store, COMMANDS["api call"][0], gateway=True)
                self.assertEqual(result, (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置",
                                                      CALL_USAGE)))
                self.assertEqual(store.members()[-1], die_on)
                self.assertEqual(self.server.requests(), [])


@linux_only("the Secret Service on D-Bus")
class SecretStoreStaysLocked(SecretStoreCase):
    """The user dismisses the prompt that would unlock the collection: the
    store is not asked again in that run, so there is one prompt per run."""

    def test_one_prompt_per_run(self):
        self.answer('{"code":200}')
        locked = "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'"
        cases = [
            # (command, its result; the calls the store got)
            (["configure"], (1, PROMPTS, fail("保存配置文件失败: " + locked, CONFIGURE_USAGE)),
             ["Get", "Unlock", "Prompt"]),
            # LoadAuth reads two items; the second read fails at once.
            (COMMANDS["api call"][0], (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置",
                                                  CALL_USAGE)),
             ["Get", "Unlock", "Prompt"]),
        ]
        for args, result, calls in cases:
            with self.subTest(args=args):
                store = FakeSecretService({"items": ITEMS, "unlock": {
                    "/org/freedesktop/secrets/collection/login": {
                        "unlocked": [], "prompt": {"dismissed": True, "result": []}}}}).start()
                self.addCleanup(store.stop)
                self.assertEqual(self.run_with(store, args, stdin=b"k\ns\n", gateway=True), result)
                self.assertEqual(store.members(), calls)
                self.assertEqual(self.server.requests(), [])


OLD_PAIR_ITEMS = {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"}
OLD_PAIR = {
    "/org/freedesktop/secrets/collection/login/1": {
        "attributes": {"service": "cvl-cli", "username": "app_key"}, "secret": "OLDKEY"},
    "/org/freedesktop/secrets/collection/login/2": {
        "attributes": {"service": "cvl-cli", "username": "app_secret"}, "secret": "OLDSEC"},
}


@linux_only("the Secret Service on D-Bus")
class HalfWrittenPair(SecretStoreCase):
    """The store holds OLDKEY and OLDSEC and never answers the write of the
    secret: whether that write ends by the call's time-out or by Ctrl-C,
    SIGTERM or SIGHUP, the key is put back, so the stored pair still belongs
    together (it used to be NEWKEY beside OLDSEC, with nothing to say so). A
    signal ends the run by that signal, a few seconds after it came, once the
    error is reported."""

    def unanswering_store(self):
        store = FakeSecretService({"unanswered": ["CreateItem:app_secret"], "items": OLD_PAIR}).start()
        self.addCleanup(store.stop)
        return store

    def test_time_out(self):
        store = self.unanswering_store()
        status, out, err = self.run_with(store, ["configure"], stdin=b"NEWKEY\nNEWSEC\n")
        self.assertEqual((status, out, err), (1, PROMPTS, fail(
            "保存配置文件失败: dbus: no reply to org.freedesktop.Secret.Collection.CreateItem within 25000 ms",
            CONFIGURE_USAGE)))
        self.assertEqual(store.items(), {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"})
        self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def interrupted(self, store, sig):
        """configure on `store`, sent `sig` once it waits for the secret's
        write: (status, stdout, stderr), and the time from the signal to the
        end. (No core file is written for a SIGQUIT.)"""
        with tempfile.TemporaryFile() as answers:
            answers.write(b"NEWKEY\nNEWSEC\n")
            answers.seek(0)
            proc = subprocess.Popen(command(["configure"]), env=child_env(store.env()), stdin=answers,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.time() + 60
        while time.time() < deadline and not any(
                line.startswith("CreateItem ") and '"app_secret"' in line for line in store.calls()):
            time.sleep(0.05)
        sent = time.monotonic()
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
        return (proc.returncode, out.decode(), err.decode()), time.monotonic() - sent

    def test_signal_while_waiting(self):
        # Every signal that would end the run by default is held alike (a
        # SIGQUIT used to end it at once, with NEWKEY beside OLDSEC).
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGALRM):
            with self.subTest(signal=sig.name):
                store = self.unanswering_store()
                result, took = self.interrupted(store, sig)
                self.assertEqual(result, (-sig, PROMPTS, fail(
                    "保存配置文件失败: dbus: org.freedesktop.Secret.Collection.CreateItem interrupted by " + sig.name,
                    CONFIGURE_USAGE)))
                self.assertLess(took, 10)
                self.assertEqual(store.items(), {"cvl-cli/app_key": "OLDKEY", "cvl-cli/app_secret": "OLDSEC"})

    def test_write_of_unknown_outcome(self):
        """A write that went in but whose answer was lost, or could not be
        read, is put back as an unanswered one is; a prompt the user
        dismissed refuses the write. Each used to end with the pair mixed:
        silently, or reported as saved."""
        dismissed = "failed to create item in collection '/org/freedesktop/secrets/collection/login'"
        cases = [
            # (the store's script, the error; the items afterwards)
            ({"die_after": "CreateItem:app_key"}, NO_REPLY + "；密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: "
             + NAME_GONE + "），请重新运行 `cvl-cli configure`", {"cvl-cli/app_key": "NEWKEY",
                                                                "cvl-cli/app_secret": "OLDSEC"}),
            ({"garbled": "CreateItem:app_secret"}, "dbus: unexpected reply to CreateItem: no such device or address",
             OLD_PAIR_ITEMS),
            ({"create_prompts": {"app_secret": {"dismissed": True}}}, dismissed, OLD_PAIR_ITEMS),
            ({"create_prompts": {"app_key": {"dismissed": True}}}, dismissed, OLD_PAIR_ITEMS),
        ]
        for script, message, items in cases:
            with self.subTest(script=script):
                store = FakeSecretService(dict(script, items=OLD_PAIR)).start()
                self.addCleanup(store.stop)
                result = self.run_with(store, ["configure"], stdin=b"NEWKEY\nNEWSEC\n")
                self.assertEqual(result, (1, PROMPTS, fail("保存配置文件失败: " + message, CONFIGURE_USAGE)))
                self.assertEqual(store.items(), items)
                self.assertFalse(os.path.exists(os.path.join(store.home, ".cvl-cli")))

    def test_pair_that_cannot_be_put_back(self):
        """Nothing was stored before, and the new key can't be taken out
        again: the error says that the stored pair no longer belongs
        together, and what to do."""
        store = FakeSecretService({"unanswered": ["CreateItem:app_secret"], "errors": {
            "Delete": ["org.freedesktop.DBus.Error.AccessDenied", "not allowed"]}}).start()
        self.addCleanup(store.stop)
        result, _ = self.interrupted(store, signal.SIGINT)
        self.assertEqual(result, (-signal.SIGINT, PROMPTS, fail(
            "保存配置文件失败: dbus: org.freedesktop.Secret.Collection.CreateItem interrupted by SIGINT；"
            "密钥库中的 appkey 和 appsecret 已不再匹配（恢复原值失败: not allowed），请重新运行 `cvl-cli configure`",
            CONFIGURE_USAGE)))
        self.assertEqual(store.items(), {"cvl-cli/app_key": "NEWKEY"})


@linux_only("the session bus on a unix socket")
class BusThatNeverAccepts(unittest.TestCase):
    """The session bus's socket takes no connection (its backlog is full):
    connecting ends at an interrupt, and the run ends by it, as every other
    wait on the store does. (connect(2) used to block there for good, and
    restart after Ctrl-C or SIGTERM during configure.)"""

    def test_interrupt_while_connecting(self):
        with tempfile.TemporaryDirectory(prefix="cvl-bus-") as tmp:
            path = os.path.join(tmp, "bus")
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(listener.close)
            listener.bind(path)
            listener.listen(0)
            fillers = []
            for _ in range(8):
                filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                filler.setblocking(False)
                fillers.append(filler)
                self.addCleanup(filler.close)
                try:
                    filler.connect(path)
                except BlockingIOError:
                    break
            else:
                self.fail("the listener's backlog never filled")
            env = child_env({"HOME": tmp, "PATH": os.environ["PATH"], "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path})
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=sig.name):
                    with tempfile.TemporaryFile() as answers:
                        answers.write(b"NEWKEY\nNEWSEC\n")
                        answers.seek(0)
                        proc = subprocess.Popen(command(["configure"]), env=env, stdin=answers,
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                    # Time to read the answers and begin to connect (valgrind
                    # starts slowly).
                    time.sleep(5 if os.environ.get("CVL_VALGRIND") == "1" else 1)
                    sent = time.monotonic()
                    proc.send_signal(sig)
                    out, err = proc.communicate(timeout=60)
                    self.assertEqual((proc.returncode, out.decode(), err.decode()), (-sig, PROMPTS, fail(
                        "保存配置文件失败: dbus: connecting to the session bus interrupted by " + sig.name,
                        CONFIGURE_USAGE)))
                    self.assertLess(time.monotonic() - sent, 10)


@linux_only("the session bus address file of the runtime directory")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("unshare"),
                     "a private mount namespace needs root and unshare")
class SessionAddressFile(SecretStoreCase):
    """With no bus in the environment and no socket in the runtime
    directory, the address comes from <runtime dir>/dbus-session. What lies
    there that is no regular file of a line is refused at once, with its
    name: it neither hangs the run (a FIFO) nor fills the memory (a link to
    /dev/zero). Each run has a /run of its own, in a private mount
    namespace, so nothing of the machine's runtime directories is touched."""

    SETUPS = {
        "fifo": "mkfifo {f}",
        "link to /dev/zero": "ln -s /dev/zero {f}",
        "directory": "mkdir {f}",
        "too large": "head -c 1048576 /dev/zero | tr '\\0' x > {f}",
    }

    def run_in_own_run(self, setup, args, stdin=b""):
        home = tempfile.mkdtemp(prefix="cvl-session-file-")
        self.addCleanup(shutil.rmtree, home, True)
        session = "/run/user/%d/dbus-session" % os.geteuid()
        script = ("mount -t tmpfs none /run && mkdir -p /run/user/%d && %s && exec \"$@\""
                  % (os.geteuid(), setup.format(f=session)))
        env = {"PATH": "/usr/bin:/bin", "HOME": home}
        proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               *command(args)], env=child_env(env), input=stdin, capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), session

    def test_refused_with_its_name(self):
        for name, setup in self.SETUPS.items():
            with self.subTest(what=name):
                status, out, err, session = self.run_in_own_run(setup, ["configure"], stdin=b"k\ns\n")
                reason = "file too large" if name == "too large" else "not a regular file"
                self.assertEqual((status, out, err), (1, PROMPTS, fail(
                    "保存配置文件失败: dbus: couldn't read the session bus address: read %s: %s" % (session, reason),
                    CONFIGURE_USAGE)))

    def test_gateway_command_goes_on_without_the_store(self):
        status, out, err, _ = self.run_in_own_run(self.SETUPS["fifo"], COMMANDS["api call"][0])
        self.assertEqual((status, out, err),
                         (1, "", fail("未找到 appkey/appsecret，请运行 `cvl-cli configure` 进行设置", CALL_USAGE)))


def marked_processes(mark, comm=None):
    """Live (not zombie) processes whose environment holds `mark`, named
    `comm` when given."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/comm" % name) as f:
                proc_comm = f.read().strip()
            with open("/proc/%s/environ" % name, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if stat[stat.rindex(")") + 2:][:1] == "Z" or (comm and proc_comm != comm):
            continue
        if mark.encode() in environ:
            pids.append(int(name))
    return pids


@linux_only("POSIX signals and a D-Bus session bus")
class SignalWithOwnBus(unittest.TestCase):
    """With no session bus to be found the run starts one with dbus-launch;
    a signal that ends the run ends that bus daemon too, and the run still
    dies by the signal. The bus starts the scripted store on demand, which
    takes the first call and never answers, so the run waits in the store
    when the signal comes."""

    def setUp(self):
        if os.path.exists("/run/user/%d" % os.geteuid()):
            self.skipTest("this machine has a user runtime directory with a bus")

    def start(self, mark):
        tmp = tempfile.mkdtemp(prefix="cvl-ownbus-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.makedirs(os.path.join(tmp, "home"))
        calls = activatable_fake_service(tmp, {"unanswered": True})
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(tmp, "home"),
               "XDG_DATA_HOME": os.path.join(tmp, "data"), "PYTHONDONTWRITEBYTECODE": "1",
               mark.split("=")[0]: mark.split("=")[1]}
        proc = subprocess.Popen(command(["api", "call", "--method", "m", "--json", "{}"]), env=child_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.time() + 60
        while os.path.getsize(calls) == 0 and time.time() < deadline and proc.poll() is None:
            time.sleep(0.05)
        self.assertGreater(os.path.getsize(calls), 0, "the run never reached the store")
        return proc

    def test_signals(self):
        for sig in (signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGTERM,
                    signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                mark = "CVL_TEST_OWN_BUS=%d-%s" % (os.getpid(), sig.name)
                self.addCleanup(lambda m=mark: [os.kill(p, signal.SIGKILL) for p in marked_processes(m)])
                proc = self.start(mark)
                # One bus daemon: dbus-daemon --fork's first process may take
                # a moment to go on a loaded machine.
                deadline = time.time() + 10
                while len(marked_processes(mark, "dbus-daemon")) > 1 and time.time() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(marked_processes(mark, "dbus-daemon")), 1)
                os.kill(proc.pid, sig)
                self.assertEqual(proc.wait(timeout=60), -sig)
                self.assertEqual(marked_processes(mark, "dbus-daemon"), [])


if __name__ == "__main__":
    unittest.main()
