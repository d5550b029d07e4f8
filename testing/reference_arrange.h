// The arrangement exactly as first written: plain scans over the placed
// records, every candidate tested against every placed record. Slow (cubic
// in the worst case) but obviously right; the fast arrangement must give the
// same positions, progress lines and refusals for every input. And the fast
// arrangement in the same form, to compare the two.
#pragma once

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <vector>

#include "arrange/arrange.h"
#include "base/die.h"
#include "base/format.h"
#include "input/subtexture.h"

namespace texpage::testing {

// Tests one candidate for record i against records 0..i-1: to the right of
// record j (side 0) or below it (side 1). Leaves the candidate in record i
// and returns 1 when it is free, 0 otherwise. A free candidate whose bottom
// edge would pass row 65535 ends the run. Within pages a candidate that
// crosses a page border is not free either.
inline int reference_place(std::span<subtexture> subs, int i, int j, int side,
                           const placement_rules& rules = {}) {
  const subtexture& r = subs[size_t(j)];
  subtexture& p = subs[size_t(i)];
  int x = side == 0 ? r.x + r.width + 1 : r.x;
  int y = side == 1 ? r.y + r.height + 1 : r.y;
  p.x = uint16_t(x);
  p.y = uint16_t(y);
  if (x + p.width > atlas_width) return 0;
  if (rules.within_pages && p.height > 0 && y / page_side != (y + p.height - 1) / page_side)
    return 0;
  for (int k = 0; k < i; ++k) {
    const subtexture& q = subs[size_t(k)];
    if (x + p.width >= q.x && x <= q.x + q.width && y + p.height >= q.y && y <= q.y + q.height)
      return 0;
  }
  if (y + p.height > max_atlas_row)
    die("%s: The arrangement would pass row %d of the atlas (this image would end at row %d)\n",
        p.path, max_atlas_row, y + p.height);
  return 1;
}

// Records in height order, none wider than the atlas (within pages, none
// taller than a page either).
inline int reference_arrange(std::span<subtexture> subs, std::FILE* err,
                             const placement_rules& rules = {}) {
  if (subs.empty()) return 0;
  int n = int(subs.size());
  subs[0].x = 0;
  subs[0].y = 0;
  int maxy = subs[0].height;
  for (int i = 1; i < n; ++i) {
    bool found = false;
    for (int side = 0; side < 2 && !found; ++side)
      for (int j = 0; j < i && !found; ++j) found = reference_place(subs, i, j, side, rules) != 0;
    if (!found && rules.within_pages) {
      // A page of its own, after the last row in use.
      subtexture& p = subs[size_t(i)];
      int y = (maxy + page_side - 1) / page_side * page_side;
      if (y + p.height > max_atlas_row)
        die("%s: The arrangement would pass row %d of the atlas (this image would end at row "
            "%d)\n",
            p.path, max_atlas_row, y + p.height);
      p.x = 0;
      p.y = uint16_t(y);
      found = true;
    }
    if (!found) die("%s: No free position on the atlas\n", subs[size_t(i)].path);
    maxy = std::max(maxy, subs[size_t(i)].y + subs[size_t(i)].height);
    if (i % 100 == 0) std::fprintf(err, "%d/%d ...\n", i, n);
  }
  return maxy;
}

// The fast arrangement of records already in height order, none wider than
// the atlas: returns maxy, dies when a record would end past row 65535.
inline int arrange(std::span<subtexture> subs, std::FILE* err, const placement_rules& rules = {}) {
  std::vector<uint32_t> in_order(subs.size());
  std::iota(in_order.begin(), in_order.end(), 0u);
  arrange_result result = place_by_height(subs, in_order, err, rules);
  if (result.refused < subs.size()) refuse_bottom_edge(subs[result.refused], result.refused_end);
  return result.maxy;
}

}  // namespace texpage::testing
