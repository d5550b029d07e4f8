// Image input: the TGA reader, the name derivation and the subtexture array.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"

namespace texpage {

// One loaded image. `pixels` holds width x height words in the order the
// file stores its rows (bottom row first when bottom_up is 1). Each word is
// the file's blue, green, red, alpha bytes read as a little-endian number:
// blue in bits 0-7, green 8-15, red 16-23, alpha 24-31. Rows stored
// right-to-left in the file are turned so that each row reads left to right.
struct tga_image {
  int32_t bottom_up = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;
};

// One input image on the atlas. x and y are set by placement; the image's
// pixels are released by page building once they are stored. `path` points
// into the command line, which outlives every stage.
struct subtexture {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::string name;
  tga_image image;
  const char* path = "";  // the input path as given, for messages after loading
};

// What the 18-byte header of a 32-bit TGA file says.
struct tga_header {
  int type = 0;  // 2 (uncompressed) or 10 (run-length encoded)
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t bottom_up = 0;
  bool right_to_left = false;
  size_t data_offset = 0;  // where the pixel data starts: after the ID field and colour map
};
constexpr size_t tga_header_size = 18;

// Checks the header at the start of `bytes` (the file or its first 18
// bytes) and returns it. Dies with "Truncated TGA file" (fewer than 18
// bytes), "Not a 32-bit TGA file" or "Unsupported TGA image type N", in
// that order; whether the rest of the file is there is decode_tga's to say.
tga_header check_tga_header(std::span<const uint8_t> bytes, const char* path);

// Reads and checks the header of the file at `path` alone, without reading
// its pixels. Fails to open as read_file does.
tga_header read_tga_header(const char* path);

// Refuses an image that no arrangement can hold: wider than the atlas, or
// taller than the rows of all the pages SYSTEM.IDX can name.
void check_fits_atlas(uint16_t width, uint16_t height, const char* path);

// Decodes a 32-bit TGA file (image type 2, uncompressed, or 10, run-length
// encoded) held in memory. `path` only names the file in messages. Dies with
// "Not a 32-bit TGA file", "Unsupported TGA image type" or "Truncated TGA
// file"; nothing is allocated from header values before they are checked
// against the size of `bytes`.
tga_image decode_tga(std::span<const uint8_t> bytes, const char* path);

// read_file then decode_tga; `buffer` holds the file's bytes meanwhile.
tga_image read_tga(const char* path, std::vector<uint8_t>& buffer);
tga_image read_tga(const char* path);

// The subtexture name of an input path: the file name without its last
// extension. See the table in the tests for the exact rule.
std::string stem(std::string_view path);

// Loads every path, in order, into one subtexture each. All headers are read
// first, so that images or sets that no arrangement can hold are refused
// before any pixel is read or allocated; then every file is read and decoded.
std::vector<subtexture> get_subs(std::span<const char* const> paths, const console& con);

}  // namespace texpage
