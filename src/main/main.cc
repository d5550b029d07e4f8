#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "main/run.h"
#include "platform/memory.h"
#include "platform/process.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past the file-size limit then fails with EFBIG, which the
  // writers report as "PATH: Error writing file" after removing their
  // temporary file, instead of the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Images are allocated and freed by many threads at once. Up to 1 MiB
  // they come from the allocator's arenas rather than a mapping each, so
  // that they do not take the process's address-space lock one by one;
  // larger blocks (the page buffer, the input list) are still mapped and
  // given back when freed.
  texpage::set_mapping_threshold(size_t(1) << 20);
  texpage::program_arguments arguments = texpage::arguments_of(argc, argv);
  int status = texpage::run(arguments.argc(), arguments.argv(), texpage::console{stdout, stderr});
  // The sketch is on standard output, mostly still in its buffer: a write
  // of it that fails (a full disk under a redirection) fails the run, as
  // the failure of any other output does.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "Error writing standard output (%s)\n", std::strerror(errno));
    return 1;
  }
  return status;
}
