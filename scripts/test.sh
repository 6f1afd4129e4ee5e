#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The whole suite in the debug build, then again built with AddressSanitizer
# and UndefinedBehaviorSanitizer (the end-to-end tests then drive the
# sanitized binary). CVL_PRESET="..." runs only the presets it names.
presets="${CVL_PRESET:-debug asan}"
for preset in $presets; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
# The end-to-end tests of the failure paths, the documentation downloads and
# the secret store once more with the debug binary under valgrind's memcheck:
# an invalid access or a definite or indirect leak fails them (tests/e2e/cvl.py).
case " $presets " in
  *" debug "*) CVL_VALGRIND=1 ctest --preset debug -j2 -R '^e2e_test_(faults|docs|configure)$' ;;
esac
# Then a minute of each fuzz target (clang, ASan, UBSan; see fuzz/run.sh).
./fuzz/run.sh 60
