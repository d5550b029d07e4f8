#include "base/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/memory.h"

namespace texpage {
namespace {

constexpr size_t memory_page = 4096;
constexpr size_t huge_page = size_t(2) << 20;

size_t round_up(size_t size, size_t to) {
  return (size + to - 1) / to * to;
}

}  // namespace

void free_bytes::operator()(uint8_t* bytes) const {
  free_aligned(bytes);
}

page_aligned_bytes allocate_page_aligned(size_t size) {
  // aligned_alloc wants a multiple of the alignment.
  if (size > SIZE_MAX - memory_page) throw std::bad_alloc();
  void* bytes = allocate_aligned(memory_page, round_up(std::max<size_t>(size, 1), memory_page));
  if (!bytes) throw std::bad_alloc();
  return page_aligned_bytes(static_cast<uint8_t*>(bytes));
}

uint8_t* read_buffer::space_for(size_t count) {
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
  if (bytes) unmap_memory(bytes, length);
}

mapped_bytes map_bytes(size_t size, bool huge_pages) {
  if (size == 0 || size > SIZE_MAX - 2 * huge_page) return mapped_bytes();
  size_t length = round_up(size, memory_page);
  if (!huge_pages) {
    void* at = map_memory(length);
    if (!at) return mapped_bytes();
    return mapped_bytes(static_cast<uint8_t*>(at), unmap_bytes{length});
  }
  void* bytes = map_aligned_memory(length, huge_page);
  if (!bytes) return mapped_bytes();
  // Advice only: without huge pages the memory works as well.
  advise_huge_pages(bytes, length);
  return mapped_bytes(static_cast<uint8_t*>(bytes), unmap_bytes{length});
}

namespace {

// A mapped block, its pieces carved from it one after the other. `live`
// counts its pieces not yet released; the block goes when the last one is,
// or when it is left with none and new pieces no longer come from it.
struct piece_block {
  mapped_bytes bytes;
  size_t size = 0;
  size_t used = 0;
  size_t live = 0;
};

// Each piece is preceded by a header naming its block; pieces start on 64
// bytes.
constexpr size_t piece_header = 64;
constexpr size_t block_bytes = size_t(32) << 20;

// Large pieces are few (one per large image), so one lock serves them all.
std::mutex piece_lock;
piece_block* current_block = nullptr;

}  // namespace

void* allocate_large_piece(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * huge_page - piece_header) throw std::bad_alloc();
  size_t needed = round_up(bytes + piece_header, piece_header);
  std::lock_guard<std::mutex> hold(piece_lock);
  if (!current_block || current_block->size - current_block->used < needed) {
    auto block = std::make_unique<piece_block>();
    block->size = std::max(block_bytes, round_up(needed, huge_page));
    block->bytes = map_bytes(block->size);
    if (!block->bytes) throw std::bad_alloc();
    if (current_block && current_block->live == 0) delete current_block;
    current_block = block.release();
  }
  uint8_t* at = current_block->bytes.get() + current_block->used;
  current_block->used += needed;
  ++current_block->live;
  *reinterpret_cast<piece_block**>(at) = current_block;
  return at + piece_header;
}

void release_large_piece(void* piece) {
  if (!piece) return;
  piece_block* block =
      *reinterpret_cast<piece_block**>(static_cast<uint8_t*>(piece) - piece_header);
  std::lock_guard<std::mutex> hold(piece_lock);
  if (--block->live > 0) return;
  if (block == current_block) current_block = nullptr;
  delete block;
}

}  // namespace texpage
