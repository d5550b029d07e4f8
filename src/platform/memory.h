// Anonymous memory: mapped zero-filled from the system and given back to it
// at once, with the advice for huge pages; and the heap's own tuning.
#pragma once

#include <cstddef>

namespace texpage {

// `length` bytes (a multiple of memory_page_size) of fresh memory, or null.
void* map_memory(size_t length);
void unmap_memory(void* at, size_t length);
// Asks for transparent huge pages over [at, at + length): advice only.
void advise_huge_pages(void* at, size_t length);

// Gives the heap's free memory back to the system where the allocator can.
void release_free_heap();
// Blocks up to `bytes` from the allocator's arenas rather than a mapping
// each, where the allocator has such a setting.
void set_mapping_threshold(size_t bytes);

}  // namespace texpage
