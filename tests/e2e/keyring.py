"""A real secret store for end-to-end runs: a private D-Bus session bus and
gnome-keyring-daemon on it, its login keyring unlocked with a test password,
HOME and the XDG directories in a temporary directory."""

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


class Keyring:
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
