#!/usr/bin/env bash
# Builds texpage and runs its whole test suite.
#   tools/test.sh             the normal build, in build/, with warnings as errors
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-sanitize/
#   tools/test.sh --no-ring   without the io_uring batch reader (its stub), in build-noring/
#   tools/test.sh --windows   cross-built for Windows with mingw-w64 in build-windows/, the
#                             suite run under wine, beside the plain build in build/; leaves
#                             build-windows/texpage-VERSION-win64.zip
# The tests labelled `package` (RunSamples, cmake_package, debian_package:
# they build texpage again or package it) and `browser` (the page in
# Chromium, minutes of clicks that exercise the page's script, not the
# build) run in the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=build
flags=(-DTEXPAGE_WERROR=ON)
select=()
case "${1:-}" in
  --sanitize)
    build=build-sanitize
    flags=(-DTEXPAGE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    select=(-LE "package|browser") ;;
  --no-ring)
    build=build-noring
    flags=(-DTEXPAGE_RING=OFF)
    select=(-LE "package|browser") ;;
  --windows) exec bash tools/windows/test.sh ;;
  "") ;;
  *) echo "usage: tools/test.sh [--sanitize | --no-ring | --windows]" >&2; exit 2 ;;
esac
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "${select[@]}"
