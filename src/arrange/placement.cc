// Placement: the first-fit search over candidate corners, made fast.
//
// What it computes. Records come in height order (tallest first, the widest
// first among equally tall ones). Record 0 goes to (0, 0). Record i goes to
// the first free candidate of this sequence: the corner right of record 0,
// 1, ..., i - 1 (one empty column past its right edge, on its top row), then
// the corner below record 0, 1, ..., i - 1 (one empty row past its bottom
// edge, in its left column). A candidate is free when the record stays
// inside columns 0-1023 and its closed range (its pixels plus the column of
// its right edge and the row of its bottom edge) meets no closed range of a
// placed record. The plain search tests each candidate against each placed
// record; this one gives the same positions for every input, much faster.
//
// How. A bitmap (`occupancy`) marks every atlas point that a placed closed
// range covers. From it, one scan along a corner's rows gives the widest
// record that is free at that corner for a given height (`room_at`).
// For each side, every reference record j has a bound on its candidate:
//
//   Invariant: a record of the current height and width w can only be free
//   at candidate j when w < bound[j].
//
// A maximum tree over the bounds finds the first j whose bound is above w in
// logarithmic time, so candidates that cannot be free are skipped without a
// test. Why the invariant holds:
// - A bound starts at 1025 - x: the width test alone.
// - Testing candidate j for height h sets its bound to one more than the
//   widest record free there for height h. Placed records are only ever
//   added, so that stays true while the height stays h.
// - The test also gives the widest record free on the corner's own row
//   alone (height 0), which bounds the answer for every height. These
//   any-height bounds are kept apart; when the height drops, every bound
//   lowered for the old height goes back to its any-height bound.
// - A candidate where a record was just placed has its corner covered: its
//   bounds become 0 for good.
//
// Why every search ends: each test that fails sets that candidate's bound to
// the widest free width plus one, which is at most w, so the tree never
// returns the same candidate again for this record; there are at most 2i
// candidates.
//
// Why it returns what the plain search returns: bounds of lower j do not
// change during a record's search, and every candidate skipped has a bound at
// most w, so it is not free. The first j with a bound above w is therefore
// the first candidate that may be free; if the test finds it free it is the
// plain search's answer, and if not, its bound drops and the next one is
// tried. The right side is searched fully before the side below, as there.

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>
#include <vector>

#include "arrange/arrange.h"

