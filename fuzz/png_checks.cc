// The PNG reader's fuzz check and its seeds (written with libpng).

#include <png.h>

#include <memory>

#include "checks.h"
#include "input/formats/decode.h"
#include "input/load.h"

namespace texpage::fuzz {

std::string check_png(std::span<const uint8_t> bytes) {
  return check_format(bytes, png_row, {.path = "fuzz.png"});
}

std::vector<std::vector<uint8_t>> png_seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const uint32_t width = 5, height = 3;
  for (uint32_t format : std::initializer_list<uint32_t>{
           PNG_FORMAT_RGBA, PNG_FORMAT_RGB, PNG_FORMAT_GRAY, PNG_FORMAT_GA,
           PNG_FORMAT_LINEAR_RGB_ALPHA, PNG_FORMAT_RGB_COLORMAP}) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = format & PNG_FORMAT_FLAG_COLORMAP ? 4 : 0;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    for (size_t k = 0; k < pixels.size(); ++k)
      pixels[k] = uint8_t(format & PNG_FORMAT_FLAG_COLORMAP ? k % 4 : k * 37);
    std::vector<uint8_t> colormap(4 * 3, 0x55);
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, colormap.data()))
      continue;
    std::vector<uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0,
                                  colormap.data())) {
      bytes.resize(size);
      seeds.push_back(bytes);
    }
    png_image_free(&image);
  }
  return seeds;
}

}  // namespace texpage::fuzz
