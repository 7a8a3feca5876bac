#!/usr/bin/env bash
# Builds the benchmarks (native, Release) and runs each of them pinned to one
# core, hot and cold (and the YUY2 packer on the playback path: pictures just
# decoded by the decoder library for 1, 8 and 32 players), beside its peers;
# then prints one table of all of them: work, ours, the fastest peer, the
# ratio (ours / the peer's; below 1 is better than the peer).
#
# Usage: scripts/bench.sh [--cpu N] [--only NAME]... [--seconds S] [--no-wine]
#                         [--display-seconds S] [--repeat R] [--all] [--]
#                         [benchmark options]
#   --cpu N     the core to pin to (default: the last one; the first cores
#               are where the system schedules most of its own work)
#   --only NAME run only the program kapl_bench_NAME (rgb32, yuy2, scan,
#               find_key_frame, players, control, or any other of
#               build/bench/bench); repeatable
#   --seconds S how long the players benchmark plays each player count
#               (default 10)
#   --no-wine   the players and control benchmarks natively only, not also
#               under Wine
#   --display-seconds S
#               how long each run of the display benchmark shows pictures
#               (default 5: runs of 10 s spread as widely, the machine's
#               other work being what spreads them)
#   --repeat R  runs of each case of the display benchmark (default 5)
#   --all       also the contenders of the pixel kernels that only inform:
#               ours at each SIMD level and with each choice of stores
#               (kapl_bench_rgb32 and kapl_bench_yuy2 --all_contenders)
#   benchmark options go to every Google Benchmark program, e.g.
#               --benchmark_filter=cold
#
# Every program but kapl_bench_players and kapl_bench_control is a Google
# Benchmark program; each prints its own detailed report, kept in
# build/bench/results/. Those two play players in real time, natively and
# (built for Windows in build/bench-windows) under Wine, their players sharing
# the last two cores (N and N-1), as an application's players share the
# machine: kapl_bench_players plays 1, 8 and 32 players (pacing, the first
# frame after KAPL_Play, CPU time per wall second); kapl_bench_control times
# KAPL_Stop, KAPL_Play, KAPL_OpenFile, KAPL_ReleasePlayer and KAPL_ReleaseSDK
# with 1 and 32 players playing (median and 99th percentile, beside the
# goals: under 1 ms and under one frame interval).
# kapl_bench_display shows 1, 16 and 32 players in one SDL window under a
# virtual X display (scripts/sdl-run.sh), through the library and beside the
# shortest SDL path for the same pictures, on each SDL renderer that the
# display offers (software, opengl, opengles2): CPU time of the process per
# shown picture, the median of R runs of each, the two paths taking turns; a
# renderer that the display does not offer is left after its first run.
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
displaySeconds=5
wine=1
repeat=5
all=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --display-seconds) displaySeconds=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --all) all=(--all_contenders); shift ;;
    --help | -h) sed -n '2,53p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
realTime=()  # the programs that play in real time, natively and under Wine
display=0    # kapl_bench_display, under a virtual X display
for program in "${programs[@]}"; do
  name=$(basename "$program")
  case "$name" in
    kapl_bench_players | kapl_bench_control) realTime+=("$name"); continue ;;
    kapl_bench_display) display=1; continue ;;
  esac
  echo "== $name (core $cpu)" >&2
  options=()
  case "$name" in
    kapl_bench_rgb32 | kapl_bench_yuy2) options=("${all[@]}") ;;
  esac
  # Repetitions of all benchmarks of a program in a random order: a busy
  # spell of the machine then spreads over all contenders instead of hitting
  # one of them.
  # Headless, no sound server: the library's programs start it as an
  # application would.
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy taskset -c "$cpu" "$program" \
    --benchmark_color=false --benchmark_enable_random_interleaving=true \
    ${options[@]+"${options[@]}"} "$@" >"$results/$name.txt"
  grep '^kapl-bench-row|' "$results/$name.txt" >>"$rows" || true
done

# The options of a real-time program besides the platform and its work folder.
realTimeOptions() {
  case "$1" in
    kapl_bench_players) echo --seconds "$seconds" ;;
  esac
}

