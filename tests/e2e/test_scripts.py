"""scripts/setup.sh and scripts/test.sh, run in a copy of the scripts with
stand-ins on PATH for the programs they call (dpkg-query, id, apt-get,
cmake, ctest, fuzz/run.sh, scripts/windows-deps.sh, scripts/portable-deps.sh, scripts/static-deps.sh,
tests/support/debian-root.sh, scripts/format.sh, scripts/lint.sh), so nothing on this machine is installed
or built."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# Reports every package installed but those named in $MISSING.
DPKG_QUERY = """#!/bin/sh
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
"""
ID = "#!/bin/sh\necho \"$UID_NOW\"\n"
# Records its arguments.
RECORDER = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>\"$CALLS\"\n"
# Prints a summary line as ctest does, from $CTEST_<preset>: "<passed> <failed>"
# ("none": no tests found). With $AWAIT_DEPS set, the debug build's run
# waits (up to 20 s) until the Windows dependencies are being made, and
# fails if they are not.
CTEST = """#!/bin/sh
echo "ctest $*" >>"$CALLS"
if [ -n "${AWAIT_DEPS:-}" ] && [ "$2" = debug ]; then
  i=0
  until grep -q '^windows-deps.sh' "$CALLS"; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || exit 1
    sleep 0.1
  done
