"""Secret stores for the tests, each on a private D-Bus session bus with
HOME and the XDG directories in a directory of its own: the real
gnome-keyring-daemon (Keyring), its login keyring unlocked with a test
password, or the scripted peer fake_secret_service.py (FakeSecretService).

The one launcher of both: the Python suites use the classes, and the C++
tests (tests/support/keyring.cpp) run this file as a program,

    python3 secret_session.py DIR keyring
    python3 secret_session.py DIR fake SCRIPT_FILE CALLS_FILE

which starts the bus and the store below DIR (the caller's, which it
leaves in place), prints the bus's address on a line of its own, and
serves until its standard input closes or it is terminated, ending the
bus and the store then."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

LOGIN = "/org/freedesktop/secrets/collection/login"
SUPPORT = os.path.dirname(os.path.abspath(__file__))


class PrivateSession:
    """The bus, the directories and the environment; subclasses start the
    store on the bus in _start_store. In `dir` when given (left in place),
    else in a temporary directory of its own (removed at the end)."""

    def __init__(self, dir=None):
        self.own_dir = dir is None
        self.dir = tempfile.mkdtemp(prefix="cvl-keyring-") if dir is None else dir
        self.home = os.path.join(self.dir, "home")
        self.procs = []

    def env(self):
        return {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "DBUS_SESSION_BUS_ADDRESS": self.address,
        }

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700, exist_ok=True)
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        conf = os.path.join(self.dir, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONF.format(socket=os.path.join(self.dir, "bus")))
        bus = subprocess.Popen(["/usr/bin/dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.procs.append(bus)
        self.address = bus.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        self._start_store()

    def _start_store(self):
        raise NotImplementedError

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = []
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class Keyring(PrivateSession):
    def _start_store(self):
        keyring = subprocess.Popen(
            ["/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env())
        self.procs.append(keyring)
        keyring.stdin.write(b"testpass")
        keyring.stdin.close()
        deadline = time.time() + 30
        while time.time() < deadline:
            if LOGIN in self.collections():
                return
            time.sleep(0.1)
        raise RuntimeError("gnome-keyring-daemon did not offer its login collection")

    def collections(self):
        proc = subprocess.run(
            ["/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
             "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties.Get",
             "string:org.freedesktop.Secret.Service", "string:Collections"],
            env=self.env(), capture_output=True, timeout=10)
        return proc.stdout.decode()

    def lookup(self, user):
        proc = subprocess.run(["/usr/bin/secret-tool", "lookup", "service", "cvl-cli", "username", user],
                              env=self.env(), capture_output=True, timeout=30)
        return proc.stdout.decode() if proc.returncode == 0 else None

    def store(self, user, secret):
        subprocess.run(["/usr/bin/secret-tool", "store", "--label=test", "service", "cvl-cli", "username", user],
                       env=self.env(), input=secret.encode(), check=True, timeout=30)

    def clear(self):
        for user in ("app_key", "app_secret"):
            subprocess.run(["/usr/bin/secret-tool", "clear", "service", "cvl-cli", "username", user],
                           env=self.env(), capture_output=True, timeout=30)


def fake_service_command(address, script_path, calls_path):
    """The command line of tests/support/fake_secret_service.py on the bus at
    `address`, answering from the script in `script_path` and logging each
    call to `calls_path`."""
    return ["/usr/bin/python3", os.path.join(SUPPORT, "fake_secret_service.py"), address, script_path, calls_path]


def write_script(dir, script):
    """The script (see fake_secret_service.py's docstring) in `dir`, and an
    empty call log beside it; returns both paths."""
    script_path, calls_path = os.path.join(dir, "script.json"), os.path.join(dir, "calls.log")
    with open(script_path, "w") as f:
        json.dump(script, f)
    open(calls_path, "w").close()
    return script_path, calls_path


def activatable_fake_service(dir, script):
    """The scripted peer as the service a session bus starts on demand for
    org.freedesktop.secrets: its files in `dir`, and its service file in
    <dir>/data/dbus-1/services, which a bus finds with XDG_DATA_HOME set to
    <dir>/data. Returns the path of its call log."""
    services = os.path.join(dir, "data", "dbus-1", "services")
    os.makedirs(services)
    script_path, calls_path = write_script(dir, script)
    starter = os.path.join(dir, "store.sh")
    with open(starter, "w") as f:
        f.write('#!/bin/sh\nexec %s >/dev/null\n'
                % " ".join('"%s"' % word for word in fake_service_command("$DBUS_STARTER_ADDRESS", script_path, calls_path)))
    os.chmod(starter, 0o755)
    with open(os.path.join(services, "org.freedesktop.secrets.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n" % starter)
    return calls_path


class FakeSecretService(PrivateSession):
    """tests/support/fake_secret_service.py answering from `script` (see its
    docstring)."""

    def __init__(self, script, dir=None, files=None):
        """`files`: the script's and the call log's paths, already written;
        else `script` is written in the directory."""
        super().__init__(dir)
        self.script = script
        self.files = files

    def _start_store(self):
        script_path, self.calls_path = self.files or write_script(self.dir, self.script)
        self.peer = subprocess.Popen(
            fake_service_command(self.address, script_path, self.calls_path),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=dict(self.env(), PYTHONDONTWRITEBYTECODE="1"))
        self.procs.append(self.peer)
        if self.peer.stdout.readline().strip() != b"ready":
            raise RuntimeError("the fake secret service did not start")

    def items(self):
        """Its items as they are now: {"<service>/<username>": secret}."""
        with open(self.calls_path + ".items", encoding="utf-8") as f:
            return json.load(f)

    def calls(self):
        """The calls the peer received, one "<member> <path> <arguments>" line each."""
        with open(self.calls_path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def members(self):
        """The members of the calls the peer received, in order."""
        with open(self.calls_path, encoding="utf-8") as f:
            return [line.split(" ", 1)[0] for line in f if line.strip()]


def main(argv):
    if len(argv) < 2 or (argv[1], len(argv)) not in (("keyring", 2), ("fake", 4)):
        print("usage: secret_session.py DIR keyring | DIR fake SCRIPT_FILE CALLS_FILE", file=sys.stderr)
        return 2
    dir = argv[0]
    session = Keyring(dir) if argv[1] == "keyring" else FakeSecretService(None, dir, (argv[2], argv[3]))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        session.start()
        print(session.address, flush=True)
        sys.stdin.read()
    finally:
        session.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
