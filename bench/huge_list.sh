#!/usr/bin/env bash
# What a list far past the 65,535-input limit costs before texpage refuses
# it: a list of --lines short paths (default 20,800,000 lines of 51 bytes,
# about 1 GiB) against its own first 65,536 lines, the part the run must
# read to find it has too many. Runs alternate (huge, floor, floor, huge,
# ...); for every binary given (default build/texpage) the median wall time
# and peak memory (maximum resident set, from /usr/bin/time) of each list
# are printed, with their ratio and difference. Exits 2 when the huge list
# takes more than twice the floor's time or more than 8 MB over its memory:
# the rest of a list past the limit must be neither read nor kept.
#
#   bench/huge_list.sh [--repeats=N] [--lines=N] [BIN...]
#
# --repeats: timed runs of each list (default 5); --lines: lines of the huge
# list (default 20800000). Each BIN is a texpage binary (another build, an
# older version). The list is written to a temporary folder ($TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=5
lines=20800000
bins=()
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --lines=*) lines="${arg#*=}" ;;
    -*) echo "usage: bench/huge_list.sh [--repeats=N] [--lines=N] [BIN...]" >&2; exit 2 ;;
    *) bins+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")") ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
[[ "$lines" =~ ^[0-9]+$ ]] && [ "$lines" -gt 65536 ] ||
  { echo "--lines needs a count above 65536" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "bench/huge_list.sh needs /usr/bin/time (Debian: time)" >&2; exit 2; }

if [ ${#bins[@]} = 0 ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j 8 --target texpage >/dev/null
  bins=("$PWD/build/texpage")
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir out
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; ++i) printf "assets/sprites/hero/walk/frame-%015d.tga\n", i }' >huge.txt
head -n 65536 huge.txt >floor.txt

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run() {  # BIN LIST: "microseconds kilobytes" of one run, which must refuse the list
  local start end
  start=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -f %M -o rss.txt "$1" out "@$2" >/dev/null 2>run.err && {
    echo "$1 @$2 did not fail" >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  grep -q '^Too many input files: ' run.err || { cat run.err >&2; exit 1; }
  mv run.err "$2.err"
  echo "$((end - start)) $(tail -n 1 rss.txt)"
}

echo "$(wc -c <huge.txt) bytes, $lines lines, against its first 65536; repeats: $repeats"
printf '%-36s %10s %10s %7s %10s %10s %9s\n' binary huge_ms floor_ms ratio huge_MB floor_MB more_MB
missed=0
for bin in "${bins[@]}"; do
  : >huge.runs
  : >floor.runs
  for k in $(seq "$repeats"); do
    if [ $((k % 2)) = 1 ]; then
      run "$bin" huge.txt >>huge.runs
      run "$bin" floor.txt >>floor.runs
    else
      run "$bin" floor.txt >>floor.runs
      run "$bin" huge.txt >>huge.runs
    fi
  done
  ht=$(cut -d' ' -f1 huge.runs | median)
  ft=$(cut -d' ' -f1 floor.runs | median)
  hm=$(cut -d' ' -f2 huge.runs | median)
  fm=$(cut -d' ' -f2 floor.runs | median)
  awk -v b="$bin" -v ht="$ht" -v ft="$ft" -v hm="$hm" -v fm="$fm" 'BEGIN {
    printf "%-36s %10.1f %10.1f %7.2f %10.1f %10.1f %9.1f\n",
      b, ht / 1e3, ft / 1e3, ht / ft, hm / 1e3, fm / 1e3, (hm - fm) / 1e3 }'
  echo "  huge list: $(cat huge.txt.err)"
  awk -v ht="$ht" -v ft="$ft" -v hm="$hm" -v fm="$fm" \
    'BEGIN { exit !(ht > 2 * ft || hm - fm > 8000) }' && missed=1
done
if [ $missed = 1 ]; then
  echo "a list past the limit costs more than twice the time or 8 MB over its first 65,536 lines" >&2
  exit 2
fi
