#!/usr/bin/env bash
# Times texpage on 60,000 sprites under long, realistic paths
# (assets/characters/hero/walk/hero_walk_00001.tga, about 48 characters on
# average) next to the same sprites under short paths (s/hero_walk_00001.tga):
# through a list file, through standard input (@-) and through a folder.
# Every long-path run must give the same bytes (pages, index, sketch) as the
# short-path run in the same order; the script stops otherwise. Runs
# alternate between the variants on a warm page cache; the medians are
# printed.
#
#   bench/long_paths.sh [--repeats=N] [--count=N]
#
# --repeats: timed runs of each variant (default 5); --count: sprites
# (default 60000).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=5
count=60000
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --count=*) count="${arg#*=}" ;;
    *) echo "usage: bench/long_paths.sh [--repeats=N] [--count=N]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
[[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "--count needs a positive count" >&2; exit 2; }

bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites >/dev/null
root="$PWD"
texpage="$root/build/texpage"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Four characters and four actions whose names are no prefix of one
# another, so that the folder's byte order of the long paths is also the
# byte order of the short ones.
awk -v n="$count" 'BEGIN {
  split("goblin hero knight wizard", who, " "); split("attack idle jump walk", act, " ")
  for (i = 0; i < n; ++i) {
    c = who[i % 4 + 1]; a = act[int(i / 4) % 4 + 1]; f = sprintf("%s_%s_%05d.tga", c, a, i)
    print "assets/characters/" c "/" a "/" f >"long.txt"; print "s/" f >"short.txt"
  } }'
"$root/build/make_sprites" --paths=long.txt . "$count" 1
"$root/build/make_sprites" --paths=short.txt . "$count" 1
average=$(awk '{ total += length($0) } END { printf "%.1f", total / NR }' long.txt)
bytes=$(wc -c <long.txt)

variants=(short_list long_list long_stdin short_folder long_folder)
run() {
  rm -rf out && mkdir out
  case "$1" in
    short_list) "$texpage" out @short.txt ;;
    long_list) "$texpage" out @long.txt ;;
    long_stdin) "$texpage" out @- <long.txt ;;
    short_folder) "$texpage" out s ;;
    long_folder) "$texpage" out assets ;;
  esac >out.html 2>out.err || { echo "texpage failed ($1):" >&2; cat out.err >&2; exit 1; }
}
digest() { (cd out && cat SYSTEM.IDX ./*.gcz) | cat - out.html out.err | md5sum; }

# The check: each long-path run against the short-path run in its order.
for v in "${variants[@]}"; do
  run "$v"
  eval "digest_$v=\$(digest)"
done
[ "$digest_long_list" = "$digest_short_list" ] || { echo "long list differs from short list" >&2; exit 1; }
[ "$digest_long_stdin" = "$digest_short_list" ] || { echo "@- differs from the short list" >&2; exit 1; }
[ "$digest_long_folder" = "$digest_short_folder" ] || { echo "long folder differs from short folder" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
for v in "${variants[@]}"; do : >"$v.us"; done
for _ in $(seq "$repeats"); do
  for v in "${variants[@]}"; do
    start=${EPOCHREALTIME/[.,]/}; run "$v"; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>"$v.us"
  done
done
echo "$count sprites; long paths: $average characters on average, $bytes bytes as a list;" \
  "repeats: $repeats; outputs of long and short paths identical"
printf '%-14s %12s\n' variant median_ms
for v in "${variants[@]}"; do
  awk -v v="$v" -v t="$(median <"$v.us")" 'BEGIN { printf "%-14s %12.1f\n", v, t / 1e3 }'
done
