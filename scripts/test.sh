#!/bin/sh
# Installs what is missing, builds and runs the tests. The last line sums up
# the run, "<N> passed, <N> failed": the tests of every ctest run and the
# fuzz targets. A failing test does not stop the run, nor does a pass whose
# build fails (it counts as a failure of that pass); the exit status is
# non-zero when anything failed. Each pass prints a line with its counts and
# wall time when it ends ("asan: 388 passed, 0 failed in 9 min 12 s"); all
# of them are repeated at the end, with the total, before the last line.
#
#   scripts/test.sh          everything (what CI runs)
#   scripts/test.sh quick    the loop while working: the debug build's unit,
#                            layering, golden and product tests (the ctest
#                            preset "quick"), a few minutes with a warm build;
#                            installs only what those need
#
# CVL_PRESET="debug windows ..." runs only the passes it names, of debug
# (with format, lint and valgrind), asan, static-arm64, static,
# portable-arm64, portable, windows and fuzz; everything when unset or
# empty. Any other name is an error.
#
# What this machine compiled before is reused: every compiler runs through
# ccache, with its cache in $CVL_ROOT_CACHE/ccache (/var/cache/cvl-cli-tests,
# beside the dependency builds; at most $CCACHE_MAXSIZE, 6 GB by default),
# paths taken relative to the checkout, so that a new clone in another
# folder compiles almost nothing that an earlier clone compiled. The
# linter keeps the files it found clean beside it (scripts/lint.sh).
set -eu
cd "$(dirname "$0")/.."
cd "$(pwd -P)"
all_passes="debug asan static-arm64 static portable-arm64 portable windows fuzz"
case "${1:-}" in
  "" | quick) level="${1:-full}" ;;
  *)
    echo "usage: scripts/test.sh [quick]" >&2
    exit 2
    ;;
esac
passes="${CVL_PRESET:-$all_passes}"
for pass in $passes; do
  case " $all_passes " in
    *" $pass "*) ;;
    *)
      echo "test: no pass \"$pass\" (CVL_PRESET); the passes are: $all_passes" >&2
      exit 2
      ;;
  esac
done

logs="$(mktemp -d "${TMPDIR:-/tmp}/cvl-test.XXXXXX")"
trap 'rm -rf "$logs"' EXIT
run_start=$(date +%s)
passed=0
failed=0
summary=""

# "<m> min <s> s" of a number of seconds.
duration() {
  echo "$(($1 / 60)) min $(($1 % 60)) s"
}
# pass_begin NAME ... pass_end [NOTE]: one line for the pass, with the tests
# counted in between and the time taken.
pass_begin() {
  pass_name=$1
  pass_start=$(date +%s)
  pass_passed=$passed
  pass_failed=$failed
}
pass_end() {
  line="$pass_name: $((passed - pass_passed)) passed, $((failed - pass_failed)) failed in $(duration $(($(date +%s) - pass_start)))${1:+ ($1)}"
  echo "$line"
  summary="$summary$line
"
}
# A step that is not a test (installing, building) and failed: one failure.
step_failed() {
  echo "FAILED: $*" >&2
  failed=$((failed + 1))
}
# The compiler cache's hits and misses so far: "<hits> <misses>".
ccache_counts() {
  ccache --print-stats 2>/dev/null | awk -F '\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { print hits + 0, misses + 0 }'
}
# What the compiler cache served in this run (nothing without it).
ccache_line() {
  [ -n "${CCACHE_DIR:-}" ] || return 0
  # shellcheck disable=SC2046
  set -- $ccache_before $(ccache_counts)
  echo "ccache: $(($3 - $1)) hits, $(($4 - $2)) misses in this run"
}
the_end() {
  printf '%s' "$summary"
  ccache_line
  echo "total: $passed passed, $failed failed in $(duration $(($(date +%s) - run_start)))"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

pass_begin setup
if [ "$level" = quick ]; then
  ./scripts/setup.sh quick || step_failed "scripts/setup.sh quick"
else
  ./scripts/setup.sh test || step_failed "scripts/setup.sh test"
fi
pass_end
[ "$failed" -eq 0 ] || the_end

# The compiler cache, where it can be kept.
cache_root=${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}
if command -v ccache >/dev/null && mkdir -p "$cache_root/ccache" 2>/dev/null && [ -w "$cache_root/ccache" ]; then
  export CCACHE_DIR="$cache_root/ccache" CCACHE_BASEDIR="$PWD" CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"
  # The unit tests' precompiled header (tests/CMakeLists.txt) is cached only
  # with these; nothing here depends on __DATE__ or __TIME__.
  export CCACHE_SLOPPINESS="pch_defines,time_macros"
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  ccache_before=$(ccache_counts)
fi
# Runs ctest with the given arguments and adds its counts to the totals,
# from its line "<P>% tests passed, <F> tests failed out of <T>". A run that
# fails without that line (no tests found, ctest itself failing) counts as
# one failure.
run_ctest() {
  log="$logs/ctest.log"
  rm -f "$log"
  status=0
  "$@" --output-log "$log" || status=$?
  counts="$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\).*/\1 \2/p' "$log" 2>/dev/null | tail -n 1)"
  if [ -n "$counts" ]; then
    set -- $counts
    failed=$((failed + $1))
    passed=$((passed + $2 - $1))
  fi
  if [ "$status" -ne 0 ] && { [ -z "$counts" ] || [ "$1" -eq 0 ]; }; then
    failed=$((failed + 1))
  fi
}
# Configures and builds a preset; a failure is one failure of the pass.
build() {
  if cmake --preset "$1" && cmake --build --preset "$1"; then
    return 0
  fi
  step_failed "building the preset $1"
  return 1
}

if [ "$level" = quick ]; then
  pass_begin quick
  if build debug; then
    run_ctest ctest --preset quick -j2
  fi
  pass_end
  the_end
fi

# Whether the pass is one of this run's.
runs() {
  case " $passes " in
    *" $1 "*) return 0 ;;
    *) return 1 ;;
  esac
}

