// Page building: the GC page images of a run, every subtexture's pixels
// converted to 16 bits at its place. The page image layout is in
// base/format.h.
//
// The pages are built directly in the form of their page files: page k is
// the gcz_file_size bytes at k * gcz_file_size of one buffer (the exsize
// prefix, then the page image in groups of eight bytes, each led by its
// flag byte), so each page file is written straight from the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/format.h"
#include "base/memory.h"
#include "input/input.h"

namespace texpage {

struct page_buffer {
  mapped_bytes bytes;  // page_count page files back to back
  int page_count = 0;

  // The bytes of page k's page file.
  std::span<const uint8_t> file(int k) const {
    return {bytes.get() + size_t(k) * gcz_file_size, gcz_file_size};
  }
  // The page images as one block of page_count * gc_page_size bytes, page k
  // at k * gc_page_size: its size, and the byte at `at`.
  size_t size() const { return size_t(page_count) * gc_page_size; }
  uint8_t operator[](size_t at) const {
    return bytes[at / gc_page_size * gcz_file_size + gcz_offset_of(at % gc_page_size)];
  }
  // A copy of page k's page image.
  std::vector<uint8_t> image(int k) const;
};

// The four bytes of v in reverse order.
uint32_t swab32(uint32_t v);

// A 32-bit TGA pixel word (blue in bits 0-7 ... alpha in 24-31) as a GC pixel:
// the top five bits of each colour, opaque when alpha is above 127.
uint16_t gc_pixel(uint32_t bgra);

// Writes the GC header at the start of one page image.
void write_gc_header(uint8_t* page);

// Allocates page_count pages with their headers and stores every subtexture
// into them from its words, releasing every record's words once all are
// stored. Up to `jobs`
// threads build pages side by side, each page by one thread, so the bytes
// do not depend on the number of threads.
// `built`, when given, is called with each page's number and page file as
// soon as the page is complete, on the thread that built it; when it
// returns true (the file is stored, and its bytes are needed no more), the
// page's memory goes back to the system there and then, and the page reads
// as zeros in the buffer returned (but for its first and last few bytes).
using page_built = std::function<bool(int page, std::span<const uint8_t> file)>;
page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con,
                          int jobs = 1, const page_built& built = {});

}  // namespace texpage
