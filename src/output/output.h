// The output files: one GCZ page file per page and the SYSTEM.IDX index
// (layouts in base/format.h).
//
// Both go through one output_set (output/output_set.h): the pages and the
// index of a run replace the old ones as a whole, and a file whose bytes
// would not change is left untouched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/input.h"
#include "output/output_set.h"
#include "pages/pages.h"

namespace texpage {

// The bytes of the GCZ file of one page image (gc_page_size bytes), framed
// anew; the fuzz checks hold the page buffer's own framing against it.
std::vector<uint8_t> gcz_file_bytes(std::span<const uint8_t> page);

// The page files written ahead, each as soon as its page is built
// (write_ahead(set, ahead, k, page file k) from the thread that built it),
// when the directory has room for every page file and an index of
// `index_size` bytes at once; see ahead_files.
ahead_files plan_pages_ahead(output_set& set, int page_count, uint64_t index_size);

// Compares every page of `pages` with its page file, then writes those that
// change to their temporary files (up to `jobs` at once; the set comes out
// as if page 0 came first, then page 1, ...) and releases the pages.
// The index must have been planned before (plan_system_idx): the free space
// is checked for the whole set before the first file is written. With
// `ahead` active, the pages were compared and written as they were built,
// and are only synced and staged here.
void write_gcz_files(output_set& set, page_buffer pages, int page_count, const console& con,
                     int jobs = 1, ahead_files* ahead = nullptr);

// The size of SYSTEM.IDX for these subtextures.
size_t system_idx_size(std::span<const subtexture> subs);

// The bytes of SYSTEM.IDX for subtextures in name order.
std::vector<uint8_t> system_idx_bytes(const std::string& outdir, std::span<const subtexture> subs,
                                      int page_count);

// SYSTEM.IDX built and compared with the one there, waiting to be written.
struct planned_index {
  size_t file = 0;  // its number in the output set
  std::vector<uint8_t> bytes;
};

// Builds the index, naming the pages /sys/TARGET_DIR/K.gcz, and plans it
// in the set's directory, then releases the subtextures.
planned_index plan_system_idx(output_set& set, const std::string& target_dir,
                              std::vector<subtexture> subs, int page_count);

// Writes the index to its temporary file when it changes, then commits the
// whole set.
void write_system_idx(output_set& set, planned_index index, const console& con);

}  // namespace texpage
