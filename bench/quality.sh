#!/usr/bin/env bash
# What each --colour mode and --bleed cost on real game sprites: installs
# Debian's lbreakout2-data (PNG sprites) when it is missing, builds
# build/quality_bench and runs it on every PNG the package ships. Prints one
# table row per mode (PSNR, PSNR after a 3x3 blur, mean error, ms per 13
# full pages on one thread, the fringe next to opaque pixels without and
# with --bleed) and then each target, met or MISSED; exits 2 when one is
# missed.
#
#   bench/quality.sh [--runs=N] [--package=NAME]
#
# --runs: timed runs per mode, the median is printed (default 7).
# --package: another Debian package with PNG sprites (default lbreakout2-data).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=7
package=lbreakout2-data
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs="${arg#*=}" ;;
    --package=*) package="${arg#*=}" ;;
    *) echo "usage: bench/quality.sh [--runs=N] [--package=NAME]" >&2; exit 2 ;;
  esac
done
if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$package"
fi
if [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target quality_bench >/dev/null
mapfile -t pngs < <(dpkg -L "$package" | grep -i '\.png$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ ${#pngs[@]} -eq 0 ]; then
  echo "$package ships no PNG files" >&2
  exit 1
fi
echo "$package: ${#pngs[@]} PNG files"
build/quality_bench --runs="$runs" "${pngs[@]}"
