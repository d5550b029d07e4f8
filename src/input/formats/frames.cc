// Keeping the frames of an animation.

#include "input/formats/frames.h"

#include "base/format.h"

namespace texpage {

// Stacks canvases of one size into a single tall image. add_frame checks that one more fits before
// appending it; take_frames, called after the last, moves the stack into the canvas. The count of
// delays is the frame count throughout.
maybe_failure add_frame(frame_stack& stack, const decoded_image& canvas, uint32_t delay_ms,
                        const char* path) {
  const uint64_t count = stack.delays.size() + 1;
  const uint64_t rows = min_atlas_rows_for_area(count * gapped_area(canvas.width, canvas.height));
  if (rows > uint64_t(max_atlas_rows_in_pages))
    return failure(failure_kind::unsupported,
                   "%s: %llu frames of %u x %u pixels need at least %llu atlas rows by their area; "
                   "the %d pages SYSTEM.IDX holds have %d rows (--frames)\n",
                   path, (unsigned long long)count, unsigned(canvas.width), unsigned(canvas.height),
                   (unsigned long long)rows, max_pages, max_atlas_rows_in_pages);
  // Keeps the total height within the 16 bits take_frames stores: at 256 rows each, 255 frames
  // make 65280, but a 256th makes 65536 and is refused.
  if (count * canvas.height > 0xFFFFu || count > uint64_t(max_inputs))
    return failure(failure_kind::unsupported,
                   "%s: more than %llu frames of %u pixels tall (--frames takes at most 65535 "
                   "rows of them)\n",
                   path, (unsigned long long)(count - 1), unsigned(canvas.height));
  try {
    stack.pixels.insert(stack.pixels.end(), canvas.pixels.begin(), canvas.pixels.end());
    stack.delays.push_back(delay_ms);
  } catch (const std::bad_alloc&) {
    return no_memory_for(path, canvas.width, uint32_t(count * canvas.height));
  }
  return std::nullopt;
}

void take_frames(frame_stack& stack, decoded_image& canvas) {
  canvas.frames = uint32_t(stack.delays.size());
  // A lone frame's pixels stay in the stack; decode_gif moves them back itself beforehand.
  if (stack.delays.size() < 2) return;
  canvas.pixels = std::move(stack.pixels);
  // Must precede the move below, which empties the delays this height is computed from.
  canvas.height = uint16_t(canvas.height * stack.delays.size());
  canvas.frame_delays = std::move(stack.delays);
}

}  // namespace texpage
