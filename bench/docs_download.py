#!/usr/bin/python3
"""Prints the throughput and peak memory of `cvl-cli docs list` streaming a
large method index from the local TLS test server through its proxy.

    bench/docs_download.py [BINARY] [SIZE_MIB]

A figure, not a test: nothing here passes or fails.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from testserver import TestServer  # noqa: E402


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "cvl-cli")
    size = (int(sys.argv[2]) if len(sys.argv) > 2 else 1024) << 20
    with TestServer() as srv:
        srv.set_script([{"method": "GET", "path": "/developer/vuvivovo/methods-index.json",
                         "body_repeat": {"pattern": '{"method":"erp.x.get","summary":"..."},\n', "size": size}}])
        env = srv.env(base={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        url = srv.url("/developer/vuvivovo/methods-index.json")
        runs = [("cvl-cli docs list", [binary, "docs", "list"])]
        if os.path.exists("/usr/bin/curl"):
            runs.append(("curl (same server, same proxy)", ["/usr/bin/curl", "-sS", "--proxy", srv.proxy_url,
                                                            "--cacert", srv.ca_file, url]))
        for name, argv in runs:
            received, elapsed, status, peak_kib = measure(argv, env)
            print("%s: %d MiB in %.2f s = %.0f MiB/s, exit %d, peak RSS %.1f MiB"
                  % (name, received >> 20, elapsed, received / elapsed / (1 << 20), status, peak_kib / 1024))


def measure(argv, env):
    """Runs argv, draining its standard output; returns the bytes received,
    seconds, exit status and the child's own peak RSS in KiB."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE)
    received = 0
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        received += len(chunk)
    _, wait_status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status = os.waitstatus_to_exitcode(wait_status)
    return received, time.monotonic() - start, status, usage.ru_maxrss


if __name__ == "__main__":
    main()
