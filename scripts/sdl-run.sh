#!/usr/bin/env bash
# Runs a native program on the SDL backends: a virtual X display (Xvfb) for
# SDL video, and SDL's disk audio driver writing the played sound to a file
# (SDL_DISKAUDIOFILE, in a throwaway folder). Xvfb is ended when the program
# ends.
#
# Usage: sdl-run.sh program [arguments...]
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-sdl.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" >/dev/null 2>&1 || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "sdl-run: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "sdl-run: Xvfb gave no display" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
export SDL_VIDEODRIVER=x11
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/sound.raw"
mkdir -p -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

status=0
"$@" || status=$?
exit "$status"
