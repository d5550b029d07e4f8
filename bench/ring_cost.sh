#!/usr/bin/env bash
# What the io_uring batch reader (src/platform/read_ring.h) gains: times texpage
# as built against a build without it (-DTEXPAGE_RING=OFF, in build-noring/),
# in alternating runs (ring, plain, plain, ring, ...) on a warm page cache, each
# into an emptied output directory, at --jobs=1 and with the default
# threads, and prints the medians and their ratio for 10,000 and 50,000
# random sprites. The inputs come from one list file.
#
#   bench/ring_cost.sh [--repeats=N] [--sets=LIST]
#
# --repeats: timed runs of each build per set and thread count (default 7).
# --sets: a comma-separated list of sprite counts (default 10000,50000).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=7
sets="10000,50000"
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    --sets=*) sets="${arg#*=}" ;;
    *) echo "usage: bench/ring_cost.sh [--repeats=N] [--sets=LIST]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }

bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage make_sprites >/dev/null
cmake -S . -B build-noring -DTEXPAGE_RING=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build-noring -j "$(nproc)" --target texpage >/dev/null
root="$PWD"
ring="$root/build/texpage"
plain="$root/build-noring/texpage"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "repeats: $repeats"

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {  # BIN ARGS...: microseconds of one run into an emptied out/
  local bin="$1" start end
  shift
  rm -rf out && mkdir out
  start=${EPOCHREALTIME/[.,]/}
  "$bin" "$@" out @list.txt >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start))
}

printf '%-8s %-8s %10s %10s %7s\n' set jobs ring_ms plain_ms ratio
IFS=, read -r -a wanted <<<"$sets"
for set in "${wanted[@]}"; do
  rm -rf s && mkdir s
  "$root/build/make_sprites" s "$set"
  printf '%s\n' s/*.tga >list.txt
  for jobs in 1 default; do
    args=()
    [ "$jobs" = default ] || args=("--jobs=$jobs")
    timed "$ring" "${args[@]}" >/dev/null  # warm-up
    timed "$plain" "${args[@]}" >/dev/null
    : >ring.us
    : >plain.us
    # Each pair in turn the other way round: the first run of a pair is
    # slower by some percent on this machine, whichever binary it is.
    for k in $(seq "$repeats"); do
      if [ $((k % 2)) = 1 ]; then
        timed "$ring" "${args[@]}" >>ring.us
        timed "$plain" "${args[@]}" >>plain.us
      else
        timed "$plain" "${args[@]}" >>plain.us
        timed "$ring" "${args[@]}" >>ring.us
      fi
    done
    a=$(median <ring.us)
    b=$(median <plain.us)
    awk -v s="$set" -v j="$jobs" -v a="$a" -v b="$b" \
      'BEGIN { printf "%-8s %-8s %10.1f %10.1f %7.2f\n", s, j, a / 1e3, b / 1e3, a / b }'
  done
done
