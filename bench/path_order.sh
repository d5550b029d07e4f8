#!/usr/bin/env bash
# What the order of a list costs: times texpage on 60,000 sprites under long
# paths (assets/characters/hero/walk/hero_walk_00001.tga) listed so that
# consecutive paths alternate between 16 folders, as bench/long_paths.sh
# lists them, against the same files listed in path order (one folder after
# another). Runs alternate (alternating list, sorted list, sorted list, ...) on a warm
# page cache, at --jobs=1 and with the default threads; the medians and
# their ratio are printed for every binary given (default build/texpage).
# Exits 2 when a ratio is above 1.15: reading must not depend on whether
# neighbouring paths share a folder.
#
#   bench/path_order.sh [--repeats=N] [--count=N] [BIN...]
#
# --repeats: timed runs of each list (default 7); --count: sprites (default
# 60000). Each BIN is a texpage binary (another build, an older version).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
count=60000
bins=()
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --count=*) count="${arg#*=}" ;;
    -*) echo "usage: bench/path_order.sh [--repeats=N] [--count=N] [BIN...]" >&2; exit 2 ;;
    *) bins+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")") ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
[[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "--count needs a positive count" >&2; exit 2; }

bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites >/dev/null
root="$PWD"
[ ${#bins[@]} -gt 0 ] || bins=("$root/build/texpage")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

awk -v n="$count" 'BEGIN {
  split("goblin hero knight wizard", who, " "); split("attack idle jump walk", act, " ")
  for (i = 0; i < n; ++i) {
    c = who[i % 4 + 1]; a = act[int(i / 4) % 4 + 1]
    printf "assets/characters/%s/%s/%s_%s_%05d.tga\n", c, a, c, a, i
  } }' >alternating.txt
LC_ALL=C sort alternating.txt >sorted.txt
"$root/build/make_sprites" --paths=alternating.txt . "$count" 1

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {  # BIN LIST ARGS...: microseconds of one run into an emptied out/
  local bin="$1" list="$2" start end
  shift 2
  rm -rf out && mkdir out
  start=${EPOCHREALTIME/[.,]/}
  "$bin" "$@" out "@$list" >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

echo "$count sprites in 16 folders; repeats: $repeats"
printf '%-40s %-10s %15s %11s %7s\n' binary jobs alternating_ms sorted_ms ratio
missed=0
for bin in "${bins[@]}"; do
  for jobs in 1 default; do
    args=()
    [ "$jobs" = default ] || args=("--jobs=$jobs")
    timed "$bin" alternating.txt "${args[@]}" >/dev/null  # warm-up
    timed "$bin" sorted.txt "${args[@]}" >/dev/null
    : >alternating.us
    : >sorted.us
    # Each pair in turn the other way round: the first run of a pair is
    # slower by some percent on this machine, whichever list it reads.
    for k in $(seq "$repeats"); do
      if [ $((k % 2)) = 1 ]; then
        timed "$bin" alternating.txt "${args[@]}" >>alternating.us
        timed "$bin" sorted.txt "${args[@]}" >>sorted.us
      else
        timed "$bin" sorted.txt "${args[@]}" >>sorted.us
        timed "$bin" alternating.txt "${args[@]}" >>alternating.us
      fi
    done
    a=$(median <alternating.us)
    s=$(median <sorted.us)
    ratio=$(awk -v a="$a" -v s="$s" 'BEGIN { printf "%.2f", a / s }')
    awk -v b="$bin" -v j="$jobs" -v a="$a" -v s="$s" -v r="$ratio" \
      'BEGIN { printf "%-40s %-10s %15.1f %11.1f %7s\n", b, j, a / 1e3, s / 1e3, r }'
    awk -v r="$ratio" 'BEGIN { exit !(r > 1.15) }' && missed=1
  done
done
if [ $missed = 1 ]; then
  echo "an alternating list costs more than 1.15 times the sorted one" >&2
  exit 2
fi
