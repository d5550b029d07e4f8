// The GIF reader's fuzz check and its seeds (written with giflib).

#include <memory>

#include "checks.h"
#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "testing/gif_write.h"

namespace texpage::fuzz {

std::string check_gif(std::span<const uint8_t> bytes) {
  return check_format(bytes, gif_row,
                      {.path = "fuzz.gif",
                       .start = gif_header_size,
                       .also = [](std::span<const uint8_t> file, const decoded_image& image) {
                         // Runs on the same bytes and row as the outer check, so a fault in a
                         // later frame is reported like one in the image.
                         return check_every_frame(file, image, gif_row, "fuzz.gif");
                       }});
}

std::vector<std::vector<uint8_t>> gif_seeds() {
  using testing::gif_frame;
  auto frame = [](int left, int top, int width, int height, int colours) {
    gif_frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    // Indices stay below `colours`, which must not be 0. As 5 is odd, a power of two is stepped
    // through in full: 8 colours give 0, 5, 2, 7, 4, 1, 6, 3.
    for (int k = 0; k < width * height; ++k) f.indices.push_back(uint8_t(k * 5 % colours));
    return f;
  };
  gif_frame inset = frame(1, 1, 3, 2, 4);
  // Of the six indices 0, 1, 2, 3, 0, 1 just one is see-through.
  inset.transparent = 2;
  // Nine rows fill all four interlace passes, the first with rows 0 and 8.
  gif_frame interlaced = frame(0, 0, 4, 9, 8);
  interlaced.interlaced = true;
  gif_frame local = frame(0, 0, 5, 2, 16);
  // Its picture has an empty table, so the colours come from here.
  local.local = testing::gif_ramp(16, 2);
  local.comment_before = true;
  // An animation: each disposal, a transparent index over an earlier frame.
  gif_frame cleared = frame(0, 0, 6, 5, 4);
  cleared.disposal = 2;
  cleared.delay = 3;
  // Copied after `transparent` is set, so it keeps index 2.
  gif_frame restored = inset;
  restored.disposal = 3;
  // Reaches column 7 and row 6 on a 6 by 5 screen, so it overhangs by one each way.
  gif_frame over = frame(2, 2, 5, 4, 4);
  over.transparent = 1;
  std::vector<testing::gif_picture> pictures = {
      {6, 5, true, testing::gif_ramp(4), {cleared, restored, over}},
      {4, 3, false, testing::gif_ramp(2), {frame(0, 0, 4, 3, 2)}},
      {6, 4, true, testing::gif_ramp(4), {inset}},
      {4, 9, true, testing::gif_ramp(8), {interlaced}},
      {5, 2, true, {}, {local}},
      {3, 3, true, testing::gif_ramp(4), {frame(1, 1, 4, 4, 4), inset}},
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const testing::gif_picture& picture : pictures)
    seeds.push_back(testing::encode_gif(picture));
  return seeds;
}

}  // namespace texpage::fuzz