# What the static, portable and Windows passes need made first: the
# libraries and sysroots of scripts/static-deps.sh, portable-deps.sh and
# windows-deps.sh, and the Debian roots (tests/support/debian-root.sh), all
# kept in $CVL_ROOT_CACHE. On a new machine they are built from source, some
# half an hour on two cores; so they are made in the background from the
# start of the run, one after another, beside the passes that need none
# (debug, format, lint, valgrind, asan, fuzz, which come first), and each
# pass waits for what it needs. When they are kept, each is a second's
# check.
background=""
start_preparing() {
  : >"$logs/jobs"
  for job in static-arm64 static portable-arm64 portable windows; do
    runs "$job" || continue
    [ "$job" = windows ] && [ "${CVL_WINDOWS:-1}" = 0 ] && continue
    case "$job" in
      static | portable) grep -q '^roots ' "$logs/jobs" ||
        echo "roots tests/support/debian-root.sh bullseye && tests/support/debian-root.sh trixie" >>"$logs/jobs" ;;
    esac
    case "$job" in
      static-arm64) echo "$job scripts/static-deps.sh arm64" ;;
      static) echo "$job scripts/static-deps.sh amd64" ;;
      portable-arm64) echo "$job scripts/portable-deps.sh arm64" ;;
      portable) echo "$job scripts/portable-deps.sh amd64" ;;
      windows) echo "$job scripts/windows-deps.sh" ;;
    esac >>"$logs/jobs"
  done
  [ -s "$logs/jobs" ] || return 0
  idle=""
  command -v ionice >/dev/null && idle="ionice -c 3"
  # In a session of its own, so that an interrupted run ends it whole.
  # Where the kernel groups sessions for scheduling (autogroup), the
  # session gets an equal share beside the passes whatever its nice value,
  # and on a new machine that is what finishes the dependencies before the
  # first pass that needs them (the passes before it take over half an
  # hour); held back to what the passes leave idle, they would be built
  # while the passes that need them wait. The dependency scripts build other projects, each
  # its own way: without the compiler launcher (what they build is kept
  # anyway).
  # shellcheck disable=SC2016,SC2086
  setsid nice -n 19 $idle env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER sh -c '
    while read -r job command; do
      start=$(date +%s)
      status=0
      sh -c "$command" >"$1/$job.log" 2>&1 </dev/null || status=$?
      echo "$status $(($(date +%s) - start))" >"$1/$job.done"
    done <"$1/jobs"' prepare "$logs" &
  background=$!
}
# await JOB...: waits for what the background made for a pass; sets note
# to what it cost ("dependencies <time to make>, waited <time>"). A job that
# failed is one failure of the pass, its output shown.
await() {
  waited_from=$(date +%s)
  made=0
  for job; do
    while [ ! -f "$logs/$job.done" ]; do
      if ! kill -0 "$background" 2>/dev/null && [ ! -f "$logs/$job.done" ]; then
        echo "1 0" >"$logs/$job.done"
        echo "the background ended before $job was made" >>"$logs/$job.log"
      fi
      sleep 1
    done
    read -r status took <"$logs/$job.done"
    made=$((made + took))
    if [ "$status" -ne 0 ]; then
      tail -n 60 "$logs/$job.log" >&2
      step_failed "$(sed -n "s/^$job //p" "$logs/jobs")"
      note=""
      return 1
    fi
  done
  note="dependencies $(duration "$made"), waited $(duration $(($(date +%s) - waited_from)))"
}
trap 'stop_preparing; rm -rf "$logs"' EXIT
# A shell that a signal ends runs no EXIT trap, and the background is a
# session of its own, which a Ctrl-C at the terminal does not reach: an
# interrupted run exits through the trap, ending it.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
stop_preparing() {
  if [ -n "$background" ]; then
    kill -- "-$background" 2>/dev/null || true
  fi
}
start_preparing

