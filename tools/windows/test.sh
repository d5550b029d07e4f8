#!/usr/bin/env bash
# The Windows build and its tests (tools/test.sh --windows): installs what is
# missing, cross-builds the libraries into build-windows/deps (once), builds
# texpage, texpage-view and the tests into build-windows/build with warnings
# as errors, runs the suite under wine with the plain Linux build (build/)
# to compare against, and packs build-windows/texpage-VERSION-win64.zip.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${TEXPAGE_JOBS:-$(nproc)}
bash tools/deps.sh
TEXPAGE_JOBS=$jobs bash tools/windows/deps.sh build-windows/deps/prefix

# The Linux programs the Windows ones are compared with.
cmake -S . -B build -DTEXPAGE_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target texpage texpage-view make_samples make_sprites

# A wine prefix of this build's own; its server kept running for the whole
# suite, so that each test does not start one (seconds each).
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null || true  # one may be running already
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix, once

cmake -S . -B build-windows/build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTEXPAGE_WINDOWS_PREFIX="$PWD/build-windows/deps/prefix" -DTEXPAGE_LINUX_BUILD="$PWD/build" \
  -DTEXPAGE_WERROR=ON -DTEXPAGE_BENCH=OFF -DTEXPAGE_MAN=OFF >/dev/null
cmake --build build-windows/build -j "$jobs"
# A test program now and then dies under wine without a word (2 of 8 runs
# of one kill sweep under load, never the same test twice in a row): a test
# that fails runs once more, and fails only when it fails again.
ctest --test-dir build-windows/build -j "$jobs" --output-on-failure --repeat until-pass:2
(cd build-windows/build && cpack -G ZIP >/dev/null)
mv build-windows/build/texpage-*-win64.zip build-windows/
ls build-windows/texpage-*-win64.zip
