#!/usr/bin/env bash
# The texpage-view --html page in a real browser: writes pages for the
# bundled samples, for a real set of game graphics, for sprites with names
# that HTML and scripts treat specially, for two inputs of one name, for an
# index with aliases, and for 65,535 generated sprites, and checks each in
# headless Chromium with page_test.mjs; and the page of a collection
# folder, with collection_test.mjs.
#   run.sh BUILD_DIR SOURCE_DIR
# BUILD_DIR holds texpage, texpage-view and make_sprites. Exits with 77
# (skipped) when Chromium, node or the test's npm packages are missing
# (tools/deps.sh --browser installs them).
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$source/tests/browser
skip() { echo "SKIPPED: $*"; exit 77; }
chromium=${CHROMIUM:-$(command -v chromium || true)}
[ -n "$chromium" ] || skip "chromium is not installed (tools/deps.sh --browser)"
command -v node >/dev/null || skip "node is not installed (tools/deps.sh --browser)"
[ -d "$here/node_modules/puppeteer-core" ] ||
  skip "puppeteer-core is not installed in tests/browser (tools/deps.sh --browser)"
export CHROMIUM=$chromium

work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-browser-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

# page NAME [OPTION] INPUT...: runs texpage with a report (and the option),
# writes the page, the index as JSON and the PNG pages, and checks the page.
page() {
  local name=$1 options=()
  shift
  if [[ $1 == --* ]]; then
    options=("$1")
    shift
  fi
  local dir=$work/$name
  mkdir -p "$dir/out"
  # A short output directory: SYSTEM.IDX holds its name in each page path.
  (cd "$dir" && "$build/texpage" --quiet --report=report.json "${options[@]}" out "$@" >/dev/null)
  "$build/texpage-view" "$dir/out" --json >"$dir/index.json" 2>/dev/null
  "$build/texpage-view" "$dir/out" --png "$dir/png" >/dev/null 2>&1
  "$build/texpage-view" "$dir/out" --compare "$dir/compare" --report="$dir/report.json" \
    >/dev/null 2>&1
  "$build/texpage-view" --html="$dir/page.html" "$dir/out" --report="$dir/report.json" \
    >/dev/null 2>"$dir/html.log" || { cat "$dir/html.log"; echo "FAILED: $name: --html"; status=1; return; }
  echo "== $name"
  node "$here/page_test.mjs" "$dir/page.html" "$dir/index.json" "$dir/png" "$dir/report.json" \
    "$dir/compare" || status=1
}

page samples "$source"/samples/*.tga

# A real set, every sprite of it clicked: lbreakout2's graphics, with its
# strips of extras (wider than the atlas) cut into frames.
if [ -d /usr/share/games/lbreakout2/gfx ]; then
  page lbreakout2 --slice=20x20:extras.png /usr/share/games/lbreakout2
else
  echo "lbreakout2-data is not installed (tools/deps.sh): the page of a real set is not checked"
fi

odd=$work/odd-inputs
# Named by their paths below the folder, so that a name can hold "/".
mkdir -p "$odd/<" "$odd/x"
for name in '<!--<script>' 'a&amp;b' "q\"u'ote" $'\x80\xff bytes' $'cr\rtab\tend' 'ünï €' \
    ']]>' '<' 'x/y'; do
  cp "$source/samples/ball.tga" "$odd/$name.tga"
done
cp "$source/samples/ball.tga" "$odd/</script><script>alert(1)<.tga"
cp "$source/samples/wall.tga" "$source/samples/ring.tga" "$odd/"
page odd-names --names=path "$odd"

# Two inputs that give one name.
mkdir -p "$work/twice"
cp "$source/samples/ball.tga" "$work/twice/"
page names-twice "$source"/samples/*.tga "$work/twice/ball.tga"
# The same with --alias: the two balls share a rectangle and a name.
page alike-aliases --alias "$source"/samples/*.tga "$work/twice/ball.tga"

# Aliases: the samples' index with the second rectangle made the first's
# (texpage-view reports the overlap, and still writes the page).
aliases=$work/aliases
cp -r "$work/samples" "$aliases"
node -e 'const fs = require("fs"), f = process.argv[1], b = fs.readFileSync(f);
  b.copy(b, 444 + 8, 444, 444 + 8); fs.writeFileSync(f, b);' "$aliases/out/SYSTEM.IDX"
"$build/texpage-view" "$aliases/out" --json >"$aliases/index.json" 2>/dev/null || true
"$build/texpage-view" --html="$aliases/page.html" "$aliases/out" >/dev/null 2>&1 || true
echo "== aliases"
node "$here/page_test.mjs" "$aliases/page.html" "$aliases/index.json" "$aliases/png" || status=1

# A collection folder: two sets, each a plain run into its set folder, and
# the manifest made from their listings (or texpage --split's own, where it
# writes collections); the page shows one set at a time.
collection=$work/collection
mkdir -p "$collection/art"
cp "$source"/samples/*.tga "$collection/art/"
if ! (cd "$collection" && "$build/texpage" --quiet --split out art >/dev/null 2>&1); then
  mkdir -p "$collection/out/out0" "$collection/out/out1"
  (cd "$collection/out" && "$build/texpage" --quiet out0 ../art/ball.tga ../art/ring.tga >/dev/null &&
    "$build/texpage" --quiet out1 ../art/star.tga ../art/wall.tga ../art/checker.tga >/dev/null)
  for k in 0 1; do "$build/texpage-view" "$collection/out/out$k" --json >"$collection/$k.json"; done
  node -e 'const fs = require("fs"), [out, ...lists] = process.argv.slice(1);
    const sets = lists.map((file, k) => { const set = JSON.parse(fs.readFileSync(file));
      return {dir: "out" + k, pages: set.pages.length, subtextures: set.subtextures.map(s =>
        ({name: s.name, input: "art/" + s.name + ".tga", folder: "art", width: s.width,
          height: s.height}))}; });
    fs.writeFileSync(out + "/sets.json", JSON.stringify({sets}));' \
    "$collection/out" "$collection/0.json" "$collection/1.json"
fi
"$build/texpage-view" "$collection/out" --json >"$collection/index.json" 2>/dev/null &&
  "$build/texpage-view" --html="$collection/page.html" "$collection/out" \
    >/dev/null 2>"$collection/html.log" ||
  { cat "$collection/html.log"; echo "FAILED: collection: --html"; status=1; }
echo "== collection"
node "$here/collection_test.mjs" "$collection/page.html" "$collection/index.json" || status=1

if [ -x "$build/make_sprites" ]; then
  mkdir -p "$work/many-inputs"
  "$build/make_sprites" "$work/many-inputs" 65535 7 >/dev/null
  page 65535-sprites "$work/many-inputs"
else
  echo "make_sprites is not built (TEXPAGE_BENCH=OFF): the 65,535-sprite page is not checked"
fi
exit $status
