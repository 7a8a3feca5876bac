#!/usr/bin/env bash
# Builds the benchmarks (native, Release) and runs each of them pinned to one
# core, hot and cold, beside its peers; then prints one table of all of them:
# work, ours, the fastest peer, the ratio (ours / the peer's; below 1 is
# better than the peer).
#
# Usage: scripts/bench.sh [--cpu N] [--only NAME]... [--seconds S] [--no-wine]
#                         [--] [benchmark options]
#   --cpu N     the core to pin to (default: the last one; the first cores
#               are where the system schedules most of its own work)
#   --only NAME run only the program kapl_bench_NAME (rgb32, yuy2, scan,
#               find_key_frame, players, or any other of build/bench/bench);
#               repeatable
#   --seconds S how long the players benchmark plays each player count
#               (default 10)
#   --no-wine   the players benchmark natively only, not also under Wine
#   benchmark options go to every Google Benchmark program, e.g.
#               --benchmark_filter=cold
#
# Every program but kapl_bench_players is a Google Benchmark program; each
# prints its own detailed report, kept in build/bench/results/.
# kapl_bench_players plays 1, 8 and 32 players in real time, natively and
# (built for Windows in build/bench-windows) under Wine: pacing, the first
# frame after KAPL_Play, CPU time per wall second. Its players share the last
# two cores (N and N-1), as an application's players share the machine.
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
seconds=10
wine=1
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    --help | -h) sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
players=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if [ "$name" = kapl_bench_players ]; then players=1; continue; fi
  echo "== $name (core $cpu)" >&2
  # Repetitions of all benchmarks of a program in a random order: a busy
  # spell of the machine then spreads over all contenders instead of hitting
  # one of them.
  # Headless, no sound server: the library's programs start it as an
  # application would.
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy taskset -c "$cpu" "$program" \
    --benchmark_color=false --benchmark_enable_random_interleaving=true \
    "$@" >"$results/$name.txt"
  grep '^kapl-bench-row|' "$results/$name.txt" >>"$rows" || true
done

if [ "$players" = 1 ]; then
  cores=$cpu
  [ "$cpu" -gt 0 ] && cores=$((cpu - 1)),$cpu
  work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "== kapl_bench_players, native (cores $cores)" >&2
  # Headless: pictures reach only the frame callback, as under Wine.
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy taskset -c "$cores" \
    "$build/bench/kapl_bench_players" --platform native --seconds "$seconds" --work "$work" \
    >"$results/kapl_bench_players.txt" 2>&1
  grep '^kapl-bench-row|' "$results/kapl_bench_players.txt" >>"$rows" || true
  if [ "$wine" = 1 ]; then
    windows=build/bench-windows
    cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_BENCH=ON \
      -DKAPL_BUILD_TESTS=OFF -DKAPL_BUILD_DOCS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
    cmake --build "$windows" -j "$(($(nproc) < 8 ? $(nproc) : 8))" --target kapl_bench_players \
      >/dev/null
    echo "== kapl_bench_players, Wine (cores $cores)" >&2
    taskset -c "$cores" scripts/wine-run.sh "$windows/bin/kapl_bench_players.exe" --platform Wine \
      --seconds "$seconds" --work "Z:$work" >"$results/kapl_bench_players_wine.txt" 2>&1
    grep '^kapl-bench-row|' "$results/kapl_bench_players_wine.txt" | tr -d '\r' >>"$rows" || true
  fi
fi

# A row whose peer has no value (-) shows no ratio.
echo
awk -F'|' '
  BEGIN { printf "%-50s %12s  %-30s %12s %7s\n", "work", "ours", "peer", "peer", "ratio" }
  $5 > 0 {
    printf "%-50s %9.2f %-2s  %-30s %9.2f %-2s %7.2f\n", $2, $3, $7, $4, $5, $7, $3 / $5
  }
  $5 <= 0 { printf "%-50s %9.2f %-2s  %-30s %12s %7s\n", $2, $3, $7, "-", "-", "-" }' "$rows"
echo
echo "Details: $results/"
