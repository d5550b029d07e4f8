#include "base/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace texpage {
namespace {

constexpr size_t memory_page = 4096;
constexpr size_t huge_page = size_t(2) << 20;

size_t round_up(size_t size, size_t to) { return (size + to - 1) / to * to; }

}  // namespace

void free_bytes::operator()(uint8_t* bytes) const { std::free(bytes); }

page_aligned_bytes allocate_page_aligned(size_t size) {
  // aligned_alloc wants a multiple of the alignment.
  if (size > SIZE_MAX - memory_page) throw std::bad_alloc();
  void* bytes = std::aligned_alloc(memory_page, round_up(std::max<size_t>(size, 1), memory_page));
  if (!bytes) throw std::bad_alloc();
  return page_aligned_bytes(static_cast<uint8_t*>(bytes));
}

uint8_t* read_buffer::room(size_t count) {
  if (count > capacity || !storage) {
    storage.reset();
    capacity = 0;
    size = 0;
    storage = allocate_page_aligned(count);
    capacity = count;
  }
  return storage.get();
}

void unmap_bytes::operator()(uint8_t* bytes) const {
  if (bytes) ::munmap(bytes, length);
}

mapped_bytes map_bytes(size_t size) {
  if (size == 0 || size > SIZE_MAX - 2 * huge_page) return mapped_bytes();
  // Map 2 MiB more than needed, then give back what lies before the first
  // 2 MiB boundary and past the end.
  size_t length = round_up(size, memory_page);
  size_t span = length + huge_page;
  void* at = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return mapped_bytes();
  uintptr_t start = reinterpret_cast<uintptr_t>(at);
  uintptr_t aligned = round_up(start, huge_page);
  if (aligned > start) ::munmap(at, aligned - start);
  uintptr_t end = start + span;
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* bytes = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the memory works as well.
  ::madvise(bytes, length, MADV_HUGEPAGE);
#endif
  return mapped_bytes(static_cast<uint8_t*>(bytes), unmap_bytes{length});
}

}  // namespace texpage
