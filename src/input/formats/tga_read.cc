// TGA decoding, from the bytes of a file in memory.
//
// The header, 18 bytes, little-endian:
//   0  ID length            4-5 colour map length    12 width      16 pixel depth
//   1  colour map type      7   colour map entry bits 14 height    17 descriptor
//   2  image type           (3 first entry, 8 X origin, 10 Y origin: not used)
// Then the image ID (ID length bytes), the colour map (length x entry size in
// whole bytes, present only when the colour map type is not 0: writers leave
// the length set in files without a map) and the pixel data. Descriptor bit 4 set: rows run right
// to left; bit 5 clear: the bottom row is stored first.
//
// Type 10 pixel data is a run of packets, each a header byte and data: with
// bit 7 set, one pixel repeated (header & 0x7F) + 1 times; with it clear,
// (header + 1) literal pixels. Packets may cross row ends.

#include <algorithm>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

constexpr int type_true_colour = 2;
constexpr int type_true_colour_rle = 10;

void reverse_rows(decoded_image& image) {
  for (size_t row = 0; row < image.height; ++row) {
    auto first = image.pixels.begin() + std::ptrdiff_t(row * image.width);
    std::reverse(first, first + image.width);
  }
}

// Decodes run-length packets into image.pixels, which has cache for every
// pixel. Returns false when the data ends before every pixel is filled.
bool decode_rle(std::span<const uint8_t> data, std::vector<uint32_t>& pixels) {
  size_t at = 0;
  size_t filled = 0;
  while (filled < pixels.size()) {
    if (at >= data.size()) return false;
    uint8_t packet = data[at++];
    size_t count = size_t(packet & 0x7F) + 1;
    count = std::min(count, pixels.size() - filled);
    if (packet & 0x80) {
      if (data.size() - at < 4) return false;
      uint32_t value = get_le32(&data[at]);
      at += 4;
      std::fill_n(pixels.begin() + std::ptrdiff_t(filled), count, value);
    } else {
      if ((data.size() - at) / 4 < count) return false;
      for (size_t k = 0; k < count; ++k) pixels[filled + k] = get_le32(&data[at + 4 * k]);
      at += 4 * count;
    }
    filled += count;
  }
  return true;
}

read_failure truncated(const char* path) {
  return failure(failure_kind::truncated, "%s: Truncated TGA file\n", path);
}

}  // namespace

bool is_tga_header(std::span<const uint8_t> start) {
  return start.size() >= tga_header_size && start[16] == 32 &&
         (start[2] == type_true_colour || start[2] == type_true_colour_rle);
}

outcome<tga_header> check_tga_header(std::span<const uint8_t> bytes, const char* path) {
  if (bytes.size() < tga_header_size) return truncated(path);
  const uint8_t* h = bytes.data();
  if (h[16] != 32) return failure(failure_kind::unsupported, "%s: Not a 32-bit TGA file\n", path);
  tga_header header;
  header.type = h[2];
  if (header.type != type_true_colour && header.type != type_true_colour_rle)
    return failure(failure_kind::unsupported, "%s: Unsupported TGA image type %d\n", path,
                   header.type);
  header.width = get_le16(h + 12);
  header.height = get_le16(h + 14);
  header.bottom_up = (h[17] & 0x20) ? 0 : 1;
  header.right_to_left = (h[17] & 0x10) != 0;
  size_t id_length = h[0];
  size_t map_bytes = h[1] == 0 ? 0 : size_t(get_le16(h + 5)) * ((size_t(h[7]) + 7) / 8);
  header.data_offset = tga_header_size + id_length + map_bytes;  // at most 18 + 255 + 65535 * 32
  return header;
}

uint64_t tga_bytes_needed(std::span<const uint8_t> bytes) {
  // A header decode_tga refuses is all it reads.
  outcome<tga_header> header = check_tga_header(bytes, "");
  if (!header) return tga_header_size;
  uint64_t pixels = uint64_t(header->width) * header->height;
  uint64_t per_pixel = header->type == type_true_colour ? 4 : 5;
  return header->data_offset + per_pixel * pixels;
}

outcome<decoded_image> decode_tga(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits&, pixel_cache* cache) {
  // The atlas is the row's header check's to hold the size against.
  outcome<tga_header> checked = check_tga_header(bytes, path);
  if (!checked) return checked.failure();
  const tga_header& header = *checked;
  int type = header.type;
  if (header.data_offset > bytes.size()) return truncated(path);
  std::span<const uint8_t> data = bytes.subspan(header.data_offset);

  decoded_image image;
  image.width = header.width;
  image.height = header.height;
  image.bottom_up = header.bottom_up;
  size_t count = size_t(image.width) * image.height;  // at most 2^32, fits size_t on 64-bit

  if (type == type_true_colour) {
    if (data.size() / 4 < count) return truncated(path);
  } else {
    // A packet of 5 bytes yields at most 128 pixels: refuse before allocating
    // what the data could never fill.
    if ((data.size() + 4) / 5 < (count + 127) / 128) return truncated(path);
  }
  if (maybe_failure no_room = allocate_pixels(image, path, cache)) return *no_room;
  if (type == type_true_colour) {
    for (size_t k = 0; k < count; ++k) image.pixels[k] = get_le32(&data[4 * k]);
  } else if (!decode_rle(data, image.pixels)) {
    return truncated(path);
  }
  if (header.right_to_left) reverse_rows(image);
  return image;
}

namespace {

constexpr std::string_view tga_suffixes[] = {".tga"};

outcome<image_size> tga_size(std::span<const uint8_t> bytes, const char* path,
                             const size_limits& limits) {
  outcome<tga_header> header = check_tga_header(bytes, path);
  if (!header) return header.failure();
  if (maybe_failure refused = check_fits_atlas(header->width, header->height, path, limits))
    return *refused;
  return image_size{header->width, header->height};
}

read_cap tga_cap(std::span<const uint8_t> bytes, image_size) {
  return {tga_bytes_needed(bytes), true};
}

}  // namespace

const image_format tga_row = {"TGA",
                              tga_suffixes,
                              is_tga_header,
                              tga_size,
                              decode_tga,
                              "32-bit TGA (uncompressed or run-length); what no\n"
                              "other format claims is read as TGA",
                              tga_cap};

}  // namespace texpage
