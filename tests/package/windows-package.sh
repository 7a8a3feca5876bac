#!/usr/bin/env bash
# The Windows SDK as a user gets it: installed with cmake --install --prefix
# into a fresh directory and moved, and packed by CPack, then used as users
# use it:
#   - the layout; both DLLs stripped, their debug information beside them in
#     NAME.dll.debug (named by a debug link); no path of the build machine;
#   - the export check on the installed DLLs;
#   - a program compiled for the MSVC target and linked by lld-link with
#     /SAFESEH against lib/KAPLSDK.lib, and the C examples and the README's
#     snippet built with mingw-w64 (the snippet as C and as C++);
#   - all programs run under Wine (scripts/wine-run.sh), their output checked.
# Usage: windows-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
objdump=i686-w64-mingw32-objdump
mingw=i686-w64-mingw32-gcc-posix
mingwxx=i686-w64-mingw32-g++-posix

work=$(mktemp -d "${TMPDIR:-/tmp}/kapl-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "windows-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "install into a fresh prefix, then move it"
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/sdk"
sdk=$work/sdk
for file in bin/KAPLSDK.dll bin/KAPLSDK.dll.debug bin/KADCLIB.dll bin/KADCLIB.dll.debug \
            lib/KAPLSDK.lib lib/libKAPLSDK.dll.a lib/KAPLSDK.def include/kaplsdk.h \
            include/kaplsdk_version.h include/kadclib.h lib/cmake/KAPLSDK/KAPLSDKConfig.cmake \
            lib/pkgconfig/kaplsdk.pc README.md LICENSE examples/c/player.c \
            examples/c/console_play.c examples/csharp/KaplSdk.cs examples/python/kaplsdk.py \
            doc/reference/index.html bin/kaplrec.exe bin/kaplview.exe; do
  [ -e "$sdk/$file" ] || fail "the package lacks $file"
done

step "stripped DLLs with their debug information beside them"
for dll in KAPLSDK KADCLIB; do
  sections=$("$objdump" -h "$sdk/bin/$dll.dll")
  grep -q '\.debug_' <<<"$sections" && fail "$dll.dll still has debug sections"
  grep -q '\.rsrc' <<<"$sections" || fail "$dll.dll has no resources (VERSIONINFO)"
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$sdk/bin/$dll.dll" \
    "$work/copy.dll"
  link=$(tr '\0' '\n' <"$work/link" | head -n 1)
  [ "$link" = "$dll.dll.debug" ] || fail "$dll.dll's debug link names '$link'"
  "$objdump" -h "$sdk/bin/$dll.dll.debug" | grep -q '\.debug_info' ||
    fail "$dll.dll.debug holds no debug information"
  echo "  $dll.dll: $(stat -c %s "$sdk/bin/$dll.dll") bytes, debug information in $dll.dll.debug"
done
for file in bin/KAPLSDK.dll bin/KADCLIB.dll lib/KAPLSDK.lib lib/libKAPLSDK.dll.a; do
  ! grep -q -a -F -e "$source" -e "$build" "$sdk/$file" || fail "$file holds a path of this machine"
done
"$source/scripts/check-exports.sh" "$source/api/kaplsdk.exports" "$sdk/include/kaplsdk.h" windows \
  "$sdk/bin/KAPLSDK.dll" "$sdk/bin/KADCLIB.dll"

step "the archive CPack makes"
(cd "$build" && cpack -G ZIP -B "$work/cpack" >/dev/null)
archive=$(ls "$work"/cpack/KAPLSDK-*-windows-x86.zip)
listing=$(unzip -Z1 "$archive")
for file in bin/KAPLSDK.dll bin/KAPLSDK.dll.debug lib/KAPLSDK.lib lib/libKAPLSDK.dll.a \
            include/kaplsdk.h LICENSE examples/c/player.c; do
  grep -qx "KAPLSDK-[0-9.]*-windows-x86/$file" <<<"$listing" ||
    fail "$(basename "$archive") lacks $file"
done
echo "  $(basename "$archive"): $(printf '%s\n' "$listing" | wc -l) entries"

step "an MSVC-style program linked by lld-link /SAFESEH against KAPLSDK.lib"
run=$work/run
mkdir "$run"
llvm-dlltool -m i386 -k -d "$here/kernel32.def" -l "$work/kernel32.lib"
clang --target=i686-pc-windows-msvc -ffreestanding -O2 -Wall -Wextra -Werror -I"$sdk/include" \
  -c "$here/msvc_program.c" -o "$work/msvc_program.obj"
lld-link /nologo /safeseh /subsystem:console /entry:mainCRTStartup /nodefaultlib \
  "$work/msvc_program.obj" "$sdk/lib/KAPLSDK.lib" "$work/kernel32.lib" /out:"$run/msvc_program.exe"

step "the C examples (directly and through find_package) and the README's snippet with mingw-w64"
"$mingw" -std=c99 -Wall -Wextra -pedantic -Werror "$sdk/examples/c/player.c" -I"$sdk/include" \
  "$sdk/lib/libKAPLSDK.dll.a" -luser32 -lgdi32 -o "$run/player.exe"
"$mingw" -std=c89 -Wall -Wextra -pedantic -Werror "$sdk/examples/c/console_play.c" \
  -I"$sdk/include" "$sdk/lib/libKAPLSDK.dll.a" -o "$run/console_play.exe"
cmake -S "$sdk/examples/c" -B "$work/examples-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchain-mingw-i686.cmake" \
  -DKAPLSDK_DIR="$sdk/lib/cmake/KAPLSDK" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/examples-build" >/dev/null ||
  fail "the C examples do not build through find_package(KAPLSDK)"
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$sdk/README.md" \
  >"$work/readme_snippet.c"
[ -s "$work/readme_snippet.c" ] || fail "README.md has no C snippet"
"$mingw" -std=c99 -Wall -Wextra -Werror -I"$sdk/include" -c "$work/readme_snippet.c" \
  -o "$work/snippet_c.o"
"$mingwxx" -x c++ -std=c++17 -Wall -Wextra -Werror -I"$sdk/include" -c "$work/readme_snippet.c" \
  -o "$work/snippet_cxx.o"

step "everything under Wine"
cp "$sdk/bin/KAPLSDK.dll" "$sdk/bin/KADCLIB.dll" "$build/bin/kapl_make_sample.exe" "$run/"
cat >"$run/run.bat" <<'BAT'
@echo off
kapl_make_sample.exe sample.kap 60
if errorlevel 1 exit /b 1
echo -- msvc_program
msvc_program.exe sample.kap
if errorlevel 1 exit /b 1
echo -- player --auto
player.exe sample.kap --auto
if errorlevel 1 exit /b 1
echo -- console_play
console_play.exe sample.kap
if errorlevel 1 exit /b 1
BAT
(cd "$run" && "$source/scripts/wine-run.sh" cmd /c run.bat) | tr -d '\r' | tee "$work/wine.log"
expect() { grep -qx -- "$1" "$work/wine.log" || fail "under Wine: no line '$1'"; }
expect "msvc program: all checks hold"
expect "  frames: 60 of 60"
expect "snapshot 352x288 written to snapshot.bmp"
expect "player 0 reached the end of the recording"
expect "frames delivered: 60 of 60"
expect "end notice: yes"
[ -s "$run/snapshot.bmp" ] && [ -s "$run/snapshot.ppm" ] || fail "a snapshot file is missing"
echo "windows-package: the installed SDK works as users use it"
