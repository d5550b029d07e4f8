// The target system's formats, in one place: the atlas and page geometry,
// the GC page image, the GCZ page file, SYSTEM.IDX, and the limits they set.
// Every writer, texpage-view, the fuzz checks and the tests take their
// numbers from here; golden-byte tests keep literals on purpose, to pin the
// format.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace texpage {

// ---------------------------------------------------------------------------
// Atlas and pages
//
// The atlas is 1024 pixels wide and grows downward; page k holds atlas rows
// 1024k to 1024k + 1023 and every column. Atlas coordinates are 16 bits, so
// no row lies past 65535.

constexpr int atlas_width = 1024;
constexpr int page_side = 1024;  // pages are square: rows and columns
constexpr int max_atlas_row = 65535;

// The pages that a rectangle of atlas rows [y, y + height) lies on: pages
// [first, end), none for a rectangle of no rows.
struct page_span {
  size_t first = 0, end = 0;
};
constexpr page_span pages_touched(size_t y, size_t height) {
  size_t first = y / size_t(page_side);
  return {first, height == 0 ? first : (y + height - 1) / size_t(page_side) + 1};
}
// The atlas rows [first, end) of that rectangle that lie on page k.
struct row_span {
  size_t first = 0, end = 0;
};
constexpr row_span rows_on_page(size_t y, size_t height, size_t k) {
  return {std::max(y, k * size_t(page_side)), std::min(y + height, (k + 1) * size_t(page_side))};
}

// ---------------------------------------------------------------------------
// GC page image: 2097176 bytes, a 24-byte header, then 1024 rows of 1024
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
// A pixel word holds the opacity bit in bit 15 and five bits each of red,
// green and blue in bits 14-10, 9-5 and 4-0. Pixels that no subtexture
// covers are 0. The pixel of page row q, column c lies at offset
// 24 + 2 * (1024 * q + c).

constexpr size_t gc_header_size = 24;
constexpr size_t gc_pixel_bytes = size_t(page_side) * page_side * 2;
constexpr size_t gc_page_size = gc_header_size + gc_pixel_bytes;  // 2097176
constexpr uint8_t gc_magic[4] = {'G', 'C', ' ', 0};
constexpr size_t gc_page_size_offset = 4;
constexpr size_t gc_width_offset = 12;
constexpr size_t gc_height_offset = 14;
constexpr size_t gc_pixel_bytes_offset = 20;

constexpr uint16_t gc_opaque_bit = 0x8000;
constexpr int gc_red_shift = 10;
constexpr int gc_green_shift = 5;
constexpr int gc_channel_bits = 5;

// A 32-bit TGA pixel word (blue in bits 0-7, green 8-15, red 16-23, alpha
// 24-31) as a GC pixel word: the top five bits of each colour, opaque when
// alpha is above 127.
constexpr uint16_t gc_pixel_word(uint32_t p) {
  uint32_t blue = (p >> 3) & 0x1F;
  uint32_t green = (p >> 11) & 0x1F;
  uint32_t red = (p >> 19) & 0x1F;
  uint32_t opaque = (p >> 24) > 127 ? gc_opaque_bit : 0;
  return uint16_t(opaque | (red << gc_red_shift) | (green << gc_green_shift) | blue);
}

// The 24 header bytes, the same on every page.
constexpr std::array<uint8_t, gc_header_size> gc_header_bytes() {
  std::array<uint8_t, gc_header_size> h{};
  auto put_be = [&h](size_t at, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) h[at + size_t(k)] = uint8_t(value >> (8 * (bytes - 1 - k)));
  };
  for (size_t k = 0; k < 4; ++k) h[k] = gc_magic[k];
  put_be(gc_page_size_offset, uint32_t(gc_page_size), 4);
  put_be(gc_width_offset, uint32_t(page_side), 2);
  put_be(gc_height_offset, uint32_t(page_side), 2);
  put_be(gc_pixel_bytes_offset, uint32_t(gc_pixel_bytes), 4);
  return h;
}

// Byte offset of a pixel within its page image.
constexpr size_t gc_pixel_offset(size_t page_row, size_t column) {
  return gc_header_size + 2 * (size_t(page_side) * page_row + column);
}