# Builds the preset and runs its tests.
build_and_test() {
  if build "$1"; then
    run_ctest ctest --preset "$1" -j2
  fi
}

# The whole suite in the debug build; then the layout and the linter, each
# one test of the count: every C++ file as scripts/format.sh leaves it
# (.clang-format), and no finding of clang-tidy (.clang-tidy) in the
# sources the debug build compiles (those unchanged since a clean check are
# not checked again, scripts/lint.sh); then the end-to-end tests of the
# failure paths (of the network and of the secret store), the documentation
# downloads and configure once more with the debug binary under valgrind's
# memcheck: an invalid access or a definite or indirect leak fails them
# (tests/e2e/helpers/cvl.py).
if runs debug; then
  pass_begin debug
  debug_built=false
  if build debug; then
    debug_built=true
    run_ctest ctest --preset debug -j2
  fi
  pass_end
  for check in "./scripts/format.sh --check" "./scripts/lint.sh build/debug"; do
    case "$check" in
      *format*) pass_begin format ;;
      *) pass_begin lint ;;
    esac
    if $check; then
      passed=$((passed + 1))
    else
      step_failed "$check"
    fi
    pass_end
  done
  pass_begin valgrind
  if $debug_built; then
    run_ctest env CVL_VALGRIND=1 ctest --preset debug -j2 -R '^e2e_(test_(faults|store_faults|docs|configure)|golden_docs)$'
  fi
  pass_end
fi
# Again built with AddressSanitizer and UndefinedBehaviorSanitizer (the
# end-to-end tests then drive the sanitized binary).
if runs asan; then
  pass_begin asan
  build_and_test asan
  pass_end
fi
# Each fuzz target (clang, ASan, UBSan; see fuzz/run.sh) replays its corpus
# and fuzzes for 20 s: a regression run, one line each, "fuzz_<target>: ok,
# ..." or "fuzz_<target>: CRASH ...". Longer runs, to look for new faults,
# are fuzz/run.sh's (docs/ARCHITECTURE.md, "Tests").
if runs fuzz; then
  pass_begin fuzz
  { status=0; ./fuzz/run.sh "${CVL_FUZZ_SECONDS:-20}" 2>&1 || status=$?; echo "$status" >"$logs/fuzz.status"; } |
    tee "$logs/fuzz.log"
  status="$(cat "$logs/fuzz.status")"
  ok="$(grep -c '^fuzz_[a-z]*: ok' "$logs/fuzz.log" || true)"
  crashed="$(grep -c '^fuzz_[a-z]*: CRASH' "$logs/fuzz.log" || true)"
  passed=$((passed + ok))
  failed=$((failed + crashed))
  if [ "$status" -ne 0 ] && [ "$crashed" -eq 0 ]; then
    failed=$((failed + 1))
  fi
  pass_end
fi
# The static binaries (musl, libc++, OpenSSL, libcurl, zlib and libdbus
# linked in): arm64 under qemu with no sysroot, amd64 in an empty root, in
# Debian roots and through the end-to-end and golden suites. Then the
# portable binaries, built with clang against a Debian 11 sysroot: arm64,
# its unit tests and the command-line, gateway and docs suites under qemu
# with Debian 11's libraries; amd64, run in a Debian 11 and a Debian 13 root
# and packed for release twice from the static and portable builds.
for preset in static-arm64 static portable-arm64 portable; do
  runs "$preset" || continue
  pass_begin "$preset"
  case "$preset" in
    static | portable) needs="roots $preset" ;;
    *) needs=$preset ;;
  esac
  # shellcheck disable=SC2086
  if await $needs; then
    build_and_test "$preset"
  fi
  pass_end "$note"
done
# The Windows build, cross-compiled with mingw-w64: its unit tests and the
# end-to-end suites that concern Windows, under wine (docs/ARCHITECTURE.md, "The Windows build").
# CVL_WINDOWS=0 leaves it out of a full run too.
# Every wine server of the run is ended afterwards, whatever happened, so
# that none outlives the test command.
end_wine() {
  for prefix in build/windows/wineprefix build/windows/wineprefix-template build/windows/wine-e2e/*; do
    [ -d "$prefix" ] && WINEPREFIX="$PWD/$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
  done
}
if runs windows && [ "${CVL_WINDOWS:-1}" != 0 ]; then
  trap 'end_wine; stop_preparing; rm -rf "$logs"' EXIT
  pass_begin windows
  if await windows; then
    build_and_test windows
  fi
  end_wine
  pass_end "$note"
fi

the_end
