#!/usr/bin/python3
"""Prints cvl-cli's speed and memory beside a baseline measured in the same
run on the same machine. Figures only: nothing here passes or fails.

    bench/bench.py [BINARY] [--docs-mib N] [--runs N]

  1. start-up: `cvl-cli --version` and `--help` against /bin/true (hyperfine)
  2. one gateway call: `cvl-cli api call` against curl sending the same
     signed POST to the same local TLS gateway through the same proxy
  3. docs list of a large body against curl -o /dev/null: throughput and the
     child's own peak RSS
  4. peak RSS of a help page and of a gateway call
  5. peak RSS of printing large answers (api call, depart search) against
     the goal of at most twice the answer's size plus 16 MiB
"""

import argparse
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from testserver import TestServer  # noqa: E402

INDEX = "/developer/vuvivovo/methods-index.json"
GATEWAY = "/open/openapi/do"


def peak(argv, env):
    """Runs argv; returns (bytes read from its stdout, seconds, exit status,
    its own peak RSS in MiB). The peak comes from GNU time, which starts the
    program from a small process of its own: a child forked from this Python
    process would report Python's memory as its peak."""
    with tempfile.NamedTemporaryFile(suffix=".rss", delete=False) as f:
        rss_file = f.name
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file, *argv], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    received = 0
    while True:
        chunk = proc.stdout.read(1 << 20)
        if not chunk:
            break
        received += len(chunk)
    status = proc.wait()
    secs = time.monotonic() - start
    with open(rss_file) as f:
        kib = int(f.read().split()[-1])
    os.unlink(rss_file)
    return received, secs, status, kib / 1024


def hyperfine(commands, env, runs):
    """Mean and deviation in seconds of each command, measured side by side."""
    out = tempfile.NamedTemporaryFile(suffix=".json", delete=False)
    out.close()
    subprocess.run(["hyperfine", "-N", "--warmup", "10", "--runs", str(runs), "--export-json", out.name,
                    *commands], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out.name) as f:
        results = json.load(f)["results"]
    os.unlink(out.name)
    return [(r["mean"], r["stddev"]) for r in results]


