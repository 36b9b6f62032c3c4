#!/usr/bin/env bash
# Measures --prefix and --ignore-case against the whole-name replace with
# the same number of pairs, on a map of 1,000,000 faces (100,000 names),
# and prints a Markdown table. Build first:
#   cmake --workflow --preset default && cmake --build build --target bench_tools
# Environment: SKARNEL, GEN, TIME_RUNS as for bench/run.sh; WORK (scratch
# folder, about 500 MB); RUNS (timed runs per figure).
set -euo pipefail
cd "$(dirname "$0")/.."
SKARNEL=$(realpath "${SKARNEL:-build/skarnel}")
GEN=$(realpath "${GEN:-build/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-build/bench/time_runs}")
WORK=${WORK:-/tmp/skarnel-bench-prefix}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
cd "$WORK"
measure() { "$TIME_RUNS" "$RUNS" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$GEN" map m.bsp 1000000 100000
# Every pair maps its name onto itself, so that each run finds the map as
# the last one left it and does the same work: every matching face is
# renamed, no byte changes. 1,000 whole names, every hundredth of the map's
# (about 1 % of the faces):
awk 'BEGIN { for (k = 0; k < 100000; k += 100) {
  n = sprintf("textures/bench/set_%d/surface_%d", int(k / 1000), k); print n, n } }' > whole.txt
# and 1,000 prefixes: one folder, and 999 that each begin the names of a
# hundred surfaces (surface_<g> begins surface_<g>00 to surface_<g>99), of
# five lengths. Every face is renamed.
awk 'BEGIN { print "textures/bench/set_0/ textures/bench/set_0/"
  for (g = 1; g < 1000; ++g) {
    n = sprintf("textures/bench/set_%d/surface_%d", int(g / 10), g); print n, n } }' > prefixes.txt
# The same froms in upper case, for --ignore-case.
awk '{ print toupper($1), $2 }' prefixes.txt > prefixes_upper.txt
awk '{ print toupper($1), $2 }' whole.txt > whole_upper.txt
cat m.bsp >/dev/null

echo "1,000,000 faces (156 MiB), 100,000 names, 1,000 pairs; every run but the dry runs"
echo "writes and syncs the map."
echo
echo "| run | ms | ratio to whole names | peak MiB |"
echo "|---|---:|---:|---:|"
declare -A ms
for work in "whole names:-f whole.txt" "--prefix:--prefix -f prefixes.txt" \
            "--ignore-case, whole names:--ignore-case -f whole_upper.txt" \
            "--prefix --ignore-case:--prefix --ignore-case -f prefixes_upper.txt" \
            "dry run, whole names:--dry-run -f whole.txt" \
            "dry run, --prefix:--dry-run --prefix -f prefixes.txt"; do
  label=${work%%:*}
  # shellcheck disable=SC2086
  read -r tool fast slow peak < <(measure "$SKARNEL" ${work#*:} m.bsp)
  ms[$label]=$tool
  base=${ms[whole names]}
  if [[ $label == dry* ]]; then base=${ms[dry run, whole names]}; fi
  echo "| $label | $tool ($fast-$slow) | $(ratio "$tool" "$base") | $peak |"
done
echo
echo "The dry runs are compared with the whole names' dry run: they read the map and look"
echo "every face up, but write nothing."
rm -f m.bsp m.bak whole.txt prefixes.txt prefixes_upper.txt whole_upper.txt
