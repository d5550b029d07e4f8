#include <cstdio>

#include "view/view.h"

int main(int argc, char** argv) {
  return texpage::view::view_main(argc, argv, stdout, stderr);
}
