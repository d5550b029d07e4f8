#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time, starting from the project's seed corpora and the inputs kept
# under tests/fuzz-cases/. Fails on any finding; a finding is left in
# build-fuzz/findings/ (copy it to tests/fuzz-cases/KIND/ to keep it).
#   tools/fuzz.sh [SECONDS_PER_TARGET]   (default 45)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
bash tools/deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTEXPAGE_FUZZ=ON -DBUILD_TESTING=OFF \
  -DTEXPAGE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_tga fuzz_pipeline make_seeds
corpus=build-fuzz/corpus
mkdir -p "$corpus/tga" "$corpus/pipeline" build-fuzz/findings
build-fuzz/make_seeds "$corpus/tga" "$corpus/pipeline"
cp tests/fuzz-cases/tga/* "$corpus/tga/" 2>/dev/null || true
cp tests/fuzz-cases/pipeline/* "$corpus/pipeline/" 2>/dev/null || true
for kind in tga pipeline; do
  echo "fuzz_$kind: $seconds s" >&2
  build-fuzz/fuzz_$kind -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/$kind- "$corpus/$kind" 2>build-fuzz/fuzz_$kind.log ||
    { tail -40 build-fuzz/fuzz_$kind.log >&2; echo "fuzz_$kind found a fault; see build-fuzz/findings/" >&2; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" build-fuzz/fuzz_$kind.log >&2
done
