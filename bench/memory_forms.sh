#!/usr/bin/env bash
# What the memory of src/base/memory.h gains over the plain forms: texpage
# built four ways (build-forms/…), timed against each other in the same run,
# alternating the builds run by run on a warm page cache, and the medians
# and their ratios to the build as it ships:
# - shipped: the sprites' large words from the piece allocator, the page
#   buffer and the piece blocks mapped for huge pages;
# - plain-pieces: the words in std::vector<uint16_t> (TEXPAGE_PLAIN_PIECES);
# - plain-mapping: the mappings without the 2 MiB alignment and the
#   huge-page advice (TEXPAGE_PLAIN_MAPPING);
# - plain: both.
# Whole runs on 50,000 small sprites (sides 4 to 16) and on 52 images of
# 500 x 500 (13 pages), as bench/whole_run.sh makes them, with each run's
# peak memory; then page building alone (pages_ in bench/pages_bench.cc).
#
#   bench/memory_forms.sh [--repeats=N]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=9
for arg in "$@"; do
  case "$arg" in
    --repeats=*) repeats="${arg#*=}" ;;
    *) echo "usage: bench/memory_forms.sh [--repeats=N]" >&2; exit 2 ;;
  esac
done
[[ "$repeats" =~ ^[1-9][0-9]*$ ]] || { echo "--repeats needs a positive count" >&2; exit 2; }

root="$PWD"
forms=(shipped plain-pieces plain-mapping plain)
flags() {
  case "$1" in
    shipped) echo "-DTEXPAGE_PLAIN_PIECES=OFF -DTEXPAGE_PLAIN_MAPPING=OFF" ;;
    plain-pieces) echo "-DTEXPAGE_PLAIN_PIECES=ON -DTEXPAGE_PLAIN_MAPPING=OFF" ;;
    plain-mapping) echo "-DTEXPAGE_PLAIN_PIECES=OFF -DTEXPAGE_PLAIN_MAPPING=ON" ;;
    plain) echo "-DTEXPAGE_PLAIN_PIECES=ON -DTEXPAGE_PLAIN_MAPPING=ON" ;;
  esac
}
for form in "${forms[@]}"; do
  # shellcheck disable=SC2046
  cmake -S . -B "build-forms/$form" $(flags "$form") >/dev/null
  cmake --build "build-forms/$form" -j 8 --target texpage texpage_bench make_sprites >/dev/null
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.6f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "repeats: $repeats; $(nproc) hardware threads;" \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
printf '%-12s %-14s %10s %7s %10s\n' set build ms ratio peak_MiB
for set in 50000 large; do
  rm -rf s && mkdir s
  case "$set" in
    large) "$root/build-forms/shipped/make_sprites" --size=500x500 s 52 ;;
    *) "$root/build-forms/shipped/make_sprites" s "$set" ;;
  esac
  printf '%s\n' s/*.tga >list.txt
  for form in "${forms[@]}"; do
    : >"$form.us"
    : >"$form.kb"
    rm -rf out && mkdir out
    "$root/build-forms/$form/texpage" out @list.txt >/dev/null 2>&1  # warm-up
  done
  for _ in $(seq "$repeats"); do
    for form in "${forms[@]}"; do
      rm -rf out && mkdir out
      start=${EPOCHREALTIME/[.,]/}
      /usr/bin/time -f %M -o peak.txt "$root/build-forms/$form/texpage" out @list.txt >/dev/null 2>&1
      end=${EPOCHREALTIME/[.,]/}
      echo $((end - start)) >>"$form.us"
      cat peak.txt >>"$form.kb"
    done
  done
  base=$(median <shipped.us)
  name="$set"
  [ "$set" = large ] && name="52x500x500"
  for form in "${forms[@]}"; do
    t=$(median <"$form.us")
    k=$(median <"$form.kb")
    awk -v s="$name" -v f="$form" -v t="$t" -v b="$base" -v k="$k" \
      'BEGIN { printf "%-12s %-14s %10.1f %7.3f %10.1f\n", s, f, t / 1e3, t / b, k / 1024 }'
  done
done

# Page building alone: each benchmark's time per build, alternating the
# builds, the median over the repeats.
echo
printf '%-22s %-14s %10s %7s\n' benchmark build ms ratio
for _ in $(seq "$repeats"); do
  for form in "${forms[@]}"; do
    "$root/build-forms/$form/texpage_bench" --benchmark_filter='^pages_' \
      --benchmark_format=csv 2>/dev/null | awk -F, -v f="$form" 'NR > 1 { gsub(/"/, "", $1); print $1, f, $3 }' >>pages.txt
  done
done
for name in $(awk '{ print $1 }' pages.txt | sort -u); do
  base=$(awk -v n="$name" '$1 == n && $2 == "shipped" { print $3 }' pages.txt | median)
  for form in "${forms[@]}"; do
    t=$(awk -v n="$name" -v f="$form" '$1 == n && $2 == f { print $3 }' pages.txt | median)
    awk -v n="$name" -v f="$form" -v t="$t" -v b="$base" \
      'BEGIN { printf "%-22s %-14s %10.2f %7.3f\n", n, f, t, t / b }'
  done
done