// ---------------------------------------------------------------------------
// GCZ page file: page k of a run goes to "OUTDIR/K.gcz", K being k in
// lower-case hexadecimal without leading zeros (0.gcz ... 9.gcz, a.gcz ...).
// Every page file is 2359327 bytes, whatever the page holds:
//
//   offset      size  content
//   0           4     exsize: 2097176 (0x00200018), little-endian: 18 00 20 00
//   4 + 9g      1     flag byte of group g, always 0xFF (g = 0 ... 262146)
//   5 + 9g      8     bytes 8g to 8g + 7 of the page image, unchanged
//
// The 262147 groups cover the page image exactly. Byte b of the page image
// lies at file offset 5 + 9 * (b / 8) + b % 8. The first 32 bytes of every
// page file, groups set apart by bars:
//
//   18 00 20 00 | FF 47 43 20 00 00 20 00 18 | FF 00 00 00 00 04 00 04 00 |
//   FF 00 00 00 00 00 20 00 00 | FF ...

constexpr uint32_t gcz_exsize = uint32_t(gc_page_size);
constexpr size_t gcz_prefix_size = 4;
constexpr size_t gcz_group_data = 8;
constexpr size_t gcz_group_size = 1 + gcz_group_data;
constexpr uint8_t gcz_plain_flag = 0xFF;  // the group's eight bytes stored as they are
constexpr size_t gcz_groups = gc_page_size / gcz_group_data;                     // 262147
constexpr size_t gcz_file_size = gcz_prefix_size + gcz_group_size * gcz_groups;  // 2359327
static_assert(gc_page_size % gcz_group_data == 0, "the groups cover a page image exactly");

// File offset of the flag byte of group g, and of page-image byte b.
constexpr size_t gcz_flag_offset(size_t group) {
  return gcz_prefix_size + gcz_group_size * group;
}
constexpr size_t gcz_offset_of(size_t page_byte) {
  return gcz_flag_offset(page_byte / gcz_group_data) + 1 + page_byte % gcz_group_data;
}

// ---------------------------------------------------------------------------
// SYSTEM.IDX, for n subtextures in name order and P pages, every number
// little-endian. Positions recorded in the file count from offset 4: a
// recorded position v means file offset v + 4.
//
//   offset        size       content
//   0             4          8n + 448: length of the first block (offsets 4 to 8n + 451)
//   4             2          20: position of page-name slot 0 (offset 24)
//   6             2          P: number of page-name slots
//   8             4          440: position of the rectangle table (offset 444)
//   12            4          8n + 448: position of the name-list length (offset 8n + 452)
//   16            8          zero
//   24 + 32k      32         slot k (k < P): "/sys/OUTDIR/K.gcz", K hexadecimal, then
//                            zero bytes; at most 31 characters and always one zero
//   24 + 32P      420 - 32P  zero (offsets 440 to 443 lie behind a 13th slot)
//   444 + 8i      8          rectangle i: x, y, width, height, 16 bits each
//   444 + 8n      8          zero: end of the rectangle table
//   8n + 452      4          L: length of the name list in bytes
//   8n + 456      L          name list: for each subtexture i, its name, a zero
//                            byte, then i in 16 bits (name length + 3 bytes)
//
// The file is 8n + 456 + L bytes long. Two subtextures a (100 x 8 at 0, 33)
// and bb (1000 x 32 at 0, 0) in out/ give 481 bytes:
//
//   0    D0 01 00 00  14 00 01 00  B8 01 00 00  D0 01 00 00  8 x 00
//   24   "/sys/out/0.gcz", 18 x 00, then 388 x 00 up to offset 443
//   444  00 00 21 00 64 00 08 00   00 00 00 00 E8 03 20 00   8 x 00
//   468  09 00 00 00  61 00 00 00  62 62 00 01 00

constexpr size_t idx_position_base = 4;  // recorded positions count from here
constexpr size_t idx_first_block_length_offset = 0;
constexpr size_t idx_slots_position_offset = 4;
constexpr size_t idx_slot_count_offset = 6;
constexpr size_t idx_rectangles_position_offset = 8;
constexpr size_t idx_names_position_offset = 12;
constexpr size_t idx_reserved_offset = 16;
constexpr size_t idx_slots_offset = 24;
constexpr size_t idx_slot_size = 32;
constexpr size_t idx_slot_text_max = idx_slot_size - 1;  // always one zero byte
constexpr size_t idx_rectangles_offset = 444;
constexpr size_t idx_rectangle_size = 8;
constexpr size_t idx_name_entry_extra = 3;                   // the zero byte and the 16-bit number
constexpr size_t idx_slot_area_end = idx_rectangles_offset;  // the slot area ends here

