#!/usr/bin/env bash
# Times texpage-view --png (the pages one a thread, the atlas in bands on
# every thread) against the floor measured in the same run: png_floor
# encoding the page images with libpng at its default settings on the same
# number of threads. On 65,535 random sprites (build/make_sprites, 8 pages)
# laid out by texpage. The two alternate; prints the medians in
# milliseconds and the ratio, and with OLD_BIN_DIR (a build of texpage-view
# before the atlas was encoded in bands) the same for that build, in the
# same alternation.
#
#   bench/png_atlas.sh [--repeats=N] [--jobs=N] [OLD_BIN_DIR]
#
# --repeats: timed runs of each (default 7); --jobs: the threads of both
# (default 8). texpage-view's times are whole runs from the shell's clock
# (reading and checking the output directory too, and writing the files);
# the floor's is its encoding alone.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
jobs=8
old=""
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --jobs=*) jobs="${arg#*=}" ;;
    -*) echo "usage: bench/png_atlas.sh [--repeats=N] [--jobs=N] [OLD_BIN_DIR]" >&2; exit 2 ;;
    *) old="$(cd "$arg" && pwd)/texpage-view" ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
[ -z "$old" ] || [ -x "$old" ] || { echo "missing: $old" >&2; exit 2; }

cmake -S . -B build >/dev/null
cmake --build build -j 3 --target texpage texpage-view make_sprites png_floor >/dev/null
root="$PWD"
view="$root/build/texpage-view"
floor="$root/build/png_floor"
work="$(mktemp -d "$root/build/png-atlas-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir s out
"$root/build/make_sprites" s 65535 >/dev/null
printf '%s\n' s/*.tga >list.txt
"$root/build/texpage" --quiet out @list.txt >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {
  local start end
  rm -rf png
  sync
  start=${EPOCHREALTIME/[.,]/}
  "$1" --jobs="$jobs" out --png png >/dev/null 2>view.err ||
    { echo "texpage-view failed:" >&2; cat view.err >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

"$view" out --png ref >/dev/null 2>&1
pages=(ref/page-*.png)
echo "repeats: $repeats; ${#pages[@]} pages; --jobs=$jobs; $(nproc) hardware threads"
: >new.us; : >old.us; : >floor.us
for _ in $(seq "$repeats"); do
  timed "$view" >>new.us
  "$floor" --threads="$jobs" "${pages[@]}" 2>/dev/null >>floor.us
  if [ -n "$old" ]; then
    timed "$old" >>old.us
    "$floor" --threads="$jobs" "${pages[@]}" 2>/dev/null >>floor.us
  fi
done
f=$(median <floor.us)
printf '%-26s %10s %10s %7s\n' run ms floor_ms ratio
row() { awk -v s="$1" -v t="$2" -v f="$3" 'BEGIN { printf "%-26s %10.1f %10.1f %7.2f\n", s, t / 1e3, f / 1e3, t / f }'; }
row "--png" "$(median <new.us)" "$f"
[ -z "$old" ] || row "--png (OLD_BIN_DIR)" "$(median <old.us)" "$f"