if [ ${#realTime[@]} -gt 0 ]; then
  cores=$cpu
  [ "$cpu" -gt 0 ] && cores=$((cpu - 1)),$cpu
  work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  for name in "${realTime[@]}"; do
    echo "== $name, native (cores $cores)" >&2
    # Headless: pictures reach only the frame callback, as under Wine.
    # shellcheck disable=SC2046
    env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy taskset -c "$cores" \
      "$build/bench/$name" --platform native $(realTimeOptions "$name") --work "$work" \
      >"$results/$name.txt" 2>&1
    grep '^kapl-bench-row|' "$results/$name.txt" >>"$rows" || true
  done
  if [ "$wine" = 1 ]; then
    windows=build/bench-windows
    cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_BENCH=ON \
      -DKAPL_BUILD_TESTS=OFF -DKAPL_BUILD_DOCS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
    cmake --build "$windows" -j "$(($(nproc) < 8 ? $(nproc) : 8))" --target "${realTime[@]}" \
      >/dev/null
    for name in "${realTime[@]}"; do
      echo "== $name, Wine (cores $cores)" >&2
      # shellcheck disable=SC2046
      taskset -c "$cores" scripts/wine-run.sh "$windows/bin/$name.exe" --platform Wine \
        $(realTimeOptions "$name") --work "Z:$work" >"$results/${name}_wine.txt" 2>&1
      grep '^kapl-bench-row|' "$results/${name}_wine.txt" | tr -d '\r' >>"$rows" || true
    done
  fi
fi

if [ "$display" = 1 ]; then
  cores=$cpu
  [ "$cpu" -gt 0 ] && cores=$((cpu - 1)),$cpu
  work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-bench.XXXXXX")
  runs=$results/kapl_bench_display.txt
  : >"$runs"
  for renderer in software opengl opengles2; do
    first=1
    for players in 1 16 32; do
      for _ in $(seq 1 "$repeat"); do
        for path in library sdl; do
          echo "== kapl_bench_display, $renderer, $players players, $path (cores $cores)" >&2
          line=$(SDL_RENDER_DRIVER=$renderer taskset -c "$cores" scripts/sdl-run.sh \
            "$build/bench/kapl_bench_display" --path "$path" --players "$players" \
            --seconds "$displaySeconds" --work "$work" 2>>"$results/kapl_bench_display.log" |
            sed "s/^kapl-display|/kapl-display|$renderer|/") || true
          [ -n "$line" ] && echo "$line" >>"$runs"
          # Not offered: its first run failed, or SDL made another renderer.
          if [ "$first" = 1 ]; then
            case "$line" in
              "kapl-display|$renderer|$path|$players|$renderer|"*) first=0 ;;
              *) echo "== $renderer is not offered here" >&2; continue 4 ;;
            esac
          fi
        done
      done
    done
  done
  rm -rf "$work"
  # kapl-display|<asked renderer>|<path>|<players>|<renderer made>|<pictures>|<cpu>|<wall>
  awk -F'|' '
    function median(list,   n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
      }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == "kapl-display" && $2 == $5 && $6 > 0 {
      key = $4 SUBSEP $2
      cpu[key, $3] = cpu[key, $3] " " ($7 / $6 * 1e6)
      wall[key, $3] = wall[key, $3] " " ($8 / $6 * 1e6)
      keys[key] = 1
    }
    $1 == "kapl-display" && $2 != $5 { missing[$2] = $5 }
    END {
      for (r in missing) printf "renderer %s is not available (SDL made %s)\n", r, missing[r] > "/dev/stderr"
      for (key in keys) {
        split(key, k, SUBSEP)
        if (cpu[key, "library"] == "" || cpu[key, "sdl"] == "") continue
        label = k[1] (k[1] == 1 ? " player" : " players") " in one window, " k[2]
        printf "kapl-bench-row|%s: CPU per shown picture|%.3f|the shortest SDL path|%.3f|us\n",
          label, median(cpu[key, "library"]), median(cpu[key, "sdl"])
        printf "kapl-bench-row|%s: wall per shown picture|%.3f|the shortest SDL path|%.3f|us\n",
          label, median(wall[key, "library"]), median(wall[key, "sdl"])
      }
    }' "$runs" | sort -t'|' -k2,2 -n >>"$rows"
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