constexpr uint16_t idx_slots_position = uint16_t(idx_slots_offset - idx_position_base);  // 20
constexpr uint32_t idx_rectangles_position =
    uint32_t(idx_rectangles_offset - idx_position_base);  // 440

// Where the parts after the rectangle table lie, for n subtextures.
constexpr size_t idx_terminator_offset(size_t n) {
  return idx_rectangles_offset + idx_rectangle_size * n;
}
constexpr size_t idx_names_length_offset(size_t n) {
  return idx_terminator_offset(n) + idx_rectangle_size;
}
constexpr size_t idx_names_offset(size_t n) {
  return idx_names_length_offset(n) + 4;
}
// The first block's length, which is also the recorded position of the
// name-list length: 8n + 448.
constexpr size_t idx_first_block_length(size_t n) {
  return idx_names_length_offset(n) - idx_position_base;
}
constexpr size_t idx_min_size = idx_names_offset(0);  // 456: no subtexture, no name

// ---------------------------------------------------------------------------
// Limits

// The slot area (offsets 24 to 439) has space for 13 page-name slots.
constexpr int max_pages = int((idx_rectangles_position - idx_slots_position) / idx_slot_size);
static_assert(max_pages == 13);
constexpr int max_atlas_rows_in_pages = max_pages * page_side;  // 13312

// Said after a refusal of art that needs more than one index: what does
// take it.
constexpr const char* split_hint = "; --split writes such art as a collection of sets";

// A lower bound on the rows any arrangement needs, from the area alone. Each
// image with the empty column past its right edge and the empty row past its
// bottom edge, (w + 1) x (h + 1), lies apart from every other one, within
// columns 0-1024 and rows 0-maxy. So the sum of these areas is at most
// 1025 x (maxy + 1), and maxy is at least ceil(sum / 1025) - 1.
constexpr uint64_t gapped_area(uint64_t width, uint64_t height) {
  return (width + 1) * (height + 1);
}
constexpr uint64_t min_atlas_rows_for_area(uint64_t total_gapped_area) {
  constexpr uint64_t columns = uint64_t(atlas_width) + 1;
  uint64_t rows = (total_gapped_area + columns - 1) / columns;
  return rows == 0 ? 0 : rows - 1;
}
// Name entries number the subtextures in 16 bits.
constexpr int max_inputs = 65535;
// A target path "/sys/OUTDIR/K.gcz" must fit the 31 characters of its slot
// for every page, K being one hex digit (at most 13 pages).
constexpr size_t max_outdir_length = idx_slot_text_max - (5 + 1 + 1 + 4);  // 20

// ---------------------------------------------------------------------------
// File names

constexpr const char* index_file_name = "SYSTEM.IDX";

// "K.gcz", K in lower-case hexadecimal without leading zeros.
std::string page_file_name(int page);

// "OUTDIR/K.gcz".
std::string page_file_path(const std::string& outdir, int page);

// "OUTDIR/SYSTEM.IDX".
std::string index_file_path(const std::string& outdir);

// "/sys/OUTDIR/K.gcz": the page file as the target system names it.
std::string target_path(const std::string& outdir, int page);

// Is `name` the name of one of texpage's output files, "K.gcz" for a page
// 0 to max_pages - 1 or "SYSTEM.IDX"?
bool is_output_file_name(const std::string& name);

// The page file names that --prune removes and texpage-view warns of when
// the index does not name them: "K.gcz" for K below 64 (0.gcz ... 3f.gcz),
// more than the max_pages an index holds, so that the pages of an index
// laid out with more slots are covered too.
constexpr int max_page_file_names = 64;
// Is `name` "K.gcz" for K below max_page_file_names, spelt as texpage
// spells it (lower-case hexadecimal without leading zeros)?
bool is_page_file_name(const std::string& name);

}  // namespace texpage
