#!/usr/bin/env bash
# tests/skip_reasons.cmake on a log of three tests: a GoogleTest skip with
# a message of two lines, a script's "SKIPPED:" line, and a test that ran.
#   skip_reasons_test.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/texpage-skips-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/LastTest.log.tmp" <<'LOG'
1/3 Test: Real.Files
Output:
----------------------------------------------------------
[ RUN      ] Real.Files
/src/tests/a_test.cc:12: Skipped
no "/somewhere/samples"
(tools/deps.sh installs them)
[  SKIPPED ] Real.Files (0 ms)
[  SKIPPED ] Real.Files
<end of output>
2/3 Test: browser_page
Output:
----------------------------------------------------------
SKIPPED: node is not installed
<end of output>
3/3 Test: Ran.Fine
Output:
----------------------------------------------------------
[ RUN      ] Ran.Fine
[       OK ] Ran.Fine (0 ms)
<end of output>
LOG
said=$("$cmake" -DLOG_DIR="$work" -P "$source/tests/skip_reasons.cmake" 2>&1)
expected='Why tests were skipped:
  Real.Files: no "/somewhere/samples" (tools/deps.sh installs them)
  browser_page: node is not installed'
[ "$said" = "$expected" ] || { printf 'got:\n%s\nexpected:\n%s\n' "$said" "$expected"; exit 1; }
# Nothing at all when no test was skipped or there is no log.
rm "$work/LastTest.log.tmp"
[ -z "$("$cmake" -DLOG_DIR="$work" -P "$source/tests/skip_reasons.cmake" 2>&1)" ]
echo "the reasons of both kinds of skip, and nothing else"
