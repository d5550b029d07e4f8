#!/usr/bin/env bash
# Runs two builds of texpage (and texpage-view) on the same cases and says
# where they differ: every output file, standard output, standard error and
# the exit status, for the bundled samples, generated benchmark sets, real
# PNG sprites with the colour options and the report, and failing sets, at
# --jobs=1 and by default. For checking that a change of the code left the
# behaviour as it was.
#
#   tools/same_outputs.sh OLD_BIN_DIR NEW_BIN_DIR [--quick]
#
# Each BIN_DIR holds texpage (a build directory will do); texpage-view is
# taken from NEW_BIN_DIR and checks both sets;
# make_sprites and make_samples are taken from NEW_BIN_DIR, else from OLD.
# Real sprites come from Debian's lbreakout2-data and frozen-bubble-data
# (installed with apt-get when missing; their cases are left out when that
# fails). Exit status 0 when every case is the same, 1 otherwise.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: tools/same_outputs.sh OLD_BIN_DIR NEW_BIN_DIR [--quick]" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
quick=0
[ "${3:-}" = "--quick" ] && quick=1
root=$(cd "$(dirname "$0")/.." && pwd)
tool() { if [ -x "$new/$1" ]; then echo "$new/$1"; else echo "$old/$1"; fi; }

work=$(mktemp -d "${TMPDIR:-/tmp}/same_outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data"
mkdir -p "$data"

# --- inputs ---------------------------------------------------------------
cp "$root"/samples/*.tga "$data/" 2>/dev/null || "$(tool make_samples)" "$data"
mkdir -p "$data/small" "$data/large"
"$(tool make_sprites)" "$data/small" $([ $quick = 1 ] && echo 2000 || echo 10000) >/dev/null
"$(tool make_sprites)" --size=500x500 "$data/large" 52 >/dev/null
if [ $quick = 0 ]; then
  mkdir -p "$data/over"
  "$(tool make_sprites)" --size=1000x1000 "$data/over" 14 >/dev/null  # 14 pages: too many
fi
for package in lbreakout2-data frozen-bubble-data; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    { apt-get install -y -qq "$package" >/dev/null 2>&1 || true; }
done
real=()
[ -d /usr/share/games/lbreakout2 ] && real+=(/usr/share/games/lbreakout2)
[ -d /usr/share/games/frozen-bubble ] && real+=(/usr/share/games/frozen-bubble)
# Faulty files: 24-bit, unsupported type, truncated header, truncated pixels,
# too wide, too tall, bad run-length data, a bad PNG.
python3 - "$data" <<'PY'
import struct, sys, os
d = sys.argv[1]
def tga(path, w, h, depth=32, kind=2, body=None, desc=0x28):
    head = struct.pack('<BBBHHBHHHHBB', 0, 0, kind, 0, 0, 0, 0, 0, w, h, depth, desc)
    if body is None:
        body = bytes((i * 7) & 255 for i in range(w * h * depth // 8))
    open(os.path.join(d, path), 'wb').write(head + body)
tga('d24.tga', 4, 4, depth=24)
tga('type3.tga', 4, 4, kind=3)
open(os.path.join(d, 'short.tga'), 'wb').write(b'\0' * 10)
tga('trunc.tga', 8, 8, body=b'\1' * 100)
tga('wide.tga', 1025, 1, body=b'\2' * 4100)
tga('tall.tga', 1, 13313, body=b'')
tga('badrle.tga', 4, 4, kind=10, body=bytes([0x8f, 1, 2, 3]))
tga('rle.tga', 4, 4, kind=10, body=bytes([0x8f, 1, 2, 3, 200]))
open(os.path.join(d, 'bad.png'), 'wb').write(b'\x89PNG\r\n\x1a\n' + b'\0' * 40)
PY
ls "$data"/small/*.tga > "$data/small.txt"
sed 's/^/.\//' "$data/small.txt" > "$data/small_dot.txt"

# --- running ----------------------------------------------------------------
differences=0
cases=0
# compare_case KIND NAME ARGS...: runs both builds in directories of their
# own, in which "d" is the data and "out" the output directory, and says
# whether anything they left differs. KIND "fresh": into an empty "out";
# "rerun": over the set of d/large whose files were dated back, noting which
# files each run rewrote.
# With SAME_OUTPUTS_RETRY=1 (a build under an emulator, where a program
# may now and then fail to start), a case that differs runs once more, and
# only a second difference counts.
run_sides() {
  local kind=$1
  shift
  local side
  for side in old new; do
    local dir="$work/run/$side"
    rm -rf "$dir"
    mkdir -p "$dir/out"
    ln -s "$data" "$dir/d"
    local bin=$old
    [ $side = new ] && bin=$new
    if [ "$kind" = rerun ]; then
      (cd "$dir" && "$bin/texpage" out d/large >/dev/null 2>&1 && touch -d @1000000000 out/*)
    fi
    (cd "$dir" && "$bin/texpage" "$@" >stdout 2>stderr </dev/null; echo $? >status)
    if [ "$kind" = rerun ]; then
      for f in "$dir"/out/*; do
        [ "$(stat -c %Y "$f")" = 1000000000 ] && echo "${f##*/} kept" || echo "${f##*/} rewritten"
      done >"$dir/times"
    # What the viewer says of the result, when there is one: the new
    # build's viewer for both, so that only texpage's outputs can differ.
    elif [ -f "$dir/out/SYSTEM.IDX" ]; then
      (cd "$dir" && "$new/texpage-view" out >view.stdout 2>view.stderr; echo $? >view.status)
    fi
  done
  # A report's "ran_in" is the folder each ran in: its value differs by
  # nature (its presence still counts).
  find "$work/run/old" "$work/run/new" -name '*.json' -type f \
    -exec sed -i 's/"ran_in": "[^"]*"/"ran_in": "RUN"/' {} +
}
compare_case() {
  local kind=$1 name=$2
  shift 2
  cases=$((cases + 1))
  run_sides "$kind" "$@"
  if ! diff -r --no-dereference "$work/run/old" "$work/run/new" >"$work/diff" 2>&1 &&
    [ "${SAME_OUTPUTS_RETRY:-0}" = 1 ]; then
    echo "differed once, run again: $name"
    head -n 6 "$work/diff" | sed 's/^/    /'
    run_sides "$kind" "$@"
  fi
  if ! diff -r --no-dereference "$work/run/old" "$work/run/new" >"$work/diff" 2>&1; then
    differences=$((differences + 1))
    echo "DIFFERENT: $name: texpage $*"
    head -n 20 "$work/diff" | sed 's/^/    /'
  fi
}
run_case() { compare_case fresh "$@"; }
rerun_case() { compare_case rerun "$@"; }

