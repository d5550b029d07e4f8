// libFuzzer target: the JPEG reader (header check and decoder) on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = texpage::fuzz::check_jpeg(std::span<const uint8_t>(data, size));
  if (!fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
