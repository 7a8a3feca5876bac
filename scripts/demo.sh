#!/usr/bin/env bash
# The main job: builds the Windows SDK, writes the sample recording and plays
# it through KAPLSDK.dll under Wine with the demo player: pictures in a window
# on the virtual display, sound to out/sound.raw (what the sound device
# played, raw PCM), and a snapshot of frame 100 as out/snapshot.bmp. Extra
# arguments go to the demo (e.g. another frame number for the snapshot).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup-debian.sh --demo

jobs=$(nproc)
cmake -S "$root" -B build/demo-native -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo-native -j "$jobs" --target kapl_make_sample >/dev/null
cmake -S "$root" -B build/demo-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build build/demo-windows -j "$jobs" --target kapl_demo KADCLIB >/dev/null

mkdir -p out
build/demo-native/tools/kapl_make_sample out/sample.kap
cd out
rm -f sound.raw
KAPL_SOUND_CAPTURE="$PWD/sound.raw" \
  "$root/scripts/wine-run.sh" "$root/build/demo-windows/bin/kapl_demo.exe" sample.kap snapshot.bmp "$@"
if [ -s sound.raw ]; then
  echo "sound played: $(stat -c %s sound.raw) bytes of raw PCM in out/sound.raw"
fi
