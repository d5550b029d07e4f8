// A small TGA encoder: the project's own sample images, the test fixtures and
// extracted subtextures are written with it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace texpage {

struct tga_layout {
  bool rle = false;                 // image type 10 instead of 2
  bool packets_cross_rows = false;  // let run-length packets run on past a row end
  bool bottom_up = false;           // descriptor bit 5 clear
  bool right_to_left = false;       // descriptor bit 4 set
  std::string id;                   // image ID field, at most 255 bytes
  // Colour map entries (filled with a ramp) before the pixels, the image
  // type still 2 or 10: legal, but common image tools refuse such a file.
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
};

// `upright` holds width x height words, top row first, each row left to
// right (blue in bits 0-7 ... alpha in bits 24-31). The file stores them in
// the order the layout asks for.
std::vector<uint8_t> encode_tga(uint16_t width, uint16_t height, std::span<const uint32_t> upright,
                                const tga_layout& layout = {});

}  // namespace texpage
