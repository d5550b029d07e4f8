#include "pages/pages.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "platform/memory.h"

namespace texpage {
namespace {

// The page file frame of one page: exsize, every flag byte, the GC header
// and zero pixels.
void write_frame(uint8_t* file) {
  put_le32(file, gcz_exsize);
  // One plain group of zeros, then the groups made so far copied after
  // themselves, doubling, until every group is there.
  uint8_t* groups = file + gcz_prefix_size;
  const size_t all = gcz_groups * gcz_group_size;
  groups[0] = gcz_plain_flag;
  std::memset(groups + 1, 0, gcz_group_data);
  for (size_t done = gcz_group_size; done < all; done *= 2)
    std::memcpy(groups + done, groups, std::min(done, all - done));
  constexpr std::array<uint8_t, gc_header_size> header = gc_header_bytes();
  for (size_t b = 0; b < gc_header_size; ++b) file[gcz_offset_of(b)] = header[b];
}

// Stores the rows of one subtexture that lie on page k, from its GC words.
void copy_rows(const placed_sprite& sub, uint8_t* file, size_t k) {
  const row_span rows = rows_on_page(sub.y, sub.height, k);
  for (size_t row = rows.first; row < rows.end; ++row) {
    const uint16_t* source = sub.words.data() + (row - sub.y) * sub.width;
    // Pixels are two bytes at even page offsets, so none is split by a flag
    // byte: up to four pixels run between two flag bytes.
    size_t b = gc_pixel_offset(row - k * page_side, sub.x);
    uint8_t* target = file + gcz_offset_of(b);
    size_t left = (gcz_group_data - b % gcz_group_data) / 2;  // pixels left in this group
    size_t i = std::min(left, size_t(sub.width));
    for (size_t r = 0; r < i; ++r) put_le16(target + 2 * r, source[r]);
    target += 2 * i + 1;  // past the next group's flag byte
    // Whole groups: four words, stored as little-endian bytes.
    constexpr size_t per_group = gcz_group_data / 2;
    for (; i + per_group <= sub.width; i += per_group, target += gcz_group_size) {
      uint8_t group[gcz_group_data];
      for (size_t r = 0; r < per_group; ++r) put_le16(group + 2 * r, source[i + r]);
      std::memcpy(target, group, gcz_group_data);
    }
    for (size_t r = 0; i < sub.width; ++i, ++r) put_le16(target + 2 * r, source[i]);
  }
}

}  // namespace

std::unique_ptr<page_source> take_page_source(std::span<subtexture> subs, int page_count) {
  auto source = std::make_unique<page_source>();
  source->page_count = page_count;
  source->sprites.resize(subs.size());
  source->on_page.resize(size_t(page_count));
  for (size_t i = 0; i < subs.size(); ++i) {
    subtexture& sub = subs[i];
    assert(sub.x + sub.width <= atlas_width);
    source->sprites[i] = {sub.x, sub.y, sub.width, sub.height, std::move(sub.words)};
    sub.words = pixel_words();
    const page_span pages = pages_touched(sub.y, sub.height);
    assert(pages.end <= size_t(page_count));
    if (sub.width == 0) continue;
    for (size_t k = pages.first; k < pages.end; ++k) source->on_page[k].push_back(uint32_t(i));
  }
  return source;
}

void build_page(const page_source& source, size_t k, uint8_t* file) {
  write_frame(file);
  // Small sprites are a few rows each, so time goes to waiting for memory:
  // the record, its words and the rows on the page. The records and words
  // of the sprites a little ahead are fetched while this one is copied (1.3
  // times faster for 50,000 small sprites: pages_small in
  // bench/pages_bench.cc).
  const std::vector<uint32_t>& here = source.on_page[k];
  const std::vector<placed_sprite>& sprites = source.sprites;
  constexpr size_t records_ahead = 8, words_ahead = 4;
  for (size_t j = 0; j < here.size(); ++j) {
    if (j + records_ahead < here.size()) __builtin_prefetch(&sprites[here[j + records_ahead]]);
    if (j + words_ahead < here.size()) {
      const placed_sprite& next = sprites[here[j + words_ahead]];
      size_t row = rows_on_page(next.y, next.height, k).first - k * page_side;
      __builtin_prefetch(next.words.data());
      __builtin_prefetch(file + gcz_offset_of(gc_pixel_offset(row, next.x)), 1);
    }
    copy_rows(sprites[here[j]], file, k);
  }
}

namespace {

[[noreturn]] void die_of_memory(int page_count) {
  die("Not enough memory for %d pages (%zu bytes)\n", page_count,
      size_t(page_count) * gc_page_size);
}

// What reading and placement freed lies between the words of the records
// in the heap, where the allocator keeps it: handed back to the system
// before the pages' memory is taken, so that the run's peak is the pages
// and the words alone (about 1 MB less at 50,000 sprites).
void trim_heap() {
  release_free_heap();
}

}  // namespace

std::unique_ptr<page_source> prepare_pages(std::span<subtexture> subs, int page_count,
                                           const console& con, int jobs) {
  progress(con, "Allocating a huge amount of memory and generating GC files ... ");
  trim_heap();
  std::unique_ptr<page_source> source = take_page_source(subs, page_count);
  // Mapped for huge pages (base/memory.h); only the buffers threads take are
  // ever touched.
  size_t buffers = std::min<size_t>(size_t(std::max(jobs, 1)), size_t(page_count));
  for (size_t r = 0; r < buffers; ++r) {
    source->buffers.push_back(map_bytes(gcz_file_size));
    if (!source->buffers.back()) die_of_memory(page_count);
  }
  progress(con, "Done\n");
  return source;
}

}  // namespace texpage
