#!/bin/sh
# Formats every C++ file of the tree with clang-format 16 and .clang-format:
#
#   scripts/format.sh           rewrites the files that need it
#   scripts/format.sh --check   changes nothing; names each file that is not
#                               formatted, shows how, and fails if any is not
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-16}
if ! command -v "$clang_format" >/dev/null; then
  echo "format: $clang_format is not installed (scripts/setup.sh test installs it)" >&2
  exit 2
fi
files=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find src tests tools fuzz bench -name '*.cpp' -o -name '*.h')

case "${1:-}" in
  "")
    # shellcheck disable=SC2086
    "$clang_format" -i $files
    ;;
  --check)
    bad=0
    for f in $files; do
      if ! "$clang_format" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - >&2; then
        bad=$((bad + 1))
      fi
    done
    if [ "$bad" -ne 0 ]; then
      echo "format: $bad file(s) not formatted; scripts/format.sh formats them" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
