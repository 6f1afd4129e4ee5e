#!/bin/sh
# Builds the release binary and prints the benchmark figures (see bench.py).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
for p in hyperfine curl time; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$p" >&2 </dev/null
  fi
done
cmake --preset release >&2
cmake --build --preset release >&2
# The static binary, where built (preset static), is measured beside it.
if [ -x build/static/cvl-cli ]; then
  set -- --static build/static/cvl-cli "$@"
fi
exec /usr/bin/python3 bench/bench.py build/release/cvl-cli "$@"
