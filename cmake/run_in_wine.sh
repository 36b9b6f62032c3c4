#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, for CTest and for
# GoogleTest's test listing.
#
# Wine itself now and then dies of SIGSEGV as a program ends, after the
# program has done all it was asked: the loader, not the program, crashes,
# and Wine prints no report of a crash in the program. A test program that
# had already said its tests passed, and none failed, is run once more when
# that happens, so the death of Wine alone fails no test. Any other ending
# is passed on as it came.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" | tee "$out"
status=${PIPESTATUS[0]}
readonly kSigsegv=$((128 + 11))
if [ "$status" -eq "$kSigsegv" ] && grep -q '^\[  PASSED  \]' "$out" &&
    ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "run_in_wine.sh: Wine died of SIGSEGV after the program passed; running it once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
