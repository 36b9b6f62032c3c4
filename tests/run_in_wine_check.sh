#!/usr/bin/env bash
# Checks cmake/run_in_wine.sh against a stand-in for wine that behaves as a
# table of cases says: which starts Wine's loader refuses, how the program
# ends once it runs. A refused start is made again, at most twice; a
# program that started and failed, or crashed, fails at once.
set -u
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
# The stand-in: each start counts itself in $scratch/starts; starts up to
# REFUSE are refused as Wine's loader refuses them (printing REFUSED_PRINTS
# on standard output, as Wine may print blank lines), later ones print what
# the program prints and end with the next of the STATUS list (the last
# one again when the list runs out).
cat >"$scratch/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
count=$(( $(cat "$STARTS" 2>/dev/null || echo 0) + 1 ))
echo "$count" >"$STARTS"
if [ "$count" -le "$REFUSE" ]; then
  printf '%b' "${REFUSED_PRINTS:-}"
  echo "Application could not be started, or no application associated with the specified file." >&2
  echo "ShellExecuteEx failed: Internal error." >&2
  exit 1
fi
read -r -a statuses <<<"$STATUS"
run=$((count - REFUSE - 1))
[ "$run" -lt "${#statuses[@]}" ] || run=$((${#statuses[@]} - 1))
printf '%b' "$PRINTS"
printf '%b' "${SAYS:-}" >&2
exit "${statuses[$run]}"
STANDIN
chmod +x "$scratch/bin/wine"

failures=0
# refused starts | program prints | and on stderr | its statuses, run by run | expected status |
# expected starts | what a refused start prints on standard output
while IFS='|' read -r refuse prints says status want_status want_starts refused_prints; do
  rm -f "$scratch/starts"
  got_out=$(PATH="$scratch/bin:$PATH" STARTS="$scratch/starts" REFUSE=$refuse PRINTS=$prints \
    STATUS=$status SAYS=$says REFUSED_PRINTS=$refused_prints bash "$script" tests.exe 2>/dev/null)
  got_status=$?
  got_starts=$(cat "$scratch/starts")
  if [ "$got_status" != "$want_status" ] || [ "$got_starts" != "$want_starts" ]; then
    echo "FAILED: refused $refuse, prints '$prints', status $status:" \
      "got status $got_status after $got_starts starts, want $want_status after $want_starts"
    failures=$((failures + 1))
  fi
  if [ "$want_starts" = 1 ] && [ "$got_out" != "$(printf '%b' "$prints")" ]; then
    echo "FAILED: refused $refuse: the program's output was not passed on: '$got_out'"
    failures=$((failures + 1))
  fi
done <<'CASES'
0|[  PASSED  ] 3 tests.\n||0|0|1
1|[  PASSED  ] 3 tests.\n||0|0|2
2|[  PASSED  ] 3 tests.\n||0|0|3
3|[  PASSED  ] 3 tests.\n||0|1|3
5|[  PASSED  ] 3 tests.\n||0|1|3
0|[  FAILED  ] A.B\n||1|1|1
0|started, then crashed\n||139|139|1
0|||3|3|1
0|[  PASSED  ] 3 tests.\n||139 0|0|2
0|[  PASSED  ] 3 tests.\n||139 139|139|2
0|[ RUN      ] A.StartsAProgram\n|ShellExecuteEx failed: Internal error.\n|1|1|1
1|[  PASSED  ] 3 tests.\n||0|0|2|\r\n\n
CASES
[ "$failures" -eq 0 ] && echo "run_in_wine.sh: every case as expected"
exit "$((failures > 0))"
