#!/usr/bin/env bash
# The main job: builds the Windows SDK and its viewer, writes the sample
# recording and plays it through KAPLSDK.dll under Wine with kaplview, driven
# by a short script as a person would drive it (play, pause, step, seek,
# zoom, a 2 x 2 grid). The window goes to $DISPLAY when there is one, to a
# virtual display otherwise. Outputs in out/:
#   viewer-*.png       the viewer's window after each step
#   snapshot.png       the library's snapshot of the frame sought
#   sound.wav          the sound that was played (8000 Hz, 8-bit, mono)
#   contact-sheet.png  the recording's key frames (kaplrec thumbs)
# Extra arguments are more recordings for the viewer (the grid shows them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup-debian.sh --demo

jobs=$(nproc)
cmake -S "$root" -B build/demo-native -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo-native -j "$jobs" --target kapl_make_sample kaplrec >/dev/null
cmake -S "$root" -B build/demo-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build build/demo-windows -j "$jobs" --target kaplview KADCLIB >/dev/null

mkdir -p out
build/demo-native/tools/kapl_make_sample out/sample.kap
cd out
rm -f viewer-*.png snapshot.png sound.raw sound.wav

cat >viewer-script.txt <<'SCRIPT'
# What a person does with the viewer, one step a line.
screenshot viewer-1-start.png
play
wait 2000
pause
screenshot viewer-2-paused.png
step
step
screenshot viewer-3-stepped.png
seek 40
snapshot snapshot.png
screenshot viewer-4-seek.png
zoom 470 200
screenshot viewer-5-zoom.png
unzoom
grid 4
screenshot viewer-6-grid.png
cell 2
play
cell 4
play
wait 1500
screenshot viewer-7-grid-playing.png
quit
SCRIPT

echo "kaplview: playing sample.kap under Wine (the script is out/viewer-script.txt)"
KAPL_SOUND_CAPTURE="$PWD/sound.raw" "$root/scripts/wine-run.sh" --display \
  "$root/build/demo-windows/bin/kaplview.exe" --script viewer-script.txt sample.kap "$@"

# The sound as a WAV file: a 44-byte header before the raw samples.
byte() { printf "\\$(printf '%03o' "$1")"; }
le16() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
if [ -s sound.raw ]; then
  samples=$(stat -c %s sound.raw)
  {
    printf 'RIFF'; le32 $((36 + samples)); printf 'WAVEfmt '
    le32 16; le16 1; le16 1; le32 8000; le32 8000; le16 1; le16 8  # PCM, mono, 8000 Hz, 8 bits
    printf 'data'; le32 "$samples"
    cat sound.raw
  } >sound.wav
  rm -f sound.raw
  echo "sound played: $samples samples (8000 Hz, 8-bit, mono) in out/sound.wav"
fi

"$root/build/demo-native/tools/kaplrec/kaplrec" thumbs sample.kap contact-sheet.png --force
echo "pictures: $(ls viewer-*.png | tr '\n' ' ')snapshot.png contact-sheet.png in out/"
