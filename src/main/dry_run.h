// --dry-run: the inputs arranged from their headers alone, and the summary
// of what a run would take and need, written to standard output.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "arrange/arrange.h"
#include "arrange/split_plan.h"
#include "input/paths/expand.h"
#include "input/subtexture.h"

namespace texpage {

// Arranges `subs` (the usable inputs, sizes only, no pixel words) even past
// the pages SYSTEM.IDX holds, up to the atlas's last row, and writes the
// summary to `out`: the inputs taken (of `inputs`, `unusable` of them left
// out), what each folder walk left out (by the suffixes of `formats`, the
// walks' --formats), each name more than one input gives (of all of
// `inputs`) with how many, each page's fill, the line on pixel data, and
// last the pages and maxy. Returns whether the arrangement fits the pages
// SYSTEM.IDX holds.
//
// `shares` says what --slice, --frames and --alias made of the inputs: with
// --slice or --frames `subs` holds the frames, and `images` counts the usable images they came
// from; with --alias `subs` holds the records placed (the repeats taken
// out, their pixels read and compared). A record taller than a page with
// --within-pages is named on `out` in place of the pages, and the set does
// not fit.
struct dry_run_shares {
  size_t images = 0;  // with --slice: the usable images; 0 without
  bool alias = false;
  size_t repeats = 0;         // with --alias: the records that share a rectangle
  placement_rules placement;  // what the arrangement holds the records to (--within-pages)
  bool slices = false;        // --slice, and
  bool frames = false;        // --frames: what made the frames that `images` counts
};
bool write_dry_run_summary(std::span<subtexture> subs, const input_set& inputs, size_t unusable,
                           std::FILE* out, const dry_run_shares& shares = {},
                           format_set formats = {});

// --split --dry-run: the plan of `images` on `out`, one line per set,
//   Set K: NAMEk, S subtextures, P pages (maxy M), fill F% from FOLDER, ...
// (the fill of all the set's pages together, as a page's fill is
// counted; the folders the set holds in the order of their first images),
// then "N sets".
// A set's line of the plan, "Set K: DIR, S subtextures, P pages (maxy M),
// fill F%": `pixels` the sprites' area on its pages.
std::string set_line(size_t k, const std::string& dir, size_t subtextures, int pages, int maxy,
                     uint64_t pixels);

void write_split_plan(const split_plan& plan, std::span<const plan_image> images,
                      std::string_view name, std::FILE* out);

}  // namespace texpage
