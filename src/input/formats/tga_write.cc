/*
 * Turns upright pixels into the bytes of a 32-bit TGA file held in memory. encode_tga writes the
 * header, ID and colour map, then reorders the pixels into the layout's stored order. Only after
 * that are they packed, since runs must follow the order in the file.
 */
#include "input/formats/tga_write.h"

#include <algorithm>
#include <cassert>

#include "base/byte_order.h"

namespace texpage {
namespace {

void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  put_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Run-length packets for `stored`, none of them past its end.
void append_rle(std::vector<uint8_t>& out, std::span<const uint32_t> stored) {
  size_t at = 0;
  while (at < stored.size()) {
    size_t run = 1;
    while (at + run < stored.size() && run < 128 && stored[at + run] == stored[at]) ++run;
    if (run > 1) {
      // The low seven bits hold the count less one: 3 equal pixels give 0x82, the limit of 128
      // gives 0xFF.
      out.push_back(uint8_t(0x80 | (run - 1)));
      append_le32(out, stored[at]);
      at += run;
      continue;
    }
    // A literal stops before a pixel that equals its successor, leaving that pair to a run packet:
    // A B B B becomes a literal of 1, then a run of 3.
    size_t literal = 1;
    while (at + literal < stored.size() && literal < 128 &&
           (at + literal + 1 >= stored.size() || stored[at + literal] != stored[at + literal + 1]))
      ++literal;
    out.push_back(uint8_t(literal - 1));
    for (size_t k = 0; k < literal; ++k) append_le32(out, stored[at + k]);
    at += literal;
  }
}

}  // namespace

std::vector<uint8_t> encode_tga(uint16_t width, uint16_t height, std::span<const uint32_t> upright,
                                const tga_layout& layout) {
  assert(upright.size() == size_t(width) * height);
  assert(layout.id.size() <= 255);
  // Entries take whole bytes, so 15 bits count as 2; check_tga_header rounds the same way to find
  // the pixels.
  size_t map_bytes = size_t(layout.map_length) * ((layout.map_entry_bits + 7u) / 8);
  std::vector<uint8_t> out;
  // Five bytes a pixel is the run-length worst case, a header byte for every single pixel.
  out.reserve(18 + layout.id.size() + map_bytes + upright.size() * 5);
  out.resize(18, 0);
  out[0] = uint8_t(layout.id.size());
  out[1] = layout.map_length ? 1 : 0;
  out[2] = layout.rle ? 10 : 2;
  put_le16(&out[5], layout.map_length);
  out[7] = layout.map_entry_bits;
  put_le16(&out[12], width);
  put_le16(&out[14], height);
  out[16] = 32;
  out[17] = uint8_t(8 | (layout.bottom_up ? 0 : 0x20) | (layout.right_to_left ? 0x10 : 0));
  for (char c : layout.id) out.push_back(uint8_t(c));
  for (size_t k = 0; k < map_bytes; ++k) out.push_back(uint8_t(k * 7 + 1));

  std::vector<uint32_t> stored(upright.size());
  for (size_t row = 0; row < height; ++row) {
    size_t source = layout.bottom_up ? height - 1 - row : row;
    auto first = upright.begin() + std::ptrdiff_t(source * width);
    auto target = stored.begin() + std::ptrdiff_t(row * width);
    if (layout.right_to_left)
      std::reverse_copy(first, first + width, target);
    else
      std::copy(first, first + width, target);
  }
  if (layout.rle) {
    // Row by row, as common readers expect, unless asked to run on.
    size_t chunk = layout.packets_cross_rows || width == 0 ? stored.size() : width;
    // An empty image makes chunk 0, but the loop then never starts.
    for (size_t at = 0; at < stored.size(); at += chunk)
      append_rle(out, std::span<const uint32_t>(stored).subspan(at, chunk));
  } else {
    for (uint32_t v : stored) append_le32(out, v);
  }
  return out;
}

}  // namespace texpage
