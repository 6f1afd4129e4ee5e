"""Installing the build tree, and driving an interactive shell under tmux."""

import os
import shutil
import subprocess
import time

from .cvl import base_env

BUILD_DIR = os.environ.get("CVL_BUILD_DIR")
CMAKE = os.environ.get("CVL_CMAKE", "cmake")

# The longest wait for a shell to show what a test waits for; a shell that
# never shows it fails the test with the screen it had.
DEADLINE = 30.0


def install(prefix):
    """Installs the build tree under prefix, as a user would with cmake."""
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                   check=True, capture_output=True, timeout=120)


def missing_tools(*tools):
    """The names among tools that are not on PATH (or no build tree)."""
    missing = [t for t in tools if not shutil.which(t)]
    if not BUILD_DIR:
        missing.append("CVL_BUILD_DIR")
    return missing


class Tmux:
    """One tmux server on its own socket running one shell in one pane.

    The shell starts with exactly `env`, in `cwd`; `prompt` is the text its
    prompt ends with, by which readiness and the edited line are found.
    """

    def __init__(self, socket, argv, env, cwd, prompt):
        self.socket = socket
        self.prompt = prompt
        server_env = {**base_env(), "LANG": "C.UTF-8", "HOME": env["HOME"]}
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", "220", "-y", "60",
                   "-c", cwd, "env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv,
                   env=server_env)
        try:
            self.wait(lambda screen: screen.rstrip().endswith(prompt.rstrip()), "the first prompt")
        except BaseException:
            self.close()  # nobody else can: the caller gets no object
            raise

    def _tmux(self, *args, env=None):
        proc = subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True,
                              env=env, timeout=30)
        if proc.returncode != 0:
            raise RuntimeError(f"tmux {args[0]}: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode()

    def close(self):
        try:
            self._tmux("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass

    def keys(self, *keys, literal=False):
        self._tmux("send-keys", "-t", "0", *(["-l"] if literal else []), *keys)

    def tab(self, line, tabs):
        """Types line, presses Tab `tabs` times and then the marker key Z;
        returns the screen once the marker shows on a prompt's line. The
        shell reads its keys in order, so by then whatever Tab did is on
        the screen."""
        self.keys(line, literal=True)
        self.keys(*["Tab"] * tabs)
        self.keys("Z", literal=True)
        return self.wait(lambda s: any(l.startswith(self.prompt) and l.rstrip().endswith("Z")
                                       for l in s.split("\n")), "the marker after Tab")

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "0")

    def cursor_row(self):
        return int(self.value("#{cursor_y}"))

    def value(self, name):
        """One of tmux's formats for the pane, such as #{pane_tty}."""
        return self._tmux("display-message", "-p", "-t", "0", name).strip()

    def wait(self, done, what):
        """Polls the screen until done(screen) holds; returns that screen."""
        end = time.monotonic() + DEADLINE
        while True:
            screen = self.screen()
            if done(screen):
                return screen
            if time.monotonic() > end:
                raise AssertionError(f"the shell never showed {what}; its screen:\n{screen}")
            time.sleep(0.05)

    def clear(self):
        """Empties the edited line and the screen, back to one bare prompt."""
        self.keys("C-u")
        self.keys("C-l")
        self.wait(lambda s: s.strip() == self.prompt.strip(), "a cleared screen")

    def prompt_rows(self, screen):
        lines = screen.split("\n")
        return [i for i, line in enumerate(lines) if line.startswith(self.prompt)]
