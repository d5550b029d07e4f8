#!/usr/bin/env bash
# What --dry-run costs against a full run: 13 pages of large images (52 of
# 500 x 500) and 50,000 small random sprites, each from a list file. The
# runs alternate (full, dry, full, dry, ...; 7 each by default), each full
# run into an emptied directory, after one warming run of each. Prints the
# median of each, their ratio and the median of the per-pair ratios; exits 2
# when the dry run on the large images takes more than 0.25 of a full run.
#   bench/dry_run.sh [--repeats=N] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
build=build
for arg in "$@"; do
  case $arg in
    --repeats=*) repeats=${arg#--repeats=} ;;
    *) build=$arg ;;
  esac
done
build=$(cd "$build" && pwd)
cmake --build "$build" -j8 --target texpage make_sprites >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-dry-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/large" "$work/small"
"$build/make_sprites" --size=500x500 "$work/large" 52 >/dev/null
"$build/make_sprites" "$work/small" 50000 >/dev/null
find "$work/large" -name "*.tga" | sort >"$work/large.txt"
find "$work/small" -name "*.tga" | sort >"$work/small.txt"

now_ns() { date +%s%N; }
# time_run KIND SET: one run's milliseconds (three decimals).
time_run() {
  local kind=$1 set=$2 start end
  rm -rf "$work/out" && mkdir "$work/out"
  local option=()
  [ "$kind" = dry ] && option=(--dry-run)
  start=$(now_ns)
  (cd "$work" && "$build/texpage" --quiet "${option[@]}" out "@$set.txt" >/dev/null)
  end=$(now_ns)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
printf "%-7s %10s %10s %7s %11s\n" set full_ms dry_ms ratio pair_ratio
for set in large small; do
  time_run full "$set" >/dev/null
  time_run dry "$set" >/dev/null
  : >"$work/full" && : >"$work/dry" && : >"$work/pairs"
  for _ in $(seq "$repeats"); do
    f=$(time_run full "$set")
    d=$(time_run dry "$set")
    echo "$f" >>"$work/full"
    echo "$d" >>"$work/dry"
    awk -v f="$f" -v d="$d" 'BEGIN { printf "%.4f\n", d / f }' >>"$work/pairs"
  done
  full=$(median <"$work/full") dry=$(median <"$work/dry") pair=$(median <"$work/pairs")
  ratio=$(awk -v f="$full" -v d="$dry" 'BEGIN { printf "%.3f", d / f }')
  printf "%-7s %10.1f %10.1f %7s %11.3f\n" "$set" "$full" "$dry" "$ratio" "$pair"
  if [ "$set" = large ] && awk -v r="$ratio" 'BEGIN { exit !(r > 0.25) }'; then
    echo "dry run on 13 pages of large images: $ratio of a full run, above 0.25" >&2
    status=2
  fi
done
exit $status
