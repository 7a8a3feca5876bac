#!/usr/bin/env bash
# Checks what the shipped Windows modules are made of, beyond their export
# tables, and fails when
#  - KAPLSDK.dll imports threading-runtime functions it never uses
#    (SuspendThread, SetThreadContext, ... come with a static threading
#    runtime, which the library does not need);
#  - KAPLSDK.dll does not end its threads with FreeLibraryAndExitThread (a
#    thread must hold the module until it has left its code);
#  - a module carries the NO_SEH characteristic (its fault guard registers a
#    frame handler, which Windows refuses in such an image; Wine does not
#    check);
#  - a module has a link time stamp or a build path in it (the build is to be
#    reproducible).
# Usage: check-dll-hygiene.sh SOURCE_DIR KAPLSDK.dll KADCLIB.dll
set -euo pipefail
source_dir=$1
shift
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

failures=0
fail() { echo "check-dll-hygiene: $*" >&2; failures=$((failures + 1)); }

imported_functions() {
  "$objdump" -p "$1" | awk '
    /DLL Name:/ { dll = 1; next }
    /Hint\/Ord Member-Name/ { next }
    dll && NF == 0 { dll = 0 }
    dll && NF >= 3 { print $3 }'
}

for module in "$@"; do
  name=$(basename "$module")
  header=$("$objdump" -p "$module")
  characteristics=$(printf '%s\n' "$header" | awk '/^DllCharacteristics/ { print $2 }')
  if [ $((0x$characteristics & 0x400)) -ne 0 ]; then
    fail "$name carries IMAGE_DLLCHARACTERISTICS_NO_SEH"
  fi
  # objdump prints the link time stamp as a date; 0 reads as 1 January 1970.
  # (A here-string, not a pipe: grep -q stops reading at the first match,
  # which would fail the writer of a pipe under pipefail.)
  grep -q '^Time/Date.*1970' <<<"$header" || fail "$name has a link time stamp"

  if grep -aqF "$source_dir" "$module"; then
    fail "$name holds the build path $source_dir"
  fi
done

sdk=$1
imports=$(imported_functions "$sdk")
for unwanted in SuspendThread ResumeThread SetThreadContext GetThreadContext \
                SetProcessAffinityMask TlsAlloc; do
  if grep -qx "$unwanted" <<<"$imports"; then
    fail "$(basename "$sdk") imports $unwanted"
  fi
done
grep -qx FreeLibraryAndExitThread <<<"$imports" ||
  fail "$(basename "$sdk") does not end its threads with FreeLibraryAndExitThread"

if [ "$failures" -ne 0 ]; then
  echo "check-dll-hygiene: $failures problem(s)" >&2
  exit 1
fi
echo "check-dll-hygiene: the modules are as they should be"
