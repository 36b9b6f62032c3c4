#!/usr/bin/env bash
# Wine makes no Windows symbolic links, but shows a Unix one as what it
# finally names. Runs skarnel.exe on maps reached through a linked file and
# through a linked folder: the file they finally name is replaced, the links
# stay, and each backup is made beside the path as given.
#   windows_links_check.sh <skarnel.exe> <a map>
set -euo pipefail
exe=$(realpath "$1")
map=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir real
cp "$map" real/m.bsp
ln -s real/m.bsp link.bsp
ln -s real folder
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# Runs the program under Wine. Wine's loader now and then cannot start a
# program at all ("Application could not be started"): such a start, in
# which the program ran no line, is made again, at most twice.
run_wine() {
  local status
  for start in 1 2 3; do
    status=0
    wine "$@" >/dev/null 2>"$work/wine-err" || status=$?
    grep -qE 'Application could not be started|ShellExecuteEx failed' "$work/wine-err" || break
  done
  cat "$work/wine-err" >&2
  return "$status"
}
run_wine "$exe" link.bsp textures/base_wall/concrete_dark x || fail "the run through link.bsp"
[ -L link.bsp ] || fail "link.bsp is no link any more"
cmp -s link.bak "$map" || fail "link.bak is not the previous map"
cmp -s real/m.bsp "$map" && fail "real/m.bsp was not replaced"
cp real/m.bsp before.bsp
run_wine "$exe" 'folder\m.bsp' x textures/base_wall/concrete_dark || fail "the run through folder"
[ -L folder ] || fail "folder is no link any more"
cmp -s real/m.bak before.bsp || fail "real/m.bak is not the previous map"
cmp -s real/m.bsp "$map" || fail "real/m.bsp is not renamed back"
[ "$(ls -A real | tr '\n' ' ')" = "m.bak m.bsp " ] || fail "real holds $(ls -A real | tr '\n' ' ')"
exit "$failed"
