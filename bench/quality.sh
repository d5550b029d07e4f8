#!/usr/bin/env bash
# What each --colour mode and --bleed cost on real game sprites: installs
# Debian's lbreakout2-data (PNG sprites) when it is missing, builds
# build/quality_bench and runs it on every PNG the package ships. Prints one
# table row per mode (PSNR, PSNR after a 3x3 blur, mean error, ms per 13
# full pages on one thread, the fringe next to opaque pixels without and
# with --bleed). Then, on the sprites with partial alpha of Debian's
# frozen-bubble-data (installed the same way), one row per alpha rule: the
# coverage error after a 3x3 blur, against the default's. Then each target,
# met or MISSED; exits 2 when one is missed.
#
#   bench/quality.sh [--runs=N] [--package=NAME] [--alpha-package=NAME]
#
# --runs: timed runs per mode, the median is printed (default 7).
# --package: another Debian package with PNG sprites (default lbreakout2-data).
# --alpha-package: another package with PNG sprites of partial alpha for the
#   alpha rules (default frozen-bubble-data).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=7
package=lbreakout2-data
alpha_package=frozen-bubble-data
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs="${arg#*=}" ;;
    --package=*) package="${arg#*=}" ;;
    --alpha-package=*) alpha_package="${arg#*=}" ;;
    *) echo "usage: bench/quality.sh [--runs=N] [--package=NAME] [--alpha-package=NAME]" >&2; exit 2 ;;
  esac
done
install() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" && return
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$1"
}
install "$package"
install "$alpha_package"
if [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target quality_bench >/dev/null
pngs_of() {
  dpkg -L "$1" | grep -i '\.png$' | while read -r f; do [ -f "$f" ] && echo "$f"; done
}
mapfile -t pngs < <(pngs_of "$package")
mapfile -t alpha_pngs < <(pngs_of "$alpha_package")
[ ${#pngs[@]} -gt 0 ] || { echo "$package ships no PNG files" >&2; exit 1; }
[ ${#alpha_pngs[@]} -gt 0 ] || { echo "$alpha_package ships no PNG files" >&2; exit 1; }
echo "$package: ${#pngs[@]} PNG files"
status=0
build/quality_bench --runs="$runs" "${pngs[@]}" || status=$?
echo
echo "$alpha_package: ${#alpha_pngs[@]} PNG files"
alpha_status=0
build/quality_bench --runs="$runs" --alpha-only "${alpha_pngs[@]}" || alpha_status=$?
exit $((status > alpha_status ? status : alpha_status))
