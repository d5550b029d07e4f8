#!/usr/bin/env bash
# Times texpage-view's pictures and extracts against floors measured in the
# same run, alternating the two, on 65,535 random sprites (build/make_sprites,
# 8 pages) laid out by texpage:
#   --html FILE    against png_floor encoding the 8 page images (decoded from
#                  --png's page files) with libpng at its default settings on
#                  8 threads;
#   --png DIR      against the same floor (it also writes the atlas: as many
#                  pixels again, which is one PNG and so one thread's work);
#   --extract DIR  (65,535 TGA files, synced) against png_floor writing the
#                  same files unsynced (--write).
# And, against the same 8-thread floor, png_floor encoding the pages on one
# thread and the atlas on one thread (as libpng alone would, what bound
# --png before it encoded the atlas in bands).
# texpage-view's times are whole runs (reading and checking the output
# directory too) from the shell's clock; the floors' are their timed parts
# alone. Each timed run starts after a sync, so that none waits for the
# pages another left dirty. Prints the medians in milliseconds and their
# ratio.
#
#   bench/view_speed.sh [--repeats=N] [--view-args="ARGS"] [--png-only] [--old=BIN_DIR]
#
# --repeats: timed runs of each (default 5). --view-args: options put
# before OUTDIR on every texpage-view command line (--jobs=8, say).
# --png-only: only --png and its floor. --old: also BIN_DIR/texpage-view
# --png (an older build), in the same alternation.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=5
view_args=""
png_only=no
old=""
usage="usage: bench/view_speed.sh [--repeats=N] [--view-args=ARGS] [--png-only] [--old=BIN_DIR]"
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --view-args=*) view_args="${arg#*=}" ;;
    --png-only) png_only=yes ;;
    --old=*) old="$(cd "${arg#*=}" && pwd)/texpage-view" ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -z "$old" ] || [ -x "$old" ] || { echo "missing: $old" >&2; exit 2; }
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
read -r -a extra <<<"$view_args"

cmake -S . -B build >/dev/null
cmake --build build -j 8 --target texpage texpage-view make_sprites png_floor >/dev/null
root="$PWD"
view="$root/build/texpage-view"
floor="$root/build/png_floor"

# Under the repository's build folder rather than /tmp, which may be a
# tmpfs: the extracts' syncs are to be measured on a disk.
work="$(mktemp -d "$root/build/view-speed-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir s out
"$root/build/make_sprites" s 65535 >/dev/null
printf '%s\n' s/*.tga >list.txt
"$root/build/texpage" --quiet out @list.txt >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# Microseconds of one texpage-view run, from the shell's own clock.
timed_view() {
  local start end program="$view"
  [ "$1" != --old ] || { program="$old"; shift; }
  start=${EPOCHREALTIME/[.,]/}
  "$program" "${extra[@]}" out "$@" >/dev/null 2>view.err ||
    { echo "texpage-view failed:" >&2; cat view.err >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

# Warm-up, and the page images for the floor.
"$view" out --png ref >/dev/null 2>&1
pages=(ref/page-*.png)
echo "texpage-view options: ${extra[*]:-(none)}; repeats: $repeats; ${#pages[@]} pages;" \
  "$(nproc) hardware threads"
: >html.us; : >png.us; : >encode.us; : >extract.us; : >write.us; : >one.us; : >atlas.us; : >old.us
for _ in $(seq "$repeats"); do
  if [ $png_only = no ]; then
    rm -f page.html; sync
    timed_view --html page.html >>html.us
    "$floor" --threads=8 "${pages[@]}" 2>/dev/null >>encode.us
  fi
  rm -rf png; sync
  timed_view --png png >>png.us
  "$floor" --threads=8 "${pages[@]}" 2>/dev/null >>encode.us
  if [ -n "$old" ]; then
    rm -rf png; sync
    timed_view --old --png png >>old.us
    "$floor" --threads=8 "${pages[@]}" 2>/dev/null >>encode.us
  fi
  [ $png_only = no ] || continue
  "$floor" --threads=1 "${pages[@]}" 2>/dev/null >>one.us
  "$floor" --threads=1 ref/atlas.png 2>/dev/null >>atlas.us
  rm -rf x; sync
  timed_view --extract x >>extract.us
  rm -rf w; sync
  "$floor" --write=w x 2>/dev/null >>write.us
done
if [ $png_only = no ]; then
  [ "$(find x -type f | wc -l)" = 65535 ] || { echo "not every extract was written" >&2; exit 1; }
  [ -z "$(find x -name '.texpage-tmp.*')" ] || { echo "a temporary file was left" >&2; exit 1; }
fi

e=$(median <encode.us)
printf '%-22s %10s %10s %7s\n' run ms floor_ms ratio
row() { awk -v s="$1" -v t="$2" -v f="$3" 'BEGIN { printf "%-22s %10.1f %10.1f %7.2f\n", s, t / 1e3, f / 1e3, t / f }'; }
row "--png (8-thread enc.)" "$(median <png.us)" "$e"
[ -z "$old" ] || row "--png of --old" "$(median <old.us)" "$e"
[ $png_only = no ] || exit 0
w=$(median <write.us)
row "--html (8-thread enc.)" "$(median <html.us)" "$e"
row "--extract (unsynced)" "$(median <extract.us)" "$w"
row "floor: pages, 1 thread" "$(median <one.us)" "$e"
row "floor: atlas, 1 thread" "$(median <atlas.us)" "$e"
