// The BMP reader's fuzz check and its seeds (written byte by byte).

#include <memory>

#include "checks.h"
#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "testing/bmp_write.h"

namespace texpage::fuzz {

std::string check_bmp(std::span<const uint8_t> bytes) {
  // The row order is the header's.
  auto row_order = [](std::span<const uint8_t> file, const decoded_image& image) -> std::string {
    // check_format compares only width and height, so the header is parsed again here for its row
    // order; a refusal at this point, after the image has decoded, is a fault too.
    outcome<bmp_header> header = check_bmp_header(file, "fuzz.bmp");
    if (!header || (image.bottom_up != 0) != header->bottom_up)
      return "row order differs from header";
    return "";
  };
  return check_format(
      bytes, bmp_row,
      {.path = "fuzz.bmp", .start = bmp_header_size_max, .top_first = false, .also = row_order});
}

std::vector<std::vector<uint8_t>> bmp_seeds() {
  using testing::bmp_picture;
  auto picture = [](int32_t width, int32_t height, uint16_t bits, uint32_t info_size,
                    uint32_t compression, std::vector<uint32_t> masks) {
    bmp_picture p =
        testing::bmp_shape(width, height, bits, info_size, compression, std::move(masks));
    if (bits <= 8)
      for (uint32_t k = 0; k < (1u << bits); ++k) p.palette.push_back(k * 0x010203u);
    // A negative height means rows stored top down, so the count takes its magnitude: 3 x -2 gives
    // 6 values.
    std::vector<uint32_t> values(size_t(width) * size_t(height < 0 ? -height : height));
    // The mask keeps a value within its bits, 15 for 4 bits; 32 bits take 0u - 1, all ones, since
    // shifting a 32-bit one by 32 is undefined.
    for (size_t k = 0; k < values.size(); ++k)
      values[k] = uint32_t(k * 2654435761u >> 5) & ((bits >= 32 ? 0u : 1u << bits) - 1);
    p.data = testing::rows_of(width, bits, values);
    return p;
  };
  std::vector<bmp_picture> pictures = {
      picture(5, 3, 1, 40, 0, {}),  picture(3, -2, 4, 40, 0, {}),
      picture(4, 2, 8, 12, 0, {}),  picture(3, 3, 16, 40, 3, {0xF800, 0x07E0, 0x001F}),
      picture(2, 2, 24, 40, 0, {}), picture(3, 2, 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
      picture(2, 3, 32, 40, 0, {}),
  };
  // picture() supplies the header and palette; its uncompressed rows are then replaced by
  // run-length codes.
  bmp_picture rle8 = picture(4, 3, 8, 40, 1, {});
  rle8.data = {3, 1, 0, 3, 2, 0, 3, 0, 0, 0, 0, 2, 1, 1, 2, 3, 0, 1};
  bmp_picture rle4 = picture(4, 2, 4, 40, 2, {});
  // A run of three alternating pixels (1, 2, 1), end of line, an absolute block of three (4, 5, 6)
  // whose two bytes need no padding, end of bitmap.
  rle4.data = {3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1};
  pictures.push_back(rle8);
  pictures.push_back(rle4);
  std::vector<std::vector<uint8_t>> seeds;
  for (const bmp_picture& p : pictures) seeds.push_back(testing::encode_bmp(p));
  return seeds;
}

}  // namespace texpage::fuzz
