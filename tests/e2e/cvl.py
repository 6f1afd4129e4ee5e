"""Running the cvl-cli binary from tests."""

import os
import subprocess

BINARY = os.environ.get("CVL_BINARY", "cvl-cli")


def run(args, env=None, stdin=b"", timeout=120, home=None):
    """Runs the binary with args; returns (status, stdout bytes, stderr bytes).

    The environment starts empty but for PATH (and HOME when given), so no
    credentials or proxies of the machine leak in; `env` adds to it.
    """
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if home is not None:
        full_env["HOME"] = home
    full_env.update(env or {})
    proc = subprocess.run([BINARY, *args], input=stdin, capture_output=True,
                          env=full_env, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr
