// Anonymous memory: mapped zero-filled from the system and given back to it
// at once, with the advice for huge pages; and the heap's own tuning.
#pragma once

#include <cstddef>

namespace texpage {

// `length` bytes (a multiple of memory_page_size) of fresh memory, or null.
void* map_memory(size_t length);
// The same, starting on a multiple of `alignment` (a power of two, a
// multiple of memory_page_size), or null.
void* map_aligned_memory(size_t length, size_t alignment);
void unmap_memory(void* at, size_t length);
// `size` bytes (a multiple of `alignment`) from the heap starting on a
// multiple of `alignment`, or null; given back with free_aligned.
void* allocate_aligned(size_t alignment, size_t size);
void free_aligned(void* at);
// Asks for transparent huge pages over [at, at + length): advice only.
void advise_huge_pages(void* at, size_t length);

// Gives the heap's free memory back to the system where the allocator can.
void release_free_heap();
// Blocks up to `bytes` from the allocator's arenas rather than a mapping
// each, where the allocator has such a setting.
void set_mapping_threshold(size_t bytes);

}  // namespace texpage
