#!/usr/bin/env bash
# A set of pages changed by the Windows texpage under wine and killed at
# moments spread over the run (the process ended at once, as
# TerminateProcess ends it): each time the output folder holds the old set
# whole or the new set whole, or a journal that the next run completes;
# the next run always leaves the new set whole, with nothing else beside it.
#
#   tools/windows/killed_runs.sh LINUX_BUILD WINDOWS_BUILD [KILLS]
#
# The Linux build makes the sprites and the two sets to compare with (the
# programs write the same bytes: tools/windows/same_as_linux.sh).
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
kills=${3:-30}
export WINEDEBUG=-all
wine=$(command -v wine || command -v wine64)
work=$(mktemp -d "${TMPDIR:-/tmp}/killed_runs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p d/old d/new
"$linux/make_sprites" --size=300x300 d/old 40 >/dev/null
"$linux/make_sprites" --size=260x260 d/new 50 >/dev/null
for set in old new; do
  mkdir -p "ref_$set/out"
  (cd "ref_$set" && ln -s ../d d && "$linux/texpage" out d/$set >/dev/null 2>&1) ||
    { echo "the Linux build could not make the $set set" >&2; exit 1; }
done
run_new() { "$wine" "$windows/texpage.exe" out d/new >/dev/null 2>"$work/stderr"; }
# The same set as REF, every file's bytes, and nothing else?
same_set() { diff -r --no-dereference "$1" out >/dev/null 2>&1; }

# How long a whole run takes here, to spread the kills over it.
rm -rf out && cp -r ref_old/out out
start=$(date +%s%N)
run_new || { echo "a whole run failed: $(cat "$work/stderr")" >&2; exit 1; }
span=$((($(date +%s%N) - start) / 1000))  # microseconds
same_set ref_new/out || { echo "a whole run did not leave the new set" >&2; exit 1; }

failures=0 old_whole=0 new_whole=0 journals=0 ended=0
for ((k = 0; k < kills; k++)); do
  rm -rf out && cp -r ref_old/out out
  delay=$((span * k * 3 / (2 * kills)))
  # Started directly, so that $! is the program's own process (wine's
  # launcher execs it), not a shell's.
  "$wine" "$windows/texpage.exe" out d/new >/dev/null 2>"$work/stderr" &
  child=$!
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
  if kill -KILL "$child" 2>/dev/null; then :; else ended=$((ended + 1)); fi
  wait "$child" 2>/dev/null
  # Wine's server lets go of the killed process's handles (and removes the
  # lock file) as it notices the end; the next run waits for the lock.
  finals=$(mktemp -d "$work/finals.XXXXXX")
  for f in out/*; do [ -e "$f" ] && cp "$f" "$finals/"; done
  if [ -e out/.texpage-journal ]; then
    journals=$((journals + 1))
  elif diff -r "$finals" ref_old/out >/dev/null 2>&1; then
    old_whole=$((old_whole + 1))
  elif diff -r "$finals" ref_new/out >/dev/null 2>&1; then
    new_whole=$((new_whole + 1))
  else
    failures=$((failures + 1))
    echo "kill $k after ${delay} us: a mixed set without a journal" >&2
  fi
  rm -rf "$finals"
  if ! run_new || ! same_set ref_new/out; then
    failures=$((failures + 1))
    echo "kill $k after ${delay} us: the next run did not leave the new set whole" >&2
    cat "$work/stderr" >&2
  fi
done
echo "$kills kills over ${span} us: old whole $old_whole, new whole $new_whole," \
  "journal $journals (finished first: $ended), failures $failures"
[ $failures = 0 ]
