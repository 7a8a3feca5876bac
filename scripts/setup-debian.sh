#!/usr/bin/env bash
# Installs what building and testing the SDK needs on Debian 12, if it is
# missing: the native toolchain and libraries, mingw-w64 for 32-bit Windows,
# and 32-bit Wine with a virtual X server to run the Windows build.
# Usage: setup-debian.sh [--demo]   (--demo: only what the demo needs)
set -euo pipefail

packages="cmake ninja-build g++ make zlib1g-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 xvfb xauth"
if [ "${1:-}" != "--demo" ]; then
  packages="$packages libgtest-dev googletest libbenchmark-dev libyuv-dev libswscale-dev pkg-config clang libclang-rt-14-dev"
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
