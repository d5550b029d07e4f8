// The output files: one GCZ page file per page and the SYSTEM.IDX index.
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

// A target path "/sys/OUTDIR/K.gcz" must fit the 31 characters of its
// SYSTEM.IDX slot for every page, K being one hex digit (at most 13 pages).
constexpr size_t max_outdir_length = 20;

constexpr uint32_t gcz_exsize = uint32_t(gc_page_size);  // 2097176
constexpr size_t gcz_groups = gc_page_size / 8;          // 262147
constexpr size_t gcz_file_size = 4 + 9 * gcz_groups;     // 2359327

// "K.gcz", K in lower-case hexadecimal without leading zeros.
std::string page_file_name(int page);

// "OUTDIR/K.gcz".
std::string page_file_path(const std::string& outdir, int page);

// "/sys/OUTDIR/K.gcz": the page file as the target system names it.
std::string target_path(const std::string& outdir, int page);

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
