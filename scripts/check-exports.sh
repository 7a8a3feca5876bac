#!/usr/bin/env bash
# Reads the export and import tables of the Windows modules and fails when
#  - an export of KAPLSDK.dll is missing, decorated, at the wrong ordinal, or
#    one more than the table below is there;
#  - KAPLSDK.dll needs a DLL other than system DLLs and KADCLIB.dll, or does
#    not import the five KADC_ functions from KADCLIB.dll by name;
#  - KADCLIB.dll exports anything but its five undecorated functions.
# Usage: check-exports.sh KAPLSDK.dll KADCLIB.dll
set -euo pipefail
sdk=$1
decoder=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

# name ordinal, for every export of the library
expected_exports="
KAPL_InitSDK 1
KAPL_ReleaseSDK 2
KAPL_RegisterNotify 3
KAPL_CreatePlayer 4
KAPL_ReleasePlayer 5
KAPL_OpenFile 6
KAPL_Play 7
KAPL_Pause 8
KAPL_Stop 9
KAPL_ZoomIn 10
KAPL_RefreshWindow 11
KAPL_StepForward 12
KAPL_GetBitmapSize 13
KAPL_GetBitmap 14
KAPL_SetFPS 15
KAPL_SetVideoPreview 16
KAPL_SetVideoCrop 17
KAPL_GetTotalFrames 18
KAPL_GetCurFrameNum 19
KAPL_GetKeyFramePos 20
KAPL_SetAudioPreview 21
KAPL_GotoKeyFrame 22
KAPL_OpenStream 23
KAPL_WriteToStreamOneFrame 24
KAPL_CloseStream 25
KAPL_PlayKeyFrame 26
KAPL_GetHeaderData 27
KAPL_SetCallBack 29
"
system_dlls="kernel32.dll user32.dll gdi32.dll msvcrt.dll ddraw.dll dsound.dll advapi32.dll ole32.dll"

failures=0
fail() { echo "check-exports: $*" >&2; failures=$((failures + 1)); }

# Prints "ordinal name" for every export of a module.
exports_of() {
  "$objdump" -p "$1" | awk '
    /Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && NF == 0 { table = 0 }
    table { gsub(/[][]/, " "); print $1 + base, $2 }'
}

# Prints "dll" for every DLL a module imports from, and "dll name" for every
# function imported by name.
imports_of() {
  "$objdump" -p "$1" | awk '
    /DLL Name:/ { dll = tolower($3); print dll; next }
    /Hint\/Ord Member-Name/ { next }
    dll != "" && NF == 0 { dll = "" }
    dll != "" && NF >= 3 { print dll, $3 }'
}

actual=$(exports_of "$sdk")
while read -r name ordinal; do
  [ -n "$name" ] || continue
  line=$(printf '%s\n' "$actual" | awk -v n="$name" '$2 == n')
  if [ -z "$line" ]; then
    fail "$name is not exported"
  elif [ "${line%% *}" != "$ordinal" ]; then
    fail "$name is at ordinal ${line%% *}, not $ordinal"
  fi
done <<< "$expected_exports"
while read -r ordinal name; do
  [ -n "$name" ] || continue
  case "$name" in *@*|_*) fail "export $name is decorated" ;; esac
  if ! printf '%s\n' "$expected_exports" | awk -v n="$name" '$1 == n { found = 1 } END { exit !found }'; then
    fail "unexpected export $name (ordinal $ordinal)"
  fi
done <<< "$actual"
[ "$(printf '%s\n' "$actual" | awk '$1 == 28' | wc -l)" = 0 ] || fail "ordinal 28 is assigned"

imports=$(imports_of "$sdk")
for dll in $(printf '%s\n' "$imports" | awk 'NF == 1'); do
  case " $system_dlls kadclib.dll " in
    *" $dll "*) ;;
    *) fail "KAPLSDK.dll needs $dll, which is neither a system DLL nor KADCLIB.dll" ;;
  esac
done
for function in KADC_InitSDK KADC_ReleaseSDK KADC_DecodeOpen KADC_DecodeOneFrame KADC_DecodeClose; do
  printf '%s\n' "$imports" | grep -qx "kadclib.dll $function" ||
    fail "KAPLSDK.dll does not import $function from KADCLIB.dll by name"
done

decoder_exports=$(exports_of "$decoder" | awk '{ print $2 }' | sort | tr '\n' ' ')
[ "$decoder_exports" = "KADC_DecodeClose KADC_DecodeOneFrame KADC_DecodeOpen KADC_InitSDK KADC_ReleaseSDK " ] ||
  fail "KADCLIB.dll exports: $decoder_exports"
for dll in $(imports_of "$decoder" | awk 'NF == 1'); do
  case " $system_dlls " in *" $dll "*) ;; *) fail "KADCLIB.dll needs $dll" ;; esac
done

if [ "$failures" -ne 0 ]; then
  echo "check-exports: $failures problem(s)" >&2
  exit 1
fi
echo "check-exports: export and import tables are as they should be"
