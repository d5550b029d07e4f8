#!/usr/bin/env bash
# Installs a texpage build into a temporary prefix, then builds a small
# project that uses find_package(texpage) and texpage_add_pages() under
# Ninja and Unix Makefiles: the outputs are those of texpage run by hand
# (with OPTIONS, TARGET_DIR and an absolute OUTDIR too), the log holds no
# progress lines but those of the VERBOSE target, a run that writes no
# index fails the build, a second build does nothing, touching an input
# rebuilds, and so does adding a file to a walked folder; when a walked
# folder shrinks the earlier set's last page goes (but with KEEP_STALE),
# and the clean target removes every page set; a mistake in OPTIONS or an
# input that does not exist stops the configuration with texpage's message,
# and an OPTIONS value the hook sets itself (--depfile, "--") with its own;
# under make the step's texpage takes make's job server. A SPLIT target
# too: its collection is texpage's by hand and whole, it runs again exactly
# when an input changes or its manifest goes, and clean removes it.
#   run.sh CMAKE BUILD_DIR SOURCE_DIR
# Exits with 77 (skipped) when a tool it needs is missing.
set -euo pipefail
cmake=$1 build=$2 source=$3
skip() { echo "SKIPPED: $*"; exit 77; }
command -v "$cmake" >/dev/null || skip "cmake is not installed"
command -v make >/dev/null || skip "make is not installed"
generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
  generators+=(Ninja)
else
  echo "ninja is not installed: the Ninja generator is not tried"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/texpage bin/texpage-view lib/cmake/texpage/texpageConfig.cmake \
    lib/cmake/texpage/texpageConfigVersion.cmake; do
  [ -e "$work/prefix/$file" ] || fail "the install has no $file"
done
texpage=$work/prefix/bin/texpage

# Do folder inputs exist in this texpage? (Every .tga under the folder.)
mkdir -p "$work/probe/out" "$work/probe/art"
cp "$source/samples/ball.tga" "$source/samples/ring.tga" "$work/probe/art/"
folders=no
if (cd "$work/probe" && "$texpage" out art "$source/samples/star.tga" >/dev/null 2>&1); then
  folders=yes
fi
[ $folders = yes ] || echo "this texpage takes no folder inputs: the walked-folder steps are not run"
# The SPLIT target: texpage writes collections (--split).
split=yes

# The build's output names each custom command exactly when texpage runs.
# The three targets of the default build read the same inputs: they run
# together ("ran"), or only the one named ("ran:NAME"), or none ("idle").
targets=(sprites tuned deep kept)
[ $split = yes ] && targets+=(split)
step() {  # step NAME EXPECT
  local log=$work/$1.log target
  "$cmake" --build "$bin" >"$log" 2>&1 || { cat "$log"; fail "$generator: $1: the build failed"; }
  for target in "${targets[@]}"; do
    local expected=idle
    [ "$2" = ran ] || [ "$2" = "ran:$target" ] && expected=ran
    if grep -qF "texpage: $target into" "$log"; then
      [ $expected = ran ] || { cat "$log"; fail "$generator: $1: texpage ran again for $target"; }
    else
      [ $expected = idle ] || { cat "$log"; fail "$generator: $1: texpage did not run for $target"; }
    fi
  done
  echo "$generator: $1: $2"
}

# A target that writes no index fails, with texpage's own message, every
# time it is built, and leaves no sketch.
fails() {  # fails TARGET MESSAGE
  local log=$work/$1.log round
  for round in 1 2; do
    if "$cmake" --build "$bin" --target "$1" >"$log" 2>&1; then
      cat "$log"
      fail "$generator: $1: the build succeeded (round $round)"
    fi
    grep -qxF "$2" "$log" && grep -qF "texpage wrote no index into $1" "$log" ||
      { cat "$log"; fail "$generator: $1: the log lacks texpage's message on its line"; }
    [ ! -e "$bin/game/$1-sketch.html" ] || fail "$generator: $1: a sketch file was left"
  done
  echo "$generator: $1 fails: $2"
}

