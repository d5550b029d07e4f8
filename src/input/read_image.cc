// Reading an image file no further than its cap, and decoding it.

#include "input/read_image.h"

#include <algorithm>

#include "input/read.h"

namespace texpage {

outcome<decoded_image> decode_capped(const image_format& format, std::span<const uint8_t> bytes,
                                     bool cut, const read_cap& cap, const char* path,
                                     read_buffer& file, const decode_with& with) {
  uint64_t allowance = cap.bytes;
  for (;;) {
    outcome<decoded_image> image = format.decode(bytes, path, with.limits, with.cache);
    // Only an allowance can fall short: a bound cap is all the decoder
    // would read of the whole file.
    if (image || cap.bound || !cut) return image;
    // Four times as much each time, so that what is read in all is within
    // a third more than what the image needs (or the whole file).
    allowance = allowance > UINT64_MAX / 4 ? UINT64_MAX : std::max<uint64_t>(allowance, 1) * 4;
    outcome<input_read> read = read_input_capped(path, file, 0, [&](auto) { return allowance; });
    if (!read) return read.failure();
    bytes = file.bytes();
    cut = read->cut();
  }
}

outcome<decoded_image> read_image_file(const char* path, read_buffer& file,
                                       const size_for_cap& size_for, const decode_with& with) {
  // A header that goes on past the first read (a JPEG's frame header after
  // large metadata) is read again from the start, as far as a header check
  // is given (header_reach_cap).
  for (size_t first = header_read;; first = header_reach_cap) {
    const image_format* format = nullptr;
    read_cap cap;
    bool header_cut = false;
    maybe_failure refused;
    outcome<input_read> read =
        read_input_capped(path, file, first, [&](std::span<const uint8_t> start) {
          format = &format_of(path, start);
          header_cut = start.size() == first && first < header_reach_cap && format->header_needs &&
                       format->header_needs(start) > start.size();
          if (header_cut) return uint64_t(start.size());
          outcome<image_size> size = size_for(*format, start);
          if (!size) {
            refused = size.failure();
            return uint64_t(start.size());
          }
          cap = cap_of(*format, start, *size);
          return cap.bytes;
        });
    if (!read) return read.failure();
    if (refused) return *refused;
    if (!header_cut)
      return decode_capped(*format, file.bytes(), read->cut(), cap, path, file, with);
  }
}

}  // namespace texpage