fi
preset=$(echo "$2" | tr - _)
[ -n "${CVL_VALGRIND:-}" ] && preset=valgrind
eval "counts=\\${CTEST_$preset:-1 0}"
log=""
while [ $# -gt 0 ]; do [ "$1" = --output-log ] && log=$2; shift; done
set -- $counts
if [ "$1" = none ]; then echo "No tests were found!!!" | tee "$log"; exit 8; fi
echo "$((100 * $1 / ($1 + $2)))% tests passed, $2 tests failed out of $(($1 + $2))" | tee "$log"
[ "$2" -eq 0 ]
"""
# Records its arguments; fails when one of them is $CMAKE_FAIL (a preset
# whose configure or build fails).
CMAKE = """#!/bin/sh
echo "cmake $*" >>"$CALLS"
for a; do [ "$a" = "${CMAKE_FAIL:-}" ] && exit 1; done
exit 0
"""
# Fails when $WINDOWS_DEPS_FAIL is set, saying why; with $WINDOWS_DEPS_HANG
# set, writes its process id there and hangs.
WINDOWS_DEPS = """#!/bin/sh
echo "windows-deps.sh" >>"$CALLS"
if [ -n "${WINDOWS_DEPS_HANG:-}" ]; then echo $$ >"$WINDOWS_DEPS_HANG.tmp"; mv "$WINDOWS_DEPS_HANG.tmp" "$WINDOWS_DEPS_HANG"; exec sleep 120; fi
[ -z "${WINDOWS_DEPS_FAIL:-}" ] && exit 0
echo "windows-deps: no mingw-w64 here" >&2
exit 1
"""
# The layout and linter checks: record their call, fail when $<NAME>_FAIL is set.
CHECK = """#!/bin/sh
echo "$(basename "$0") $*" >>"$CALLS"
name=$(basename "$0" .sh | tr a-z A-Z)
eval "fail=\\${${name}_FAIL:-}"
[ -z "$fail" ]
"""
FUZZ = """#!/bin/sh
for t in json yaml; do
  if [ "$t" = "${FUZZ_CRASH:-}" ]; then echo "fuzz_$t: CRASH after 5 execs"; else echo "fuzz_$t: ok, 9 execs in 60s"; fi
done
[ -z "${FUZZ_CRASH:-}" ]
"""


def running(pid):
    """Whether the process is there and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Scripts(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cvl-scripts-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        shutil.copytree(SCRIPTS, os.path.join(self.root, "scripts"))
        self.bin = os.path.join(self.root, "bin")
        for name, text in [("dpkg-query", DPKG_QUERY), ("id", ID), ("apt-get", RECORDER),
                           ("cmake", CMAKE), ("ctest", CTEST), ("../fuzz/run.sh", FUZZ),
                           ("../scripts/windows-deps.sh", WINDOWS_DEPS), ("../scripts/portable-deps.sh", RECORDER),
                           ("../scripts/static-deps.sh", RECORDER),
                           ("../tests/support/debian-root.sh", RECORDER),
                           ("../scripts/format.sh", CHECK), ("../scripts/lint.sh", CHECK)]:
            path = os.path.join(self.bin, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.calls = os.path.join(self.root, "calls")

    def run_script(self, *argv, **env):
        full = {"PATH": f"{self.bin}:/usr/bin:/bin", "CALLS": self.calls, "UID_NOW": "1000",
                "MISSING": "", "TMPDIR": self.root, "CVL_ROOT_CACHE": os.path.join(self.root, "cache")}
        full.update(env)
        proc = subprocess.run([os.path.join(self.root, "scripts", argv[0]), *argv[1:]],
                              capture_output=True, env=full, timeout=60)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = f.read().splitlines()
            os.remove(self.calls)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), calls

    def test_setup_installs_only_what_the_command_needs(self):
        refused = "setup: missing packages: {} (run as root to do it)\n"
        cases = [
            # (argument, missing, uid, status, error output, apt-get calls)
            ("build", "fish tmux lintian", "1000", 0, "", []),
            ("build", "cmake fish", "1000", 1, refused.format("cmake"), []),
            ("test", "fish", "1000", 1, refused.format("fish"), []),
            ("build", "fish", "0", 0, "", []),
            ("build", "cmake fish", "0", 0, "",
             ["apt-get update -o DPkg::Lock::Timeout=600",
              "apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake"]),
            ("test", "cmake lintian", "0", 0, "",
             ["apt-get update -o DPkg::Lock::Timeout=600",
              "apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake lintian"]),
        ]
        for arg, missing, uid, status, err, apt in cases:
            with self.subTest(arg=arg, missing=missing, uid=uid):
                got = self.run_script("setup.sh", arg, MISSING=missing, UID_NOW=uid)
                self.assertEqual((got[0], got[2], got[3]), (status, err, apt))

    def test_build_packages_are_the_run_commands(self):
        # run.sh asks for the build packages only; test.sh quick for those
        # of the quick loop's tests; test.sh for all. A run that cannot
        # install still ends with its summary line.
        _, _, err, _ = self.run_script("run.sh", MISSING="valgrind clang-16 zsh fish googletest")
        self.assertNotIn("setup: missing", err)
        status, out, err, _ = self.run_script("test.sh", MISSING="valgrind")
        self.assertEqual((status, out.splitlines()[-1]), (1, "0 passed, 1 failed"))
        self.assertIn("setup: missing packages: valgrind", err)
        status, out, err, _ = self.run_script("test.sh", "quick", MISSING="valgrind clang-tidy-16 wixl lintian")
        self.assertEqual((status, out.splitlines()[-1]), (0, "1 passed, 0 failed"), err)
        status, _, err, _ = self.run_script("test.sh", "quick", MISSING="tmux")
        self.assertEqual(status, 1)
        self.assertIn("setup: missing packages: tmux", err)

    def test_summary_line(self):
        linux = ["debug", "debug valgrind", "asan", "static-arm64", "static", "portable-arm64", "portable"]
        cases = [
            # (counts "<passed> <failed>" of ctest runs, and which stand-ins
            # fail: a fuzz target crashing, the Windows dependencies, the
            # layout or the linter check; status, last line, ctest runs).
            # A ctest run passes one test unless told; the layout and the
            # linter count one test each.
            ({}, {}, 0, "12 passed, 0 failed", linux + ["windows"]),
            ({"CTEST_asan": "5 2"}, {}, 1, "16 passed, 2 failed", linux + ["windows"]),
            ({"CTEST_valgrind": "none"}, {}, 1, "11 passed, 1 failed", linux + ["windows"]),
            ({"CTEST_debug": "40 0", "CTEST_asan": "40 0", "CTEST_valgrind": "3 0"}, {"FUZZ_CRASH": "yaml"}, 1,
             "91 passed, 1 failed", linux + ["windows"]),
            ({"CTEST_windows": "30 3"}, {}, 1, "41 passed, 3 failed", linux + ["windows"]),
            # The Windows build can't be prepared: one failure, no Windows tests.
            ({}, {"WINDOWS_DEPS_FAIL": "1"}, 1, "11 passed, 1 failed", linux),
            # Unformatted code, a linter finding: one failure each, and the
            # rest still runs.
            ({}, {"FORMAT_FAIL": "1"}, 1, "11 passed, 1 failed", linux + ["windows"]),
            ({}, {"FORMAT_FAIL": "1", "LINT_FAIL": "1"}, 1, "10 passed, 2 failed", linux + ["windows"]),
            # A preset that fails to configure or build: one failure, its
            # tests not run, and the other passes still run.
            ({}, {"CMAKE_FAIL": "asan"}, 1, "11 passed, 1 failed", [r for r in linux if r != "asan"] + ["windows"]),
            ({}, {"CMAKE_FAIL": "windows"}, 1, "11 passed, 1 failed", linux),
        ]
        for counts, failing, status, last, runs in cases:
            with self.subTest(counts=counts, failing=failing):
                got, out, err, calls = self.run_script("test.sh", **failing, **counts)
                self.assertEqual((got, out.splitlines()[-1]), (status, last), err)
                # Every ctest run and the fuzz targets ran, whatever failed
                # before them, and their lines are shown.
                ran = [c.split()[2] + (" valgrind" if " -R " in c else "")
                       for c in calls if c.startswith("ctest")]
                self.assertEqual(ran, runs)
                self.assertIn("format.sh --check", calls)
                self.assertIn("lint.sh build/debug", calls)
                self.assertRegex(out, re.compile(r"^fuzz_json: ok, 9 execs", re.M))
                self.assertRegex(out, re.compile(r"^\d+% tests passed, \d+ tests failed out of \d+$", re.M))
                # Each pass says what it cost, and the total comes before
                # the summary line.
                for name in ["setup", "debug", "asan", "static-arm64", "static", "portable-arm64", "portable",
                             "format", "lint", "valgrind", "windows", "fuzz"]:
                    self.assertRegex(out, re.compile(rf"^{name}: \d+ passed, \d+ failed in \d+ min \d+ s", re.M))
                total = out.splitlines()[-2]
                self.assertRegex(total, r"^total: \d+ passed, \d+ failed in \d+ min \d+ s$")
                self.assertEqual(total.split(" in ")[0], "total: " + last)

    def test_dependencies_are_made_while_the_first_passes_run(self):
        """What the static, portable and Windows passes need is made in the
        background from the start, once each, only for the passes of the
        run; a pass waits for it, and one that could not be made fails that
        pass alone, its output shown."""
        everything = ["debian-root.sh bullseye", "debian-root.sh trixie", "static-deps.sh arm64",
                      "static-deps.sh amd64", "portable-deps.sh arm64", "portable-deps.sh amd64", "windows-deps.sh"]
        cases = [
            # (environment; status, what was made)
            ({}, 0, everything),
            ({"CVL_PRESET": "debug static"}, 0, everything[:2] + ["static-deps.sh amd64"]),
            ({"CVL_PRESET": "static-arm64 windows", "CVL_WINDOWS": "0"}, 0, ["static-deps.sh arm64"]),
            ({"CVL_PRESET": "debug asan fuzz"}, 0, []),
            ({"WINDOWS_DEPS_FAIL": "1"}, 1, everything),
        ]
        for env, status, made in cases:
            with self.subTest(env=env):
                # The debug build's tests see the Windows dependencies being
                # made (when the run has that pass).
                waits = "windows-deps.sh" in made
                got, out, err, calls = self.run_script("test.sh", **env, **({"AWAIT_DEPS": "1"} if waits else {}))
                self.assertEqual(got, status, err)
                self.assertEqual(sorted(c for c in calls if c.split()[0] in {m.split()[0] for m in everything}),
                                 sorted(made))
                for pass_name in ["static-arm64", "static", "portable-arm64", "portable", "windows"]:
                    if status == 0 and f"\n{pass_name}: " in out:
                        self.assertRegex(out, re.compile(
                            rf"^{pass_name}: \d+ passed, 0 failed in \d+ min \d+ s "
                            rf"\(dependencies \d+ min \d+ s, waited \d+ min \d+ s\)$", re.M))
                if status:
                    self.assertIn("windows-deps: no mingw-w64 here\nFAILED: scripts/windows-deps.sh\n", err)
                    self.assertRegex(out, re.compile(r"^windows: 0 passed, 1 failed in \d+ min \d+ s$", re.M))

    def test_an_interrupted_run_ends_what_it_started_in_the_background(self):
        """Ctrl-C, or a TERM or HUP to the test command, ends the background
        dependency builds too (they are a session of their own, which the
        terminal's Ctrl-C does not reach) and removes the run's logs."""
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                hang = os.path.join(self.root, "hang.pid")
                env = {"PATH": f"{self.bin}:/usr/bin:/bin", "CALLS": self.calls, "UID_NOW": "1000", "MISSING": "",
                       "TMPDIR": self.root, "CVL_ROOT_CACHE": os.path.join(self.root, "cache"),
                       "CVL_PRESET": "windows", "WINDOWS_DEPS_HANG": hang}
                proc = subprocess.Popen([os.path.join(self.root, "scripts", "test.sh")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    for _ in range(300):
                        if os.path.exists(hang) or proc.poll() is not None:
                            break
                        time.sleep(0.1)
                    with open(hang) as f:
                        builder = int(f.read())
                    self.addCleanup(lambda pid=builder: running(pid) and os.kill(pid, signal.SIGKILL))
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(timeout=30), 128 + sig)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                for _ in range(50):
                    if not running(builder):
                        break
                    time.sleep(0.1)
                self.assertFalse(running(builder), "the background build outlived the run")
                self.assertEqual([n for n in os.listdir(self.root) if n.startswith("cvl-test.")], [])
                os.remove(hang)

    def test_passes_named(self):
        """CVL_PRESET names the passes that run; "quick" runs the quick
        preset of the debug build alone; anything else is refused."""
        cases = [
            # (argument, CVL_PRESET; status, last line, ctest runs, whether fuzz ran)
            ([], "asan", 0, "1 passed, 0 failed", ["asan"], False),
            ([], "static portable", 0, "2 passed, 0 failed", ["static", "portable"], False),
            ([], "debug", 0, "4 passed, 0 failed", ["debug", "debug valgrind"], False),
            ([], "windows fuzz", 0, "3 passed, 0 failed", ["windows"], True),
            (["quick"], None, 0, "1 passed, 0 failed", ["quick"], False),
            (["quick"], "asan", 0, "1 passed, 0 failed", ["quick"], False),
        ]
        for argv, preset, status, last, runs, fuzzed in cases:
            with self.subTest(argv=argv, preset=preset):
                env = {} if preset is None else {"CVL_PRESET": preset}
                got, out, err, calls = self.run_script("test.sh", *argv, **env)
                self.assertEqual((got, out.splitlines()[-1]), (status, last), err)
                ran = [c.split()[2] + (" valgrind" if " -R " in c else "")
                       for c in calls if c.startswith("ctest")]
                self.assertEqual(ran, runs)
                self.assertEqual("fuzz_json: ok" in out, fuzzed)
                self.assertEqual("lint.sh build/debug" in calls, runs[0] == "debug")
        got = self.run_script("test.sh", "full")
        self.assertEqual((got[0], got[2]), (2, "usage: scripts/test.sh [quick]\n"))
        # A name that is no pass is refused before anything runs.
        got = self.run_script("test.sh", CVL_PRESET="debug statics")
        self.assertEqual((got[0], got[1], got[3]), (2, "", []))
        self.assertEqual(got[2], 'test: no pass "statics" (CVL_PRESET); the passes are: debug asan static-arm64 '
                                 'static portable-arm64 portable windows fuzz\n')

if __name__ == "__main__":
    unittest.main()
