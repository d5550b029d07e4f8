#include <csignal>
#include <cstdio>

#include "view/view.h"

int main(int argc, char** argv) {
  // Writes past the file-size limit fail (and are reported) rather than
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  return texpage::view::view_main(argc, argv, stdout, stderr);
}
