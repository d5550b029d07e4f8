// The output stage: one GCZ page file per page and the SYSTEM.IDX index
// (layouts in base/format.h). Beside them in this folder: the report
// (report.h) and the dependency file (depfile.h), made as bytes and stored
// as single files; the store every file is written through (store.h); and
// the output set (output_set.h).
//
// Both go through one output_set (output/output_set.h): write_gcz_files and
// write_system_idx write them to their temporary files, and the driver then
// commits the set, so that the pages and the index of a run replace the old
// ones as a whole; a file whose bytes would not change is left untouched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/subtexture.h"
#include "output/output_set.h"
#include "pages/pages.h"

namespace texpage {

// Compares every page of `pages` with its page file, then writes those that
// change to their temporary files and syncs them (up to `jobs` at once; the
// set comes out as if page 0 came first, then page 1, ...) and releases the
// pages. The index must have been planned before (plan_system_idx): the
// free space is checked for the whole set before the first file is
// written.
void write_gcz_files(output_set& set, page_buffer pages, int page_count, const console& con,
                     int jobs = 1);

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

// Writes the index to its temporary file when it changes and syncs it; the
// set is committed after it (commit_output_set).
void write_system_idx(output_set& set, const planned_index& index);

}  // namespace texpage
