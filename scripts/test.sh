#!/usr/bin/env bash
# Builds both targets and runs every test:
#   0. the sources are formatted as .clang-format says;
#   1. native, under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. native, under ThreadSanitizer;
#   3. native release build, benchmarks compiled, the reference, the
#      installed SDK as users use it; SDK in dist/linux-x86_64 and its
#      archive in dist/;
#   4. native fuzzers (clang, libFuzzer, address and undefined behaviour
#      sanitizers), each for a fixed time;
#   5. Windows (i686, mingw-w64): the real DLL under Wine, the export check,
#      the installed SDK as users use it (MSVC-style link, examples); SDK in
#      dist/windows-x86 and its zip in dist/.
# With --quick, only the formatting and the dev preset of CMakePresets.json:
# one native tree (address and undefined behaviour sanitizers, build/dev)
# and its tests but the SDL ones; a minute or so once the tree is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup-debian.sh

jobs=$(nproc)

if [ "${1:-}" = "--quick" ]; then
  echo "== formatting"
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
  echo "== native, address and undefined behaviour sanitizers (dev preset)"
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs"
  ctest --preset dev -j "$jobs"
  echo "== quick tests passed"
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
fi
configure() {  # build-dir, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAPL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== formatting"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

echo "== native, address and undefined behaviour sanitizers"
configure build/native-asan -DKAPL_SANITIZE=address,undefined -DKAPL_GSTREAMER=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/native-asan --output-on-failure -j "$jobs"

echo "== native, thread sanitizer"
configure build/native-tsan -DKAPL_SANITIZE=thread -DKAPL_GSTREAMER=ON
# SDL's software renderer on X11's own framebuffer here: the GL driver's
# code generator locks inside libraries the sanitizer cannot see into.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 KAPL_LIFETIME_CYCLES=200 \
  SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 \
  ctest --test-dir build/native-tsan --output-on-failure -j "$jobs"

echo "== native release"
configure build/native-release -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_BENCH=ON -DKAPL_BUILD_DOCS=ON -DKAPL_GSTREAMER=ON
ctest --test-dir build/native-release --output-on-failure -j "$jobs"
package() {  # build-dir, platform: the SDK in dist/PLATFORM and its archive in dist/
  rm -rf "dist/$2"
  cmake --install "$1" --prefix "dist/$2" >/dev/null
  (cd "$1" && cpack -B "$root/dist" >/dev/null)
  rm -rf dist/_CPack_Packages
}
package build/native-release linux-x86_64

echo "== native fuzzers"
CC=clang CXX=clang++ configure build/native-fuzz -DKAPL_BUILD_TESTS=OFF -DKAPL_BUILD_FUZZERS=ON \
  -DKAPL_SANITIZE=address,undefined
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/native-fuzz --output-on-failure -j "$jobs"

echo "== windows (i686) under wine"
configure build/windows -DCMAKE_BUILD_TYPE=Release -DKAPL_BUILD_DOCS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
ctest --test-dir build/windows --output-on-failure
package build/windows windows-x86

echo "== all tests passed"
