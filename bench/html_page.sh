#!/usr/bin/env bash
# What the texpage-view --html page of 65,535 sprites costs in headless
# Chromium: the page's size, the time to load it and the time to answer a
# search (tests/browser/measure.mjs), over RUNS loads (default 5), as
# medians. Needs a build with make_sprites in BUILD (default build) and
# tools/deps.sh --browser.
#   bench/html_page.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd) runs=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-html-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"
"$build/make_sprites" "$work/in" 65535 7 >/dev/null
(cd "$work" && "$build/texpage" --quiet --report=report.json out in >/dev/null)
start=$(date +%s.%N)
(cd "$work" && "$build/texpage-view" --html=page.html out --report=report.json >/dev/null 2>&1)
end=$(date +%s.%N)
echo "texpage-view --html: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s;" \
  "page.html $(stat -c %s "$work/page.html") bytes"
for run in $(seq "$runs"); do
  node tests/browser/measure.mjs "$work/page.html" s65534 s32767 s00000 s1
done | tee "$work/runs.txt"
# The median of each figure over the runs.
fields=$(head -1 "$work/runs.txt" | awk -F', ' '{ print NF }')
for k in $(seq "$fields"); do
  label=$(head -1 "$work/runs.txt" | awk -F', ' -v k="$k" '{ sub(/ [0-9-]+$/, "", $k); print $k }')
  median=$(awk -F', ' -v k="$k" '{ n = split($k, w, " "); print w[n] }' "$work/runs.txt" |
    sort -n | sed -n "$(((runs + 1) / 2))p")
  echo "median $label: $median ms"
done
