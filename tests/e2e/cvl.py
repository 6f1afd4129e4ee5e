"""Running the cvl-cli binary from tests.

With CVL_PLATFORM=windows, CVL_BINARY is a launcher that runs cvl-cli.exe
under wine; WINEPREFIX (the suite's wine prefix) then goes on to every run,
and what differs between the platforms is looked up in PLATFORM_TEXTS.

With CVL_VALGRIND=1 every run goes through valgrind's memcheck: an invalid
access or a definite or indirect leak makes the run exit with status 99 and
prints the report on its standard error, so the test's own checks of the
exit status and the error output fail on it.

A binary of another architecture (a cross build) runs through the emulator
that CVL_EMULATOR names, with its arguments ("qemu-aarch64-static -L /").
"""

import os
import shlex
import shutil
import subprocess
import unittest

BINARY = os.environ.get("CVL_BINARY", "cvl-cli")
EMULATOR = shlex.split(os.environ.get("CVL_EMULATOR", ""))
PLATFORM = os.environ.get("CVL_PLATFORM", "linux")
WINDOWS = PLATFORM == "windows"

# Texts that only the operating system decides, per platform.
PLATFORM_TEXTS = {
    "linux": {
        "no home": "$HOME is not defined",
        "no such file": "no such file or directory",
    },
    "windows": {
        "no home": "%userprofile% is not defined",
        "no such file": "no such file or directory",
    },
}


def text(name):
    """The text `name` of the platform under test."""
    return PLATFORM_TEXTS[PLATFORM][name]


def linux_only(reason):
    """Skips a test or class when the binary under test is the Windows one."""
    return unittest.skipIf(WINDOWS, "not on Windows: " + reason)

# Found on the PATH of the tests, as some runs give the binary a PATH without it.
VALGRIND = [shutil.which("valgrind") or "valgrind", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect", "-q"]

# Sanitizer settings of the test run (a sanitizer build reads them) go on to
# the binary, whatever environment a test gives it.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
# The wine prefix of the run (the Windows binary's registry, credentials and
# profile) goes on the same way.
PASSED_ON = SANITIZER_VARIABLES + ("WINEPREFIX",)


def _sanitized_build():
    """Whether the binary under test is built with a sanitizer (from the
    build's CMake cache)."""
    cache = os.path.join(os.environ.get("CVL_BUILD_DIR", ""), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            return any(line.startswith("CMAKE_CXX_FLAGS:") and "-fsanitize" in line for line in f)
    except OSError:
        return False


# A limit on the address space binds only a plain native run: a sanitizer's
# runtime or valgrind reserves far more than the program uses.
ADDRESS_SPACE_LIMITS_APPLY = (not _sanitized_build() and os.environ.get("CVL_VALGRIND") != "1"
                              and not EMULATOR and PLATFORM == "linux")


def command(args):
    """The command line that runs the binary with args."""
    prefix = VALGRIND if os.environ.get("CVL_VALGRIND") == "1" else []
    return [*prefix, *EMULATOR, BINARY, *args]


def child_env(env):
    """`env` with the sanitizer settings (and the wine prefix) of this
    process added."""
    full = dict(env)
    for name in PASSED_ON:
        if name in os.environ and name not in full:
            full[name] = os.environ[name]
    return full


def run(args, env=None, stdin=b"", timeout=120, home=None):
    """Runs the binary with args; returns (status, stdout bytes, stderr bytes).

    The environment starts empty but for PATH (and HOME when given), so no
    credentials or proxies of the machine leak in; `env` adds to it.
    """
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if home is not None:
        full_env["HOME"] = home
    full_env.update(env or {})
    proc = subprocess.run(command(args), input=stdin, capture_output=True,
                          env=child_env(full_env), timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr
