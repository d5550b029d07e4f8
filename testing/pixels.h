// Pixel words written by hand in tests: 32-bit TGA words with blue in the
// low byte and alpha in the high one.
#pragma once

#include <cstdint>

namespace texpage::testing {

// A gray level `v` at `alpha`.
constexpr uint32_t gray(uint32_t v, uint32_t alpha = 255) {
  return alpha << 24 | v << 16 | v << 8 | v;
}

}  // namespace texpage::testing
