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
//
// What the huge-page mapping (map_bytes) and the piece allocator for the
// sprites' words (piece_allocator, below) gain, measured against build
// variants no longer kept, with the plain forms (a plain mmap without the
// alignment and the advice; the words in std::vector<uint16_t>), 11
// alternating runs each, medians, on 15 hardware threads with transparent
// huge pages on madvise (other builds running beside, load about 25):
// - building 13 pages of 52 images of 500 x 500 (pages_large): 13.9 ms
//   against 42.3 ms with the plain mapping and 16.2 ms with plain vectors on
//   one thread, 7.6 against 24.3 and 11.6 ms on 8;
// - building the pages of 50,000 small sprites (pages_small, which take no
//   pieces): 27.1 ms against 34.5 ms with the plain mapping on one thread,
//   19.7 against 26.3 ms on 8;
// - whole runs on the 52 images: 62.0 ms against 83.6 ms with either plain
//   form and 90.8 ms with both. On 50,000 small sprites the four builds lie
//   within the noise of the runs (309 to 358 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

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

  // Space for at least `count` bytes; what it held before is lost.
  uint8_t* space_for(size_t count);
  std::span<const uint8_t> bytes() const { return {storage.get(), size}; }
};

struct unmap_bytes {
  size_t length = 0;
  void operator()(uint8_t* bytes) const;
};
// Anonymous memory (zero-filled by the system, each page when first
// touched), mapped on a 2 MiB boundary for transparent huge pages, or with
// `huge_pages` false in plain 4 KiB pages, for buffers of which only a few
// pages are ever touched. Unmapped when released, so that the memory goes
// back to the system at once.
using mapped_bytes = std::unique_ptr<uint8_t[], unmap_bytes>;
// `size` bytes of it; null when the system refuses, and for size 0.
mapped_bytes map_bytes(size_t size, bool huge_pages = true);

// Storage for the converted pixels of large images, which a run makes many
// megabytes of at once on every thread: carved from shared blocks mapped for
// huge pages, each block unmapped when the last of its pieces is released.
// Allocations below `large_piece` bytes, nearly every sprite's, come from
// the ordinary allocator: a block's huge pages would hold far more memory
// than a few small sprites need. Neither is zero-filled on allocation.
constexpr size_t large_piece = size_t(256) << 10;
void* allocate_large_piece(size_t bytes);  // throws std::bad_alloc
void release_large_piece(void* piece);

template <typename T>
struct piece_allocator {
  using value_type = T;
  piece_allocator() = default;
  template <typename U>
  piece_allocator(const piece_allocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) >= large_piece) return static_cast<T*>(allocate_large_piece(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) >= large_piece)
      release_large_piece(p);
    else
      std::allocator<T>().deallocate(p, n);
  }
  // resize() leaves new elements uninitialised: they are all written next.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const piece_allocator&, const piece_allocator&) { return true; }
};

// A sprite's converted pixels.
using pixel_words_allocator = piece_allocator<uint16_t>;
using pixel_words = std::vector<uint16_t, pixel_words_allocator>;

}  // namespace texpage
