#include <csignal>
#include <cstdio>

#include "main/run.h"

int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG, which the
  // writers report as "PATH: Error writing file" after removing their
  // temporary file, instead of the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // Returning from main flushes and closes the streams, the sketch included.
  return texpage::run(argc, argv, texpage::console{stdout, stderr});
}
