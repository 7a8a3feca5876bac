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
# The sound the program plays goes to a file as raw 8000 Hz unsigned 8-bit
# mono PCM (ALSA converts what the program plays to that): the file named by
# KAPL_SOUND_CAPTURE if set, otherwise one in the throwaway folder. The
# program finds the file's Windows name in KAPL_SOUND_CAPTURE_PATH. ALSA
# writes the file as the sound plays; it is complete once the program has
# released its sound device (ALSA closes the device then).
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
capture=${KAPL_SOUND_CAPTURE:-$work/sound.raw}
case "$capture" in /*) ;; *) capture="$PWD/$capture" ;; esac
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) ||
  { echo "wine-run: python3 is needed to pace the sound device" >&2; exit 1; }
# ALSA's null device takes sound as fast as it comes, so Wine would play
# several times faster than real time. The sound goes through a pipe to a
# reader that takes it at the pace a sound card plays it: Wine's writes wait
# for it. The stream through the pipe is 48000 Hz 16-bit stereo: a pipe
# frees room a page (4096 bytes) at a time, which is 21 ms of it (and half a
# second of 8000 Hz 8-bit mono, which would let Wine run that far ahead in
# bursts). The pipe is made to hold one page; what came before it could be
# made so small is taken at once.
pace_rate=48000
cat >"$work/pace.py" <<PACE
import errno, fcntl, os, time
BYTES_A_SECOND = $pace_rate * 2 * 2
PIPE_BYTES = 4096  # the least a pipe holds
while True:
    try:
        fcntl.fcntl(0, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        break
    except OSError as error:
        if error.errno != errno.EBUSY or not os.read(0, 1 << 16):
            break
start = time.monotonic()
taken = 0
while True:
    data = os.read(0, BYTES_A_SECOND // 200)
    if not data:
        break
    taken += len(data)
    ahead = start + taken / BYTES_A_SECOND - time.monotonic()
    if ahead > 0:
        time.sleep(ahead)
    elif ahead < -0.05:
        start = time.monotonic() - taken / BYTES_A_SECOND  # a late writer is not caught up with
PACE
# Whatever the program's sound system mixes in goes at the pace of the clock
# and is then converted to the format of the recordings' sound and written
# to the file (as it is played, and the rest when the device is closed).
cat >"$work/home/.asoundrc" <<ASOUND
pcm.!default {
  type plug
  slave {
    pcm "kaplclock"
    format S16_LE
    rate $pace_rate
    channels 2
  }
}
pcm.kaplclock {
  type file
  slave.pcm "kaplconvert"
  file "|exec '$python' -S '$work/pace.py'"
  format "raw"
}
pcm.kaplconvert {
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
  file "$capture"
  format "raw"
}
ASOUND
# The prefix's drive Z: is the Unix root.
export KAPL_SOUND_CAPTURE_PATH="Z:${capture//\//\\}"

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
