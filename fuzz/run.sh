#!/bin/sh
# Builds the fuzz preset and runs every libFuzzer target for SECONDS seconds
# (default 60), one after the other, each on a scratch copy of its seed corpus
# in a temporary directory. Prints each target's final exec count; exits
# non-zero when a target crashed, naming the saved crash input.
#
#   fuzz/run.sh [SECONDS_PER_TARGET]
#   CVL_FUZZ_TARGETS="json yaml" fuzz/run.sh 600   # only some targets
#   CVL_FUZZ_KEEP=DIR fuzz/run.sh ...               # scratch files in DIR, kept
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets="${CVL_FUZZ_TARGETS:-json envelope company yaml cli sign}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

if [ -n "${CVL_FUZZ_KEEP:-}" ]; then
  work="$CVL_FUZZ_KEEP"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/cvl-fuzz.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

# Inputs longer than these teach nothing new: the JSON readers' depth limit
# (10000) is in reach of json; command lines and config values stay short.
max_len() {
  case "$1" in
    json) echo 12288 ;;
    cli) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

dict_for() {
  case "$1" in
    json | envelope | company) echo "-dict=fuzz/json.dict" ;;
    *) echo "" ;;
  esac
}

failed=0
for t in $targets; do
  corpus="$work/corpus/$t"
  artifacts="$work/crashes/$t"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$t"/* "$corpus"/
  log="$work/$t.log"
  # shellcheck disable=SC2046
  if "build/fuzz/fuzz/fuzz_$t" $(dict_for "$t") -max_len="$(max_len "$t")" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    status=ok
  else
    status=CRASH
    failed=1
  fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ "$status" = ok ]; then
    echo "fuzz_$t: ok, ${execs:-?} execs in ${seconds}s"
  else
    echo "fuzz_$t: CRASH after ${execs:-?} execs"
  fi
  if [ "$status" = CRASH ]; then
    for f in "$artifacts"/*; do
      [ -e "$f" ] && echo "  crash input: $f"
    done
    grep -E '^(==[0-9]+==ERROR|SUMMARY|invariant broken)' "$log" | head -n 5 | sed 's/^/  /'
  fi
done

if [ "$failed" -ne 0 ]; then
  # Keep the crash inputs for whoever reads the output.
  trap - EXIT
  echo "fuzz: crashes found; inputs and logs are under $work" >&2
  exit 1
fi
