// BMP files for tests and fuzz seeds, written byte by byte from a
// description: any info header, depth, compression, palette and masks,
// and pixel data as it is stored (rows_of packs rows of values).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace texpage::testing {

struct bmp_picture {
  int32_t width = 0, height = 0;  // a height below 0: rows top-down
  uint16_t bits = 0;
  uint32_t compression = 0;       // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 with alpha
  uint32_t info_size = 40;        // 12, 40, 52, 56, 108 or 124
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  uint32_t palette_used = 0;      // the header's count of entries used (0: 2^bits)
  std::vector<uint32_t> masks;    // red, green, blue (, alpha): in the header or after it
  std::vector<uint8_t> data;      // the pixel data as stored
  bool zero_offset = false;       // the data offset left 0
};

// A picture of that shape, without palette or data yet.
inline bmp_picture bmp_shape(int32_t width, int32_t height, uint16_t bits, uint32_t info_size = 40,
                             uint32_t compression = 0, std::vector<uint32_t> masks = {}) {
  bmp_picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  p.info_size = info_size;
  p.compression = compression;
  p.masks = std::move(masks);
  return p;
}

namespace bmp_detail {
inline void le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void le32(std::vector<uint8_t>& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
}  // namespace bmp_detail

// Rows of `width` values each, packed at `bits` per pixel in the order they
// are stored (1, 4 and 8 bits: indices, high bits first; 16 and 32 bits:
// little-endian values; 24 bits: the B, G, R bytes of 0x00RRGGBB), each row
// padded to 4 bytes.
inline std::vector<uint8_t> rows_of(int width, int bits, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> out;
  size_t row_bytes = (size_t(width) * bits + 31) / 32 * 4;
  size_t rows = values.size() / size_t(width);
  for (size_t y = 0; y < rows; ++y) {
    std::vector<uint8_t> row(row_bytes, 0);
    for (size_t x = 0; x < size_t(width); ++x) {
      uint32_t v = values[y * size_t(width) + x];
      if (bits < 8) {
        size_t bit = x * size_t(bits);
        row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
      } else {
        for (int k = 0; k < bits / 8; ++k)
          row[x * size_t(bits / 8) + size_t(k)] = uint8_t(v >> 8 * k);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

inline std::vector<uint8_t> encode_bmp(const bmp_picture& p) {
  using namespace bmp_detail;
  std::vector<uint8_t> info;
  if (p.info_size == 12) {
    le16(info, uint32_t(p.width));
    le16(info, uint32_t(p.height));
    le16(info, 1);
    le16(info, p.bits);
  } else {
    le32(info, uint32_t(p.width));
    le32(info, uint32_t(p.height));
    le16(info, 1);
    le16(info, p.bits);
    le32(info, p.compression);
    le32(info, uint32_t(p.data.size()));
    le32(info, 2835);
    le32(info, 2835);
    le32(info, p.palette_used);
    le32(info, 0);
    for (size_t k = 0; k < 4 && info.size() + 4 <= p.info_size - 4; ++k)
      le32(info, k < p.masks.size() ? p.masks[k] : 0);
    if (p.info_size >= 108) le32(info, 0x73524742);  // "sRGB"
    info.resize(p.info_size - 4, 0);                 // end points, gamma, intent, profile
  }
  std::vector<uint8_t> after;  // masks after a 40-byte header
  if (p.info_size == 40)
    for (uint32_t mask : p.masks) le32(after, mask);
  for (uint32_t colour : p.palette) {
    after.push_back(uint8_t(colour));
    after.push_back(uint8_t(colour >> 8));
    after.push_back(uint8_t(colour >> 16));
    if (p.info_size != 12) after.push_back(0);
  }
  const uint32_t offset = 14 + p.info_size + uint32_t(after.size());
  std::vector<uint8_t> out = {'B', 'M'};
  le32(out, offset + uint32_t(p.data.size()));
  le32(out, 0);
  le32(out, p.zero_offset ? 0 : offset);
  le32(out, p.info_size);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), after.begin(), after.end());
  out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}

}  // namespace texpage::testing
