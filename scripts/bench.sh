#!/usr/bin/env bash
# Builds the benchmarks (native, Release) and runs each of them pinned to one
# core, hot and cold, beside its peers; then prints one table of all of them:
# work, ours, the fastest peer, the ratio (ours / the peer's; below 1 is
# better than the peer).
#
# Usage: scripts/bench.sh [--cpu N] [--only NAME]... [--] [benchmark options]
#   --cpu N     the core to pin to (default: the last one; the first cores
#               are where the system schedules most of its own work)
#   --only NAME run only the program kapl_bench_NAME (rgb32, yuy2, scan,
#               find_key_frame, or any other of build/bench/bench); repeatable
#   benchmark options go to every program, e.g. --benchmark_filter=cold
#
# Every program is a Google Benchmark program and prints its own detailed
# report, kept in build/bench/results/.
# The table is made of the lines a program prints as
#   kapl-bench-row|<work>|<ours>|<peer>|<peer's value>|<unit>
# (see bench/bench_summary.h): a new benchmark program adds rows to the
# table by printing such lines; nothing here needs to change.
#
# Not part of scripts/test.sh: figures need a quiet machine, and they are
# measurements, not pass or fail.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cpu=$(($(nproc) - 1))
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --help | -h) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

scripts/setup-debian.sh
build=build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_BENCH=ON \
  -DKAPL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(($(nproc) < 8 ? $(nproc) : 8))" >/dev/null

results=$build/results
mkdir -p "$results"
programs=()
if [ ${#only[@]} -gt 0 ]; then
  for name in "${only[@]}"; do programs+=("$build/bench/kapl_bench_$name"); done
else
  for program in "$build"/bench/kapl_bench_*; do
    [ -x "$program" ] && programs+=("$program")
  done
fi

rows=$results/rows.txt
: >"$rows"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "== $name (core $cpu)" >&2
  # Repetitions of all benchmarks of a program in a random order: a busy
  # spell of the machine then spreads over all contenders instead of hitting
  # one of them.
  taskset -c "$cpu" "$program" --benchmark_color=false --benchmark_enable_random_interleaving=true \
    "$@" >"$results/$name.txt"
  grep '^kapl-bench-row|' "$results/$name.txt" >>"$rows" || true
done

echo
awk -F'|' '
  BEGIN { printf "%-44s %12s  %-30s %12s %7s\n", "work", "ours", "peer", "peer", "ratio" }
  {
    ratio = $5 > 0 ? $3 / $5 : 0
    printf "%-44s %9.1f %-2s  %-30s %9.1f %-2s %7.2f\n", $2, $3, $7, $4, $5, $7, ratio
  }' "$rows"
echo
echo "Details: $results/"
