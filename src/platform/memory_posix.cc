// Anonymous memory and the heap on POSIX systems.

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace texpage {

void* map_memory(size_t length) {
  void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

void unmap_memory(void* at, size_t length) {
  ::munmap(at, length);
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
  mallopt(M_MMAP_THRESHOLD, int(bytes));
#else
  (void)bytes;
#endif
}

}  // namespace texpage
