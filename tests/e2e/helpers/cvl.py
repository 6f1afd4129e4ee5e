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
if os.sep in BINARY:  # a path: it holds in any working directory of a run
    BINARY = os.path.abspath(BINARY)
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


def base_env():
    """The environment every run starts from: the tests' PATH alone, so no
    credentials, proxies or home of the machine leak in."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def run(args, env=None, stdin=b"", timeout=120, home=None, cwd=None):
    """Runs the binary with args; returns (status, stdout bytes, stderr bytes).

    The environment is base_env() (and HOME when given); `env` adds to it.
    """
    full_env = base_env()
    if home is not None:
        full_env["HOME"] = home
    full_env.update(env or {})
    proc = subprocess.run(command(args), input=stdin, capture_output=True,
                          env=child_env(full_env), timeout=timeout, cwd=cwd)
    return proc.returncode, proc.stdout, proc.stderr


def fail(msg, usage):
    """Standard error of a command that fails: the error, then the
    command's usage and an empty line."""
    return "Error: " + msg + "\n" + usage + "\n"


# The usage texts that the Python suites build their expectations from (the
# golden scripts in tests/golden hold their expectations whole).

ROOT_USAGE = (
    "Usage:\n"
    "  cvl-cli [command]\n"
    "\n"
    "Available Commands:\n"
    "  api         通用的API接口调用相关命令\n"
    "  company     公司相关命令\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  configure   配置开放平台appkey和appsecret\n"
    "  depart      部门相关命令\n"
    "  docs        获取CorvellaCLI的接口文档\n"
    "  goods       货品档案相关接口\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for cvl-cli\n"
    "  -v, --version   version for cvl-cli\n"
    "\n"
    "Use \"cvl-cli [command] --help\" for more information about a command.\n"
)

API_HELP = (
    "直接调用开放平台任意接口，需要提供 method 和业务参数。\n"
    "\n"
    "Usage:\n"
    "  cvl-cli api [command]\n"
    "\n"
    "Available Commands:\n"
    "  call        通用的CorvellaAPI调用\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for api\n"
    "\n"
    "Use \"cvl-cli api [command] --help\" for more information about a command.\n"
)

CALL_USAGE = (
    "Usage:\n"
    "  cvl-cli api call --method<METHOD> [--json <JSON>] [--file <FILE>] [flags]\n"
    "\n"
    "Flags:\n"
    "      --file string     从文件中读取业务参数JSON字符串\n"
    "  -h, --help            help for call\n"
    "      --json string     业务参数JSON字符串,如'{\"vendCode\":\"123\"}'\n"
    "      --method string   接口方法名,如 erp.purch.create(必填)\n"
)

COMPANY_QUERY_USAGE = (
    "Usage:\n"
    "  cvl-cli company query [flags]\n"
    "\n"
    "Flags:\n"
    "      --busiBrand string      业务品牌\n"
    "      --code string           公司编号\n"
    "      --companyCodes string   公司编号列表\n"
    "      --fax string            传真\n"
    "  -h, --help                  help for query\n"
    "      --name string           公司名称\n"
    "      --pageIndex int         页码\n"
    "      --pageSize int          每页数量 (default 10)\n"
    "      --tel string            电话\n"
)

DEPART_SEARCH_USAGE = (
    "Usage:\n"
    "  cvl-cli depart search [flags]\n"
    "\n"
    "Flags:\n"
    "      --code string   部门编号\n"
    "  -h, --help          help for search\n"
    "      --name string   部门名称\n"
)

GOODS_SEARCH_USAGE = (
    "Usage:\n"
    "  cvl-cli goods search [flags]\n"
    "\n"
    "Flags:\n"
    "  -g, --goodsno string   货品编号\n"
    "  -h, --help             help for search\n"
)

DOCS_GET_USAGE = (
    "Usage:\n"
    "  cvl-cli docs get [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for get\n"
    "  -m, --method string   请输入方法名称\n"
)

LIST_USAGE = "Usage:\n  cvl-cli docs list [flags]\n\nFlags:\n  -h, --help   help for list\n"

CONFIGURE_USAGE = (
    "Usage:\n"
    "  cvl-cli configure [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for configure\n"
)

BASH_USAGE = (
    "Usage:\n"
    "  cvl-cli completion bash [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bash\n"
    "      --no-descriptions   disable completion descriptions\n"
)

# What configure asks on standard output.
PROMPTS = "请输入appkey:\n请输入appsecret:\n"
