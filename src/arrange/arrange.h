// Atlas arrangement.
//
// Records are taken tallest first (the widest first among equally tall
// ones). Record 0 goes to (0, 0). Every later record i takes the first free
// candidate among, in this order: the position one empty column to the right
// of record 0, 1, ..., i-1 (sharing its top edge), then the position one
// empty row below record 0, 1, ..., i-1 (sharing its left edge). A candidate
// is free when the record stays inside columns 0-1023 and its closed range
// (its pixels plus the column of its right edge and the row of its bottom
// edge) meets the closed range of no placed record. So any two records keep
// at least one empty column or row between them.
//
// Records wider than 1024 pixels and arrangements that would pass row 65535
// are refused with a fatal error before any position is reported.
#pragma once

#include <cstdio>
#include <span>

#include "input/input.h"

namespace texpage {

constexpr int atlas_width = 1024;
constexpr int page_rows = 1024;
constexpr int max_atlas_row = 65535;
// SYSTEM.IDX has room for 13 page-name slots.
constexpr int max_pages = 13;

// Three-way orders for the sorts: negative when a comes first.
int height_pred(const subtexture& a, const subtexture& b);
int name_pred(const subtexture& a, const subtexture& b);

// Tests one candidate for record i against records 0..i-1: to the right of
// record j (side 0) or below it (side 1). Returns 1 and stores the position
// in record i when it is free, 0 otherwise.
int place(std::span<subtexture> subs, int i, int j, int side);

// Positions every record of `subs`, which is in height order, and returns
// maxy, the greatest bottom edge. Writes "i/n ..." every 100 records to err.
int arrange(std::span<subtexture> subs, std::FILE* err);

// The HTML sketch of the arrangement, one line per record in array order.
void write_sketch(std::span<const subtexture> subs, std::FILE* out);

// Sorts by height, arranges, writes the sketch, sorts by name, returns maxy.
int place_subs(std::span<subtexture> subs, const console& con);

// The number of 1024-row pages that maxy rows need.
int page_count_for(int maxy);

}  // namespace texpage
