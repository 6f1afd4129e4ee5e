"""Running a binary inside another distribution's root file system.

    with chroot.Root("trixie") as root:
        binary = root.install(os.environ["CVL_BINARY"])
        status, out, err = root.run([binary, "--version"],
                                    env={"SSL_CERT_FILE": ca_file})

The root (a minimal Debian 13, "trixie", or Debian 11, "bullseye", made by
tests/support/debian-root.sh and kept between runs) shares the host's network, so a server listening on the
loopback is reachable from inside. Everything the context copies in lives in
a directory of its own under the root's /tmp and is removed on leaving; /proc
and /dev are mounted in the root for the time of each run only and always
unmounted after it. One context holds the root at a time (a lock file), so
parallel tests take turns rather than stacking mounts.

Needs root; raises unittest.SkipTest otherwise.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest

SUPPORT = os.environ.get("CVL_TEST_SUPPORT",
                         os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
ROOT_SCRIPT = os.path.join(SUPPORT, "debian-root.sh")

# Variables naming a file of the host that the program reads: the file is
# copied into the root and the variable set to the copy.
FILE_VARIABLES = ("SSL_CERT_FILE", "CURL_CA_BUNDLE")

# Found on the host's PATH: the runs get the root's PATH.
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"


def prepare(suite, directory=None):
    """Makes the root of a Debian suite (or finds it made); returns its directory."""
    args = ["sh", ROOT_SCRIPT, suite] + ([directory] if directory else [])
    proc = subprocess.run(args, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"making the root failed ({proc.returncode}):\n{proc.stderr}")
    return proc.stdout.strip().splitlines()[-1]


class Root:
    """A context: the prepared root with a scratch directory of its own."""

    MOUNTS = (("proc", ["-t", "proc", "proc"]), ("dev", ["--bind", "/dev"]))

    def __init__(self, suite, directory=None):
        self.suite = suite
        self.directory = directory
        self.path = None
        self.scratch = None  # inside the root, as seen from inside
        self._lock = None

    def __enter__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("chroot needs root")
        self.path = prepare(self.suite, self.directory)
        self._lock = open(os.path.join(self.path, ".cvl-lock"), "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        try:
            host_scratch = tempfile.mkdtemp(prefix="cvl-", dir=os.path.join(self.path, "tmp"))
            self.scratch = "/" + os.path.relpath(host_scratch, self.path)
            os.mkdir(self.host_path(self.home))
        except BaseException:
            self._unlock()
            raise
        return self

    def __exit__(self, *exc):
        try:
            if self.scratch:
                shutil.rmtree(self.host_path(self.scratch), ignore_errors=True)
        finally:
            self._unlock()
        return False

    def _unlock(self):
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()

    @property
    def home(self):
        """A home directory inside the root, HOME of every run."""
        return self.scratch + "/home"

    def host_path(self, inside):
        """Where a path inside the root is on the host."""
        return os.path.join(self.path, inside.lstrip("/"))

    def copy_in(self, host_file, name=None, mode=None):
        """Copies a host file into the scratch directory; returns its path inside."""
        inside = f"{self.scratch}/{name or os.path.basename(host_file)}"
        shutil.copyfile(host_file, self.host_path(inside))
        if mode is not None:
            os.chmod(self.host_path(inside), mode)
        return inside

    def install(self, binary, name="cvl-cli"):
        """Copies an executable in; returns its path inside the root."""
        return self.copy_in(binary, name, 0o755)

    def run(self, args, env=None, stdin=b"", timeout=120):
        """Runs args inside the root; returns (status, stdout bytes, stderr bytes).

        The environment is PATH and HOME of the root plus `env`; a file named
        by one of FILE_VARIABLES is copied in first.
        """
        full_env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.home}
        for name, value in (env or {}).items():
            if name in FILE_VARIABLES and os.path.isfile(value):
                value = self.copy_in(value, f"{name.lower()}-{os.path.basename(value)}")
            full_env[name] = value
        mounted = []
        try:
            for target, how in self.MOUNTS:
                where = self.host_path(target)
                subprocess.run(["mount", *how, where], check=True, capture_output=True)
                mounted.append(where)
            proc = subprocess.run([CHROOT, self.path, *args], input=stdin, capture_output=True,
                                  env=full_env, timeout=timeout)
        finally:
            for where in reversed(mounted):
                if subprocess.run(["umount", where], capture_output=True).returncode != 0:
                    subprocess.run(["umount", "--lazy", where], capture_output=True)
        return proc.returncode, proc.stdout, proc.stderr
