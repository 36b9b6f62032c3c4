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
# 1,000 whole names, every hundredth of the map's (about 1 % of the faces).
awk 'BEGIN { for (k = 0; k < 100000; k += 100)
  printf "textures/bench/set_%d/surface_%d textures/whole/surface_%d\n", int(k / 1000), k, k }' \
  > whole.txt
# 1,000 prefixes: one folder, and 999 that each take the names of one
# hundred surfaces (surface_<g> begins surface_<g>00 to surface_<g>99), of
# five lengths. Nearly every face is renamed.
awk 'BEGIN { print "textures/bench/set_0/ textures/zero/"
  for (g = 1; g < 1000; ++g)
    printf "textures/bench/set_%d/surface_%d textures/moved/%d_\n", int(g / 10), g, g }' \
  > prefixes.txt
# The same prefixes in upper case, for --ignore-case.
tr 'a-z' 'A-Z' < prefixes.txt | awk '{ print $1, tolower($2) }' > upper.txt
awk '{ print toupper($1), $2 }' whole.txt > whole_upper.txt

# Each run renames the map back from a pristine copy, so that every run
# sees the same names.
cp m.bsp pristine.bsp
run() { measure sh -c 'cp pristine.bsp m.bsp && "$@"' sh "$SKARNEL" "$@"; }
read -r copy _ _ _ < <(measure sh -c 'cp pristine.bsp m.bsp')

echo "1,000,000 faces, 100,000 names, 1,000 pairs; each figure less $copy ms for restoring the map."
echo
echo "| run | ms | ratio to whole names | peak MiB |"
echo "|---|---:|---:|---:|"
declare -A ms
for work in "whole names:-f whole.txt" "--prefix:--prefix -f prefixes.txt" \
            "--ignore-case, whole names:--ignore-case -f whole_upper.txt" \
            "--prefix --ignore-case:--prefix --ignore-case -f upper.txt"; do
  label=${work%%:*}
  # shellcheck disable=SC2086
  read -r tool fast slow peak < <(run ${work#*:} m.bsp)
  tool=$(awk -v a="$tool" -v b="$copy" 'BEGIN { printf "%.1f", a - b }')
  ms[$label]=$tool
  echo "| $label | $tool ($fast-$slow) | $(ratio "$tool" "${ms[whole names]}") | $peak |"
done
"$SKARNEL" --dry-run --prefix -f prefixes.txt pristine.bsp | tail -1
rm -f m.bsp m.bak pristine.bsp whole.txt prefixes.txt upper.txt whole_upper.txt
