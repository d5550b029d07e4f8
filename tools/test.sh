#!/usr/bin/env bash
# Builds texpage and runs its whole test suite.
#   tools/test.sh             the normal build, in build/, with warnings as errors
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, in build-sanitize/
#   tools/test.sh --no-ring   without the io_uring batch reader (its stub), in build-noring/
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=build
flags=(-DTEXPAGE_WERROR=ON)
case "${1:-}" in
  --sanitize)
    build=build-sanitize
    flags=(-DTEXPAGE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  --no-ring)
    build=build-noring
    flags=(-DTEXPAGE_RING=OFF) ;;
  "") ;;
  *) echo "usage: tools/test.sh [--sanitize | --no-ring]" >&2; exit 2 ;;
esac
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
