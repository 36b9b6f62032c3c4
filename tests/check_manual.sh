#!/usr/bin/env bash
# Formats the manual page the way man does at 80 and at 60 columns and
# checks what a reader sees: groff has nothing to warn of, no word is
# hyphenated at either width, and at 80 columns no line is wider than 80.
#   check_manual.sh <groff> <page>
set -euo pipefail
groff=$1
page=$2
status=0
warnings=$("$groff" -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  status=1
fi
for width in 80 60; do
  text=$("$groff" -man -Tascii -rLL="${width}n" -rLT="${width}n" -P-cbou "$page")
  if grep -nE '[[:alnum:]]-$' <<<"$text"; then
    echo "hyphenated at $width columns: the lines above" >&2
    status=1
  fi
  if [ "$width" = 80 ] && awk 'length($0) > 80 { print NR ": " $0; wide = 1 } END { exit !wide }' <<<"$text"; then
    echo "wider than 80 columns: the lines above" >&2
    status=1
  fi
done
exit "$status"
