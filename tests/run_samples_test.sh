#!/usr/bin/env bash
# tools/run_samples.sh as a new user runs it, into a fresh build directory:
# it builds texpage-view too, and the viewer passes the output it leaves.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/rs.XXXXXX)  # short: OUTDIR goes into SYSTEM.IDX
trap 'rm -rf "$work"' EXIT
TEXPAGE_BUILD_DIR="$work/build" bash "$source_dir/tools/run_samples.sh" "$work/out" >/dev/null
test -x "$work/build/texpage-view" || { echo "texpage-view was not built" >&2; exit 1; }
"$work/build/texpage-view" "$work/out" >/dev/null
grep -q "ring</div>" "$work/out/sketch.html"
