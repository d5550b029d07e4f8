// The SYSTEM.IDX index (layout in base/format.h).

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "output/output.h"

namespace texpage {

namespace {

// Builds the index image in memory and hands it on as an output file. The size is worked out first
// from the subtexture count and name lengths, so the buffer is allocated once, zero-filled, and
// then written at fixed offsets. build_system_idx makes the bytes before the file entry compared
// against them; write_system_idx later writes and finishes that entry by its number.
size_t names_length(std::span<const subtexture> subs) {
  size_t length = 0;
  for (const subtexture& sub : subs) length += sub.name.size() + idx_name_entry_extra;
  return length;
}

// The size of SYSTEM.IDX for these subtextures.
size_t system_idx_size(std::span<const subtexture> subs) {
  return idx_names_offset(subs.size()) + names_length(subs);
}

}  // namespace

std::vector<uint8_t> system_idx_bytes(const std::string& outdir, std::span<const subtexture> subs,
                                      int page_count) {
  assert(page_count >= 0 && page_count <= max_pages);
  assert(subs.size() <= size_t(max_inputs));
  size_t n = subs.size();
  std::vector<uint8_t> file(system_idx_size(subs));
  uint8_t* bytes = file.data();

  put_le32(bytes + idx_first_block_length_offset, uint32_t(idx_first_block_length(n)));
  put_le16(bytes + idx_slots_position_offset, idx_slots_position);
  put_le16(bytes + idx_slot_count_offset, uint16_t(page_count));
  put_le32(bytes + idx_rectangles_position_offset, idx_rectangles_position);
  // The names block starts right where the first block ends, hence the same value as the length
  // field above.
  put_le32(bytes + idx_names_position_offset, uint32_t(idx_first_block_length(n)));

  for (int k = 0; k < page_count; ++k) {
    std::string text = target_path(outdir, k);
    // Longer text is cut at idx_slot_text_max; after shorter text the slot keeps the buffer's
    // zeros, as do slots from page_count on.
    std::memcpy(bytes + idx_slots_offset + idx_slot_size * size_t(k), text.data(),
                std::min(text.size(), idx_slot_text_max));
  }

  uint8_t* rectangle = bytes + idx_rectangles_offset;
  for (const subtexture& sub : subs) {
    put_le16(rectangle + 0, sub.x);
    put_le16(rectangle + 2, sub.y);
    put_le16(rectangle + 4, sub.width);
    put_le16(rectangle + 6, sub.height);
    rectangle += idx_rectangle_size;
  }
  // The terminator's eight zero bytes are already there.

  put_le32(bytes + idx_names_length_offset(n), uint32_t(file.size() - idx_names_offset(n)));
  uint8_t* entry = bytes + idx_names_offset(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = subs[i].name;
    std::memcpy(entry, name.data(), name.size());
    entry[name.size()] = 0;
    // The index is the position in subs, which is also the rectangle's position, so both loops
    // must keep the same order. For "abc" the zero is at entry + 3 and the index at entry + 4.
    put_le16(entry + name.size() + 1, uint16_t(i));
    entry += name.size() + idx_name_entry_extra;
  }
  return file;
}

built_index build_system_idx(const output_set& set, const std::string& target_dir,
                             std::vector<subtexture> subs, int page_count) {
  built_index index;
  index.bytes = system_idx_bytes(target_dir, subs, page_count);
  // Assigning an empty vector releases the storage, which clear() would keep, before the
  // comparison starts.
  subs = std::vector<subtexture>();
  index.file = compared_file(set, index_file_name, index.bytes, "%s: Could not open for writing\n");
  return index;
}

// The span covers the by-value parameter as a one-element list, so it is valid only during this
// call.
bool write_system_idx(output_set& set, size_t number, std::string* err) {
  write_temporary(set, number);
  return finish_files(set, std::span(&number, 1), 1, err);
}

}  // namespace texpage
