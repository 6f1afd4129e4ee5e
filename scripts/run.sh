#!/bin/sh
# Installs what building needs when it is missing (the tests' tools are left
# out), builds the release binary and runs it with the given arguments. Build
# output goes to standard error, so standard output carries only what cvl-cli
# prints.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh build >&2
cmake --preset release >&2
cmake --build --preset release >&2
exec ./build/release/cvl-cli "$@"
