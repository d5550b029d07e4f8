// The output stage: one GCZ page file per page and the SYSTEM.IDX index
// (layouts in base/format.h). Beside them in this folder: the report
// (report.h) and the dependency file (depfile.h), made as bytes and stored
// as single files; the store every file is written through (store.h); and
// the output set (output_set.h).
//
// Both go through one output_set (output/output_set.h), planned in the
// order they are renamed, the pages and then the index; the driver begins
// the writing, writes them to their temporary files (write_gcz_files,
// write_system_idx) and then commits the set, so that the pages and the
// index of a run replace the old ones as a whole; a file whose bytes would
// not change is left untouched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/subtexture.h"
#include "output/output_set.h"
#include "pages/pages.h"

namespace texpage {

// Compares every page of `pages` with its page file and plans them all in
// page order; their numbers in the set go to `files`. A page is built (in a
// buffer of `pages`, on up to `jobs` threads) only when a page file of its
// size is there to compare it with. Like the set's steps, each of these
// returns false with the message in `err` when it fails.
bool plan_gcz_files(output_set& set, page_source& pages, std::vector<size_t>& files, int jobs,
                    std::string* err);

// Builds the page files `files` that change, each in its thread's buffer of
// `pages`, writes them to their temporary files and syncs them, up to
// `jobs` at once; the set comes out as if page 0 came first, then page 1,
// ... After begin_writing.
bool write_gcz_files(output_set& set, page_source& pages, std::span<const size_t> files, int jobs,
                     std::string* err);

// The bytes of SYSTEM.IDX for subtextures in name order.
std::vector<uint8_t> system_idx_bytes(const std::string& outdir, std::span<const subtexture> subs,
                                      int page_count);

// SYSTEM.IDX built and compared with the one there, waiting to be planned
// and written.
struct built_index {
  std::vector<uint8_t> bytes;
  output_file file;  // refers to `bytes`, which stay in place when this is moved
};

// Builds the index, naming the pages /sys/TARGET_DIR/K.gcz, compares it
// with the one in the set's directory, then releases the subtextures. The
// set takes it (plan_file) after the pages, as it is renamed after them.
built_index build_system_idx(const output_set& set, const std::string& target_dir,
                             std::vector<subtexture> subs, int page_count);

// Writes the index, file `number` of the set, to its temporary file when it
// changes and syncs it; the set is committed after it (commit_output_set).
bool write_system_idx(output_set& set, size_t number, std::string* err);

}  // namespace texpage