for jobs in "--jobs=1" ""; do
  j=${jobs:-default}
  run_case "samples $j" $jobs out d/ball.tga d/banner.tga d/checker.tga d/ramp.tga d/ring.tga d/star.tga d/wall.tga
  run_case "samples report $j" $jobs --report=out.json --depfile=out.d out d/ball.tga d/banner.tga d/wall.tga
  run_case "small list $j" $jobs out @d/small.txt
  run_case "small list ./ $j" $jobs --names=path out @d/small_dot.txt
  run_case "small folder $j" $jobs --colour=ordered out d/small
  run_case "large $j" $jobs out d/large
  run_case "large diffuse bleed $j" $jobs --colour=diffuse --bleed --report=r.json out d/large
  for r in "${real[@]}"; do
    run_case "real $r $j" $jobs --colour=diffuse --bleed --report=r.json --names=path out "$r"
    run_case "real $r round $j" $jobs --colour=round out "$r"
  done
  # Failing sets, each fault first, in the middle and last.
  for bad in d24 type3 short trunc wide tall badrle missing; do
    run_case "fault $bad first $j" $jobs out d/$bad.tga d/ball.tga d/wall.tga
    run_case "fault $bad mid $j" $jobs out d/ball.tga d/$bad.tga d/wall.tga d/ring.tga
    run_case "fault $bad last $j" $jobs out @d/small.txt d/$bad.tga
  done
  run_case "bad png $j" $jobs out d/ball.tga d/bad.png
  run_case "rle $j" $jobs out d/rle.tga d/ball.tga
  run_case "two faults $j" $jobs out d/ball.tga d/d24.tga d/wide.tga
  # A fault in the pixel data before a fault found from a header: the first
  # in input order is named since the header pass no longer goes first.
  run_case "body fault before header fault $j" $jobs out d/ball.tga d/trunc.tga d/d24.tga
  run_case "bad rle before missing $j" $jobs out d/badrle.tga d/ball.tga d/missing.tga
  [ $quick = 0 ] && run_case "too many pages $j" $jobs out d/over
  run_case "no outdir $j" $jobs nonexistent d/ball.tga d/wall.tga
  run_case "long outdir $j" $jobs abcdefghijklmnopqrstuvwxyz d/ball.tga d/wall.tga
  run_case "folder as file $j" $jobs out d/small d/ball.tga
done
run_case "usage" out
run_case "no args"
run_case "one input" out d/ball.tga
run_case "one missing input" out d/nothere.tga
run_case "empty list" out @/dev/null
run_case "quiet" --quiet out d/ball.tga d/wall.tga
run_case "unique names" --unique-names out d/ball.tga d/ball.tga
run_case "stdin list" out @- 
run_case "missing list" out @d/nolist.txt
run_case "bad option" --nonsense out d/ball.tga d/wall.tga
run_case "depfile bad path" --depfile=x.d out 'd/ball.tga' 'd/a;b.tga'

# A second run into a set that is there already, and one that replaces it.
rerun_case "same set again" out d/large
rerun_case "smaller set over" out d/ball.tga d/wall.tga
rerun_case "one sprite changed" out d/large d/ball.tga

echo "$((cases - differences)) passed, $differences failed"
[ $differences = 0 ]
