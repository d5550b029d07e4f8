#!/usr/bin/env bash
# The Windows programs under wine beside a Linux build, byte for byte: every
# case of tools/same_outputs.sh --quick (the samples, generated sets, real
# sprites, faulty files, reruns), then a folder of non-ASCII names given to
# the Windows program with backslashes and drive letters, in arguments, a
# list, a filter, --names-root and --target-dir.
#
#   tools/windows/same_as_linux.sh LINUX_BUILD WINDOWS_BUILD
#
# Exit status 0 when every case is the same, 1 otherwise.
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all
wine=$(command -v wine || command -v wine64)

work=$(mktemp -d "${TMPDIR:-/tmp}/same_as_linux.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Programs by the Linux names that run the Windows ones.
mkdir -p "$work/bin"
for program in texpage texpage-view; do
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine" "$windows/$program.exe" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done

failed=0
# Under wine a program now and then fails to start under load: a case that
# differs runs once more (the second difference counts).
SAME_OUTPUTS_RETRY=1 bash "$root/tools/same_outputs.sh" "$linux" "$work/bin" --quick || failed=1

# --- names beyond ASCII, paths in the system's own form ---------------------
data=$work/data
mkdir -p "$data/données/sous dossier" "$data/日本"
cp "$root/samples/ball.tga" "$data/données/é.tga"
cp "$root/samples/star.tga" "$data/données/sous dossier/ß漢.tga"
cp "$root/samples/ring.tga" "$data/日本/Ωmega.tga"
cp "$root/samples/wall.tga" "$data/plain.tga"
printf '%s\n' 'd/données/é.tga' './d/données/sous dossier/ß漢.tga' 'd/日本/Ωmega.tga' >"$data/linux.txt"
printf '%s\n' 'd\données\é.tga' '.\d\données\sous dossier\ß漢.tga' 'd\日本\Ωmega.tga' >"$data/windows.txt"
# Wine's drive Z: is the root of the Linux file system.
drive_data="Z:$(printf '%s' "$data" | tr / '\\')"
cases=0
differences=0
# same KIND CASE "LINUX ARGS" "WINDOWS ARGS": each build in a folder of its
# own in which "d" is the data and "out" the output folder. KIND "all":
# everything they leave is compared, a path in a message with its
# separators as the user gave them ('\' read as '/'); "pages": the pages,
# the index and the exit status only (paths in messages differ).
same() {
  local kind=$1 name=$2
  cases=$((cases + 1))
  local side
  for side in linux windows; do
    local dir=$work/run/$side args
    rm -rf "$dir"
    mkdir -p "$dir/out"
    ln -s "$data" "$dir/d"
    if [ $side = linux ]; then
      eval "args=($3)"
      (cd "$dir" && "$linux/texpage" "${args[@]}" >stdout 2>stderr </dev/null; echo $? >status)
    else
      eval "args=($4)"
      (cd "$dir" && "$wine" "$windows/texpage.exe" "${args[@]}" >stdout 2>stderr </dev/null
        echo $? >status)
      tr '\\' / <"$dir/stderr" >"$dir/stderr.slashes" && mv "$dir/stderr.slashes" "$dir/stderr"
    fi
    [ -f "$dir/out/SYSTEM.IDX" ] &&
      (cd "$dir" && "$linux/texpage-view" --json out >view.stdout 2>view.stderr)
    [ "$kind" = pages ] && rm -f "$dir/stderr" "$dir/view.stderr"
  done
  # A report's "ran_in" is the folder each ran in: its value differs by
  # nature (its presence still counts).
  find "$work/run/linux" "$work/run/windows" -name '*.json' -type f \
    -exec sed -i 's/"ran_in": "[^"]*"/"ran_in": "RUN"/' {} +
  if ! diff -r --no-dereference "$work/run/linux" "$work/run/windows" >"$work/diff" 2>&1; then
    differences=$((differences + 1))
    echo "DIFFERENT: $name"
    head -n 20 "$work/diff" | sed 's/^/    /'
  fi
}
same all "folder by name" "out d/données" "out 'd\\données'"
same all "folder, names by path" "--names=path out d" "--names=path out 'd\\'"
same all "files" "out d/données/é.tga d/日本/Ωmega.tga" "out 'd\\données\\é.tga' 'd\\日本\\Ωmega.tga'"
same all "list" "--names=path out @d/linux.txt" "--names=path out '@d\\windows.txt'"
same all "names root" "--names-root=d out d/données d/日本" \
  "--names-root='d\\' out 'd\\données' d/日本"
same all "filter" "--names=path --exclude='**/ß*' out d" "--names=path --exclude='**/ß*' out 'd\\'"
same all "target dir" "--target-dir=pages/été out d/données" \
  "--target-dir=pages/été out 'd\\données'"
same all "report and depfile" "--report=out/r.json --depfile=out/r.d out d/données" \
  "--report=out/r.json --depfile=out/r.d out d/données"
same all "missing file" "out d/données/nothere.tga" "out 'd\\données\\nothere.tga'"
same pages "drive letters" "--names=path out '$data/données' '$data/日本'" \
  "--names=path out '$drive_data\\données' '$drive_data\\日本'"
same pages "output folder by drive" "--target-dir=out '$data/../run/linux/out' d/données" \
  "--target-dir=out '$drive_data\\..\\run\\windows\\out' d/données"
echo "names and paths: $((cases - differences)) passed, $differences failed"
[ $differences = 0 ] || failed=1
exit $failed
