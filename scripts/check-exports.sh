#!/usr/bin/env bash
# Checks the built libraries against the export table (api/kaplsdk.exports)
# and the public header. Fails when
#  - the header declares an export the table lacks, or lacks one it lists;
#  windows:
#  - an export of KAPLSDK.dll is missing, decorated, at the wrong ordinal, or
#    one more than the table lists is there, or ordinal 28 is assigned;
#  - KAPLSDK.dll needs a DLL other than system DLLs and KADCLIB.dll, or does
#    not import the five KADC_ functions from KADCLIB.dll by name;
#  - KADCLIB.dll exports anything but its five undecorated functions;
#  native:
#  - the dynamic symbols that libkaplsdk.so defines are not exactly the
#    table's names.
# Usage: check-exports.sh TABLE HEADER windows KAPLSDK.dll KADCLIB.dll
#        check-exports.sh TABLE HEADER native libkaplsdk.so
set -euo pipefail
table=$1
header=$2
mode=$3
shift 3

failures=0
fail() { echo "check-exports: $*" >&2; failures=$((failures + 1)); }
# Prints the names of the sorted list $1 that the sorted list $2 lacks.
missing_from() { comm -23 <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }

# "name ordinal" for every export of the table.
expected_exports=$(awk '/^KAPL_/ { print $1, $2 }' "$table")
expected_names=$(printf '%s\n' "$expected_exports" | awk '{ print $1 }' | sort)
[ -n "$expected_names" ] || { echo "check-exports: no exports in $table" >&2; exit 1; }

# The same set of names in the header's declarations and the table.
declared=$(grep -oE 'KAPL_CALL KAPL_[A-Za-z0-9]+\(' "$header" | sed -E 's/KAPL_CALL (.*)\(/\1/' | sort)
for name in $(missing_from "$expected_names" "$declared"); do
  fail "$name is in the table but not declared in $(basename "$header")"
done
for name in $(missing_from "$declared" "$expected_names"); do
  fail "$(basename "$header") declares $name, which the table lacks"
done

check_windows() {
  local sdk=$1 decoder=$2
  local objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
  local system_dlls="kernel32.dll user32.dll gdi32.dll msvcrt.dll ddraw.dll dsound.dll advapi32.dll ole32.dll winmm.dll"

  # Prints "ordinal name" for every export of a module.
  exports_of() {
    "$objdump" -p "$1" | awk '
      /Ordinal Base/ { base = $NF }
      /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
      table && NF == 0 { table = 0 }
      table { gsub(/[][]/, " "); print $1 + base, $2 }'
  }
  # Prints "dll" for every DLL a module imports from, and "dll name" for
  # every function imported by name.
  imports_of() {
    "$objdump" -p "$1" | awk '
      /DLL Name:/ { dll = tolower($3); print dll; next }
      /Hint\/Ord Member-Name/ { next }
      dll != "" && NF == 0 { dll = "" }
      dll != "" && NF >= 3 { print dll, $3 }'
  }

  local actual line
  actual=$(exports_of "$sdk")
  while read -r name ordinal; do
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
    grep -qx "$name" <<<"$expected_names" ||
      fail "unexpected export $name (ordinal $ordinal)"
  done <<< "$actual"
  [ "$(printf '%s\n' "$actual" | awk '$1 == 28' | wc -l)" = 0 ] || fail "ordinal 28 is assigned"

  local imports dll
  imports=$(imports_of "$sdk")
  for dll in $(printf '%s\n' "$imports" | awk 'NF == 1'); do
    case " $system_dlls kadclib.dll " in
      *" $dll "*) ;;
      *) fail "KAPLSDK.dll needs $dll, which is neither a system DLL nor KADCLIB.dll" ;;
    esac
  done
  for function in KADC_InitSDK KADC_ReleaseSDK KADC_DecodeOpen KADC_DecodeOneFrame KADC_DecodeClose; do
    grep -qx "kadclib.dll $function" <<<"$imports" ||
      fail "KAPLSDK.dll does not import $function from KADCLIB.dll by name"
  done

  local decoder_exports
  decoder_exports=$(exports_of "$decoder" | awk '{ print $2 }' | sort | tr '\n' ' ')
  [ "$decoder_exports" = "KADC_DecodeClose KADC_DecodeOneFrame KADC_DecodeOpen KADC_InitSDK KADC_ReleaseSDK " ] ||
    fail "KADCLIB.dll exports: $decoder_exports"
  for dll in $(imports_of "$decoder" | awk 'NF == 1'); do
    case " $system_dlls " in *" $dll "*) ;; *) fail "KADCLIB.dll needs $dll" ;; esac
  done
}

check_native() {
  local library=$1 defined
  defined=$(nm -D --defined-only "$library" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' | sort)
  for name in $(missing_from "$expected_names" "$defined"); do
    fail "$(basename "$library") does not export $name"
  done
  for name in $(missing_from "$defined" "$expected_names"); do
    fail "$(basename "$library") exports $name, which the table lacks"
  done
}

case "$mode" in
  windows) check_windows "$@" ;;
  native) check_native "$@" ;;
  *) echo "usage: check-exports.sh TABLE HEADER windows|native LIBRARY..." >&2; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "check-exports: $failures problem(s)" >&2
  exit 1
fi
groups=$(awk '/^KAPL_/ { n[$4]++ } END { for (v in n) { printf "%s%d since %s", sep, n[v], v; sep = ", " } }' "$table")
echo "check-exports: $mode exports are those of the table ($groups) and the header"
