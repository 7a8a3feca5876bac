#!/usr/bin/env bash
# Compiles tests/header/header_use.c with each compiler given, as C89, C99
# and C++ (C++11 and C++20), -Wall -Wextra -pedantic -Werror, in every
# surrounding it knows: plain, beside the application's own MAX_PLAYERS,
# with the unprefixed names left out, and for Windows compilers with
# winsock2.h before and after the header.
# Usage: check-header.sh INCLUDE_DIR... -- C_COMPILER:C++_COMPILER...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
includes=()
while [ "$1" != "--" ]; do includes+=("-I$1"); shift; done
shift

failures=0
runs=0
for pair in "$@"; do
  cc=${pair%%:*}
  cxx=${pair##*:}
  surroundings="PLAIN APP_MAX_PLAYERS APP_OWN_NAMES"
  if "$cc" -dM -E - </dev/null | grep -q '_WIN32'; then
    surroundings="$surroundings WINSOCK_FIRST WINSOCK_AFTER"
  fi
  for surrounding in $surroundings; do
    for language in c89 c99 c++11 c++20; do
      case $language in
        c*+*) compiler=$cxx; flags=(-x c++ "-std=$language") ;;
        *) compiler=$cc; flags=(-x c "-std=$language") ;;
      esac
      runs=$((runs + 1))
      if ! "$compiler" "${flags[@]}" -Wall -Wextra -pedantic -Werror "-D$surrounding" \
          "${includes[@]}" -fsyntax-only "$here/header_use.c"; then
        echo "check-header: $compiler -std=$language with $surrounding fails" >&2
        failures=$((failures + 1))
      fi
    done
  done
done
if [ "$failures" -ne 0 ]; then
  echo "check-header: $failures of $runs compilations failed" >&2
  exit 1
fi
echo "check-header: kaplsdk.h compiles in all $runs settings"
