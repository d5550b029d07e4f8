#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time, starting from the project's seed corpora and the inputs kept
# under tests/fuzz-cases/. Fails on any finding; a finding is left in
# build-fuzz/findings/ (copy it to tests/fuzz-cases/KIND/ to keep it).
#   tools/fuzz.sh [SECONDS_PER_TARGET] [WORKERS]   (default 45 s, 1 worker)
# The targets, listed in fuzz/targets.txt: tga (the TGA decoder and the capped reader), pipeline
# (placement, pages, writers), view (texpage-view's reader, listings,
# extracts, pictures and report), png (the PNG reader and the capped reader),
# jpeg and webp (the JPEG and WebP readers), gif (the GIF reader) and bmp
# (the BMP reader).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
workers="${2:-1}"
bash tools/deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTEXPAGE_FUZZ=ON -DBUILD_TESTING=OFF \
  -DTEXPAGE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mapfile -t kinds < <(grep -E '^[a-z]' fuzz/targets.txt)
cmake --build build-fuzz -j "$(nproc)" --target "${kinds[@]/#/fuzz_}" make_seeds
corpus=build-fuzz/corpus
for kind in "${kinds[@]}"; do mkdir -p "$corpus/$kind"; done
mkdir -p build-fuzz/findings
build-fuzz/make_seeds "${kinds[@]/#/$corpus/}"
for kind in "${kinds[@]}"; do cp tests/fuzz-cases/$kind/* "$corpus/$kind/" 2>/dev/null || true; done
for kind in "${kinds[@]}"; do
  echo "fuzz_$kind: $seconds s, $workers worker(s)" >&2
  log=build-fuzz/fuzz_$kind.log
  parallel=()
  if [ "$workers" -gt 1 ]; then parallel=(-fork="$workers"); fi
  build-fuzz/fuzz_$kind "${parallel[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/$kind- \
    "$corpus/$kind" 2>"$log" ||
    { tail -40 "$log" >&2; echo "fuzz_$kind found a fault; see build-fuzz/findings/" >&2; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+: cov:.*exec/s|DONE" "$log" | tail -3 >&2
done
