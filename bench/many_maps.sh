#!/usr/bin/env bash
# Measures one run over many maps (--maps) against the same maps done by
# single runs in a shell loop, for the report, the dry run and the replace
# job, and prints the figures as a Markdown table. Build first:
#   cmake --workflow --preset default && cmake --build build --target bench_tools
# Environment: SKARNEL (tool), GEN (generator), TIME_RUNS (timer), WORK
# (scratch folder, needs about 2 GB), RUNS (timed runs per figure; the
# median is shown, with the fastest and slowest run).
set -euo pipefail
cd "$(dirname "$0")/.."
SKARNEL=$(realpath "${SKARNEL:-build/skarnel}")
GEN=$(realpath "${GEN:-build/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-build/bench/time_runs}")
WORK=${WORK:-/tmp/skarnel-bench-maps}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
cd "$WORK"

measure() { "$TIME_RUNS" "$RUNS" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(uname -r), $(stat -f -c %T .)"
echo "Runs per figure: $RUNS (median, with the fastest and slowest in brackets)"
echo
echo "| maps x faces | names | job | loop of single runs ms | one --maps run ms | ratio | peak MiB loop / --maps |"
echo "|---|---:|---|---:|---:|---:|---:|"
for work in 20:50000:10000 3:1000000:100000; do
  IFS=: read -r count faces names <<<"$work"
  rm -rf set && mkdir set
  for ((i = 1; i <= count; ++i)); do "$GEN" map "set/m$i.bsp" "$faces" "$names"; done
  "$GEN" swaps swaps.txt "$names" cycle
  maps=(set/m*.bsp)
  cat "${maps[@]}" >/dev/null  # into the page cache
  for job in "-l" "--dry-run -f swaps.txt" "-f swaps.txt"; do
    # shellcheck disable=SC2086 # the job's words are meant to split
    read -r loop loop_fast loop_slow loop_peak < <(measure sh -c \
      'tool=$1; job=$2; shift 2; for m in "$@"; do "$tool" $job "$m" || exit 1; done' \
      sh "$SKARNEL" "$job" "${maps[@]}")
    # shellcheck disable=SC2086
    read -r one one_fast one_slow one_peak < <(measure "$SKARNEL" $job --maps "${maps[@]}")
    echo "| $count x $faces | $names | \`$job\` | $loop ($loop_fast-$loop_slow) | $one ($one_fast-$one_slow) | $(ratio "$one" "$loop") | $loop_peak / $one_peak |"
  done
done
rm -rf set swaps.txt
