// Reading the page buffer back as the tests and fuzz checks look at it: the
// page images back to back (as if unframed), and the page file of a page
// image framed anew, to hold the buffer's own framing against.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/byte_order.h"
#include "base/format.h"
#include "pages/pages.h"

namespace texpage::testing {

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
