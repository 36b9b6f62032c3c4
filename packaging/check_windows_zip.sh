#!/usr/bin/env bash
# Checks a Windows zip as a user gets it, with the MinGW tools alone (no
# PowerShell, no Windows): the files it holds, CR LF line ends in every
# text, the example map unchanged, and skarnel.exe's manifest, version
# resource, libzip and DLL imports, read back from the program itself.
#   packaging/check_windows_zip.sh <zip> <tool prefix, e.g. x86_64-w64-mingw32>
set -euo pipefail
zip_file=$(realpath "$1")
prefix=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(skarnel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL $zip_file: $*" >&2
  failed=1
}

listing=$(unzip -Z1 "$zip_file" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
expected="CHANGELOG.txt LICENSE.txt README.txt examples/arena1.bsp examples/swaps.txt skarnel.exe skarnel.txt "
[ "$listing" = "$expected" ] || fail "holds $listing, not $expected"
unzip -q "$zip_file" -d "$work/unpacked"
cd "$work/unpacked"

for text in CHANGELOG.txt LICENSE.txt README.txt examples/swaps.txt skarnel.txt; do
  [ -s "$text" ] || fail "$text is empty or missing"
  # Every line ends in CR LF, the last one too.
  if LC_ALL=C grep -qv $'\r$' "$text" || [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
    fail "$text has a line end other than CR LF"
  fi
done
cmp -s examples/arena1.bsp "$source_dir/examples/arena1.bsp" || fail "examples/arena1.bsp differs"
grep -q '^WINDOWS' skarnel.txt || fail "the manual has no WINDOWS section"
grep -q '^## Windows' README.txt || fail "README.txt has no Windows section"

# The resources, as windres reads them back from the program.
"$prefix-windres" -i skarnel.exe -O rc >"$work/resources.rc" || fail "windres cannot read skarnel.exe"
resources=$(tr -d '\r' <"$work/resources.rc")
commas=$(tr . , <<<"$version.0" | sed 's/,/, /g')
expect_resource() {  # <what> <fixed text>
  grep -qF -- "$2" <<<"$resources" || fail "no $1 in the resources: $2"
}
expect_resource "manifest" '1 24 /* RT_MANIFEST */'
expect_resource "file version" "FILEVERSION $commas"
expect_resource "product version" "PRODUCTVERSION $commas"
expect_resource "file version text" "VALUE \"FileVersion\", \"$version\""
expect_resource "product version text" "VALUE \"ProductVersion\", \"$version\""
expect_resource "description" 'VALUE "FileDescription", "Lists and renames the texture names'
expect_resource "licence" 'VALUE "LegalCopyright", "Copyright (c) 2026 The Skarnel developers. MIT License'
expect_resource "original name" 'VALUE "OriginalFilename", "skarnel.exe"'
expect_resource "UTF-8 code page" '>UTF-8</activeCodePage>'
expect_resource "long paths" '>true</longPathAware>'
expect_resource "user's own rights" 'level=""asInvoker""'
for system in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  expect_resource "supported system" "<supportedOS Id=\"\"{$system}\"\"/>"
done

# Archives for --textures: libzip is inside, linked statically (one of its
# own error texts stands for it).
LC_ALL=C grep -qa 'Not a zip archive' skarnel.exe || fail "skarnel.exe was built without libzip"

# Self-contained: only DLLs every Windows has, libzip and zlib inside.
imports=$("$prefix-objdump" -p skarnel.exe | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
while read -r dll; do
  case "$dll" in
    KERNEL32.DLL | MSVCRT.DLL | SHELL32.DLL | USER32.DLL | ADVAPI32.DLL) ;;
    *) fail "skarnel.exe needs $dll" ;;
  esac
done <<<"$imports"

[ "$failed" -eq 0 ] && echo "$zip_file: contents, line ends, manifest, version resource, libzip and imports as expected"
exit "$failed"
