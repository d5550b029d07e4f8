#!/usr/bin/env bash
# Times two builds of texpage against each other on the same runs,
# alternating OLD, NEW, OLD, NEW, ... on a warm page cache, each run into an
# emptied directory, and prints each one's median wall time and peak
# memory (/usr/bin/time's maximum resident set) and NEW's ratio to OLD. The
# sets: 52 images of 500 x 500 (13 pages) and 50,000 random sprites
# (build/make_sprites), and the first 451 PNG files of Debian's pingus-data
# in path order that fit the atlas's width (bench/png_sprites.sh's; left out
# when the package is not there), each at --jobs=1 and with the default
# threads. For checking that a change pays where people wait.
#
#   bench/two_builds.sh OLD_BIN_DIR NEW_BIN_DIR [--repeats=N]
#
# Each BIN_DIR holds texpage (a build directory will do); make_sprites is
# taken from NEW_BIN_DIR. --repeats: timed runs of each build per case
# (default 15).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bench/two_builds.sh OLD_BIN_DIR NEW_BIN_DIR [--repeats=N]" >&2
  exit 2
fi
old="$(cd "$1" && pwd)/texpage"
new="$(cd "$2" && pwd)/texpage"
sprites="$(cd "$2" && pwd)/make_sprites"
repeats=15
for arg in "${@:3}"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    *) echo "usage: bench/two_builds.sh OLD_BIN_DIR NEW_BIN_DIR [--repeats=N]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
for program in "$old" "$new" "$sprites"; do
  [ -x "$program" ] || { echo "missing: $program" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir large small
"$sprites" --size=500x500 large 52
"$sprites" small 50000
printf '%s\n' large/*.tga >large.txt
printf '%s\n' small/*.tga >small.txt
sets="large small"
if dpkg -L pingus-data >/dev/null 2>&1; then
  dpkg -L pingus-data | grep -i '^/usr/share/games/.*\.png$' | LC_ALL=C sort >all.txt
  perl -ne 'chomp; open(my $h, "<:raw", $_) or die "$_: $!"; read($h, my $b, 24) == 24 or die;
    print "$_\n" if unpack("N", substr($b, 16, 4)) <= 1024' all.txt | sed -n 1,451p >pingus.txt
  sets="$sets pingus"
fi

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# One run into an emptied directory: its wall time (microseconds, from the
# shell's clock) to $1.us, its peak memory (KiB) to $1.kb.
# $3: the thread option, or "default" for none; $4: the list file.
run() {
  local name=$1 program=$2 threads=$3 list=$4
  local options=()
  [ "$threads" = default ] || options=("$threads")
  rm -rf out && mkdir out
  local start=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -f %M -o peak.txt "$program" "${options[@]}" out @"$list" >/dev/null 2>run.err ||
    { echo "$program failed:" >&2; cat run.err >&2; exit 1; }
  local end=${EPOCHREALTIME/[.,]/}
  echo $((end - start)) >>"$name.us"
  cat peak.txt >>"$name.kb"
}

echo "repeats: $repeats; $(nproc) hardware threads"
printf '%-8s %-9s %10s %10s %7s %10s %10s\n' set threads old_ms new_ms ratio old_MiB new_MiB
for set in $sets; do
  for threads in --jobs=1 default; do
    run warm "$old" "$threads" "$set.txt"
    run warm "$new" "$threads" "$set.txt"
    : >old.us; : >new.us; : >old.kb; : >new.kb
    for _ in $(seq "$repeats"); do
      run old "$old" "$threads" "$set.txt"
      run new "$new" "$threads" "$set.txt"
    done
    awk -v s="$set" -v j="$threads" -v o="$(median <old.us)" -v n="$(median <new.us)" \
      -v ok="$(median <old.kb)" -v nk="$(median <new.kb)" \
      'BEGIN { printf "%-8s %-9s %10.1f %10.1f %7.3f %10.1f %10.1f\n", s, j, o / 1e3, n / 1e3, n / o, ok / 1024, nk / 1024 }'
  done
done
