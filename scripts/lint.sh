#!/bin/sh
# Runs clang-tidy 16 with .clang-tidy over every source file of a configured
# build (the compile commands CMake wrote there; default build/debug), two
# at a time. Prints each finding and fails if there is any.
#
#   scripts/lint.sh [BUILD_DIR] [FILE...]
#
# A file's findings depend only on its text, what it includes, the flags and
# the checks: a file found clean is remembered by the hash of those (its
# preprocessed text, comments kept, with the checkout's path taken out), in
# $CVL_LINT_CACHE (default /var/cache/cvl-cli-tests/lint when it can be
# written; CVL_LINT_CACHE= keeps nothing), and is not checked again until
# one of them changes, in this clone or any other. Findings are never kept:
# a file with findings is checked every time.
#
# The Linux build is what is checked: the Windows sources are compiled by
# mingw, whose headers clang-tidy does not read here.
set -eu
cd "$(dirname "$0")/.."
clang_tidy=${CLANG_TIDY:-clang-tidy-16}
clang=${CLANG:-clang++-16}
build=${1:-build/debug}
[ $# -gt 0 ] && shift
for tool in "$clang_tidy" "$clang"; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint: $tool is not installed (scripts/setup.sh test installs it)" >&2
    exit 2
  fi
done
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json (configure the build first: cmake --preset debug)" >&2
  exit 2
fi
if [ -z "${CVL_LINT_CACHE+set}" ]; then
  CVL_LINT_CACHE=${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}/lint
  mkdir -p "$CVL_LINT_CACHE" 2>/dev/null && [ -w "$CVL_LINT_CACHE" ] || CVL_LINT_CACHE=
fi

exec python3 - "$build" "$clang_tidy" "$clang" "$CVL_LINT_CACHE" "$@" <<'PY'
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys

build, clang_tidy, clang, cache = sys.argv[1:5]
only = sys.argv[5:]
root = os.path.realpath(".")

# libstdc++ 12 declares std::expected only when __cpp_concepts says
# concepts are complete, which clang 16 does not yet say (see
# fuzz/CMakeLists.txt); the compiler's own warnings are the build's
# business, not the linter's.
extra = ["-std=c++2b", "-U__cpp_concepts", "-D__cpp_concepts=202002L", "-Wno-everything"]

# The files of the tree that the build compiles; not the build's own
# (layering probes, which fail to compile on purpose, and generated files).
#
# A target with a precompiled header (GCC's, tests/CMakeLists.txt) has its
# files compiled with "-include <dir>/cmake_pch.hxx", and clang would take
# the GCC file beside that header for one of its own and fail: the linter
# reads the same header from a copy with nothing beside it, in a
# compilation database of its own (<build>/lint).
lint_db = os.path.join(build, "lint")
os.makedirs(lint_db, exist_ok=True)
database, headers = [], {}
entries = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    for a in args:
        if a == "-Winvalid-pch":
            continue
        if a.endswith("/cmake_pch.hxx") and kept and kept[-1] == "-include":
            if a not in headers:
                headers[a] = os.path.join(os.path.realpath(lint_db), f"pch{len(headers)}.hxx")
                with open(a, "rb") as f, open(headers[a], "wb") as out:
                    out.write(f.read())
            a = headers[a]
        kept.append(a)
    entry = {"directory": entry["directory"], "file": entry["file"], "arguments": kept}
    database.append(entry)
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tests", "tools", "fuzz", "bench"):
        entries.setdefault(rel, entry)
with open(os.path.join(lint_db, "compile_commands.json"), "w") as f:
    json.dump(database, f)
files = only or sorted(entries)

def version(tool):
    return subprocess.run([tool, "--version"], capture_output=True, text=True).stdout

common = hashlib.sha256()
for part in (version(clang_tidy), version(clang), open(".clang-tidy").read(), " ".join(extra)):
    common.update(part.encode() + b"\0")

def key(rel):
    """The hash of what clang-tidy's findings for the file depend on, or
    None when it cannot be told (the file is then checked)."""
    entry = entries.get(rel)
    if entry is None:
        return None
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # The build's flags, without its compiler, output and input.
    flags, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and os.path.realpath(os.path.join(entry["directory"], a)) != os.path.join(root, rel):
            flags.append(a)
    pre = subprocess.run([clang, "-E", "-C", *flags, *extra, os.path.join(root, rel)],
                         cwd=entry["directory"], capture_output=True)
    if pre.returncode != 0:
        return None
    h = common.copy()
    h.update(" ".join(flags).replace(root, "@ROOT@").encode() + b"\0")
    h.update(rel.encode() + b"\0")
    h.update(pre.stdout.replace(root.encode(), b"@ROOT@"))
    return h.hexdigest()

finding = re.compile(r"^[^ ]+:[0-9]+:[0-9]+: (warning|error):", re.M)
noise = re.compile(r"^([0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings.*|"
                   r"Use -header-filter.*|[0-9]+ errors? generated\.)$")

def check(rel):
    """(file, its findings' text, clean?, whether the cache answered)."""
    k = key(rel) if cache else None
    mark = os.path.join(cache, k[:2], k) if k else None
    if mark and os.path.exists(mark):
        return rel, "", True, True
    run = subprocess.run([clang_tidy, "-p", lint_db, "--quiet", *("--extra-arg=" + a for a in extra), rel],
                         capture_output=True, text=True)
    out = run.stdout + run.stderr
    clean = run.returncode == 0 and not finding.search(out) and "Error while processing" not in out
    if clean and mark:
        os.makedirs(os.path.dirname(mark), exist_ok=True)
        with open(mark + ".tmp", "w") as f:
            f.write(rel + "\n")
        os.replace(mark + ".tmp", mark)
    text = "\n".join(line for line in out.splitlines() if not noise.match(line))
    return rel, text, clean, False

with concurrent.futures.ThreadPoolExecutor(2) as pool:
    results = list(pool.map(check, files))

bad = [r for r in results if not r[2]]
for rel, text, _, _ in bad:
    print(text or f"{rel}: clang-tidy failed", file=sys.stderr)
findings = sum(len(finding.findall(r[1])) for r in bad)
known = sum(1 for r in results if r[3])
if bad:
    print(f"lint: {findings} finding(s) in {len(bad)} file(s)", file=sys.stderr)
    sys.exit(1)
print(f"lint: no findings in {len(files)} files ({known} unchanged since a clean check)")
PY
