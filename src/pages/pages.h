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
#include "pages/colour.h"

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

// The same with any colour settings: the subtexture is converted into a
// buffer of words first (convert_sprite), then stored. When `quality` is
// given it receives what the conversion cost.
void copy_converted(const subtexture& sub, std::span<uint8_t> pages, const colour_settings& colour,
                    sprite_quality* quality);

// Allocates page_count zero-filled page images with their headers and stores
// every subtexture into them, releasing each image once it is stored. With
// the default colour settings and no `quality`, pixels go straight from the
// image into the pages; otherwise through copy_converted, and `quality`, when
// given, gets one entry per subtexture in array order.
page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con,
                          const colour_settings& colour = {},
                          std::vector<sprite_quality>* quality = nullptr);

}  // namespace texpage
