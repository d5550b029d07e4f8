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
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "input/subtexture.h"

namespace texpage {

// Three-way orders for the sorts: negative when a comes first.
int height_pred(const subtexture& a, const subtexture& b);
int name_pred(const subtexture& a, const subtexture& b);

// Sorts by a three-way order; records that compare equal keep their order.
void sort_stable(std::span<subtexture> subs, int (*order)(const subtexture&, const subtexture&));

// The same orders as sort_stable with height_pred and name_pred, in time
// linear in the number of records (radix sorts on the sizes and on the
// names' first bytes).
void sort_by_height(std::span<subtexture> subs);
void sort_by_name(std::span<subtexture> subs);

// The permutations behind them: from[k] is the index of the record that goes
// to position k. name_order breaks ties by the order of `within`, itself
// such a permutation of subs.
std::vector<uint32_t> height_order(std::span<const subtexture> subs);
std::vector<uint32_t> name_order(std::span<const subtexture> subs,
                                 std::span<const uint32_t> within);
// Moves every record to its position in `from`.
void permute(std::span<subtexture> subs, std::vector<uint32_t> from);

// What the arrangement needs of a record: its size, and the position it
// gets.
struct box {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct arrange_result {
  int maxy;         // the greatest bottom edge of the records positioned
  size_t refused;   // the record that would end past row 65535, or the count when none
  int refused_end;  // where it would end
};

// Positions the boxes, which must be in height order with none wider than
// the atlas, and returns maxy, the greatest bottom edge. Writes "i/n ..."
// every 100 records to err. Stops at the first record that would end past
// row 65535, leaving it and the later ones unpositioned.
arrange_result arrange_boxes(std::span<box> boxes, std::FILE* err);

// The same on records; dies when a record would end past row 65535.
int arrange(std::span<subtexture> subs, std::FILE* err);

// The refusal of a record that would end past row 65535, at row `end`.
[[noreturn]] void refuse_bottom_edge(const subtexture& sub, int end);

// Positions the records in the height order `by_height` (height_order's),
// as arrange_in_order does, without the sketch and the name order. A record
// that would end past row 65535 is not refused: the result names it
// (`refused` is then its index in subs), with the records before it in
// height order positioned.
arrange_result place_by_height(std::span<subtexture> subs, std::span<const uint32_t> by_height,
                               std::FILE* err);

// Sorts by height, arranges, writes the sketch to `sketch` unless it is
// null, and sorts by name: all of placement but the messages and the width
// check. Returns maxy.
int arrange_in_order(std::span<subtexture> subs, std::FILE* err, std::FILE* sketch);

// The HTML sketch of the arrangement, one line per record, taking the
// records in the order `order` gives (indices into subs).
void write_sketch(std::span<const subtexture> subs, std::span<const uint32_t> order,
                  std::FILE* out);

// The stage: refuses records wider than the atlas, sorts by height,
// arranges, writes the sketch, sorts by name, returns maxy.
int place_subs(std::span<subtexture> subs, const console& con);

// The number of 1024-row pages that maxy rows need, a part page counting
// whole.
int page_count_for(int maxy);

}  // namespace texpage
