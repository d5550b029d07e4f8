#!/usr/bin/env bash
# Eight runs at once, as in a parallel build: 8 sets of 5,000 random sprites
# (build/make_sprites, a seed each), a Makefile of 8 targets each running
# texpage on one set, timed as `make -j8` three ways, alternating:
#   server:  the default threads, the recipes marked + so that texpage takes
#            make's job server (its threads beyond the first on make's tokens)
#   jobs1:   --jobs=1, the floor: eight single-threaded runs
#   plain:   the default threads, recipes not marked +: every run starts all
#            its threads whatever the others do (texpage before it took the
#            job server)
# Each make runs after its eight output folders are emptied, outside the
# clock; the wall and CPU time (user + system of make and everything it
# ran) come from the shell's clock and its `times`. Prints the medians,
# their ratios to jobs1's and the medians of each round's ratios; exits 2
# when server's CPU time is more than 1.05 times jobs1's or its wall time
# more than jobs1's (the medians).
#   bench/parallel_build.sh [--repeats=N] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=15
build=build
for arg in "$@"; do
  case $arg in
    --repeats=*) repeats=${arg#--repeats=} ;;
    -*) echo "usage: bench/parallel_build.sh [--repeats=N] [BUILD]" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }
command -v make >/dev/null || { echo "bench/parallel_build.sh needs make" >&2; exit 2; }
build=$(cd "$build" && pwd)
cmake --build "$build" -j8 --target texpage make_sprites >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for n in 1 2 3 4 5 6 7 8; do
  mkdir "set$n"
  "$build/make_sprites" "set$n" 5000 "$n" >/dev/null
done

# One Makefile for the three ways: $(MARK) is + or nothing, $(JOBS) the
# thread option. The outputs' folder names are short for the index.
cat >Makefile <<EOF
TEXPAGE := $build/texpage
SETS := 1 2 3 4 5 6 7 8
all: \$(SETS:%=run%)
run%:
	\$(MARK)\$(TEXPAGE) --quiet \$(JOBS) out\$* set\$* >sketch\$*.html
.PHONY: all
EOF

# The CPU seconds (user + system) of every process this shell has waited
# for so far, from `times` (to the millisecond) as written into FILE.
cpu_of() {
  awk 'NR == 2 { split($0, t, /[ms ]+/); print t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$1"
}
# run_make WAY: prints "wall cpu" in seconds for one make -j8.
run_make() {
  local mark="" jobs="" start end
  case $1 in
    server) mark=+ ;;
    jobs1) jobs=--jobs=1 ;;
    plain) ;;
  esac
  rm -rf out? && mkdir out1 out2 out3 out4 out5 out6 out7 out8
  times >cpu_start.txt
  start=${EPOCHREALTIME/[.,]/}
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -j8 "MARK=$mark" "JOBS=$jobs" >make.log 2>&1 ||
    { cat make.log >&2; exit 1; }
  end=${EPOCHREALTIME/[.,]/}
  times >cpu_end.txt
  [ ! -s make.log ] || { echo "make said:" >&2; cat make.log >&2; exit 1; }
  awk -v s="$start" -v e="$end" -v a="$(cpu_of cpu_start.txt)" -v b="$(cpu_of cpu_end.txt)" \
    'BEGIN { printf "%.4f %.4f\n", (e - s) / 1e6, b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.4f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

ways=(server jobs1 plain)
for way in "${ways[@]}"; do run_make "$way" >/dev/null; done  # warming
for _ in $(seq "$repeats"); do
  for way in "${ways[@]}"; do
    read -r wall cpu < <(run_make "$way")
    echo "$wall" >>"$way.wall"
    echo "$cpu" >>"$way.cpu"
  done
  ways=("${ways[@]:1}" "${ways[0]}")  # each way first in turn
  for way in server plain; do  # this round's ratios to jobs1
    for what in wall cpu; do
      awk -v a="$(tail -n 1 "$way.$what")" -v b="$(tail -n 1 "jobs1.$what")" \
        'BEGIN { printf "%.4f\n", a / b }' >>"$way.$what.pairs"
    done
  done
done

for way in server jobs1 plain; do
  declare "wall_$way=$(median <"$way.wall")" "cpu_$way=$(median <"$way.cpu")"
done
echo "8 runs of texpage on 5,000 sprites each under make -j8, $repeats runs of each way (medians)"
printf "%-8s %8s %8s %10s %10s %11s %11s\n" way wall_s cpu_s wall/jobs1 cpu/jobs1 \
  pair_wall pair_cpu
for way in server jobs1 plain; do
  wall_var=wall_$way cpu_var=cpu_$way pair_wall=1 pair_cpu=1
  if [ "$way" != jobs1 ]; then
    pair_wall=$(median <"$way.wall.pairs") pair_cpu=$(median <"$way.cpu.pairs")
  fi
  printf "%-8s %8.4f %8.4f %10.3f %10.3f %11.3f %11.3f\n" "$way" "${!wall_var}" "${!cpu_var}" \
    "$(awk -v a="${!wall_var}" -v b="$wall_jobs1" 'BEGIN { print a / b }')" \
    "$(awk -v a="${!cpu_var}" -v b="$cpu_jobs1" 'BEGIN { print a / b }')" "$pair_wall" "$pair_cpu"
done
status=0
if awk -v a="$cpu_server" -v b="$cpu_jobs1" 'BEGIN { exit !(a > 1.05 * b) }'; then
  echo "job-server runs: CPU time more than 1.05 times that of the --jobs=1 runs" >&2
  status=2
fi
if awk -v a="$wall_server" -v b="$wall_jobs1" 'BEGIN { exit !(a > b) }'; then
  echo "job-server runs: wall time more than that of the --jobs=1 runs" >&2
  status=2
fi
exit $status
