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

#include "base/format.h"
#include "input/input.h"

namespace texpage {

// Three-way orders for the sorts: negative when a comes first.
int height_pred(const subtexture& a, const subtexture& b);
int name_pred(const subtexture& a, const subtexture& b);

// Sorts by a three-way order; records that compare equal keep their order.
void sort_stable(std::span<subtexture> subs, int (*order)(const subtexture&, const subtexture&));

// Positions every record of `subs`, which must be in height order with no
// record wider than the atlas, and returns maxy, the greatest bottom edge.
// Writes "i/n ..." every 100 records to err (nothing when err is null).
// Dies when a record would end past row 65535.
int arrange(std::span<subtexture> subs, std::FILE* err);

// The HTML sketch of the arrangement, one line per record in array order.
void write_sketch(std::span<const subtexture> subs, std::FILE* out);

// The stage: refuses records wider than the atlas, sorts by height,
// arranges, writes the sketch, sorts by name, returns maxy.
int place_subs(std::span<subtexture> subs, const console& con);

// The number of 1024-row pages that maxy rows need, a part page counting
// whole.
int page_count_for(int maxy);

}  // namespace texpage
