#!/usr/bin/env bash
# Installs what building and testing the SDK needs on Debian 12, if it is
# missing: the native toolchain and libraries (SDL2 for the native display,
# sound and notices), mingw-w64 for 32-bit Windows, 32-bit Wine with a virtual
# X server to run the Windows build and the native SDL tests, the header-only
# libraries of the recording tool, ffmpeg for its test clips, and GStreamer
# for the plugin.
# Usage: setup-debian.sh [--demo]   (--demo: only what the demo needs)
set -euo pipefail

packages="cmake ninja-build g++ make zlib1g-dev libsdl2-dev libx11-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
  llvm wine wine32:i386 xvfb xauth libgl1-mesa-dri
  libcli11-dev libstb-dev nlohmann-json3-dev"
if [ "${1:-}" != "--demo" ]; then
  packages="$packages clang-format libgtest-dev googletest libbenchmark-dev libyuv-dev libswscale-dev clang libclang-rt-14-dev
    ffmpeg"
  # The GStreamer plugin (its build, its harness tests: gstreamer-check is
  # in libgstreamer1.0-dev; playbin and decodebin; the package test's
  # gst-inspect-1.0, gst-launch-1.0 and gst-play-1.0) and kaplrec's exports
  # to MP4, Matroska and WebM (x264enc in -ugly, avenc_aac in -libav,
  # opusenc and audioresample in -base, the muxers and vp9enc in -good, the
  # parsers that decoding a clip back takes in -bad), gst-discoverer-1.0,
  # and Chromium for the test that plays the clips in a browser.
  packages="$packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
    gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav chromium"
  # The SDK's reference, the link test of its MSVC import library (which
  # llvm's dlltool makes), the package tests' pkg-config, Python (pytest,
  # Pillow) and C# (Mono) users.
  packages="$packages doxygen lld pkg-config unzip python3-pytest python3-pil mono-mcs
    mono-runtime"
fi

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in *"install ok installed"*) ;; *) missing="$missing $p" ;; esac
done
[ -n "$missing" ] || exit 0

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

echo "setup: installing$missing"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
