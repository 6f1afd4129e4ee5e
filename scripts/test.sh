#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
preset="${CVL_PRESET:-debug}"
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
# Then a minute of each fuzz target (clang, ASan, UBSan; see fuzz/run.sh).
./fuzz/run.sh 60
