// The PNG reader's fuzz check and its seeds (written with libpng).

#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <memory>

#include "base/byte_order.h"
#include "checks.h"
#include "input/formats/decode.h"
#include "input/load.h"

namespace texpage::fuzz {

namespace {

// The peak of this process's resident memory so far, in KiB.
long peak_kib() {
  struct rusage usage = {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A chunk of `data` declaring `length` bytes.
void append_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data,
                  uint32_t length) {
  size_t at = png.size();
  png.resize(at + 8);
  put_be32(&png[at], length);
  std::copy(type, type + 4, png.begin() + std::ptrdiff_t(at + 4));
  png.insert(png.end(), data.begin(), data.end());
  uLong crc = crc32(0, &png[at + 4], uInt(4 + data.size()));
  png.resize(png.size() + 4);
  put_be32(&png[png.size() - 4], uint32_t(crc));
}

// The seed with `chunks` put after its IHDR.
std::vector<uint8_t> with_chunks(const std::vector<uint8_t>& seed,
                                 const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> png(seed.begin(), seed.begin() + 33);
  png.insert(png.end(), chunks.begin(), chunks.end());
  png.insert(png.end(), seed.begin() + 33, seed.end());
  return png;
}

}  // namespace

std::string check_png(std::span<const uint8_t> bytes) {
  // No image the limits let through, its rows and its pixels together,
  // comes near this: more than it means that a chunk's declared length was
  // allocated, or its text inflated and kept.
  constexpr long most_kib = long(1) << 20;
  long before = peak_kib();
  std::string fault = check_format(bytes, png_row, {.path = "fuzz.png"});
  if (fault.empty() && peak_kib() - before > most_kib)
    fault = "decoding took far more memory than any image needs";
  return fault;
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
  if (seeds.empty()) return seeds;
  // Chunks that cost: one declaring 2^31 - 1 bytes, and text that inflates
  // to 64 KiB.
  std::vector<uint8_t> chunks;
  append_chunk(chunks, "tEXt", {'k', 0, 'v'}, 0x7FFFFFFF);
  seeds.push_back(with_chunks(seeds[0], chunks));
  std::vector<uint8_t> text(size_t(64) << 10, 'a'), data = {'k', 0, 0};
  uLongf size = compressBound(uLong(text.size()));
  data.resize(3 + size);
  compress2(&data[3], &size, text.data(), uLong(text.size()), 9);
  data.resize(3 + size);
  chunks.clear();
  append_chunk(chunks, "zTXt", data, uint32_t(data.size()));
  seeds.push_back(with_chunks(seeds[0], chunks));
  return seeds;
}

}  // namespace texpage::fuzz
