// Anonymous memory on Windows: committed zero-filled pages from
// VirtualAlloc; the heap has no setting to tune.

#include <malloc.h>
#include <windows.h>

#include <cstdint>

#include "platform/memory.h"

namespace texpage {

void* map_memory(size_t length) {
  return ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* map_aligned_memory(size_t length, size_t alignment) {
  // A reservation is given back whole only: one `alignment` larger shows
  // where an aligned one fits, and that one is taken in its place (again,
  // should another thread take the place meanwhile).
  if (length + alignment < length) return nullptr;
  for (int attempt = 0; attempt < 16; ++attempt) {
    void* probe = ::VirtualAlloc(nullptr, length + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (!probe) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(probe);
    uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
    ::VirtualFree(probe, 0, MEM_RELEASE);
    if (void* at = ::VirtualAlloc(reinterpret_cast<void*>(aligned), length,
                                  MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
      return at;
  }
  return nullptr;
}

void* allocate_aligned(size_t alignment, size_t size) {
  return ::_aligned_malloc(size, alignment);
}

void free_aligned(void* at) {
  ::_aligned_free(at);
}

void unmap_memory(void* at, size_t) {
  ::VirtualFree(at, 0, MEM_RELEASE);
}

void advise_huge_pages(void*, size_t) {}

void release_free_heap() {}

void set_mapping_threshold(size_t) {}

}  // namespace texpage
