#!/bin/sh
# Installs what is missing, builds and runs the tests. The last line sums up
# the run, "<N> passed, <N> failed": the tests of every ctest run and the
# fuzz targets. A failing test does not stop the run; the exit status is
# non-zero when anything failed.
#
#   scripts/test.sh          everything (what CI runs)
#   scripts/test.sh quick    the loop while working: the debug build's unit,
#                            layering, golden and product tests (the ctest
#                            preset "quick"), a few minutes with a warm build
#
# CVL_PRESET="debug windows ..." runs only the passes it names, of debug,
# asan, static-arm64, static, portable-arm64, portable, windows and fuzz;
# everything when unset.
set -eu
cd "$(dirname "$0")/.."
case "${1:-}" in
  "" | quick) level="${1:-full}" ;;
  *)
    echo "usage: scripts/test.sh [quick]" >&2
    exit 2
    ;;
esac
./scripts/setup.sh test

logs="$(mktemp -d "${TMPDIR:-/tmp}/cvl-test.XXXXXX")"
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0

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

if [ "$level" = quick ]; then
  cmake --preset debug
  cmake --build --preset debug
  run_ctest ctest --preset quick -j2
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The whole suite in the debug build, then again built with AddressSanitizer
# and UndefinedBehaviorSanitizer (the end-to-end tests then drive the
# sanitized binary). Then the static binaries (musl, libc++, OpenSSL, libcurl,
# zlib and libdbus linked in; scripts/static-deps.sh builds them all once and
# keeps them in /var/cache/cvl-cli-tests): arm64 under qemu with no sysroot,
# amd64 in an empty root, in Debian roots and through the end-to-end and
# golden suites. Then the portable binaries, built with clang against a
# Debian 11 sysroot (scripts/portable-deps.sh; kept there too): arm64, its
# unit tests and the command-line, gateway and docs suites under qemu with
# Debian 11's libraries; amd64, run in a Debian 11 and a Debian 13 root
# (made once, kept there too) and packed for release twice from the static
# and portable builds. Then the Windows build and the fuzz targets.
passes="${CVL_PRESET:-debug asan static-arm64 static portable-arm64 portable windows fuzz}"
# Whether the pass is one of this run's.
runs() {
  case " $passes " in
    *" $1 "*) return 0 ;;
    *) return 1 ;;
  esac
}
for preset in debug asan static-arm64 static portable-arm64 portable; do
  runs "$preset" || continue
  case "$preset" in
    static) ./scripts/static-deps.sh amd64 >/dev/null ;;
    static-arm64) ./scripts/static-deps.sh arm64 >/dev/null ;;
    portable) ./scripts/portable-deps.sh amd64 >/dev/null ;;
    portable-arm64) ./scripts/portable-deps.sh arm64 >/dev/null ;;
  esac
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  run_ctest ctest --preset "$preset" -j2
done
# The layout and the linter, each one test of the count: every C++ file as
# scripts/format.sh leaves it (.clang-format), and no finding of clang-tidy
# (.clang-tidy) in the sources the debug build compiles.
if runs debug; then
  for check in "./scripts/format.sh --check" "./scripts/lint.sh build/debug"; do
    if $check; then
      passed=$((passed + 1))
    else
      echo "FAILED: $check" >&2
      failed=$((failed + 1))
    fi
  done
fi
# The end-to-end tests of the failure paths, the documentation downloads and
# the secret store once more with the debug binary under valgrind's memcheck:
# an invalid access or a definite or indirect leak fails them (tests/e2e/helpers/cvl.py).
if runs debug; then
  run_ctest env CVL_VALGRIND=1 ctest --preset debug -j2 -R '^e2e_(test_(faults|docs|configure)|golden_docs)$'
fi
# The Windows build, cross-compiled with mingw-w64: its unit tests and the
# end-to-end suites that concern Windows, under wine (README, "Windows").
# CVL_WINDOWS=0 leaves it out of a full run too.
# Every wine server of the run is ended afterwards, whatever happened, so
# that none outlives the test command.
end_wine() {
  for prefix in build/windows/wineprefix build/windows/wineprefix-template build/windows/wine-e2e/*; do
    [ -d "$prefix" ] && WINEPREFIX="$PWD/$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
  done
}
if runs windows && [ "${CVL_WINDOWS:-1}" != 0 ]; then
  trap 'end_wine; rm -rf "$logs"' EXIT
  if ./scripts/windows-deps.sh && cmake --preset windows && cmake --build --preset windows; then
    run_ctest ctest --preset windows -j2
  else
    failed=$((failed + 1))
  fi
  end_wine
fi
# Then a minute of each fuzz target (clang, ASan, UBSan; see fuzz/run.sh),
# one line each: "fuzz_<target>: ok, ..." or "fuzz_<target>: CRASH ...".
if runs fuzz; then
  { status=0; ./fuzz/run.sh 60 2>&1 || status=$?; echo "$status" >"$logs/fuzz.status"; } |
    tee "$logs/fuzz.log"
  status="$(cat "$logs/fuzz.status")"
  ok="$(grep -c '^fuzz_[a-z]*: ok' "$logs/fuzz.log" || true)"
  crashed="$(grep -c '^fuzz_[a-z]*: CRASH' "$logs/fuzz.log" || true)"
  passed=$((passed + ok))
  failed=$((failed + crashed))
  if [ "$status" -ne 0 ] && [ "$crashed" -eq 0 ]; then
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
