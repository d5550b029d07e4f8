// src/pages: the pixel conversion (colour.h, used by the loading as each
// image is decoded) and the page images built from the words.
//
// Page building: the GC page images of a run, every subtexture's pixels
// converted to 16 bits at its place. The page image layout is in
// base/format.h.
//
// The pages are built directly in the form of their page files (the exsize
// prefix, then the page image in groups of eight bytes, each led by its
// flag byte), so each page file is written straight from where it is
// built. A run builds each page as it is compared and written, into a buffer
// its thread reuses from page to page (page_source), so that only a few
// pages' memory is ever touched.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "base/memory.h"
#include "input/subtexture.h"

namespace texpage {

// One placed subtexture as page building takes it: its place, its size and
// its words.
struct placed_sprite {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  pixel_words words;
};

// What building any page of a run needs, for pages built one at a time as
// they are compared and written: the placed pixels (moved out of the
// records, which later stages go on with), which of them lie on each page,
// and page files' buffer to build pages in, reused from page to page.
struct page_source {
  std::vector<placed_sprite> sprites;
  std::vector<std::vector<uint32_t>> on_page;  // per page, in record order
  int page_count = 0;
  std::vector<mapped_bytes> buffers;  // gcz_file_size bytes each, mapped but untouched
  std::atomic<size_t> buffers_taken{0};

  // One buffer of its own for each thread that builds pages, at most
  // buffers.size() threads at a time; every buffer is free again after
  // free_buffers.
  uint8_t* take_buffer() {
    size_t buffer = buffers_taken++;
    assert(buffer < buffers.size());
    return buffers[buffer].get();
  }
  void free_buffers() { buffers_taken = 0; }
};

// Moves the words of the placed subtextures `subs` into a page source of
// page_count pages, with no buffers.
std::unique_ptr<page_source> take_page_source(std::span<subtexture> subs, int page_count);

// Writes page k's whole page file, gcz_file_size bytes, at `file`, whatever
// it held before.
void build_page(const page_source& source, size_t k, uint8_t* file);

// The driver's page building: says what it does, takes the page source
// from `subs` and maps a buffer for each of up to `jobs` threads (dies when
// the memory cannot be had); the pages are built as output/gcz.cc compares
// and writes them.
std::unique_ptr<page_source> prepare_pages(std::span<subtexture> subs, int page_count,
                                           const console& con, int jobs = 1);

}  // namespace texpage
