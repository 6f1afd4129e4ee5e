#!/bin/sh
# Runs clang-tidy 16 with .clang-tidy over every source file of a configured
# build (the compile commands CMake wrote there; default build/debug), two
# at a time. Prints each finding and fails if there is any.
#
#   scripts/lint.sh [BUILD_DIR] [FILE...]
#
# The Linux build is what is checked: the Windows sources are compiled by
# mingw, whose headers clang-tidy does not read here.
set -eu
cd "$(dirname "$0")/.."
clang_tidy=${CLANG_TIDY:-clang-tidy-16}
build=${1:-build/debug}
[ $# -gt 0 ] && shift
if ! command -v "$clang_tidy" >/dev/null; then
  echo "lint: $clang_tidy is not installed (scripts/setup.sh test installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json (configure the build first: cmake --preset debug)" >&2
  exit 2
fi

# The files of the tree that the build compiles; not the build's own
# (layering probes, which fail to compile on purpose, and generated files).
if [ $# -gt 0 ]; then
  files=$*
else
  files=$(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tests", "tools", "fuzz", "bench") and rel not in seen:
        seen.add(rel)
        print(rel)
PY
)
fi

log=$(mktemp "${TMPDIR:-/tmp}/cvl-lint.XXXXXX")
trap 'rm -f "$log"' EXIT
# libstdc++ 12 declares std::expected only when __cpp_concepts says
# concepts are complete, which clang 16 does not yet say (see fuzz/CMakeLists.txt);
# the compiler's own warnings are the build's business, not the linter's.
# shellcheck disable=SC2086
printf '%s\n' $files | xargs -P 2 -n 4 "$clang_tidy" -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-everything \
  >"$log" 2>&1 || true
findings=$(grep -cE '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" || true)
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing|^[0-9]+ errors? generated\.$' "$log" >&2 || true
if [ "$findings" -ne 0 ] || grep -q '^Error while processing' "$log"; then
  echo "lint: $findings finding(s)" >&2
  exit 1
fi
echo "lint: no findings in $(printf '%s\n' $files | wc -l) files"
