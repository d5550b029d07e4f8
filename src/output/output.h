// The output files: one GCZ page file per page and the SYSTEM.IDX index
// (layouts in base/format.h).
//
// Each file is built whole in memory and stored with store_file(): a file is
// either complete under its final name or not there (an older file of that
// name stays as it was), and a file whose bytes would not change is left
// untouched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/input.h"
#include "pages/pages.h"

namespace texpage {

// The bytes of the GCZ file of one page image (gc_page_size bytes).
std::vector<uint8_t> gcz_file_bytes(std::span<const uint8_t> page);

// Writes every page of `pages` to its page file, page 0 first, then
// releases the pages.
void write_gcz_files(const std::string& outdir, page_buffer pages, int page_count,
                     const console& con);

// The bytes of SYSTEM.IDX for subtextures in name order.
std::vector<uint8_t> system_idx_bytes(const std::string& outdir, std::span<const subtexture> subs,
                                      int page_count);

// Writes OUTDIR/SYSTEM.IDX, then releases the subtextures.
void write_system_idx(const std::string& outdir, std::vector<subtexture> subs, int page_count,
                      const console& con);

}  // namespace texpage
