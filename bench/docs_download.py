#!/usr/bin/python3
"""Prints the throughput and peak memory of `cvl-cli docs list` streaming a
large method index from the local TLS test server through its proxy.

    bench/docs_download.py [BINARY] [SIZE_MIB]

A figure, not a test: nothing here passes or fails.
"""

import os
import resource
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
        start = time.monotonic()
        proc = subprocess.Popen([binary, "docs", "list"], env=env, stdout=subprocess.PIPE)
        received = 0
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            received += len(chunk)
        status = proc.wait()
        elapsed = time.monotonic() - start
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("docs list: %d MiB in %.2f s = %.0f MiB/s, exit %d, peak RSS %.1f MiB"
          % (received >> 20, elapsed, received / elapsed / (1 << 20), status, peak_kib / 1024))


if __name__ == "__main__":
    main()