def signed_form(key, secret, method, biz):
    """The form cvl-cli sends for this call, signed the same way."""
    fields = {"appkey": key, "bizcontent": biz, "contenttype": "json", "method": method,
              "timestamp": time.strftime("%Y-%m-%d %H:%M:%S"), "version": "v1.0"}
    text = secret + "".join(k + fields[k] for k in sorted(fields)) + secret
    fields["sign"] = hashlib.md5(text.lower().encode()).hexdigest()
    return "&".join(k + "=" + urllib.parse.quote_plus(fields[k], safe="-._~") for k in sorted(fields))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(HERE, "..", "build", "release", "cvl-cli"))
    ap.add_argument("--docs-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--static", help="the static build's binary, measured beside the first one")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    curl = shutil.which("curl")
    home = tempfile.mkdtemp()
    base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}

    print("== start-up (hyperfine, %d runs each)" % args.runs)
    (t_true, s_true), (t_ver, s_ver), (t_help, s_help) = hyperfine(
        ["/bin/true", binary + " --version", binary + " --help"], base_env, args.runs)
    print("  /bin/true              %6.2f ms ± %.2f" % (t_true * 1e3, s_true * 1e3))
    print("  cvl-cli --version      %6.2f ms ± %.2f  %.2fx /bin/true (target 2.5x)"
          % (t_ver * 1e3, s_ver * 1e3, t_ver / t_true))
    print("  cvl-cli --help         %6.2f ms ± %.2f  %.2fx /bin/true (target 2.5x)"
          % (t_help * 1e3, s_help * 1e3, t_help / t_true))

    with TestServer() as srv:
        env = srv.env(base=base_env, CVL_APP_KEY="BenchKey", CVL_APP_SECRET="BenchSecret",
                      DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        script = [{"method": "POST", "path": GATEWAY,
                   "body": '{"code":200,"msg":"ok","result":{"data":[{"id":1,"name":"x"}]},"contextId":"c"}'},
                  {"method": "GET", "path": INDEX,
                   "body_repeat": {"pattern": '{"method":"erp.x.get","summary":"..."},\n',
                                   "size": args.docs_mib << 20}}]
        srv.set_script(script)
        biz = '{"pageIndex":0,"pageSize":10}'
        call = [binary, "api", "call", "--method", "erp.bench.get", "--json", biz]

        print("== one gateway call through the local proxy and TLS gateway")
        if curl:
            form_file = os.path.join(home, "form")
            with open(form_file, "w") as f:
                f.write(signed_form("BenchKey", "BenchSecret", "erp.bench.get", biz))
            curl_cmd = " ".join(shlex.quote(a) for a in [
                curl, "-sS", "-o", "/dev/null", "--proxy", srv.proxy_url, "--cacert", srv.ca_file,
                "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + form_file,
                srv.url(GATEWAY)])
            call_cmd = " ".join(shlex.quote(a) for a in call)
            (t_call, s_call), (t_curl, s_curl) = hyperfine([call_cmd, curl_cmd], env, max(20, args.runs // 4))
            print("  curl (same POST)       %6.2f ms ± %.2f" % (t_curl * 1e3, s_curl * 1e3))
            print("  cvl-cli api call       %6.2f ms ± %.2f  %.2fx curl (target 1.1x)"
                  % (t_call * 1e3, s_call * 1e3, t_call / t_curl))
        else:
            print("  (curl not installed: no baseline)")

        print("== docs list of %d MiB" % args.docs_mib)
        rows = [("cvl-cli docs list", [binary, "docs", "list"])]
        if curl:
            rows.insert(0, ("curl -o /dev/null", [curl, "-sS", "--proxy", srv.proxy_url, "--cacert", srv.ca_file,
                                                  srv.url(INDEX)]))
        speeds = {}
        for name, argv in rows:
            received, secs, status, rss = peak(argv, env)
            speeds[name] = received / secs
            print("  %-20s %5d MiB in %5.2f s = %5.0f MiB/s, exit %d, peak RSS %5.1f MiB"
                  % (name, received >> 20, secs, received / secs / (1 << 20), status, rss))
        if curl:
            print("  throughput %.2fx curl (target at least 0.9x); peak RSS target under 16 MiB"
                  % (speeds["cvl-cli docs list"] / speeds["curl -o /dev/null"]))

        print("== peak RSS")
        for name, argv in [("cvl-cli --help", [binary, "--help"]), ("cvl-cli api call", call)]:
            _, _, status, rss = peak(argv, env)
            print("  %-20s %5.1f MiB (exit %d)" % (name, rss, status))

        print("== peak RSS of printing a large answer (goal: at most 2 x the answer + 16 MiB)")
        for name, argv, status, path in large_answers(home, binary):
            size = os.path.getsize(path)
            srv.set_script([{"method": "POST", "path": GATEWAY, "status": status, "body_file": path}])
            received, secs, status, rss = peak(argv, env)
            goal = 2 * size / (1 << 20) + 16
            print("  %-38s %4d MiB: peak RSS %6.1f MiB = %.2fx the answer (goal %5.0f MiB), %4d MiB out, "
                  "%.1f s, exit %d" % (name, size >> 20, rss, rss / (size / (1 << 20)), goal, received >> 20, secs,
                                       status))
            os.unlink(path)

        if args.static:
            srv.set_script(script)
            static_figures(os.path.abspath(args.static), binary, srv, env, base_env, curl, home, args)
    shutil.rmtree(home, ignore_errors=True)


def static_figures(static, binary, srv, env, base_env, curl, home, args):
    """The static binary side by side with the distribution build and curl,
    in one run."""
    print("== the static binary (%s) beside the distribution build" % static)
    def stripped(path):
        out = os.path.join(home, "stripped")
        subprocess.run(["strip", "--remove-section=.comment", "-o", out, path], check=True)
        size = os.path.getsize(out)
        os.unlink(out)
        return size
    print("  sizes, stripped as installed: static %.2f MB, distribution build %.2f MB"
          % (stripped(static) / 1e6, stripped(binary) / 1e6))
    (t_true, _), (t_static, s_static), (t_dist, s_dist) = hyperfine(
        ["/bin/true", static + " --version", binary + " --version"], base_env, args.runs)
    print("  start-up: /bin/true %.2f ms, static %.2f ms ± %.2f (%.2fx), distribution %.2f ms ± %.2f (%.2fx)"
          % (t_true * 1e3, t_static * 1e3, s_static * 1e3, t_static / t_true, t_dist * 1e3, s_dist * 1e3,
             t_dist / t_true))
    if not curl:
        print("  (curl not installed: no baseline)")
        return
    biz = '{"pageIndex":0,"pageSize":10}'
    form_file = os.path.join(home, "form")
    with open(form_file, "w") as f:
        f.write(signed_form("BenchKey", "BenchSecret", "erp.bench.get", biz))
    curl_cmd = " ".join(shlex.quote(a) for a in [
        curl, "-sS", "-o", "/dev/null", "--proxy", srv.proxy_url, "--cacert", srv.ca_file,
        "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + form_file, srv.url(GATEWAY)])
    calls = [" ".join(shlex.quote(a) for a in [b, "api", "call", "--method", "erp.bench.get", "--json", biz])
             for b in (static, binary)]
    (t_s, s_s), (t_d, s_d), (t_c, s_c) = hyperfine([*calls, curl_cmd], env, max(20, args.runs // 4))
    print("  one signed call: curl %.2f ms ± %.2f; static %.2f ms ± %.2f = %.2fx curl (goal at most 0.9x); "
          "distribution %.2f ms ± %.2f = %.2fx curl" % (t_c * 1e3, s_c * 1e3, t_s * 1e3, s_s * 1e3, t_s / t_c,
                                                       t_d * 1e3, s_d * 1e3, t_d / t_c))
    speeds = {}
    for name, argv in [("curl -o /dev/null", [curl, "-sS", "--proxy", srv.proxy_url, "--cacert", srv.ca_file,
                                              srv.url(INDEX)]),
                       ("static docs list", [static, "docs", "list"])]:
        received, secs, status, rss = peak(argv, env)
        speeds[name] = received / secs
        print("  %-20s %5d MiB in %5.2f s = %5.0f MiB/s, exit %d, peak RSS %5.1f MiB"
              % (name, received >> 20, secs, received / secs / (1 << 20), status, rss))
    print("  static docs list throughput %.2fx curl" % (speeds["static docs list"] / speeds["curl -o /dev/null"]))


def large_answers(directory, binary):
    """(name, argv, HTTP status, file) of each large answer, written to a
    file of `directory` just before its turn (the caller removes it). The
    last two fail, with the whole body quoted in the error."""
    mib = 1 << 20

    def write(name, parts):
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            for part in parts:
                f.write(part)
        return path

    def repeat(pattern, size):
        whole, rest = divmod(size, len(pattern))
        block = pattern * max(1, mib // len(pattern))
        for _ in range(whole * len(pattern) // len(block)):
            yield block
        left = whole * len(pattern) % len(block)
        yield pattern * (left // len(pattern)) + pattern[:rest]

    def envelope(result_parts):
        yield '{"code":200,"msg":"ok","subCode":"","result":'
        yield from result_parts
        yield ',"contextId":"c"}'

    def string_of(pattern, size):
        yield '"'
        yield from repeat(pattern, size)
        yield '"'

    def records(size):
        record = '{"id":12345,"name":"goods 12345","price":"12.50","tags":["a","b"],"stock":{"w1":3,"w2":0}},'
        yield "["
        yield from repeat(record, size // len(record) * len(record))
        yield '{"id":0}]'

    call = [binary, "api", "call", "--method", "erp.bench.get", "--json", "{}"]
    depart = [binary, "depart", "search", "--code", "D1"]
    cases = [
        ("api call, a 40 MiB string of <", call, 200, lambda: envelope(string_of("<", 40 * mib))),
        ("api call, a 100 MiB string, half <", call, 200, lambda: envelope(string_of("<a", 100 * mib))),
        ("api call, 200 MiB of records", call, 200, lambda: envelope(records(200 * mib))),
        ("depart search, a 40 MiB string of <", depart, 200, lambda: envelope(string_of("<", 40 * mib))),
        ("api call, status 500 with 100 MiB", call, 500, lambda: repeat("x", 100 * mib)),
        ("api call, 100 MiB that is not JSON", call, 200, lambda: repeat("x", 100 * mib)),
    ]
    for name, argv, status, parts in cases:
        yield name, argv, status, write("answer.json", parts())


if __name__ == "__main__":
    main()
