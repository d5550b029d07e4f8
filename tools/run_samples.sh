#!/usr/bin/env bash
# Builds texpage and runs it on the bundled sample sprites.
#   tools/run_samples.sh [OUTDIR]   (default: out)
# The pages and SYSTEM.IDX go to OUTDIR, the HTML sketch to OUTDIR/sketch.html.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage
outdir="${1:-out}"
mkdir -p "$outdir"
./build/texpage "$outdir" samples/*.tga >"$outdir/sketch.html"
echo "Output in $outdir/ (sketch: $outdir/sketch.html)" >&2
