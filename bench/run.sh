#!/usr/bin/env bash
# Measures the report and replace jobs on large generated maps and prints
# the figures as Markdown tables. Build first:
#   cmake --workflow --preset default
#   cmake --preset test && cmake --build --preset test --target bench_tools
# Environment: SKARNEL (tool), GEN (generator), WORK (scratch folder, needs
# about 4 GB), RUNS (timed runs per figure; the median is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
SKARNEL=$(realpath "${SKARNEL:-build/skarnel}")
GEN=$(realpath "${GEN:-build-test/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-build-test/bench/time_runs}")
WORK=${WORK:-/tmp/skarnel-bench}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
cd "$WORK"

# "median-ms peak-MiB" of RUNS runs of the command.
measure() { "$TIME_RUNS" "$RUNS" "$@"; }

size_mib() { stat -c %s "$1" | awk '{ printf "%.1f", $1 / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

copy_and_sync() { measure sh -c 'cp "$1" copy.bsp && sync copy.bsp' sh "$1"; }

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(uname -r)"
echo "Runs per figure: $RUNS (median)"
echo

echo "### Report job (-l), 100,000 distinct names"
echo
echo "| faces | map MiB | cat ms | skarnel -l ms | ratio (target <= 4) | peak MiB | limit MiB (map + 64) |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
declare -A report_ms
for faces in 1000000 10000000; do
  "$GEN" map "r$faces.bsp" "$faces" 100000
  cat "r$faces.bsp" >/dev/null  # into the page cache
  read -r base _ < <(measure cat "r$faces.bsp")
  read -r tool peak < <(measure "$SKARNEL" -l "r$faces.bsp")
  report_ms[$faces]=$tool
  size=$(size_mib "r$faces.bsp")
  echo "| $faces | $size | $base | $tool | $(ratio "$tool" "$base") | $peak | $(awk -v s="$size" 'BEGIN { printf "%.1f", s + 64 }') |"
done
rm -f r10000000.bsp
echo
echo "Ten times the faces: $(ratio "${report_ms[10000000]}" "${report_ms[1000000]}") times the time (target <= 11)."
echo

echo "### Replace job (-f swap file), distinct names min(faces, 100,000)"
echo
echo "Every run renames the same faces (the pairs map names onto themselves), writes and"
echo "syncs a new map and keeps a backup. Baseline: sh -c 'cp map copy && sync copy'."
echo
echo "| faces | pairs | map MiB | cp+sync ms | skarnel ms | ratio (target <= 1.5) | peak MiB | limit MiB (map + 64) |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
declare -A replace_ms
for pairs in 10000 100000; do
  "$GEN" swaps "s$pairs.txt" "$pairs"
done
for faces in 10000 100000 1000000; do
  distinct=$((faces < 100000 ? faces : 100000))
  "$GEN" map "m$faces.bsp" "$faces" "$distinct"
  for pairs in 10000 100000; do
    cp "m$faces.bsp" work.bsp
    read -r base _ < <(copy_and_sync "m$faces.bsp")
    read -r tool peak < <(measure "$SKARNEL" -f "s$pairs.txt" work.bsp)
    cmp -s work.bsp "m$faces.bsp" || { echo "replace run changed the map" >&2; exit 1; }
    replace_ms[$faces,$pairs]=$tool
    size=$(size_mib "m$faces.bsp")
    echo "| $faces | $pairs | $size | $base | $tool | $(ratio "$tool" "$base") | $peak | $(awk -v s="$size" 'BEGIN { printf "%.1f", s + 64 }') |"
  done
done
echo
echo "Ten times the faces (100,000 to 1,000,000 faces, 10,000 pairs): $(ratio "${replace_ms[1000000,10000]}" "${replace_ms[100000,10000]}") times the time (target <= 11)."
echo "Ten times the pairs (10,000 to 100,000 pairs, 1,000,000 faces): $(ratio "${replace_ms[1000000,100000]}" "${replace_ms[1000000,10000]}") times the time (target <= 11)."
rm -f work.bsp work.bak copy.bsp
