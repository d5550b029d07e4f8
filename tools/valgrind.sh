#!/usr/bin/env bash
# One complete run on the bundled samples under valgrind memcheck: fails on
# any memory error and on any leak, reachable blocks included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --valgrind
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target texpage >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
root="$PWD"
(cd "$work" && valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=all --log-file=valgrind.log "$root/build/texpage" out "$root"/samples/*.tga \
  >sketch.html 2>progress.txt && test -s out/SYSTEM.IDX) ||
  { cat "$work/valgrind.log" "$work/progress.txt" >&2; echo "valgrind found errors" >&2; exit 1; }
grep -E "ERROR SUMMARY|in use at exit|All heap blocks" "$work/valgrind.log" | sed 's/^==[0-9]*== //' >&2
