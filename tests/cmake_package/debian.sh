#!/usr/bin/env bash
# Makes the Debian package of a texpage build with cpack -G DEB and checks
# what it holds (dpkg-deb -c): both programs, their manual pages, the
# CMake package and the documentation folder (the licence as copyright, a
# changelog of this version) under /usr; and that each manual page lists
# every option its program's --help does.
#   debian.sh BUILD_DIR "MAN_PAGES"
# Exits with 77 (skipped) when a tool it needs is missing or the build made
# no manual pages (no help2man).
set -euo pipefail
build=$1 man_pages=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v cpack >/dev/null || skip "cpack is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
[ -n "$man_pages" ] || skip "the build made no manual pages (help2man is not installed)"

work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} = 1 ] || { cat "$work/cpack.log"; fail "cpack made ${#debs[@]} .deb files, not one"; }
deb=${debs[0]}
echo "package: ${deb##*/}"
dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
has() {  # has REGEX: one line of the contents matches
  grep -qE "^\./usr/$1\$" "$work/contents" || { cat "$work/contents"; fail "the package has no /usr/$1"; }
}
has bin/texpage
has bin/texpage-view
has share/man/man1/texpage\\.1\\.gz
has share/man/man1/texpage-view\\.1\\.gz
has share/doc/texpage/copyright
has share/doc/texpage/changelog\\.gz
for file in texpageConfig texpageConfigVersion texpageTargets texpageTargets-[a-z]+ \
    texpage_add_pages texpage_run; do
  has "lib/([a-z0-9_-]+/)?cmake/texpage/$file\\.cmake"
done
dpkg-deb -f "$deb" Package Version Depends

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/texpage
grep -q "^MIT License" "$doc/copyright" || fail "the copyright file is not the licence"
zcat "$doc/changelog.gz" | head -1 | grep -qF "texpage ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog is not of this version"

# Every option of --help in the manual page made from it (a short form
# "-h, " before its long name).
for program in texpage texpage-view; do
  zcat "$work/root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g' >"$work/$program.man"
  "$work/root/usr/bin/$program" --version | grep -qF "$(sed -n 's/^\.TH [^ ]* "1" "[^"]*" "\([^"]*\)".*/\1/p' \
    "$work/$program.man")" || fail "$program.1 names another version"
  options=$("$work/root/usr/bin/$program" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' |
    sed 's/.*--/--/')
  [ -n "$options" ] || fail "$program --help lists no option"
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/$program.man" ||
      fail "$program.1 lacks $option"
  done
  echo "$program.1: $(wc -w <<<"$options") options"
done
echo "the package holds the programs, the manual pages and the CMake package"
