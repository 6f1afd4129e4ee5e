"""Secret stores for end-to-end runs, each on a private D-Bus session bus
with HOME and the XDG directories in a temporary directory: the real
gnome-keyring-daemon (Keyring), its login keyring unlocked with a test
password, or the scripted peer of tests/support (FakeSecretService)."""

import json
import os
import shutil
import subprocess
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
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


class PrivateSession:
    """The bus, the directories and the environment; subclasses start the
    store on the bus in _start_store."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cvl-keyring-")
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
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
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

    def __init__(self, script):
        super().__init__()
        self.script = script

    def _start_store(self):
        script_path, self.calls_path = write_script(self.dir, self.script)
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
