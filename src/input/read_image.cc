// Reading an image file no further than its cap, and decoding it.

#include "input/read_image.h"

#include "base/die.h"
#include "input/read.h"

namespace texpage {

decoded_image decode_capped(const image_format& format, std::span<const uint8_t> bytes, bool cut,
                            const read_cap& cap, const char* path, read_buffer& file) {
  try {
    return format.decode(bytes, path);
  } catch (const fatal_error&) {
    // Only an allowance can fall short: a bound cap is all the decoder
    // would read of the whole file.
    if (cap.bound || !cut) throw;
  }
  read_file(path, file);
  return format_of(path, file.bytes()).decode(file.bytes(), path);
}

decoded_image read_image_file(const char* path, read_buffer& file, const size_for_cap& size_for) {
  const image_format* format = nullptr;
  read_cap cap;
  capped_read read = read_file_capped(path, file, header_read, [&](std::span<const uint8_t> start) {
    format = &format_of(path, start);
    cap = cap_of(*format, start, size_for(*format, start));
    return cap.bytes;
  });
  return decode_capped(*format, file.bytes(), read.cut(), cap, path, file);
}

}  // namespace texpage
