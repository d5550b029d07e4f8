// GC page images.
//
// A page image is 2097176 bytes: a 24-byte header, then 1024 rows of 1024
// pixels, top row first, two bytes per pixel, low byte first.
//
//   offset size value                      meaning
//   0      4    47 43 20 00                magic "GC " and a zero byte
//   4      4    0x00200018, big-endian     size of the page image
//   8      4    0                          reserved
//   12     2    1024, big-endian           width in pixels
//   14     2    1024, big-endian           height in pixels
//   16     4    0                          reserved
//   20     4    0x00200000, big-endian     size of the pixel area
//
// A pixel word holds the opacity bit (alpha above 127) in bit 15 and the top
// five bits of red, green and blue in bits 14-10, 9-5 and 4-0. Pixels that no
// subtexture covers are 0. Page k holds atlas rows 1024k to 1024k + 1023; the
// pages lie back to back in one page buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "input/input.h"

namespace texpage {

constexpr size_t gc_header_size = 24;
constexpr size_t gc_pixel_bytes = 1024 * 1024 * 2;
constexpr size_t gc_page_size = gc_header_size + gc_pixel_bytes;  // 2097176

using page_buffer = std::vector<uint8_t>;

// The four bytes of v in reverse order.
uint32_t swab32(uint32_t v);

// A 32-bit TGA pixel word (blue in bits 0-7 ... alpha in 24-31) as a GC pixel.
uint16_t gc_pixel(uint32_t bgra);

// Writes the GC header at the start of one page image.
void write_gc_header(uint8_t* page);

// Converts and stores every pixel of one positioned subtexture, its picture
// upright, into the page buffer.
void copy_scanlines(const subtexture& sub, std::span<uint8_t> pages);

// Allocates page_count zero-filled page images with their headers and stores
// every subtexture into them, releasing each image once it is stored.
page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con);

}  // namespace texpage