namespace texpage {
namespace {

enum side : int { right_of = 0, below = 1 };

int candidate_x(const subtexture& r, side s) { return s == right_of ? r.x + r.width + 1 : r.x; }
int candidate_y(const subtexture& r, side s) { return s == below ? r.y + r.height + 1 : r.y; }

// Which atlas points the closed ranges of the placed records cover: one bit
// per column 0-1024 (a record's right edge may be column 1024) and row. Two
// closed ranges meet exactly when they share an integer point, so a
// candidate is free when none of its closed range's points is set.
constexpr int grid_columns = atlas_width + 1;
constexpr int row_words = (grid_columns + 63) / 64;

struct occupancy {
  std::vector<uint64_t> bits;  // row_words words per row, row 0 first
  int rows = 0;
};

void mark_range(occupancy& grid, int x, int y, int width, int height) {
  int last_row = y + height;
  if (last_row >= grid.rows) {
    grid.rows = last_row + 1;
    grid.bits.resize(size_t(grid.rows) * row_words);
  }
  int first_word = x / 64, last_word = (x + width) / 64;
  for (int row = y; row <= last_row; ++row) {
    uint64_t* words = grid.bits.data() + size_t(row) * row_words;
    for (int k = first_word; k <= last_word; ++k) {
      uint64_t mask = ~uint64_t(0);
      if (k == first_word) mask &= ~uint64_t(0) << (x % 64);
      if (k == last_word) mask &= ~uint64_t(0) >> (63 - (x + width) % 64);
      words[k] |= mask;
    }
  }
}

// The first covered column from `from` to `before` - 1 in one row, or
// `before` when there is none.
int first_covered(const occupancy& grid, int row, int from, int before) {
  const uint64_t* words = grid.bits.data() + size_t(row) * row_words;
  for (int k = from / 64; k * 64 < before; ++k) {
    uint64_t word = words[k];
    if (k == from / 64) word &= ~uint64_t(0) << (from % 64);
    if (word != 0) return std::min(before, k * 64 + std::countr_zero(word));
  }
  return before;
}

// The widest record free at a corner: -1 when none is.
struct corner_room {
  int for_height;      // for the height asked about
  int for_any_height;  // on the corner's own row alone, an upper bound for every height
};

corner_room room_at(const occupancy& grid, int x, int y, int height) {
  int limit = atlas_width + 1;  // the width test: as if column 1025 were covered
  if (x >= limit) return {-1, -1};
  if (y >= grid.rows) return {limit - x - 1, limit - x - 1};
  int nearest = first_covered(grid, y, x, limit);
  int any_height = nearest - x - 1;
  int last_row = std::min(y + height, grid.rows - 1);
  for (int row = y + 1; row <= last_row && nearest > x; ++row)
    nearest = first_covered(grid, row, x, nearest);
  return {nearest - x - 1, any_height};
}

// The bounds of one side's candidates, one per reference record, under a
// maximum tree.
struct candidate_bounds {
  size_t leaves = 1;
  std::vector<int> tree;            // bounds in use; node k covers nodes 2k and 2k + 1
  std::vector<int> any_height;      // bounds that hold for every height
};

candidate_bounds make_bounds(size_t n) {
  candidate_bounds b;
  while (b.leaves < n) b.leaves *= 2;
  b.tree.assign(2 * b.leaves, 0);
  b.any_height.assign(n, 0);
  return b;
}

void set_bound(candidate_bounds& b, size_t j, int bound) {
  size_t node = b.leaves + j;
  b.tree[node] = bound;
  for (node /= 2; node >= 1; node /= 2)
    b.tree[node] = std::max(b.tree[2 * node], b.tree[2 * node + 1]);
}

// The first j whose bound is above w, or -1.
int first_above(const candidate_bounds& b, int w) {
  if (b.tree[1] <= w) return -1;
  size_t node = 1;
  while (node < b.leaves) node = b.tree[2 * node] > w ? 2 * node : 2 * node + 1;
  return int(node - b.leaves);
}

void check_bottom_edge(const subtexture& p, int y) {
  if (y + p.height > max_atlas_row)
    die("%s: The arrangement would pass row %d of the atlas (this image would end at row %d)\n",
        p.path, max_atlas_row, y + p.height);
}

}  // namespace

int arrange(std::span<subtexture> subs, std::FILE* err) {
  if (subs.empty()) return 0;
  for (size_t i = 0; i < subs.size(); ++i) {
    assert(subs[i].width <= atlas_width);
    assert(i == 0 || height_pred(subs[i - 1], subs[i]) <= 0);
  }
  size_t n = subs.size();
  occupancy grid;
  candidate_bounds bounds[2] = {make_bounds(n), make_bounds(n)};
  std::vector<std::pair<side, size_t>> lowered_for_height;

  auto add_candidates = [&](size_t j) {
    for (side s : {right_of, below}) {
      int bound = std::max(0, atlas_width + 1 - candidate_x(subs[j], s));
      bounds[s].any_height[j] = bound;
      set_bound(bounds[s], j, bound);
    }
  };

  subs[0].x = 0;
  subs[0].y = 0;
  mark_range(grid, 0, 0, subs[0].width, subs[0].height);
  add_candidates(0);
  int maxy = subs[0].height;
  int height = subs[0].height;

  for (size_t i = 1; i < n; ++i) {
    subtexture& p = subs[i];
    if (p.height != height) {
      height = p.height;
      for (auto [s, j] : lowered_for_height) set_bound(bounds[s], j, bounds[s].any_height[j]);
      lowered_for_height.clear();
    }
    bool found = false;
    for (side s : {right_of, below}) {
      candidate_bounds& b = bounds[s];
      for (int j; !found && (j = first_above(b, p.width)) >= 0;) {
        const subtexture& r = subs[size_t(j)];
        int x = candidate_x(r, s), y = candidate_y(r, s);
        corner_room room = room_at(grid, x, y, p.height);
        int& any_height = b.any_height[size_t(j)];
        any_height = std::min(any_height, room.for_any_height + 1);
        if (p.width <= room.for_height) {
          check_bottom_edge(p, y);
          p.x = uint16_t(x);
          p.y = uint16_t(y);
          found = true;
          // Record i now covers this corner.
          any_height = 0;
          set_bound(b, size_t(j), 0);
        } else {
          set_bound(b, size_t(j), room.for_height + 1);
          lowered_for_height.emplace_back(s, size_t(j));
        }
      }
      if (found) break;
    }
    // A record at most 1024 wide always fits below the last record of the
    // column-0 stack: the search below always finds a corner.
    assert(found);
    mark_range(grid, p.x, p.y, p.width, p.height);
    add_candidates(i);
    maxy = std::max(maxy, p.y + p.height);
    if (err && i % 100 == 0) std::fprintf(err, "%d/%d ...\n", int(i), int(n));
  }
  return maxy;
}

}  // namespace texpage
