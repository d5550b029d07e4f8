// The frames of an animation (--frames): each canvas as the format's decoder
// composes it, kept one under the other in one image with each frame's
// delay, so that the loading cuts them apart as it cuts a strip (slice.h).
#pragma once

#include <cstdint>
#include <vector>

#include "input/formats/decode.h"

namespace texpage {

struct frame_stack {
  std::vector<uint32_t> pixels;  // the canvases so far, top row first, one after the other
  std::vector<uint32_t> delays;  // each one's delay in milliseconds
};

// Adds `canvas` (top row first), shown for `delay_ms`. Fails, as an image the
// atlas cannot hold, when the frames so far need more rows by their area
// than the pages SYSTEM.IDX holds, or are more than a decoded image holds
// one under the other (65535 rows) or than the index numbers.
maybe_failure add_frame(frame_stack& stack, const decoded_image& canvas, uint32_t delay_ms,
                        const char* path);

// What a decoder gives for an animation read whole: `canvas` as it is for a
// single frame; else the frames one under the other, with their delays.
// `canvas.frames` is set to the number of frames.
void take_frames(frame_stack& stack, decoded_image& canvas);

}  // namespace texpage
