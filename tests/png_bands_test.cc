// The PNG writer in bands (texpage-view's atlas): libpng reads back every
// pixel, the rows carry the filters libpng's own writer picks, and the
// bytes are the same on any number of threads.

#include "view/png_bands.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>

#include "base/byte_order.h"

namespace texpage::view {
namespace {

// A picture whose rows suit each of the five filters in turn: flat runs,
// horizontal and vertical ramps, a smooth slope both ways, and noise (with
// transparent pixels among it).
picture test_picture(size_t width, size_t height, uint32_t seed) {
  std::mt19937 random(seed);
  picture p;
  p.width = width;
  p.height = height;
  p.pixels.resize(width * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      uint32_t word = 0;
      switch (y / 7 % 5) {
        case 0:
          word = 0xFF336699u;
          break;
        case 1:
          word = 0xFF000000u | uint32_t(x * 3 % 256) * 0x010101u;
          break;
        case 2:
          word = 0xFF000000u | uint32_t(y * 5 % 256) << 8 | uint32_t(x % 2 * 200);
          break;
        case 3:
          word = 0xFF000000u | uint32_t((x + y) % 256) | uint32_t((x * 2 + y) % 256) << 16;
          break;
        default:
          word = random() & (random() % 3 == 0 ? 0x00FFFFFFu : 0xFFFFFFFFu);
          break;
      }
      p.pixels[y * width + x] = word;
    }
  return p;
}

// The data of every IDAT chunk joined, and how many there were.
std::vector<uint8_t> image_data(const std::vector<uint8_t>& png, size_t* chunks) {
  std::vector<uint8_t> data;
  *chunks = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    size_t size = get_be32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      data.insert(data.end(), png.begin() + std::ptrdiff_t(at + 8),
                  png.begin() + std::ptrdiff_t(at + 8 + size));
      ++*chunks;
    }
    at += 12 + size;
  }
  return data;
}

// Each row's filter byte, from the inflated image data.
std::vector<uint8_t> filters_of(const std::vector<uint8_t>& png, size_t width, size_t height) {
  size_t chunks = 0;
  std::vector<uint8_t> packed = image_data(png, &chunks);
  const size_t line = width * 4 + 1;
  std::vector<uint8_t> raw(line * height);
  uLongf size = uLongf(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
  EXPECT_EQ(size, raw.size());
  std::vector<uint8_t> filters;
  for (size_t y = 0; y < height; ++y) filters.push_back(raw[y * line]);
  return filters;
}

TEST(PngBands, PixelsFiltersAndThreads) {
  struct {
    size_t width, height;
  } sizes[] = {{1, 1},      {3, 1},   {2, 5},    {1024, 127}, {1024, 128},
               {1024, 129}, {5, 300}, {17, 257}, {1024, 1024}};
  std::set<uint8_t> filters_seen;
  for (const auto& size : sizes) {
    std::string what = std::to_string(size.width) + " x " + std::to_string(size.height);
    picture p = test_picture(size.width, size.height, uint32_t(size.width * 7 + size.height));
    std::string why;
    std::optional<std::vector<uint8_t>> png = encode_png_in_bands(p, 1, &why);
    ASSERT_TRUE(png) << what << ": " << why;

    // libpng reads it (checking every CRC and the Adler-32) to the same
    // pixels.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()))
        << what << ": " << image.message;
    image.format = PNG_FORMAT_RGBA;
    EXPECT_EQ(image.width, size.width);
    EXPECT_EQ(image.height, size.height);
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        << what << ": " << image.message;
    std::vector<uint8_t> expected(p.pixels.size() * 4);
    for (size_t k = 0; k < p.pixels.size(); ++k) put_le32(&expected[4 * k], p.pixels[k]);
    EXPECT_TRUE(rgba == expected) << what;

    // One IDAT chunk a band and the trailer's.
    size_t chunks = 0;
    image_data(*png, &chunks);
    EXPECT_EQ(chunks, (size.height + png_band_rows - 1) / png_band_rows + 1) << what;

    // The filters are those libpng's writer picks.
    std::optional<std::vector<uint8_t>> by_libpng = encode_png(p);
    ASSERT_TRUE(by_libpng);
    std::vector<uint8_t> filters = filters_of(*png, size.width, size.height);
    EXPECT_EQ(filters, filters_of(*by_libpng, size.width, size.height)) << what;
    filters_seen.insert(filters.begin(), filters.end());

    for (int jobs : {2, 3, 8})
      EXPECT_TRUE(encode_png_in_bands(p, jobs) == png) << what << " on " << jobs << " threads";
  }
  EXPECT_EQ(filters_seen.size(), 5u);
}

TEST(PngBands, RefusesAnEmptyPicture) {
  std::string why;
  EXPECT_FALSE(encode_png_in_bands(picture{}, 4, &why));
  EXPECT_EQ(why, "the picture is 0 x 0 pixels");
}

}  // namespace
}  // namespace texpage::view
