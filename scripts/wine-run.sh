#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine: a throwaway Wine prefix, a
# virtual X display (Xvfb) for DirectDraw, and an ALSA device that writes the
# sound to a file, so DirectSound has somewhere to play. Everything it starts
# (Xvfb, wineserver) is ended when the program ends.
#
# Usage: wine-run.sh [--gtest] [--display] program.exe [arguments...]
#   --gtest    the program is a GoogleTest program: it passes only when its
#              summary says so (Wine may end a process whose main thread
#              overflowed its stack with exit code 0).
#   --display  the program's windows go to $DISPLAY when there is one (a
#              person watches); a virtual display is made only without one.
# KAPL_SOUND_CAPTURE, if set, names the file that receives the sound, as
# raw 8000 Hz unsigned 8-bit mono PCM (ALSA converts what the program
# plays to that).
set -euo pipefail

gtest=0
useDisplay=0
while [ $# -gt 0 ]; do
  case "$1" in
    --gtest) gtest=1; shift ;;
    --display) useDisplay=1; shift ;;
    *) break ;;
  esac
done
program=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-wine.XXXXXX")
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" >/dev/null 2>&1 || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$useDisplay" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  display=${DISPLAY#:}
else
  # A free display number.
  display=""
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "wine-run: no free X display" >&2; exit 1; }
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
fi

mkdir -p "$work/home"
if [ -n "${KAPL_SOUND_CAPTURE:-}" ]; then
  # Whatever the program's sound system mixes in, converted to the format
  # of the recordings' sound before it is written.
  cat >"$work/home/.asoundrc" <<ASOUND
pcm.!default {
  type plug
  slave {
    pcm "kaplcapture"
    format U8
    rate 8000
    channels 1
  }
}
pcm.kaplcapture {
  type file
  slave.pcm "null"
  file "$KAPL_SOUND_CAPTURE"
  format "raw"
}
ASOUND
else
  cat >"$work/home/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/sound.raw"
  format "raw"
}
ASOUND
fi

export HOME="$work/home"
export DISPLAY=":$display"
export WINEPREFIX="$work/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko prompts; no debugger for a crashing program (it ends).
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineboot -i >/dev/null 2>&1 || true

status=0
if [ "$gtest" = 1 ]; then
  wine "$program" "$@" 2>&1 | tee "$work/output.log" || status=$?
  if [ "$status" = 0 ]; then
    if grep -q '^\[  FAILED  \]' "$work/output.log" || ! grep -q '^\[  PASSED  \]' "$work/output.log"; then
      echo "wine-run: the test program did not report that all tests passed" >&2
      status=1
    fi
  fi
else
  wine "$program" "$@" || status=$?
fi
exit "$status"