for generator in "${generators[@]}"; do
  project=$work/project
  bin=$work/build
  rm -rf "$project" "$bin"
  cp -R "$source/tests/cmake_package" "$project"
  mkdir -p "$project/game/art/more" "$project/game/loose dir"
  cp "$source/samples/ball.tga" "$source/samples/star.tga" "$project/game/art/"
  cp "$source/samples/ring.tga" "$project/game/art/more/"
  mkdir -p "$project/game/lone"
  cp "$source/samples/ball.tga" "$project/game/lone/"
  : >"$project/game/empty.txt"
  # CMake (3.25) rewrites the dependency file for ninja and drops the escape
  # of '#', so ninja would split that name and run texpage every time.
  loose="wall #1.tga"
  [ "$generator" = Ninja ] && loose="wall 1.tga"
  cp "$source/samples/wall.tga" "$project/game/loose dir/$loose"
  inputs="loose dir/$loose"
  if [ $folders = yes ]; then
    inputs="art;$inputs"
  else
    inputs="art/ball.tga;art/star.tga;art/more/ring.tga;$inputs"
  fi
  "$cmake" -S "$project" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
    "-DPAGE_INPUTS=$inputs" "-DPAGE_SPLIT=$split" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "$generator: configuring failed"; }

  step first ran
  out=$bin/game/pages
  sets=("$out" "$bin/game/build/assets/gc/for-the-target/pages" "$bin/assets/for the target/gc pages")
  [ -f "$out/SYSTEM.IDX" ] && [ -f "$out/0.gcz" ] || fail "$generator: no pages in $out"
  # Quiet by default: only the VERBOSE target's progress is in the log.
  [ "$(grep -c 'Creating SYSTEM.IDX' "$work/first.log")" = 1 ] ||
    { cat "$work/first.log"; fail "$generator: progress lines of the quiet targets in the log"; }
  # The same bytes as texpage run by hand on the same inputs: the pages, by
  # their folder name for the index, and the report.
  rm -rf "$work/by_hand"
  mkdir -p "$work/by_hand/pages" "$work/by_hand/gc"
  (
    cd "$work/by_hand"
    IFS=';' read -r -a list <<<"$inputs"
    "$texpage" pages "${list[@]/#/$project/game/}" >/dev/null 2>&1
    "$texpage" --colour=diffuse --bleed --report=tuned.json gc "${list[@]/#/$project/game/}" \
      >/dev/null 2>&1
  ) || fail "$generator: texpage by hand failed"
  same() {  # same DIR BY_HAND_DIR
    local file
    for file in "$work/by_hand/$2"/*; do
      cmp "$1/${file##*/}" "$file" || fail "$generator: $1/${file##*/} differs"
    done
  }
  same "$out" pages
  same "$bin/game/build/assets/gc/for-the-target/pages" pages
  same "$bin/assets/for the target/gc pages" gc
  cmp "$bin/game/tuned.json" "$work/by_hand/tuned.json" || fail "$generator: the report differs"
  cmp -s "$out/0.gcz" "$work/by_hand/gc/0.gcz" && fail "$generator: OPTIONS made no difference"
  collection=$bin/game/collection
  if [ $split = yes ]; then
    # The collection is texpage --split's by hand, file for file, and whole.
    (
      cd "$work/by_hand"
      mkdir -p collection
      IFS=';' read -r -a list <<<"$inputs"
      "$texpage" --split --set-name=art collection "${list[@]/#/$project/game/}" >/dev/null 2>&1
    ) || fail "$generator: texpage --split by hand failed"
    (cd "$work/by_hand/collection" && find . -type f ! -name '.*' | sort) >"$work/split.files"
    [ -s "$work/split.files" ] && grep -qx './art0/SYSTEM.IDX' "$work/split.files" ||
      fail "$generator: texpage --split by hand wrote no set art0"
    while read -r file; do
      cmp "$collection/$file" "$work/by_hand/collection/$file" ||
        fail "$generator: the collection's $file differs"
    done <"$work/split.files"
    "$work/prefix/bin/texpage-view" "$collection" >"$work/split.view" 2>&1 ||
      { cat "$work/split.view"; fail "$generator: texpage-view finds the collection faulty"; }
    grep -qxF "manifest: $collection/sets.json" "$work/first.log" ||
      { cat "$work/first.log"; fail "$generator: split_MANIFEST does not name the manifest"; }
  fi
  fails lonely "current version needs more than one .tga"
  fails empty "usage: [outdir] [infiles...]"

  [ -s "$bin/game/CMakeFiles/sprites.texpage.d" ] || fail "$generator: no dependency file"
  step second idle
  touch "$project/game/loose dir/$loose"
  step "touched input" ran
  step "after touched input" idle
  rm "$bin/game/pages/SYSTEM.IDX"
  step "removed index" ran:sprites
  if [ $split = yes ]; then
    rm "$collection/sets.json"
    step "removed manifest" ran:split
  fi
  rm "$bin/game/tuned.json"
  step "removed report" ran:tuned
  step "after removed report" idle
  if [ $folders = yes ]; then
    touch "$project/game/art/more/ring.tga"
    step "touched file in walked folder" ran
    step "after touched file" idle
    cp "$source/samples/checker.tga" "$project/game/art/more/checker.tga"
    step "added file in walked subfolder" ran
    step "after added file" idle
    rm "$project/game/art/star.tga"
    step "removed file from walked folder" ran
    # The Makefile generator (CMake 3.25) merges each new dependency file
    # into the old list instead of replacing it, so the removed file stays a
    # prerequisite there and make runs the step on every build after it
    # (until the build tree is cleaned); ninja replaces them.
    if [ "$generator" = Ninja ]; then
      step "after removed file" idle
    fi

    # A folder that shrinks: the set of two pages, then of one.
    tall=$project/game/art/tall.tga
    { printf '\0\0\2\0\0\0\0\0\0\0\0\0\10\0\114\4\40\10'; head -c $((8 * 1100 * 4)) /dev/zero; } >"$tall"
    step "added a tall image" ran
    for dir in "${sets[@]}"; do
      [ -f "$dir/1.gcz" ] || fail "$generator: the tall set has no second page in $dir"
    done
    rm "$tall"
    step "removed the tall image" ran
    for dir in "${sets[@]}"; do
      [ ! -e "$dir/1.gcz" ] || fail "$generator: $dir/1.gcz of the taller set stayed"
    done
    [ -f "$bin/game/kept/1.gcz" ] || fail "$generator: KEEP_STALE: kept/1.gcz was removed"
    grep -qxF "Removed stale page files: 1.gcz" "$work/removed the tall image.log" ||
      { cat "$work/removed the tall image.log"; fail "$generator: no line of the removed pages"; }
    [ "$(grep -c 'Removed stale' "$work/removed the tall image.log")" = 1 ] ||
      fail "$generator: a quiet target said what it removed"
  fi

  # clean removes the page sets, index and all, and the sketches.
  "$cmake" --build "$bin" --target clean >"$work/clean.log" 2>&1 ||
    { cat "$work/clean.log"; fail "$generator: clean failed"; }
  for dir in "${sets[@]}" "$bin/game/kept" "$collection"; do
    [ ! -e "$dir" ] || { ls -la "$dir"; fail "$generator: clean left $dir"; }
  done
  for file in "$bin/game/sprites-sketch.html" "$bin/game/tuned.json" \
      "$bin/game/CMakeFiles/sprites.texpage.d"; do
    [ ! -e "$file" ] || fail "$generator: clean left $file"
  done
  step "after clean" ran
  [ -f "$out/SYSTEM.IDX" ] || fail "$generator: the build after clean made no index"
  [ $split = no ] || [ -f "$collection/sets.json" ] ||
    fail "$generator: the build after clean made no collection"
  echo "$generator: clean removed the page sets"

  # Mistakes found when configuring, each with texpage's own message.
  refused() {  # refused MESSAGE CMAKE_ARG...
    local message=$1
    shift
    rm -rf "$work/refused"
    if "$cmake" -S "$project" -B "$work/refused" -G "$generator" \
        -DCMAKE_PREFIX_PATH="$work/prefix" "$@" >"$work/refused.log" 2>&1; then
      cat "$work/refused.log"
      fail "$generator: configuring with $* succeeded"
    fi
    grep -qxF "$message" "$work/refused.log" ||
      { cat "$work/refused.log"; fail "$generator: the configure log lacks \"$message\""; }
    echo "$generator: configuring refused: $message"
  }
  refused "texpage: unknown option --colr: did you mean --color? (texpage --help lists them)" \
    "-DPAGE_INPUTS=$inputs" -DPAGE_OPTIONS=--colr=round
  refused "texpage_add_pages(sprites): OPTIONS may not hold \"--depfile=x.d\": the hook sets --depfile and \"--\" itself" \
    "-DPAGE_INPUTS=$inputs" -DPAGE_OPTIONS=--depfile=x.d
  refused "texpage_add_pages(sprites): OPTIONS may not hold \"--\": the hook sets --depfile and \"--\" itself" \
    "-DPAGE_INPUTS=$inputs" "-DPAGE_OPTIONS=--quiet;--"
  refused "$project/game/nowhere: Error opening file" "-DPAGE_INPUTS=$inputs;nowhere"
  refused "$project/game/none.txt: Error opening list file" "-DPAGE_INPUTS=$inputs;@none.txt"

  # A project that builds texpage itself: texpage does not exist when it is
  # configured, so the same mistakes end the build step's run, with the same
  # messages (and not the build tool's own for the missing input).
  inside=$work/inside
  rm -rf "$inside"
  in_project() {  # in_project NAME MESSAGE CMAKE_ARG...
    local name=$1 message=$2
    shift 2
    "$cmake" -S "$source/tests/cmake_package/in_project" -B "$inside" -G "$generator" \
      "-DTEXPAGE_SOURCE=$source" -DPAGE_OPTIONS= "$@" >"$work/inside.log" 2>&1 ||
      { cat "$work/inside.log"; fail "$generator: in the project: $name: configuring failed"; }
    if [ -z "$message" ]; then
      "$cmake" --build "$inside" -j4 >"$work/inside.log" 2>&1 ||
        { cat "$work/inside.log"; fail "$generator: in the project: $name: the build failed"; }
    elif "$cmake" --build "$inside" -j4 >"$work/inside.log" 2>&1; then
      cat "$work/inside.log"
      fail "$generator: in the project: $name: the build succeeded"
    elif ! grep -qxF "$message" "$work/inside.log"; then
      cat "$work/inside.log"
      fail "$generator: in the project: $name: the build log lacks \"$message\""
    fi
    echo "$generator: in the project: $name${message:+: $message}"
  }
  art=$project/game/art
  in_project "a missing folder" "$project/game/nowhere: Error opening file" \
    "-DPAGE_INPUTS=$art;$project/game/nowhere"
  in_project "a typo in OPTIONS" \
    "texpage: unknown option --colr: did you mean --color? (texpage --help lists them)" \
    "-DPAGE_INPUTS=$art" -DPAGE_OPTIONS=--colr=round
  in_project "fixed" "" "-DPAGE_INPUTS=$art"
  [ -f "$inside/pages/SYSTEM.IDX" ] || fail "$generator: in the project: no index"
  if [ "$generator" = "Unix Makefiles" ]; then
    # The step gets make's job server: alone under make -j4, texpage takes
    # free slots for threads beyond its first, and gives them all back.
    rm "$bin/game/pages/SYSTEM.IDX"
    "$cmake" --build "$bin" --target sprites --parallel 4 \
      >"$work/jobserver.log" 2>&1 || { cat "$work/jobserver.log"; fail "$generator: job server build failed"; }
    if grep -qi jobserver "$work/jobserver.log"; then
      cat "$work/jobserver.log"
      fail "$generator: make found job server tokens missing"
    fi
    echo "$generator: the step runs on make's job server"
  fi
done
echo "all steps passed"
