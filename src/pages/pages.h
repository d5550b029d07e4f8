// Page building: the GC page images of a run, all in one page buffer, page
// k at byte k * gc_page_size, with every subtexture's pixels converted to 16
// bits at its place. The page image layout is in base/format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/format.h"
#include "input/input.h"

namespace texpage {

using page_buffer = std::vector<uint8_t>;

// The four bytes of v in reverse order.
uint32_t swab32(uint32_t v);

// A 32-bit TGA pixel word (blue in bits 0-7 ... alpha in 24-31) as a GC pixel:
// the top five bits of each colour, opaque when alpha is above 127.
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
