#!/usr/bin/env bash
# Times whole texpage runs against the plain-I/O floor (build/floor: open,
# read to the end and close every input in one thread, then write as many
# bytes as texpage wrote) in the same run, alternating texpage, floor,
# texpage, floor, ... on a warm page cache, and prints the medians and their
# ratio for four sets: 10,000, 50,000 and 65,535 random sprites (sides 4 to
# 16) and 52 images of 500 x 500 (13 pages). Then reports texpage's peak
# memory (/usr/bin/time -v) on the 50,000 set against what it must hold: the
# page buffer (as page images, and as the page files texpage builds it as)
# plus the input pixels at 4 bytes each. texpage and the floor both take
# the inputs from one list file. As texpage syncs every file it writes and
# the plain floor syncs nothing, the floor also runs made durable the same
# way (--sync), and texpage is given against that too. Last, the floor on
# 8 threads (floor --threads=8: reading the same files and writing the same
# bytes on 8 threads), in the same alternation, with the CPU time (user and
# system, /usr/bin/time) of it and of texpage.
#
#   bench/whole_run.sh [--repeats=N] [--texpage-args="ARGS"] [--sets=LIST]
#
# --repeats: timed runs of each program per set (default 5).
# --texpage-args (or the environment variable TEXPAGE_ARGS): options put
#   before OUTDIR on every texpage command line; none by default.
# --sets: a comma-separated subset of 10000,50000,65535,large (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=5
texpage_args="${TEXPAGE_ARGS:-}"
sets="10000,50000,65535,large"
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --texpage-args=*) texpage_args="${arg#*=}" ;;
    --sets=*) sets="${arg#*=}" ;;
    *) echo "usage: bench/whole_run.sh [--repeats=N] [--texpage-args=ARGS] [--sets=LIST]" >&2
       exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
read -r -a extra <<<"$texpage_args"

bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites floor >/dev/null
root="$PWD"
texpage="$root/build/texpage"
floor="$root/build/floor"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Times in microseconds from the shell's own clock, read without starting a
# process: ${EPOCHREALTIME/[.,]/}.
median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Each writes into an empty directory (texpage leaves files that already
# hold the right bytes alone), emptied before the clock starts. Both get the
# inputs from the same list file: 50,000 arguments cost an exec about
# 140 ms by themselves.
run_texpage() {
  /usr/bin/time -f '%U %S' -a -o texpage.cpu \
    "$texpage" "${extra[@]}" out @list.txt >/dev/null 2>texpage.err ||
    { echo "texpage failed:" >&2; cat texpage.err >&2; exit 1; }
}
run_floor() {
  "$floor" "$@" --list=list.txt --pages="$pages" --index-bytes="$index_bytes" fl
}

echo "texpage options: ${extra[*]:-(none)}; repeats: $repeats; $(nproc) hardware threads"
# ratio: of the two medians; paired: the median of each run's texpage time
# over the floor run that follows it, which load that drifts during the
# set disturbs less.
# synced: the floor once more, made durable as texpage's outputs are (each
# file fsync'ed in turn, then the directory; floor --sync), in the same
# alternation, and texpage's median over its median.
# floor8: the 8-thread floor's median and texpage's over it; cpu: the
# medians of texpage's CPU time over the 8-thread floor's.
printf '%-14s %6s %12s %12s %8s %8s %10s %7s %9s %7s %7s\n' set pages texpage_ms floor_ms ratio paired \
  synced_ms ratio floor8_ms ratio cpu

IFS=, read -r -a wanted <<<"$sets"
for set in "${wanted[@]}"; do
  rm -rf s && mkdir s
  case "$set" in
    large) "$root/build/make_sprites" --size=500x500 s 52 ;;
    *) "$root/build/make_sprites" s "$set" ;;
  esac
  files=(s/*.tga)
  printf '%s\n' "${files[@]}" >list.txt

  # Warm-up: fills the page cache and gives the output sizes for the floor.
  rm -rf out fl && mkdir out fl
  run_texpage
  pages=$(find out -name '*.gcz' | wc -l)
  index_bytes=$(stat -c %s out/SYSTEM.IDX)
  run_floor
  if [ "$(cd out && stat -c '%n %s' -- * | sort)" != "$(cd fl && stat -c '%n %s' -- * | sort)" ]; then
    echo "the floor did not write the files texpage wrote" >&2
    exit 1
  fi

  : >texpage.us
  : >floor.us
  : >synced.us
  : >floor8.us
  : >texpage.cpu
  : >floor8.cpu
  for _ in $(seq "$repeats"); do
    rm -rf out && mkdir out
    start=${EPOCHREALTIME/[.,]/}; run_texpage; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>texpage.us
    rm -rf fl && mkdir fl
    start=${EPOCHREALTIME/[.,]/}; run_floor; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>floor.us
    rm -rf fl && mkdir fl
    start=${EPOCHREALTIME/[.,]/}; run_floor --sync; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>synced.us
    rm -rf fl && mkdir fl
    start=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -f '%U %S' -a -o floor8.cpu "$floor" --threads=8 --list=list.txt \
      --pages="$pages" --index-bytes="$index_bytes" fl
    end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>floor8.us
  done
  e=$(median <floor8.us)
  tc=$(awk '{ print $1 + $2 }' texpage.cpu | tail -n "$repeats" | median)
  ec=$(awk '{ print $1 + $2 }' floor8.cpu | median)
  t=$(median <texpage.us)
  f=$(median <floor.us)
  y=$(median <synced.us)
  name="$set"
  [ "$set" = large ] && name="52x500x500"
  paired=$(paste texpage.us floor.us | awk '{ printf "%.6f\n", $1 / $2 }' | median)
  awk -v s="$name" -v p="$pages" -v t="$t" -v f="$f" -v r="$paired" -v y="$y" -v e="$e" \
    -v tc="$tc" -v ec="$ec" \
    'BEGIN { printf "%-14s %6d %12.1f %12.1f %8.2f %8.2f %10.1f %7.2f %9.1f %7.2f %7.2f\n", s, p, t / 1e3, f / 1e3, t / f, r, y / 1e3, t / y, e / 1e3, t / e, (ec > 0 ? tc / ec : 0) }'

  if [ "$set" = 50000 ]; then
    rm -rf out && mkdir out
    /usr/bin/time -v -o time.txt "$texpage" "${extra[@]}" out @list.txt >/dev/null 2>&1
    peak_kb=$(awk '/Maximum resident set size/ { print $6 }' time.txt)
    # Width times height from each file's header (bytes 12-15, little-endian).
    pixels=$(perl -e 'my $sum = 0;
      for my $f (@ARGV) { open(my $h, "<:raw", $f) or die "$f: $!"; read($h, my $b, 18) == 18 or die;
        my ($w, $h2) = unpack("v v", substr($b, 12, 4)); $sum += $w * $h2 } print $sum' "${files[@]}")
    # The page buffer as plain page images (2,097,176 bytes a page), and as
    # the page files texpage holds to write them without a second copy
    # (their size on disk: the page images in groups of 8 bytes behind a
    # flag byte, and the 4-byte size before them).
    held=$((pages * 2097176 + pixels * 4))
    page_file_bytes=$(stat -c %s out/0.gcz)
    held_files=$((pages * page_file_bytes + pixels * 4))
    peak_line=$(awk -v p="$peak_kb" -v h="$held" -v g="$held_files" 'BEGIN {
      printf "peak RSS at 50000: %.1f MiB   page images + input pixels: %.1f MiB   ratio: %.2f\n", p / 1024, h / 1048576, p * 1024 / h;
      printf "                              page files + input pixels:  %.1f MiB   ratio: %.2f", g / 1048576, p * 1024 / g }')
  fi
done
[ -z "${peak_line:-}" ] || echo "$peak_line"
