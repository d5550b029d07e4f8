// Every page of a set built at once into one buffer, for the tests, the
// fuzz checks and the benchmarks, and the buffer read back as they look at
// it: the page images back to back (as if unframed), and the page file of a
// page image framed anew, to hold the buffer's own framing against.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/pool.h"
#include "pages/pages.h"

namespace texpage::testing {

struct page_buffer {
  mapped_bytes bytes;  // page_count page files back to back
  int page_count = 0;

  // The bytes of page k's page file.
  std::span<const uint8_t> file(int k) const {
    return {bytes.get() + size_t(k) * gcz_file_size, gcz_file_size};
  }
};

// Every page at once, through the driver's own preparation (its messages,
// its page source): page k built at k * gcz_file_size of one buffer, then
// every record's words released. Up to `jobs` threads build pages side by
// side, each page by one thread, so the bytes do not depend on the number
// of threads.
inline page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con,
                                 int jobs = 1) {
  std::unique_ptr<page_source> source = prepare_pages(subs, page_count, con, jobs);
  page_buffer pages;
  const size_t bytes = size_t(page_count) * gcz_file_size;
  pages.bytes = map_bytes(bytes);
  if (!pages.bytes && bytes > 0) die("Not enough memory for %d pages\n", page_count);
  pages.page_count = page_count;
  for_each_in_order(size_t(page_count), jobs, 1, [&](size_t k) {
    build_page(*source, k, pages.bytes.get() + size_t(k) * gcz_file_size);
  });
  return pages;
}

// The page images of `pages` as one block of page_count * gc_page_size
// bytes, page k at k * gc_page_size.
struct page_images {
  const page_buffer& pages;

  size_t size() const { return size_t(pages.page_count) * gc_page_size; }
  uint8_t operator[](size_t at) const {
    return pages.bytes[at / gc_page_size * gcz_file_size + gcz_offset_of(at % gc_page_size)];
  }
  // A copy of page k's page image.
  std::vector<uint8_t> image(int k) const {
    std::vector<uint8_t> page(gc_page_size);
    const uint8_t* file = pages.file(k).data();
    for (size_t g = 0; g < gcz_groups; ++g)
      std::memcpy(page.data() + g * gcz_group_data, file + gcz_flag_offset(g) + 1, gcz_group_data);
    return page;
  }
};

// The bytes of the GCZ file of one page image (gc_page_size bytes).
inline std::vector<uint8_t> gcz_file_bytes(std::span<const uint8_t> page) {
  assert(page.size() == gc_page_size);
  std::vector<uint8_t> file(gcz_file_size);
  put_le32(file.data(), gcz_exsize);
  for (size_t g = 0; g < gcz_groups; ++g) {
    uint8_t* group = file.data() + gcz_flag_offset(g);
    group[0] = gcz_plain_flag;
    std::memcpy(group + 1, page.data() + gcz_group_data * g, gcz_group_data);
  }
  return file;
}

}  // namespace texpage::testing
