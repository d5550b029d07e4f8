#include <cstdio>

#include "main/run.h"

int main(int argc, char** argv) {
  // Returning from main flushes and closes the streams, the sketch included.
  return texpage::run(argc, argv, texpage::console{stdout, stderr});
}
