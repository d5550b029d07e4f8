// Memory for large buffers that are filled soon after they are allocated.
//
// Two things make filling fresh memory slow on Linux, and both are avoided
// here:
// - The kernel's copy from the page cache (read, pread) runs several times
//   slower into a buffer that starts a few bytes past a memory page
//   boundary, which is where a plain allocation of a megabyte or more
//   starts (just past the allocator's header). Buffers that reads fill
//   start on a page.
// - Each 4 KiB page of fresh memory costs a page fault when first written.
//   A buffer of many megabytes written at once is mapped on a 2 MiB
//   boundary and marked for transparent huge pages, so that where the
//   system offers them it costs one fault per 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace texpage {

struct free_bytes {
  void operator()(uint8_t* bytes) const;
};
// Uninitialised bytes that start on a memory page.
using page_aligned_bytes = std::unique_ptr<uint8_t[], free_bytes>;
// `size` of them (at least one); throws std::bad_alloc when there is no
// memory.
page_aligned_bytes allocate_page_aligned(size_t size);

// A buffer that reads fill, reused from file to file: it grows as needed and
// keeps its storage, which is never zero-filled.
struct read_buffer {
  page_aligned_bytes storage;
  size_t capacity = 0;
  size_t size = 0;  // the bytes read into it last

  // Room for at least `count` bytes; what it held before is lost.
  uint8_t* room(size_t count);
  std::span<const uint8_t> bytes() const { return {storage.get(), size}; }
};

struct unmap_bytes {
  size_t length = 0;
  void operator()(uint8_t* bytes) const;
};
// Anonymous memory (zero-filled by the system, each page when first
// touched), mapped on a 2 MiB boundary for transparent huge pages.
using mapped_bytes = std::unique_ptr<uint8_t[], unmap_bytes>;
// `size` bytes of it; null when the system refuses, and for size 0.
mapped_bytes map_bytes(size_t size);

}  // namespace texpage
