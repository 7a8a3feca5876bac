#!/usr/bin/env bash
# The main job: builds the Windows SDK, writes the sample recording and plays
# it through KAPLSDK.dll under Wine with the demo player.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup-debian.sh --demo

jobs=$(nproc)
cmake -S "$root" -B build/demo-native -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo-native -j "$jobs" --target kapl_make_sample
cmake -S "$root" -B build/demo-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build build/demo-windows -j "$jobs" --target kapl_demo KADCLIB

mkdir -p out
build/demo-native/tools/kapl_make_sample out/sample.kap
cp out/sample.kap build/demo-windows/bin/sample.kap
cd build/demo-windows/bin
"$root/scripts/wine-run.sh" kapl_demo.exe sample.kap "$@"
