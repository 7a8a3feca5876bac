#!/usr/bin/env bash
# The Linux SDK as a user gets it: installed with cmake --install --prefix
# into a fresh directory, then moved elsewhere (nothing may depend on where it
# was installed), then used as users use it, without LD_LIBRARY_PATH:
#   - the layout, the SONAME, RUNPATH $ORIGIN, the exported names;
#   - the C console example built with pkg-config, and again through
#     find_package(KAPLSDK) in a CMake project;
#   - the Python ctypes module's pytest suite;
#   - the C# example compiled with mcs and run with mono;
#   - with `gstreamer`: kaplrec exporting a WebM clip with no plugin path;
#     the GStreamer plugin in lib/gstreamer-1.0, found
#     through GST_PLUGIN_PATH alone, playing a recording in gst-launch-1.0
#     and gst-play-1.0 with nothing but the file named.
# Usage: linux-package.sh BUILD_DIR SOURCE_DIR MAKE_SAMPLE [gstreamer]
set -euo pipefail
build=$1
source=$2
make_sample=$3
gstreamer=${4:-}
unset LD_LIBRARY_PATH

work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "linux-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "install into a fresh prefix, then move it"
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/sdk"
sdk=$work/sdk

for file in lib/libkaplsdk.so.1 lib/libkaplsdk.so lib/libkadclib.so.1 include/kaplsdk.h \
            include/kaplsdk_version.h include/kadclib.h lib/pkgconfig/kaplsdk.pc \
            lib/cmake/KAPLSDK/KAPLSDKConfig.cmake lib/cmake/KAPLSDK/KAPLSDKConfigVersion.cmake \
            README.md LICENSE examples/c/console_play.c examples/c/player.c \
            examples/csharp/KaplSdk.cs examples/python/kaplsdk.py doc/reference/index.html \
            bin/kaplrec bin/kaplview; do
  [ -e "$sdk/$file" ] || fail "the package lacks $file"
done
# The tools run from the installed tree, without LD_LIBRARY_PATH.
for tool in kaplrec kaplview; do
  env -u LD_LIBRARY_PATH "$sdk/bin/$tool" --version >/dev/null || fail "the installed $tool does not run"
done
[ -e "$sdk/lib/libkadclib.so" ] && fail "the package has a libkadclib.so to link against"
readelf -d "$sdk/lib/libkaplsdk.so.1" | grep -q 'Library soname: \[libkaplsdk.so.1\]' ||
  fail "libkaplsdk.so.1 has not the SONAME libkaplsdk.so.1"
