#include "arrange/arrange.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <utility>
#include <vector>

namespace texpage {

int height_pred(const subtexture& a, const subtexture& b) {
  if (a.height != b.height) return int(b.height) - int(a.height);
  return int(b.width) - int(a.width);
}

int name_pred(const subtexture& a, const subtexture& b) {
  // std::string compares as unsigned bytes, a prefix first.
  int order = a.name.compare(b.name);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void check_bottom_edge(const subtexture& p, int y) {
  if (y + p.height > max_atlas_row)
    die("%s: The arrangement would pass row %d of the atlas (this image would end at row %d)\n",
        p.path, max_atlas_row, y + p.height);
}

void no_free_position(const subtexture& p) {
  die("%s: No free position on the atlas\n", p.path);
}

namespace {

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

// The widest record that is free at corner (x, y) with the given height:
// -1 when none is. `flat` gets the same for height 0, which bounds the
// answer for every height.
int widest_free(const occupancy& grid, int x, int y, int height, int& flat) {
  int limit = atlas_width + 1;  // as if column 1025 were covered
  if (x >= limit) return flat = -1;
  if (y >= grid.rows) return flat = limit - x - 1;
  int nearest = first_covered(grid, y, x, limit);
  flat = nearest - x - 1;
  int last_row = std::min(y + height, grid.rows - 1);
  for (int row = y + 1; row <= last_row && nearest > x; ++row)
    nearest = first_covered(grid, row, x, nearest);
  return nearest - x - 1;
}

// For one side (right or below), a bound per reference record j on the
// candidate next to it: a record of the current height and width w can only
// be free there when w < bound. `flat` holds a bound that stays true for any
// height; `tree` holds the bounds in use, under a maximum tree that finds
// the first candidate with a bound above w in logarithmic time.
struct candidate_bounds {
  size_t leaves = 1;
  std::vector<int> tree;  // node k covers its two children 2k and 2k + 1
  std::vector<int> flat;
};

candidate_bounds make_bounds(size_t n) {
  candidate_bounds b;
  while (b.leaves < n) b.leaves *= 2;
  b.tree.assign(2 * b.leaves, 0);
  b.flat.assign(n, 0);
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

}  // namespace

int candidate_x(const subtexture& r, int side) {
  return side == 0 ? r.x + r.width + 1 : r.x;
}
int candidate_y(const subtexture& r, int side) {
  return side == 1 ? r.y + r.height + 1 : r.y;
}

// The searches of the plain algorithm, with the same candidates tested in
// the same order, but skipping every candidate that cannot be free:
// - The bound of a candidate starts at 1025 - x (the width test) and, each
//   time the candidate is tested, drops to one more than the widest record
//   free there. Records only get added, so a bound stays true as long as the
//   height stays the same; records come in height order, so when the height
//   drops, the bounds lowered for the old height go back to their flat
//   bounds, which hold for every height.
// - A candidate whose corner lies in a placed closed range gets the bound 0
//   and is never looked at again: it meets that record whatever its size.
int arrange(std::span<subtexture> subs, std::FILE* err) {
  if (subs.empty()) return 0;
  if (subs[0].width > atlas_width) no_free_position(subs[0]);
  size_t n = subs.size();
  occupancy grid;
  candidate_bounds sides[2] = {make_bounds(n), make_bounds(n)};
  std::vector<std::pair<int, size_t>> lowered;  // (side, j) lowered for this height

  auto add_candidates = [&](size_t j) {
    const subtexture& r = subs[j];
    for (int side = 0; side < 2; ++side) {
      int bound = std::max(0, atlas_width + 1 - candidate_x(r, side));
      sides[side].flat[j] = bound;
      set_bound(sides[side], j, bound);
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
      for (auto [side, j] : lowered) set_bound(sides[side], j, sides[side].flat[j]);
      lowered.clear();
    }
    bool found = false;
    for (int side = 0; side < 2 && !found; ++side) {
      candidate_bounds& b = sides[side];
      for (int j; !found && (j = first_above(b, p.width)) >= 0;) {
        const subtexture& r = subs[size_t(j)];
        int x = candidate_x(r, side), y = candidate_y(r, side);
        int flat = 0;
        int widest = widest_free(grid, x, y, p.height, flat);
        b.flat[size_t(j)] = std::min(b.flat[size_t(j)], flat + 1);
        if (p.width <= widest) {
          check_bottom_edge(p, y);
          p.x = uint16_t(x);
          p.y = uint16_t(y);
          found = true;
          // Record i now covers this corner.
          b.flat[size_t(j)] = 0;
          set_bound(b, size_t(j), 0);
        } else {
          set_bound(b, size_t(j), widest + 1);
          lowered.emplace_back(side, size_t(j));
        }
      }
    }
    // Every record is at most 1024 wide (place_subs checks), and such a
    // record always fits below the last record of the column-0 stack.
    if (!found) no_free_position(p);
    mark_range(grid, p.x, p.y, p.width, p.height);
    add_candidates(i);
    maxy = std::max(maxy, p.y + p.height);
    if (i % 100 == 0) std::fprintf(err, "%d/%d ...\n", int(i), int(n));
  }
  return maxy;
}

void write_sketch(std::span<const subtexture> subs, std::FILE* out) {
  std::fputs("<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n",
             out);
  for (const subtexture& s : subs)
    std::fprintf(out, "<div style='left: %u; top: %u; width: %u; height: %u'>%s</div>\n",
                 unsigned(s.x), unsigned(s.y), unsigned(s.width), unsigned(s.height),
                 s.name.c_str());
}

void sort_stable(std::span<subtexture> subs, int (*order)(const subtexture&, const subtexture&)) {
  // Sorting indices rather than records keeps the extra memory at four
  // bytes a record; the index breaks ties, which makes the sort stable.
  size_t n = subs.size();
  std::vector<uint32_t> from(n);
  std::iota(from.begin(), from.end(), 0u);
  std::sort(from.begin(), from.end(), [&](uint32_t a, uint32_t b) {
    int c = order(subs[a], subs[b]);
    return c != 0 ? c < 0 : a < b;
  });
  // from[k] is the record that goes to position k: move the records along
  // each cycle of that permutation, marking each position once it is done.
  for (size_t k = 0; k < n; ++k) {
    if (from[k] == k) continue;
    subtexture held = std::move(subs[k]);
    size_t at = k;
    while (from[at] != k) {
      size_t next = from[at];
      subs[at] = std::move(subs[next]);
      from[at] = uint32_t(at);
      at = next;
    }
    subs[at] = std::move(held);
    from[at] = uint32_t(at);
  }
}

int place_subs(std::span<subtexture> subs, const console& con) {
  std::fputs("Arranging subtextures ...\n", con.err);
  for (const subtexture& s : subs)
    if (s.width > atlas_width)
      die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", s.path,
          unsigned(s.width), atlas_width);
  // Stable sorts: equal records keep their order, so the same inputs give
  // the same files everywhere.
  sort_stable(subs, height_pred);
  int maxy = arrange(subs, con.err);
  write_sketch(subs, con.out);
  sort_stable(subs, name_pred);
  std::fprintf(con.err, "maxy = %d\n", maxy);
  return maxy;
}

int page_count_for(int maxy) {
  return maxy / page_rows + (maxy % page_rows != 0 ? 1 : 0);
}

}  // namespace texpage
