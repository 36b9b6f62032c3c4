#!/usr/bin/env bash
# Measures the missing-texture check (-l --textures=DIR) on a folder of
# 50,000 files and on a .pk3 holding the same paths, against the plain
# report of the same map, and prints a Markdown table. Build first:
#   cmake --workflow --preset default && cmake --build build --target bench_tools
# Environment: SKARNEL, GEN, TIME_RUNS as for bench/run.sh; WORK (scratch
# folder, about 250 MB); RUNS (timed runs per figure). The .pk3 is made with
# Python's zipfile module.
set -euo pipefail
cd "$(dirname "$0")/.."
SKARNEL=$(realpath "${SKARNEL:-build/skarnel}")
GEN=$(realpath "${GEN:-build/bench/gen_map}")
TIME_RUNS=$(realpath "${TIME_RUNS:-build/bench/time_runs}")
WORK=${WORK:-/tmp/skarnel-bench-textures}
RUNS=${RUNS:-5}
FILES=${FILES:-50000}
mkdir -p "$WORK"
cd "$WORK"
measure() { "$TIME_RUNS" "$RUNS" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The map uses 100,000 names; the folder has files for the first FILES of
# them, in folders of 1,000 as the map's names are, so half are missing.
"$GEN" map m.bsp 1000000 100000
rm -rf game && mkdir game
python3 - "$FILES" <<'PY'
import os, sys, zipfile
files = int(sys.argv[1])
with zipfile.ZipFile("game.pk3", "w", zipfile.ZIP_STORED) as pk3:
    for k in range(files):
        path = f"textures/bench/set_{k // 1000}/surface_{k}.tga"
        os.makedirs(os.path.join("game", os.path.dirname(path)), exist_ok=True)
        open(os.path.join("game", path), "wb").close()
        pk3.writestr(path, b"")
PY
cat m.bsp >/dev/null
# The page cache holds the folder after one walk; every figure is a warm run.
"$SKARNEL" -l --textures=game m.bsp >/dev/null || true

echo "Files under the folder and in the .pk3: $FILES; map: 1,000,000 faces, 100,000 names."
echo
echo "| run | ms | ratio to -l | peak MiB |"
echo "|---|---:|---:|---:|"
read -r base fast slow peak < <(measure "$SKARNEL" -l m.bsp)
echo "| skarnel -l | $base ($fast-$slow) | 1.00 | $peak |"
for source in game game.pk3; do
  read -r tool fast slow peak < <(measure sh -c '"$1" -l --textures="$2" "$3" >/dev/null; [ $? -eq 3 ]' \
    sh "$SKARNEL" "$source" m.bsp)
  echo "| skarnel -l --textures=$source | $tool ($fast-$slow) | $(ratio "$tool" "$base") | $peak |"
done
read -r tool fast slow peak < <(measure sh -c '"$1" --ignore-case -l --textures="$2" "$3" >/dev/null; [ $? -eq 3 ]' \
  sh "$SKARNEL" game m.bsp)
echo "| skarnel --ignore-case -l --textures=game | $tool ($fast-$slow) | $(ratio "$tool" "$base") | $peak |"
rm -rf game game.pk3 m.bsp