runpath=$(readelf -d "$sdk/lib/libkaplsdk.so.1" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN' ] || fail "libkaplsdk.so.1 has RUNPATH '$runpath', not \$ORIGIN"
"$source/scripts/check-exports.sh" "$source/api/kaplsdk.exports" "$sdk/include/kaplsdk.h" native \
  "$sdk/lib/libkaplsdk.so.1"

"$make_sample" "$work/sample.kap" 50 >/dev/null
# The installed kaplrec encodes clips with the plugin's elements built into it
# (a build with GStreamer, as the plugin): no plugin path, no build tree.
if [ "$gstreamer" = gstreamer ]; then
  env -u LD_LIBRARY_PATH -u GST_PLUGIN_PATH "$sdk/bin/kaplrec" export "$work/sample.kap" \
    "$work/clip.webm" --from 1 --manifest "$work/clip.json" >/dev/null ||
    fail "the installed kaplrec does not export a WebM clip"
  [ -s "$work/clip.webm" ] && grep -q '"sha256"' "$work/clip.json" ||
    fail "the installed kaplrec's clip or manifest is missing"
fi
expect_run() {  # name, program and arguments: runs it, shows its output, checks it
  local name=$1
  shift
  local output
  output=$("$@" 2>&1) || { printf '%s\n' "$output"; fail "$name failed"; }
  printf '%s\n' "$output" | sed 's/^/  /'
  grep -qx 'frames delivered: 50 of 50' <<<"$output" || fail "$name: not every frame"
  grep -qx 'end notice: yes' <<<"$output" || fail "$name: no end notice"
}

step "C console example built with pkg-config"
export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
[ "$(pkg-config --modversion kaplsdk)" = "$(sed -n 's/.*KAPL_VERSION_STRING "\(.*\)"/\1/p' "$sdk/include/kaplsdk_version.h")" ] ||
  fail "kaplsdk.pc and the header disagree on the version"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$sdk/examples/c/console_play.c" \
  $(pkg-config --cflags --libs kaplsdk) -o "$work/console_play"
(cd "$work" && expect_run "the pkg-config program" ./console_play sample.kap snapshot.ppm)
head -c 15 "$work/snapshot.ppm" | grep -q '^P6' || fail "no PPM snapshot"

step "C console example built with find_package(KAPLSDK)"
cmake -S "$sdk/examples/c" -B "$work/examples-build" -G Ninja -DCMAKE_PREFIX_PATH="$sdk" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/examples-build" >/dev/null
(cd "$work" && expect_run "the find_package program" "$work/examples-build/console_play" sample.kap)

step "Python ctypes module and its pytest suite"
(cd "$work" && PYTHONDONTWRITEBYTECODE=1 KAPLSDK_LIBRARY="$sdk/lib/libkaplsdk.so.1" \
  KAPLSDK_SAMPLE="$work/sample.kap" pytest-3 -q -p no:cacheprovider "$sdk/examples/python")

step "C# example with mcs and mono"
mkdir "$work/csharp"
cp "$sdk"/examples/csharp/* "$work/csharp/"
cp -L "$sdk"/lib/libkaplsdk.so.1 "$sdk"/lib/libkadclib.so.1 "$work/csharp/"
(cd "$work/csharp" && mcs -warnaserror -platform:x86 -out:KaplDemo.exe KaplSdk.cs KaplDemo.cs)
(cd "$work/csharp" && expect_run "the C# program" mono KaplDemo.exe ../sample.kap snapshot.bmp)
[ -s "$work/csharp/snapshot.bmp" ] || fail "no BMP snapshot from C#"

if [ "$gstreamer" = gstreamer ]; then
  step "GStreamer plugin through GST_PLUGIN_PATH"
  plugin=$sdk/lib/gstreamer-1.0/libgstkapl.so
  [ -e "$plugin" ] || fail "the package lacks lib/gstreamer-1.0/libgstkapl.so"
  runpath=$(readelf -d "$plugin" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/..' ] || fail "libgstkapl.so has RUNPATH '$runpath', not \$ORIGIN/.."
  export GST_PLUGIN_PATH=$sdk/lib/gstreamer-1.0 GST_REGISTRY=$work/gst-registry.bin
  unset GST_PLUGIN_PATH_1_0
  inspect=$(gst-inspect-1.0 kapl 2>&1) || { printf '%s\n' "$inspect"; fail "gst-inspect-1.0 does not load the plugin"; }
  for feature in kapldemux kadcdec kapl_recording; do
    grep -q "$feature" <<<"$inspect" || fail "the plugin has no $feature"
  done
  printf '%s\n' "$inspect" | grep -E '^  [a-z_]+: ' | sed 's/^/  /'
  launch=$(gst-launch-1.0 filesrc location="$work/sample.kap" ! kapldemux name=d \
    d.video_0 ! queue ! kadcdec ! fakesink d.audio_0 ! queue ! fakesink 2>&1) ||
    { printf '%s\n' "$launch"; fail "gst-launch-1.0 kapldemux ! kadcdec failed"; }
  grep -q 'Got EOS' <<<"$launch" || fail "gst-launch-1.0 did not reach the end"
  played=$(gst-play-1.0 --no-interactive --videosink=fakesink --audiosink=fakesink \
    "$work/sample.kap" 2>&1 </dev/null) || { printf '%s\n' "$played"; fail "gst-play-1.0 failed"; }
  grep -qi 'error' <<<"$played" && { printf '%s\n' "$played"; fail "gst-play-1.0 reported an error"; }
  grep -q 'Reached end of play list' <<<"$played" || { printf '%s\n' "$played"; fail "gst-play-1.0 did not play to the end"; }
  echo "  gst-launch-1.0 and gst-play-1.0 played sample.kap to its end"
fi

echo "linux-package: the installed SDK works as users use it"
