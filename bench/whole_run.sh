#!/usr/bin/env bash
# Times a whole texpage run on N random sprite files (default 50000, sides 4
# to 16 pixels) against the bare I/O floor of that run: reading the same
# files (cat) and writing the same number of output bytes (head), measured
# in the same way. Then reports the run's peak memory (/usr/bin/time -v)
# against what it must hold: the page buffer plus the loaded images.
#   bench/whole_run.sh [N] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-50000}"
repeats="${2:-3}"
bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/s" "$work/out" "$work/floor"
build/make_sprites "$work/s" "$n"
cd "$work"
texpage="$OLDPWD/build/texpage"

now() { date +%s%N; }
best_run=""
best_floor=""
for _ in $(seq "$repeats"); do
  rm -f out/* floor/*
  start=$(now)
  "$texpage" out s/*.tga >out/sketch.html 2>/dev/null
  took=$(($(now) - start))
  [ -z "$best_run" ] || [ "$took" -lt "$best_run" ] && best_run=$took

  bytes=$(cat out/* | wc -c)
  start=$(now)
  cat s/*.tga >/dev/null
  head -c "$bytes" /dev/zero >floor/all
  took=$(($(now) - start))
  [ -z "$best_floor" ] || [ "$took" -lt "$best_floor" ] && best_floor=$took
done

input_bytes=$(cat s/*.tga | wc -c)
pages=$(ls out/*.gcz | wc -l)
echo "files: $n ($input_bytes bytes); output: $pages pages, $bytes bytes"
awk -v r="$best_run" -v f="$best_floor" 'BEGIN {
  printf "whole run: %.1f ms   I/O floor: %.1f ms   ratio: %.2f\n", r / 1e6, f / 1e6, r / f }'

rm -f out/*
/usr/bin/time -v -o time.txt "$texpage" out s/*.tga >/dev/null 2>/dev/null
peak_kb=$(awk '/Maximum resident set size/ { print $6 }' time.txt)
# The pixels of every loaded image (each file less its 18-byte header) and
# the page buffer (2097176 bytes a page).
held=$(( input_bytes - 18 * n + pages * 2097176 ))
awk -v p="$peak_kb" -v h="$held" 'BEGIN {
  printf "peak RSS: %.1f MiB   page buffer + image pixels: %.1f MiB   ratio: %.2f\n",
    p / 1024, h / 1048576, p * 1024 / h }'
