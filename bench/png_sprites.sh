#!/usr/bin/env bash
# Times texpage on the first 451 PNG files of Debian's pingus-data in path
# order that fit the atlas's width (among them a 1024 x 914 font sheet)
# against one thread decoding the same files with libpng (build/png_decode_floor,
# bench/png_decode_floor.c), in the same run: alternating png_decode_floor, texpage at
# each thread count, png_decode_floor, ..., on a warm page cache, each texpage run
# into an emptied directory. Prints the medians and each one's ratio to the
# floor's, and exits 2 when the default run takes more than 0.45 of the
# floor or 15 threads gain nothing over 4.
#
#   bench/png_sprites.sh [--repeats=N] [--jobs=LIST] [BUILD]
#
# --repeats: timed runs of each (default 9). --jobs: the thread counts,
# comma-separated (default 1,4,8,15; "default" for no --jobs). BUILD: the
# build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=9
jobs_list="1,4,8,15,default"
build=build
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --jobs=*) jobs_list="${arg#*=}" ;;
    --*) echo "usage: bench/png_sprites.sh [--repeats=N] [--jobs=LIST] [BUILD]" >&2; exit 2 ;;
    *) build="$arg" ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
dpkg -s pingus-data >/dev/null 2>&1 || sudo apt-get install -y pingus-data >/dev/null
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j 8 --target texpage png_decode_floor >/dev/null
texpage="$PWD/$build/texpage"
floor="$PWD/$build/png_decode_floor"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The first 451 in path order of those at most 1024 pixels wide (the
# header's width: bytes 16-19, big-endian).
dpkg -L pingus-data | grep -i '^/usr/share/games/.*\.png$' | LC_ALL=C sort >all.txt
perl -ne 'chomp; open(my $h, "<:raw", $_) or die "$_: $!"; read($h, my $b, 24) == 24 or die;
  print "$_\n" if unpack("N", substr($b, 16, 4)) <= 1024' all.txt | sed -n 1,451p >list.txt

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run_texpage() {
  rm -rf out && mkdir out
  local args=(--quiet)
  [ "$1" = default ] || args+=("--jobs=$1")
  "$texpage" "${args[@]}" out @list.txt >/dev/null 2>texpage.err ||
    { echo "texpage failed:" >&2; cat texpage.err >&2; exit 1; }
}

IFS=, read -r -a counts <<<"$jobs_list"
"$floor" --list=list.txt
for j in "${counts[@]}"; do run_texpage "$j"; : >"t$j.us"; done
: >floor.us
for _ in $(seq "$repeats"); do
  start=${EPOCHREALTIME/[.,]/}; "$floor" --list=list.txt; end=${EPOCHREALTIME/[.,]/}
  echo $((end - start)) >>floor.us
  for j in "${counts[@]}"; do
    rm -rf out && mkdir out
    start=${EPOCHREALTIME/[.,]/}; run_texpage "$j"; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>"t$j.us"
  done
done
f=$(median <floor.us)
echo "$(wc -l <list.txt) PNG files; repeats: $repeats; $(nproc) hardware threads"
printf '%-17s %10s %8s\n' run ms ratio
printf '%-17s %10.1f %8.2f\n' png_decode_floor "$(awk -v f="$f" 'BEGIN { print f / 1e3 }')" 1
status=0
for j in "${counts[@]}"; do
  t=$(median <"t$j.us")
  eval "m_$j=$t"
  printf '%-17s %10.1f %8.2f\n' "jobs=$j" "$(awk -v t="$t" 'BEGIN { print t / 1e3 }')" \
    "$(awk -v t="$t" -v f="$f" 'BEGIN { print t / f }')"
done
if [ -n "${m_default:-}" ] && awk -v t="$m_default" -v f="$f" 'BEGIN { exit !(t > 0.45 * f) }'; then
  echo "target missed: the default run takes more than 0.45 of the floor"; status=2
fi
if [ -n "${m_4:-}" ] && [ -n "${m_15:-}" ] && awk -v a="$m_4" -v b="$m_15" 'BEGIN { exit !(b >= a) }'; then
  echo "target missed: 15 threads gain nothing over 4"; status=2
fi
exit $status
