#include <malloc.h>

#include <csignal>
#include <cstdio>

#include "main/run.h"

int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG, which the
  // writers report as "PATH: Error writing file" after removing their
  // temporary file, instead of the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Images, file buffers and pages are allocated and freed by many threads
  // at once. Served from the allocator's arenas instead of a mapping each,
  // they do not take the process's address-space lock for every image, and
  // freed memory is reused rather than mapped again.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Returning from main flushes and closes the streams, the sketch included.
  return texpage::run(argc, argv, texpage::console{stdout, stderr});
}
