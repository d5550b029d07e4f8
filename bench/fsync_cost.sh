#!/usr/bin/env bash
# What the output set's fsync calls cost: times texpage as built (every
# temporary file, the journal and the directory synced) against a build with
# them left out (-DTEXPAGE_NO_FSYNC=ON, in build-nofsync/, for this
# measurement only), in alternating runs (synced, unsynced, synced, ...) on a
# warm page cache, each into an emptied output directory, and prints the
# medians, their difference and ratio for the 13-page set (52 images of
# 500 x 500) and 50,000 random sprites.
#
#   bench/fsync_cost.sh [--repeats=N] [--sets=LIST]
#
# --repeats: timed runs of each build per set (default 7).
# --sets: a comma-separated subset of 10000,50000,65535,large (default
#   large,50000).
# The output directory lies under TMPDIR (default /tmp): put it on the file
# system whose sync cost is wanted.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
sets="large,50000"
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --sets=*) sets="${arg#*=}" ;;
    *) echo "usage: bench/fsync_cost.sh [--repeats=N] [--sets=LIST]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }

bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites >/dev/null
cmake -S . -B build-nofsync -DTEXPAGE_NO_FSYNC=ON -DBUILD_TESTING=OFF -DTEXPAGE_BENCH=OFF >/dev/null
cmake --build build-nofsync -j "$(nproc)" --target texpage >/dev/null
root="$PWD"
synced="$root/build/texpage"
unsynced="$root/build-nofsync/texpage"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "output on: $(df -T . | awk 'NR == 2 { print $1, $2 }'); repeats: $repeats"

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {  # BIN: microseconds of one run into an emptied out/
  rm -rf out && mkdir out && sync
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$1" out "${files[@]}" >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

printf '%-14s %6s %12s %12s %10s %8s\n' set pages synced_ms unsynced_ms diff_ms ratio
IFS=, read -r -a wanted <<<"$sets"
for set in "${wanted[@]}"; do
  rm -rf s && mkdir s
  case "$set" in
    large) "$root/build/make_sprites" --size=500x500 s 52 ;;
    *) "$root/build/make_sprites" s "$set" ;;
  esac
  files=(s/*.tga)
  timed "$synced" >/dev/null  # warm-up
  pages=$(find out -name '*.gcz' | wc -l)
  : >synced.us
  : >unsynced.us
  for _ in $(seq "$repeats"); do
    timed "$synced" >>synced.us
    timed "$unsynced" >>unsynced.us
  done
  a=$(median <synced.us)
  b=$(median <unsynced.us)
  name="$set"
  [ "$set" = large ] && name="52x500x500"
  awk -v s="$name" -v p="$pages" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-14s %6d %12.1f %12.1f %10.1f %8.2f\n", s, p, a / 1e3, b / 1e3, (a - b) / 1e3, a / b }'
done
