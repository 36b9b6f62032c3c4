#!/usr/bin/env bash
# Measures the speed and memory goals on large generated maps, each as a
# paired comparison (the tool against cat, against cp+sync, against itself
# on more faces, against an older build), and prints Markdown tables of the
# ratios: the median of the pairs and, in brackets, the lowest and highest.
#
#   bash bench/run.sh
#
# It builds what it needs (the default preset's skarnel and the bench tools)
# unless SKARNEL, GEN and TIME_RUNS name them. Environment:
#   WORK    scratch folder (default /tmp/skarnel-bench); needs about 6 GB
#           free, 1 GB with QUICK=1
#   RUNS    pairs per figure (default 7)
#   QUICK=1 leaves out the maps of 10,000,000 faces
#   BEFORE  an older skarnel binary to compare with, pair by pair
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${SKARNEL:-}" ] || [ -z "${GEN:-}" ] || [ -z "${TIME_RUNS:-}" ]; then
  echo "Building the tool and the bench tools (preset default)..." >&2
  (cd "$root" && cmake --preset default >/dev/null &&
    cmake --build build --target skarnel bench_tools >/dev/null)
fi
SKARNEL=$(realpath "${SKARNEL:-$root/build/skarnel}")
GEN=$(realpath "${GEN:-$root/build/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-$root/build/bench/time_runs}")
BEFORE=${BEFORE:+$(realpath "$BEFORE")}
WORK=${WORK:-/tmp/skarnel-bench}
RUNS=${RUNS:-7}
QUICK=${QUICK:-0}

mkdir -p "$WORK"
cd "$WORK"
need_kib=$((QUICK == 1 ? 1000000 : 6000000))
free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "bench/run.sh: $WORK has $((free_kib / 1024)) MiB free; it needs $((need_kib / 1024)) MiB (set WORK, or QUICK=1)" >&2
  exit 1
fi

# The processors this shell may use, and `cores N`: a prefix that runs a
# command on the first N of them (nothing where taskset is missing).
cpus=()
if command -v taskset >/dev/null; then
  while IFS=- read -r from to; do
    for ((c = from; c <= ${to:-$from}; ++c)); do cpus+=("$c"); done
  done < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n')
