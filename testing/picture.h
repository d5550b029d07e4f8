// A decoded image turned upright (top row first), for comparisons.
#pragma once

#include <algorithm>
#include <vector>

#include "input/formats/decode.h"

namespace texpage::testing {

inline std::vector<uint32_t> upright(const decoded_image& image) {
  std::vector<uint32_t> out(image.pixels.size());
  for (size_t row = 0; row < image.height; ++row) {
    size_t stored = image.bottom_up ? image.height - 1 - row : row;
    std::copy_n(image.pixels.begin() + std::ptrdiff_t(stored * image.width), image.width,
                out.begin() + std::ptrdiff_t(row * image.width));
  }
  return out;
}

}  // namespace texpage::testing
