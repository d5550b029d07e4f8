// What every decoder shares: its failures, the atlas checks of a header's
// size, and the cutting of a frame from a decoded image.

#include "input/formats/decode.h"

#include <cstdarg>
#include <cstdio>

namespace texpage {

// Turns problems into read_failure values, holds an image's size against the atlas and copies one
// frame out of a decoded image. Both the size check and the memory failure get their text from
// failure(), which formats into a fixed buffer and goes to a longer string only when the text does
// not fit. A size that passes gives std::nullopt.
read_failure failure(failure_kind kind, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  read_failure failed{kind, {}};
  // A negative length means that formatting failed; the kind is still reported, with an empty
  // message.
  if (length < 0) return failed;
  if (size_t(length) < sizeof text) {
    failed.message.assign(text, size_t(length));
    return failed;
  }
  // Text of 1024 bytes or more was cut, so it is formatted again at its full length. The first
  // pass used up `args`, hence the second va_start. The extra byte in the size is for the
  // terminating null, which falls on the string's own.
  failed.message.resize(size_t(length));
  va_start(args, format);
  std::vsnprintf(failed.message.data(), size_t(length) + 1, format, args);
  va_end(args);
  return failed;
}

read_failure no_memory_for(const char* path, uint32_t width, uint32_t height) {
  return failure(failure_kind::no_memory, "%s: Not enough memory for a %u x %u image\n", path,
                 unsigned(width), unsigned(height));
}

maybe_failure check_fits_atlas(uint32_t width, uint32_t height, const char* path,
                               const size_limits& limits) {
  // An image cut into frames (--slice) is placed frame by frame.
  const char* what = "Image";
  if (const std::optional<frame_size>& frame = limits.frame) {
    if (width > 0xFFFFu || height > 0xFFFFu)
      return failure(failure_kind::unsupported,
                     "%s: Image is %u x %u pixels; an image cut into frames may be at most 65535 "
                     "pixels each way\n",
                     path, unsigned(width), unsigned(height));
    if (std::string fault = frames_fault(*frame, width, height); !fault.empty())
      return failure(failure_kind::unsupported, "%s: Image is %u x %u pixels, %s\n", path,
                     unsigned(width), unsigned(height), fault.c_str());
    // From here one frame stands for the image: a 1000 x 64 image in 50 x 64 frames is held to the
    // limits as 50 x 64.
    width = frame->width;
    height = frame->height;
    what = "Each frame";
  }
  if (width > limits.width)
    return failure(failure_kind::unsupported,
                   "%s: %s is %u pixels wide; the atlas is only %u pixels wide\n", path, what,
                   unsigned(width), unsigned(limits.width));
  if (height > limits.rows)
    return failure(failure_kind::unsupported,
                   "%s: %s is %u pixels tall; no arrangement of it fits the %d pages SYSTEM.IDX "
                   "holds (%u rows)\n",
                   path, what, unsigned(height), int(limits.rows / uint32_t(page_side)),
                   unsigned(limits.rows));
  return std::nullopt;
}

void cut_frame(const decoded_image& image, size_t left, size_t top, decoded_image& frame) {
  frame.bottom_up = 0;
  // The cast keeps the product out of int, which two 16-bit sides would be promoted to and 65535 x
  // 65535 would overflow.
  frame.pixels.resize(size_t(frame.width) * frame.height);
  copy_upright({image.pixels.data(), image.width, image.height, image.bottom_up != 0}, left, top,
               frame.width, frame.height, frame.pixels);
}

}  // namespace texpage
