#!/usr/bin/env bash
# Times texpage --split on 100,000 small random sprites (sides 4 to 16, one
# folder) against the 8-thread floor (build/floor --threads=8: reading the
# same files and writing as many page files, and an index of as many bytes
# as all the sets' indexes together, on 8 threads), alternating texpage,
# floor, texpage, floor, ... on a warm page cache, and prints the medians
# and their ratio. Each texpage run writes a fresh collection (an empty
# OUTDIR, so every set is written whole), both take the inputs from one
# list file. Then texpage's peak memory (/usr/bin/time -v) on one such run.
#
#   bench/split_run.sh [--repeats=N] [--sprites=N]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
sprites=100000
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --sprites=*) sprites="${arg#*=}" ;;
    *) echo "usage: bench/split_run.sh [--repeats=N] [--sprites=N]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites floor >/dev/null
root="$PWD"
texpage="$root/build/texpage"
floor="$root/build/floor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run_texpage() {
  "$texpage" --split out @list.txt >/dev/null 2>texpage.err ||
    { echo "texpage failed:" >&2; cat texpage.err >&2; exit 1; }
}
run_floor() {
  "$floor" --threads=8 --list=list.txt --pages="$pages" --index-bytes="$index_bytes" fl
}

mkdir s
"$root/build/make_sprites" s "$sprites"
printf '%s\n' s/*.tga >list.txt
# Warm-up: fills the page cache and gives the output sizes for the floor.
rm -rf out fl && mkdir out fl
run_texpage
sets=$(find out -mindepth 1 -maxdepth 1 -type d | wc -l)
pages=$(find out -name '*.gcz' | wc -l)
index_bytes=$(find out -name SYSTEM.IDX -printf '%s\n' | awk '{ s += $1 } END { print s }')
run_floor
echo "$sprites sprites: $sets sets, $pages pages, $index_bytes index bytes; repeats: $repeats;" \
  "$(nproc) hardware threads"
: >texpage.us
: >floor.us
for _ in $(seq "$repeats"); do
  rm -rf out && mkdir out
  start=${EPOCHREALTIME/[.,]/}; run_texpage; end=${EPOCHREALTIME/[.,]/}
  echo $((end - start)) >>texpage.us
  rm -rf fl && mkdir fl
  start=${EPOCHREALTIME/[.,]/}; run_floor; end=${EPOCHREALTIME/[.,]/}
  echo $((end - start)) >>floor.us
done
t=$(median <texpage.us)
f=$(median <floor.us)
awk -v t="$t" -v f="$f" 'BEGIN { printf "texpage --split %.1f ms, 8-thread floor %.1f ms, ratio %.2f\n", t / 1e3, f / 1e3, t / f }'
rm -rf out && mkdir out
/usr/bin/time -v "$texpage" --split out @list.txt 2>time.txt >/dev/null
awk -F: '/Maximum resident/ { printf "texpage --split peak memory: %.1f MiB\n", $2 / 1024 }' time.txt
