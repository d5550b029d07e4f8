// The JPEG and WebP readers' fuzz checks and their seeds (written with the
// libraries' own encoders).

#include <memory>

#include "checks.h"
#include "input/formats/decode.h"
#include "testing/encoders.h"

namespace texpage::fuzz {
// Returns check_format's fault text unchanged; the fuzz target aborts on anything but an empty
// string.
std::string check_jpeg(std::span<const uint8_t> bytes) {
  return check_format(bytes, jpeg_row, {.path = "fuzz.jpg", .capped = false});
}

std::string check_webp(std::span<const uint8_t> bytes) {
  return check_format(bytes, webp_row,
                      {.path = "fuzz.webp",
                       .capped = false,
                       .also = [](std::span<const uint8_t> file, const decoded_image& image) {
                         // The hook gets the file's bytes beside the decoded image, so the frames
                         // are checked against both, with the row and path of the outer call.
                         return check_every_frame(file, image, webp_row, "fuzz.webp");
                       }});
}

std::vector<std::vector<uint8_t>> jpeg_seeds() {
  testing::words_image picture = testing::test_picture(9, 7, false);
  std::vector<std::vector<uint8_t>> seeds;
  // One picture goes through the encoder five times, first with the default options and then with
  // a single option switched on, so the seeds differ only in coding.
  for (const testing::jpeg_options& options : std::initializer_list<testing::jpeg_options>{
           {}, {.grey = true}, {.progressive = true}, {.cmyk = true}, {.arithmetic = true}})
    seeds.push_back(testing::encode_jpeg(picture, options));
  return seeds;
}

std::vector<std::vector<uint8_t>> webp_seeds() {
  testing::words_image picture = testing::test_picture(9, 7, true);
  // Two stills share a picture and differ only in encode_webp's last argument; the animation's two
  // frames are both 9 by 7.
  return {testing::encode_webp(testing::test_picture(9, 7, false), false),
          testing::encode_webp(picture, false), testing::encode_webp(picture, true),
          testing::encode_webp_animation({picture, testing::test_picture(9, 7, false)})};
}

}  // namespace texpage::fuzz
