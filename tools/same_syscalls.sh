#!/usr/bin/env bash
# Compares the file-system calls of two builds of texpage on a 13-page run
# with --report --depfile --prune: a first run into a fresh directory, a
# rerun that changes nothing, and a run with one input changed. At --jobs=1
# the calls must come in the same order; at --jobs=8 the same calls must be
# made, in any order. For checking that a change of how texpage reaches the
# system left what it asks of the system as it was.
#
#   tools/same_syscalls.sh OLD_BIN_DIR NEW_BIN_DIR
#
# Each BIN_DIR holds texpage (a build directory will do); make_sprites is
# taken from NEW_BIN_DIR, else from OLD. Process ids, addresses, descriptor
# numbers at --jobs=8 and the temporary files' process ids and the file system's free
# blocks and inodes are normalised.
# Exit status 0 when every case is the same, 1 otherwise.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: tools/same_syscalls.sh OLD_BIN_DIR NEW_BIN_DIR" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
command -v strace >/dev/null || { echo "same_syscalls: strace is not installed" >&2; exit 2; }
sprites="$new/make_sprites"
[ -x "$sprites" ] || sprites="$old/make_sprites"

work=$(mktemp -d "${TMPDIR:-/tmp}/same_syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
calls=openat,open,read,pread64,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat
calls=$calls,fstatfs,statfs,flock,ftruncate,linkat,sync_file_range,newfstatat,fstat,close,mkdir,getdents64

# The calls of one run in `dir` (its own folder, so that every path in them
# is the same for both builds), one thread's after another's.
trace() {  # BIN JOBS DIR STEP
  local bin=$1 jobs=$2 dir=$3 step=$4
  rm -rf "$dir/trace" && mkdir -p "$dir/trace"
  (cd "$dir" && strace -qq -ff -o trace/t -e trace=$calls "$bin/texpage" --jobs="$jobs" \
    --report=report.json --depfile=pages.d --prune out in/*.tga >stdout 2>stderr)
  echo "exit $?" >>"$dir/stderr"
  # Threads in the order they were made.
  local files
  files=$(cd "$dir/trace" && ls | sort -t. -k2 -n)
  (cd "$dir/trace" && cat $files) |
    sed -E -e 's/0x[0-9a-f]+/ADDR/g' \
      -e 's/(\.texpage-tmp\.[^"/]*)\.[0-9]+\.([0-9]+)/\1.PID.\2/g' \
      -e 's/(f_bfree|f_bavail|f_ffree)=[0-9]+/\1=N/g' -e 's/\) +=/) =/' >"$dir/$step.calls"
  if [ "$jobs" != 1 ]; then
    # Descriptor numbers depend on which thread opened first.
    sed -E -e 's/^([a-z0-9_]+\()[0-9]+/\1FD/' -e 's/= [0-9]+$/= N/' "$dir/$step.calls" |
      sort >"$dir/$step.sorted" && mv "$dir/$step.sorted" "$dir/$step.calls"
  fi
  cat "$dir/stdout" "$dir/stderr" >"$dir/$step.said"
}

status=0
for jobs in 1 8; do
  for side in old new; do
    dir="$work/$side-$jobs"
    mkdir -p "$dir/in" "$dir/out"
    "$sprites" --size=500x500 "$dir/in" 52 >/dev/null
    bin=$old
    [ $side = new ] && bin=$new
    trace "$bin" "$jobs" "$dir" first
    trace "$bin" "$jobs" "$dir" rerun
    cp "$dir/in/s00001.tga" "$dir/in/s00000.tga"
    trace "$bin" "$jobs" "$dir" changed
  done
  for step in first rerun changed; do
    for what in calls said; do
      if cmp -s "$work/old-$jobs/$step.$what" "$work/new-$jobs/$step.$what"; then
        echo "same: --jobs=$jobs $step ($what, $(wc -l <"$work/new-$jobs/$step.$what") lines)"
      else
        echo "DIFFERENT: --jobs=$jobs $step ($what)"
        diff "$work/old-$jobs/$step.$what" "$work/new-$jobs/$step.$what" | head -20
        status=1
      fi
    done
  done
done
exit $status
