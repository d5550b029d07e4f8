#!/usr/bin/env bash
# Builds texpage and texpage-view and runs texpage on the bundled sample sprites.
#   tools/run_samples.sh [OUTDIR]   (default: out)
# The pages and SYSTEM.IDX go to OUTDIR, the HTML sketch to OUTDIR/sketch.html.
# The build goes to build/, or to $TEXPAGE_BUILD_DIR when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build="${TEXPAGE_BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target texpage texpage-view
outdir="${1:-out}"
mkdir -p "$outdir"
"$build/texpage" "$outdir" samples/*.tga >"$outdir/sketch.html"
echo "Output in $outdir/ (sketch: $outdir/sketch.html)" >&2
