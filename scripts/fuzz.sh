#!/usr/bin/env bash
# Runs every fuzzer for SECONDS on all processors (libFuzzer's fork mode,
# address and undefined-behaviour sanitizers) and reports, per target, the
# executions and the crashes. Crashing inputs land in build/fuzz-runs/TARGET/
# (crash-*, leak-*, timeout-*); each one found becomes a test in
# tests/fuzz/regressions/TARGET/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (targets: stream recording kadclib)
# KAPL_FUZZ_JOBS=N runs N processes per target instead of one per processor.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [stream|recording|kadclib ...]" >&2
  exit 2
fi
seconds=$1
shift
targets=${*:-stream recording kadclib}
scripts/setup-debian.sh

build=build/native-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAPL_BUILD_TESTS=OFF -DKAPL_BUILD_FUZZERS=ON -DKAPL_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

jobs=${KAPL_FUZZ_JOBS:-$(nproc)}
status=0
printf '%-10s %14s %10s %8s\n' target executions exec/s crashes
for target in $targets; do
  work=$root/build/fuzz-runs/$target
  mkdir -p "$work/corpus"
  # Seeds: the regression inputs, so that a fixed crash stays fixed.
  if [ -d "tests/fuzz/regressions/$target" ]; then
    cp -n tests/fuzz/regressions/"$target"/* "$work/corpus/" 2>/dev/null || true
  fi
  log=$work/fuzz.log
  (cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$root/$build/tests/fuzz/kapl_fuzz_$target" -fork="$jobs" -ignore_crashes=1 \
    -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=4096 -timeout=60 corpus \
    >"$log" 2>&1) || true
  executions=$(awk '/^#[0-9]+/ { n = substr($1, 2) } END { print n + 0 }' "$log")
  rate=$(( executions / (seconds > 0 ? seconds : 1) ))
  crashes=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \) | wc -l)
  printf '%-10s %14s %10s %8s\n' "$target" "$executions" "$rate" "$crashes"
  [ "$crashes" -eq 0 ] || status=1
done
exit "$status"