fi
cores() {
  if [ "${#cpus[@]}" -gt 0 ] && [ "$1" -lt "${#cpus[@]}" ]; then
    echo "taskset -c $(IFS=,; echo "${cpus[*]:0:$1}")"
  fi
}
free_cores=${#cpus[@]}
[ "$free_cores" -gt 0 ] || free_cores=$(nproc)

# Prints "| label | ratio (low-high) | A ms | B ms | A peak MiB |" for a
# paired run of command A against command B (each given as one string of
# words, or as `sh -c` for shell commands).
pair_row() {
  local label=$1 a=$2 b=$3
  local ma _1 _2 pa mb _3 _4 _5 r lo hi
  # shellcheck disable=SC2086
  read -r ma _1 _2 pa mb _3 _4 _5 r lo hi < <(eval "$TIME_RUNS --vs $RUNS $a -- $b")
  echo "| $label | $r ($lo-$hi) | $ma | $mb | $pa |"
}
table_head() {
  echo "| $1 | ratio, median (lowest-highest) | A ms | B ms | A peak MiB |"
  echo "|---|---:|---:|---:|---:|"
}

echo "Machine: $(nproc) processors ($free_cores free to this run), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(lscpu | sed -n 's/^Model name: *//p' | head -1), Linux $(uname -r), scratch on $(findmnt -no FSTYPE -T . 2>/dev/null || stat -f -c %T .)"
echo "Pairs per figure: $RUNS, after one run of each that is not counted."
echo

"$GEN" map r1k.bsp 1000000 1000
"$GEN" map r100k.bsp 1000000 100000
"$GEN" map runs1k.bsp 1000000 1000 runs
"$GEN" map runs100k.bsp 1000000 100000 runs
cat r1k.bsp r100k.bsp runs1k.bsp runs100k.bsp >/dev/null

echo "### Report job (-l), 1,000,000 faces: A = skarnel -l, B = cat map"
echo
echo "\"random\": each face draws its name; \"runs\": faces in runs of one name"
echo "(1 to 23 faces, mean 12), as compilers write them."
echo
table_head "names, layout, processors"
for names in 1k 100k; do
  for layout in random runs; do
    map=r$names.bsp
    [ "$layout" = runs ] && map=runs$names.bsp
    for n in 1 2 4 "$free_cores"; do
      [ "$n" -le "$free_cores" ] || continue
      pair_row "$names, $layout, $n" "$(cores "$n") $SKARNEL -l $map" "$(cores "$n") cat $map"
    done
  done
done
echo
echo "Where threads stop paying, 1,000 names (A = the tool on N processors, B = on N - 1):"
echo
table_head "processors"
for n in 2 3 4 5 8; do
  [ "$n" -le "$free_cores" ] || continue
  pair_row "$n against $((n - 1))" "$(cores "$n") $SKARNEL -l r1k.bsp" "$(cores $((n - 1))) $SKARNEL -l r1k.bsp"
done
echo

echo "### Replace job: every face of 1,000,000 renamed by 100,000 pairs from -f"
echo
echo "A = skarnel -f swaps map (new map written and synced, folder synced, backup"
echo "kept), B = sh -c 'cp map copy && sync copy'. \"cycle\" renames every face,"
echo "\"sparse\" about 1 % of them, \"self\" maps every name onto itself."
echo
"$GEN" map m.bsp 1000000 100000
for kind in cycle sparse self; do "$GEN" swaps "s-$kind.txt" 100000 "$kind"; done
table_head "pairs, processors"
for kind in cycle sparse self; do
  pair_row "$kind, $free_cores" "$SKARNEL -f s-$kind.txt m.bsp" "sh -c 'cp m.bsp copy.bsp && sync copy.bsp'"
done
pair_row "cycle, 1" "$(cores 1) $SKARNEL -f s-cycle.txt m.bsp" "$(cores 1) sh -c 'cp m.bsp copy.bsp && sync copy.bsp'"
echo

# The same steps as the replace job, by the shell: write and sync a new
# file, move the map onto its backup name, move the new file into place,
# sync the folder. $1 is the map, run in the folder that holds it.
shell_steps() {
  echo "sh -c 'cp $1 $1.new && sync $1.new && mv $1 $1.bak && mv $1.new $1 && sync .'"
}
echo "### Replace job against the same steps by the shell"
echo
echo "B = $(shell_steps m.bsp). \"shipped\": a map of 200,000 faces in runs"
echo "whose face lump is 11 % of the file (the rest other lumps, before and"
echo "after it), renamed by a cycle of 10,000 pairs."
echo
"$GEN" map ship.bsp 200000 10000 shipped
"$GEN" swaps s-ship.txt 10000 cycle
table_head "map, file system"
fs_here=$(findmnt -no FSTYPE -T . 2>/dev/null | head -1)
pair_row "1M faces, 100k cycle pairs, $fs_here" "$SKARNEL -f s-cycle.txt m.bsp" "$(shell_steps m.bsp)"
pair_row "shipped, $fs_here" "$SKARNEL -f s-ship.txt ship.bsp" "$(shell_steps ship.bsp)"
# The same on tmpfs, where there is one with room (TMPFS=/its/folder).
TMPFS=${TMPFS:-/dev/shm/skarnel-bench}
if mkdir -p "$TMPFS" 2>/dev/null && [ "$(findmnt -no FSTYPE -T "$TMPFS" 2>/dev/null | head -1)" = tmpfs ] &&
  [ "$(df -Pk "$TMPFS" | awk 'NR == 2 { print $4 }')" -gt 1500000 ]; then
  cp m.bsp ship.bsp s-cycle.txt s-ship.txt "$TMPFS"/
  (
    cd "$TMPFS"
    pair_row "1M faces, 100k cycle pairs, tmpfs" "$SKARNEL -f s-cycle.txt m.bsp" "$(shell_steps m.bsp)"
    pair_row "shipped, tmpfs" "$SKARNEL -f s-ship.txt ship.bsp" "$(shell_steps ship.bsp)"
  )
  rm -rf "$TMPFS"
fi
rm -f ship.bsp ship.bsp.bak ship.bak s-ship.txt m.bsp.bak m.bsp.new
echo

if [ -n "$BEFORE" ]; then
  echo "### Against the older build: A = this skarnel, B = $BEFORE"
  echo
  table_head "job"
  pair_row "report, 1k names" "$SKARNEL -l r1k.bsp" "$BEFORE -l r1k.bsp"
  pair_row "report, 1k names, runs" "$SKARNEL -l runs1k.bsp" "$BEFORE -l runs1k.bsp"
  pair_row "report, 1k names, 1 processor" "$(cores 1) $SKARNEL -l r1k.bsp" "$(cores 1) $BEFORE -l r1k.bsp"
  pair_row "report, 1k names, 2 processors" "$(cores 2) $SKARNEL -l r1k.bsp" "$(cores 2) $BEFORE -l r1k.bsp"
  pair_row "report, 100k names" "$SKARNEL -l r100k.bsp" "$BEFORE -l r100k.bsp"
  pair_row "replace, 100k cycle pairs" "$SKARNEL -f s-cycle.txt m.bsp" "$BEFORE -f s-cycle.txt m.bsp"
  echo
fi

if [ "$QUICK" != 1 ]; then
  echo "### Ten times the faces: A = 10,000,000 faces, B = 1,000,000 (100,000 names)"
  echo
  "$GEN" map r10m.bsp 10000000 100000
  cat r10m.bsp >/dev/null
  table_head "job, processors"
  pair_row "report, $free_cores" "$SKARNEL -l r10m.bsp" "$SKARNEL -l r100k.bsp"
  pair_row "report, 1" "$(cores 1) $SKARNEL -l r10m.bsp" "$(cores 1) $SKARNEL -l r100k.bsp"
  rm -f r10m.bsp
  "$GEN" map m10m.bsp 10000000 100000
  pair_row "replace (cycle), $free_cores" "$SKARNEL -f s-cycle.txt m10m.bsp" "$SKARNEL -f s-cycle.txt m.bsp"
  rm -f m10m.bsp m10m.bak
  echo
fi
rm -f r1k.bsp r100k.bsp runs1k.bsp runs100k.bsp m.bsp m.bak copy.bsp s-*.txt
