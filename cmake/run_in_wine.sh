#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, for CTest and for
# GoogleTest's test listing.
#
# Two failures of Wine itself, not of the program, are met by running the
# program again:
# - Wine's loader now and then fails to start a program at all: it says
#   "Application could not be started" (ShellExecuteEx failed) before the
#   program has printed a byte. Such a start is made again, at most twice.
# - Wine now and then dies of SIGSEGV as a program ends, after the program
#   has done all it was asked: the loader, not the program, crashes, and
#   Wine prints no report of a crash in the program. A test program that had
#   already said its tests passed, and none failed, is run once more.
# Every other ending is passed on as it came: a program that started and
# then failed, or crashed, fails at once.
set -u
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
readonly kSigsegv=$((128 + 11))
readonly kStarts=3

run_once() {
  wine "$@" >"$out" 2>"$err"
  status=$?
  cat "$out"
  cat "$err" >&2
}

# Nothing came from the program (Wine may print blank lines of its own),
# and Wine said that it could not start it.
loader_failed() {
  ! grep -q '[^[:space:]]' "$out" &&
    grep -qE 'Application could not be started|ShellExecuteEx failed' "$err"
}

for ((start = 1; ; ++start)); do
  run_once "$@"
  if loader_failed && [ "$start" -lt "$kStarts" ]; then
    echo "run_in_wine.sh: Wine could not start the program (start $start of $kStarts); starting it again" >&2
    continue
  fi
  break
done
if [ "$status" -eq "$kSigsegv" ] && grep -q '^\[  PASSED  \]' "$out" &&
    ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "run_in_wine.sh: Wine died of SIGSEGV after the program passed; running it once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
