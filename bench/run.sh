#!/usr/bin/env bash
# Measures the report and replace jobs on large generated maps and prints
# the figures as Markdown tables. It builds the tool and bench_tools with
# the default preset first, unless SKARNEL, GEN and TIME_RUNS all name
# programs built elsewhere.
# Environment: SKARNEL (tool), GEN (generator), TIME_RUNS (timer), WORK
# (scratch folder, needs about 6 GB free), RUNS (timed runs per figure; the
# median is shown, with the fastest and slowest run).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${SKARNEL:-}" ] || [ -z "${GEN:-}" ] || [ -z "${TIME_RUNS:-}" ]; then
  build_log=$(mktemp)
  if ! { cmake --preset default && cmake --build --preset default --target skarnel bench_tools; } \
    >"$build_log" 2>&1; then
    cat "$build_log" >&2
    echo "bench/run.sh: building the tool and bench_tools failed" >&2
    exit 1
  fi
  rm -f "$build_log"
fi
# The largest map (1.6 GB), its rewritten copy and the baseline's copy.
need_kib=$((6 * 1024 * 1024))
mkdir -p "${WORK:-/tmp/skarnel-bench}"
free_kib=$(df -Pk "${WORK:-/tmp/skarnel-bench}" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "bench/run.sh needs about 6 GB free in ${WORK:-/tmp/skarnel-bench};" \
    "it has $((free_kib / 1024)) MB. Set WORK to a roomier folder." >&2
  exit 1
fi
SKARNEL=$(realpath "${SKARNEL:-build/skarnel}")
GEN=$(realpath "${GEN:-build/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-build/bench/time_runs}")
WORK=${WORK:-/tmp/skarnel-bench}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
cd "$WORK"

# "median fastest slowest peak-MiB" of RUNS runs of the command.
measure() { "$TIME_RUNS" "$RUNS" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
size_mib() { stat -c %s "$1" | awk '{ printf "%.0f", $1 / 1048576 }'; }
copy_and_sync() { measure sh -c 'cp "$1" copy.bsp && sync copy.bsp' sh "$1"; }

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(uname -r), $(stat -f -c %T .)"
echo "Runs per figure: $RUNS (median, with the fastest and slowest in brackets)"
echo

echo "### Report job (-l)"
echo
echo "| faces | names | map MiB | cat ms | skarnel -l ms | ratio | peak MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
declare -A report_ms
for work in 1000000:1000 1000000:100000 10000000:100000 10000000:1000000; do
  faces=${work%:*}
  names=${work#*:}
  "$GEN" map r.bsp "$faces" "$names"
  cat r.bsp >/dev/null  # into the page cache
  read -r base _ _ _ < <(measure cat r.bsp)
  read -r tool fast slow peak < <(measure "$SKARNEL" -l r.bsp)
  report_ms[$work]=$tool
  echo "| $faces | $names | $(size_mib r.bsp) | $base | $tool ($fast-$slow) | $(ratio "$tool" "$base") | $peak |"
done
rm -f r.bsp
echo
echo "Ten times the faces (100,000 names): $(ratio "${report_ms[10000000:100000]}" "${report_ms[1000000:100000]}") times the time."
echo "Ten times the names (10,000,000 faces): $(ratio "${report_ms[10000000:1000000]}" "${report_ms[10000000:100000]}") times the time."
echo

echo "### Replace job (-f swap file of 100,000 pairs), 100,000 names in the map"
echo
echo "Every run writes and syncs a new map and keeps a backup. \"cycle\" renames"
echo "every face (each name to the next), \"sparse\" about 1 % of them, \"self\""
echo "the same faces onto their own names. Baseline: sh -c 'cp map copy && sync copy'."
echo
echo "| faces | pairs | map MiB | cp+sync ms | skarnel ms | ratio | peak MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
declare -A replace_ms
for kind in cycle sparse self; do
  "$GEN" swaps "s-$kind.txt" 100000 "$kind"
done
for faces in 1000000 10000000; do
  "$GEN" map m.bsp "$faces" 100000
  for kind in cycle sparse self; do
    if [ "$faces" = 10000000 ] && [ "$kind" != cycle ]; then continue; fi
    read -r base _ _ _ < <(copy_and_sync m.bsp)
    read -r tool fast slow peak < <(measure "$SKARNEL" -f "s-$kind.txt" m.bsp)
    replace_ms[$faces,$kind]=$tool
    echo "| $faces | 100000 $kind | $(size_mib m.bsp) | $base | $tool ($fast-$slow) | $(ratio "$tool" "$base") | $peak |"
  done
done
echo
echo "Ten times the faces (cycle): $(ratio "${replace_ms[10000000,cycle]}" "${replace_ms[1000000,cycle]}") times the time."
rm -f m.bsp m.bak copy.bsp s-*.txt
