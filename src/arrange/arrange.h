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
// No record may be wider than the atlas: the loading refuses such images
// from their headers, before anything is arranged. An arrangement that would
// pass row 65535 is refused with a fatal error before any position is
// reported.
//
// Within pages (--within-pages), for targets that bind one page at a time: a
// candidate where the record would cross a page border (a multiple of 1024
// rows) is refused as one that meets a placed record is. When every
// candidate is refused, the record starts a page of its own, in column 0 on
// the first row of the page after the last row in use: the border between
// two pages is a gap of its own, so it may touch a record that ends on the
// row above. No record may then be taller than a page.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "input/subtexture.h"

namespace texpage {

// The two orders of the records, as permutations: from[k] is the index of
// the record that goes to position k. The height order puts the tallest
// first (the widest first among equally tall ones); the name order is by
// the names' unsigned bytes, a prefix first, and breaks ties by the order of
// `within`, itself such a permutation of subs. Both take time linear in the
// number of records.
std::vector<uint32_t> height_order(std::span<const subtexture> subs);
std::vector<uint32_t> name_order(std::span<const subtexture> subs,
                                 std::span<const uint32_t> within);
// Moves every record to its position in `from`.
void permute(std::span<subtexture> subs, std::vector<uint32_t> from);

// What the placement holds every record to besides the search itself.
struct placement_rules {
  bool within_pages = false;  // no record crosses a page border
};

// The first record taller than a page (its index in subs), or subs.size():
// one that no arrangement within pages can hold.
size_t first_taller_than_page(std::span<const subtexture> subs);

// The refusal of such a record with --within-pages.
[[noreturn]] void refuse_taller_than_page(const subtexture& sub);

struct arrange_result {
  int maxy;         // the greatest bottom edge of the records positioned
  size_t refused;   // the record (its index in subs) that would end past row 65535, or subs.size()
  int refused_end;  // where it would end
};

// Positions the records taken in the height order `by_height`
// (height_order's, or any permutation that puts them in height order), none
// wider than the atlas. Writes "i/n ..." every 100 records to err unless it
// is null. A record that would end past row 65535 is not refused: the
// result names it, with the records before it in height order positioned
// and it and the later ones not. Within pages no record may be taller
// than a page (first_taller_than_page).
arrange_result place_by_height(std::span<subtexture> subs, std::span<const uint32_t> by_height,
                               std::FILE* err, const placement_rules& rules = {});

// The refusal of a record that would end past row 65535, at row `end`.
[[noreturn]] void refuse_bottom_edge(const subtexture& sub, int end);

// The HTML sketch of the arrangement, one line per record, taking the
// records in the order `order` gives (indices into subs).
void write_sketch(std::span<const subtexture> subs, std::span<const uint32_t> order,
                  std::FILE* out);
// The same sketch as text.
std::string sketch_text(std::span<const subtexture> subs, std::span<const uint32_t> order);

// The stage: sorts by height, arranges (refusing an arrangement that would
// pass row 65535, and within pages a record taller than a page), writes the
// sketch to con.out unless it is null (or, with `sketch`, into that text),
// sorts by name, returns maxy. Progress goes to con.err unless quiet.
int place_subs(std::span<subtexture> subs, const console& con, const placement_rules& rules = {},
               std::string* sketch = nullptr);

// The number of 1024-row pages that maxy rows need, a part page counting
// whole.
int page_count_for(int maxy);

}  // namespace texpage
