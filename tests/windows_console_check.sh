#!/usr/bin/env bash
# Runs skarnel.exe under Wine on a pseudo-terminal, which Wine gives the
# program as its console, and checks that names beyond ASCII reach the
# console whole on standard output and on standard error, and come whole
# from it when the console is read as a swap file ("-f CONIN$"), while
# redirected streams get the same bytes as on Linux.
#   windows_console_check.sh <skarnel.exe> <a map>
set -euo pipefail
exe=$(realpath "$1")
map=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Wine hands console text to the terminal in the locale's character set.
export LC_ALL=C.UTF-8
mkdir Ärena
printf 'a b\n' >Ärena/s.txt
cp "$map" m.bsp

# Wine's loader now and then cannot start a program at all; then nothing
# of the program is shown, only this. Such a start is made again, at most
# twice, as cmake/run_in_wine.sh does; the program's own failures stand.
readonly kLoaderRefused='Application could not be started|ShellExecuteEx failed'
readonly kStarts=3

# The lines the console showed, without the terminal's control sequences.
on_console() {
  local shown
  for ((start = 1; start <= kStarts; ++start)); do
    shown=$(timeout 300 script -qec "stty cols 200; wine '$exe' $*" /dev/null </dev/null |
      sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
    grep -qE "$kLoaderRefused" <<<"$shown" || break
  done
  printf '%s\n' "$shown"
}

# The same, with `text` typed on the console once the program has shown its
# banner (typed before Wine has set the console up, it would be lost).
typing_on_console() {  # <text> <arguments>...
  local shown
  for ((start = 1; start <= kStarts; ++start)); do
    shown=$(typing_once "$@")
    grep -qE "$kLoaderRefused" <<<"$shown" || break
  done
  printf '%s\n' "$shown"
}

typing_once() {  # <text> <arguments>...
  local text=$1
  shift
  rm -f keys screen.txt
  mkfifo keys
  : >screen.txt
  {
    # However long Wine takes to start on a busy machine; the bound is a
    # watchdog only.
    for _ in $(seq 3000); do
      grep -q -- '-----' screen.txt && break
      sleep 0.1
    done
    printf '%b' "$text"
    # The keyboard stays open until the program ends; then this is killed.
    exec sleep 600
  } >keys &
  local typist=$!
  # Ctrl+Z is a key here, not the terminal's signal to stop the program,
  # and Enter stays CR even when it is typed before Wine reads the terminal.
  timeout 300 script -qefc "stty susp undef -icrnl cols 200; wine '$exe' $*" screen.txt <keys >/dev/null ||
    true
  kill "$typist" 2>/dev/null || true
  wait "$typist" 2>/dev/null || true
  sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' screen.txt | tr -d '\r'
}

failed=0
expect_line() {  # <what> <line> <output>
  if ! grep -qxF -- "$2" <<<"$3"; then
    printf 'FAIL %s: no line "%s" in:\n%s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}

expect_line "standard error on a console" "Error: Cannot open file Ärena/x.bsp" \
  "$(on_console -l Ärena/x.bsp)"
expect_line "standard output on a console" "Ärena/s.txt:1: 'a' -> 'b': matched no face" \
  "$(on_console --dry-run -f Ärena/s.txt m.bsp)"

expect_line "the console read as a swap file, typed text ended by Ctrl+Z" \
  "CONIN\$:1: 'a' -> 'Ärena': matched no face" \
  "$(typing_on_console 'a \xc3\x84rena\r\x1a\r' --dry-run -f 'CONIN\$' m.bsp)"

for ((start = 1; start <= kStarts; ++start)); do
  wine "$exe" -l Ärena/x.bsp 2>err.txt >/dev/null || true
  grep -qE "$kLoaderRefused" err.txt || break
done
redirected=$(od -An -tx1 err.txt | tr -d ' \n')
expected=$(printf 'Error: Cannot open file \303\204rena/x.bsp\n' | od -An -tx1 | tr -d ' \n')
if [ "$redirected" != "$expected" ]; then
  echo "FAIL redirected standard error: $redirected, not $expected" >&2
  failed=1
fi
exit "$failed"
