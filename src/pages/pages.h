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
#include <span>

#include "base/die.h"
#include "base/format.h"
#include "base/memory.h"
#include "input/subtexture.h"

namespace texpage {

struct page_buffer {
  mapped_bytes bytes;  // page_count page files back to back
  int page_count = 0;

  // The bytes of page k's page file.
  std::span<const uint8_t> file(int k) const {
    return {bytes.get() + size_t(k) * gcz_file_size, gcz_file_size};
  }
};

// Allocates page_count pages with their headers and stores every subtexture
// into them from its words, then releases every record's words. Up to
// `jobs` threads build pages side by side, each page by one thread, so the
// bytes do not depend on the number of threads.
page_buffer pack_gc_files(std::span<subtexture> subs, int page_count, const console& con,
                          int jobs = 1);

}  // namespace texpage
