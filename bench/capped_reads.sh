#!/usr/bin/env bash
# What reading no further than an image needs costs and saves, two texpage
# builds side by side (BEFORE, AFTER: e.g. a build of main and this one):
# - a 2 x 2 TGA followed by 5 GiB of a hole (a sparse file; uncompressed and
#   run-length), and a 2 x 2 PNG followed by 1 GiB: each build's time and
#   peak memory (/usr/bin/time -v), three runs each, alternating, medians;
# - whole runs on 50,000 small sprites (sides 4 to 16): REPEATS runs of each,
#   alternating BEFORE, AFTER, ..., on a warm page cache; the medians and
#   their ratio.
#
#   bench/capped_reads.sh BEFORE_TEXPAGE AFTER_TEXPAGE [REPEATS]   (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."
before="$(realpath "$1")"
after="$(realpath "$2")"
repeats="${3:-11}"
root="$PWD"
cmake --build build -j8 --target make_sprites >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -g | awk '{ v[NR] = $1 } END {
  printf "%.3f\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

mkdir s && "$root/build/make_sprites" s 2 >/dev/null
padded() {  # NAME SOURCE PADDING_BYTES
  cp "$2" "$1"
  truncate -s $(($(stat -c %s "$2") + $3)) "$1"
}
python3 - <<'PY'
import struct, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
rows = b"".join(b"\0" + bytes(range(8)) for _ in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open("tiny.png", "wb").write(png)
tga = bytes([0, 0, 10] + [0] * 9) + struct.pack("<HHBB", 2, 2, 32, 0x20) + \
      bytes([0x83, 1, 2, 3, 255])
open("tiny_rle.tga", "wb").write(tga)
PY
gib=$((1 << 30))
first=$(ls s/*.tga | head -1)
padded raw.tga "$first" $((5 * gib))
padded rle.tga tiny_rle.tga $((5 * gib))
padded pad.png tiny.png $gib
printf '%-28s %-7s %10s %12s\n' case build seconds peak_MB
for input in raw.tga rle.tga pad.png; do
  for build in before after; do : >"$build.s"; : >"$build.kb"; done
  for _ in 1 2 3; do
    for build in before after; do
      program=$before; [ $build = after ] && program=$after
      rm -rf out && mkdir out
      /usr/bin/time -v -o time.txt "$program" out "$input" "$(ls s/*.tga | tail -1)" \
        >/dev/null 2>&1 || true
      awk '/Elapsed \(wall clock\)/ { n = split($8, t, ":"); s = 0;
        for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' time.txt >>"$build.s"
      awk '/Maximum resident set size/ { print $6 }' time.txt >>"$build.kb"
    done
  done
  for build in before after; do
    printf '%-28s %-7s %10s %12.1f\n' "$input (+$(($(stat -c %s $input) >> 20)) MiB)" $build \
      "$(median <$build.s)" "$(echo "$(median <$build.kb) / 1024" | bc -l)"
  done
done

rm -rf s && mkdir s && "$root/build/make_sprites" s 50000 >/dev/null
ls s/*.tga >list.txt
for build in before after; do
  program=$before; [ $build = after ] && program=$after
  rm -rf out && mkdir out && "$program" out @list.txt >/dev/null 2>&1  # warm-up
  : >"$build.us"
done
for _ in $(seq "$repeats"); do
  for build in before after; do
    program=$before; [ $build = after ] && program=$after
    rm -rf out && mkdir out
    start=${EPOCHREALTIME/[.,]/}; "$program" out @list.txt >/dev/null 2>&1; end=${EPOCHREALTIME/[.,]/}
    echo $((end - start)) >>"$build.us"
  done
done
b=$(median <before.us); a=$(median <after.us)
awk -v b="$b" -v a="$a" -v n="$repeats" 'BEGIN {
  printf "50,000 sprites, %d runs each: before %.1f ms, after %.1f ms, ratio %.3f\n",
    n, b / 1e3, a / 1e3, a / b }'
