#include "pages/pages.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <new>

#include "base/byte_order.h"

namespace texpage {

uint32_t swab32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint16_t gc_pixel(uint32_t p) {
  uint32_t blue = (p >> 3) & 0x1F;
  uint32_t green = (p >> 11) & 0x1F;
  uint32_t red = (p >> 19) & 0x1F;
  uint32_t opaque = (p >> 24) > 127 ? gc_opaque_bit : 0;
  return uint16_t(opaque | (red << gc_red_shift) | (green << gc_green_shift) | blue);
}

void write_gc_header(uint8_t* page) {
  std::copy(std::begin(gc_magic), std::end(gc_magic), page);
  // The header's numbers are big-endian: stored as the byte-swapped value.
  put_le32(page + gc_page_size_offset, swab32(uint32_t(gc_page_size)));
  put_be16(page + gc_width_offset, uint16_t(page_side));
  put_be16(page + gc_height_offset, uint16_t(page_side));
  put_le32(page + gc_pixel_bytes_offset, swab32(uint32_t(gc_pixel_bytes)));
}

void copy_scanlines(const subtexture& sub, std::span<uint8_t> pages) {
  const tga_image& image = sub.image;
  assert(sub.x + sub.width <= atlas_width);
  assert((size_t(sub.y) + sub.height + page_side - 1) / page_side * gc_page_size <= pages.size());
  for (size_t j = 0; j < sub.height; ++j) {
    size_t row = size_t(sub.y) + j;  // atlas row, at full width
    size_t page = row / page_side;
    size_t page_row = row % page_side;
    size_t source_row = image.bottom_up ? sub.height - 1 - j : j;
    const uint32_t* source = image.pixels.data() + source_row * sub.width;
    uint8_t* target = pages.data() + page * gc_page_size + gc_pixel_offset(page_row, sub.x);
    for (size_t i = 0; i < sub.width; ++i) put_le16(target + 2 * i, gc_pixel(source[i]));
  }
}

void copy_converted(const subtexture& sub, std::span<uint8_t> pages, const colour_settings& colour,
                    sprite_quality* quality) {
  const tga_image& image = sub.image;
  assert(sub.x + sub.width <= atlas_width);
  assert((size_t(sub.y) + sub.height + page_side - 1) / page_side * gc_page_size <= pages.size());
  sprite_pixels sprite{image.pixels.data(), sub.width, sub.height, image.bottom_up != 0};
  std::vector<uint16_t> words = convert_sprite(sprite, colour);
  if (quality) *quality = measure_sprite(sprite, words);
  for (size_t j = 0; j < sub.height; ++j) {
    size_t row = size_t(sub.y) + j;
    uint8_t* target = pages.data() + row / page_side * gc_page_size +
                      gc_pixel_offset(row % page_side, sub.x);
    for (size_t i = 0; i < sub.width; ++i) put_le16(target + 2 * i, words[j * sub.width + i]);
  }
}

page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con,
                          const colour_settings& colour, std::vector<sprite_quality>* quality) {
  progress(con, "Allocating a huge amount of memory and generating GC files ... ");
  page_buffer pages;
  try {
    pages.resize(size_t(page_count) * gc_page_size);
  } catch (const std::bad_alloc&) {
    die("Not enough memory for %d pages (%zu bytes)\n", page_count,
        size_t(page_count) * gc_page_size);
  }
  for (int k = 0; k < page_count; ++k) write_gc_header(pages.data() + size_t(k) * gc_page_size);
  if (quality) quality->assign(subs.size(), {});
  for (size_t k = 0; k < subs.size(); ++k) {
    subtexture& sub = subs[k];
    if (colour.plain() && !quality)
      copy_scanlines(sub, pages);
    else
      copy_converted(sub, pages, colour, quality ? &(*quality)[k] : nullptr);
    sub.image = tga_image();
  }
  progress(con, "Done\n");
  return pages;
}

}  // namespace texpage
