// Anonymous memory and the heap on POSIX systems.

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

#include "platform/memory.h"

namespace texpage {

void* map_memory(size_t length) {
  void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while callers test for null.
  return at == MAP_FAILED ? nullptr : at;
}

void* map_aligned_memory(size_t length, size_t alignment) {
  // Maps `alignment` more than needed, then gives back what lies before the
  // first boundary and past the end.
  size_t span = length + alignment;
  // An unsigned sum that wraps comes out smaller than length.
  if (span < length) return nullptr;
  void* at = map_memory(span);
  if (!at) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(at);
  // Rounds up to the boundary: with start 0x7000 and length and alignment both 0x4000, aligned is
  // 0x8000. The 0x1000 bytes before it are unmapped, then the 0x3000 from 0xc000 to the end at
  // 0xf000.
  uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
  if (aligned > start) unmap_memory(at, aligned - start);
  uintptr_t end = start + span;
  if (end > aligned + length)
    unmap_memory(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  return reinterpret_cast<void*>(aligned);
}

void unmap_memory(void* at, size_t length) {
  ::munmap(at, length);
}

void* allocate_aligned(size_t alignment, size_t size) {
  return std::aligned_alloc(alignment, size);
}

void free_aligned(void* at) {
  // Memory from aligned_alloc is released with plain free.
  std::free(at);
}

void advise_huge_pages(void* at, size_t length) {
#ifdef MADV_HUGEPAGE
  ::madvise(at, length, MADV_HUGEPAGE);
#else
  (void)at;
  (void)length;
#endif
}

void release_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void set_mapping_threshold(size_t bytes) {
#if defined(__GLIBC__)
  // Setting this explicitly also stops glibc from adjusting the threshold by itself as mapped
  // blocks are freed.
  mallopt(M_MMAP_THRESHOLD, int(bytes));
#else
  (void)bytes;
#endif
}

}  // namespace texpage
