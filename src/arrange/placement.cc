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
// record that is free at that corner for a given height (`space_at`). The
// bitmap works at two scales. Rows are grouped in bands of 64; per band it
// keeps the columns that any of its rows covers (the summary) and the
// columns that a record covers in all 64 rows (the full cover). A record
// marks every band it touches in the summary, the bands it covers wholly
// in the full cover, and only the rows of the other bands one by one, each
// group of 8 rows also keeping the columns any of its rows covers. So a
// row's covered columns are its own bits or its band's full cover, and a
// scan reads row by row only the groups that hold something nearer. A band
// gets its rows, and their groups, only when a record first marks rows in
// it. A scan over a tall corner first takes the bands wholly inside its
// rows, which finds the nearest obstacle in a few words, and then reads the
// rows at both ends only up to it. For that first step the summary is kept
// a second time with the same word of all bands side by side, so one word
// of all those bands is read at once; and each band keeps one past the last
// column any of its rows covers, so bands that end left of the corner are
// not read at all.
//
// Narrow tall records (at least a band tall, under 16 wide) do not mark the
// rows of the bands where they start and end: there they cover the band's
// last rows (a tail) or its first rows (a head), kept as a number of rows
// per column. Rows r0 to r1 of a band meet a head exactly when its row r0
// does, and a tail exactly when its row r1 does, so a scan compares those
// counts with r0 and r1, eight columns to a word operation. Tall strips thus
// mark a few bytes and words each and leave most bands without rows.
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
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "base/escape.h"

namespace texpage {
namespace {

// What the search needs of a record: its size, and the position it gets.
struct box {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

enum side : int { right_of = 0, below = 1 };

int candidate_x(const box& r, side s) {
  return s == right_of ? r.x + r.width + 1 : r.x;
}
int candidate_y(const box& r, side s) {
  return s == below ? r.y + r.height + 1 : r.y;
}

// Which atlas points the closed ranges of the placed records cover: one bit
// per column 0-1024 (a record's right edge may be column 1024) and row. Two
// closed ranges meet exactly when they share an integer point, so a
// candidate is free when none of its closed range's points is set.
constexpr int grid_columns = atlas_width + 1;
constexpr int row_words = (grid_columns + 63) / 64;

constexpr int band_rows = 64;
constexpr int group_rows = 8;  // rows of a band in groups of 8
constexpr int band_groups = band_rows / group_rows;
constexpr int band_columns = row_words * 64;
constexpr size_t max_bands = (size_t(max_atlas_row) + 1 + band_rows - 1) / band_rows;

// Blocks of memory per band, made when the band first needs one, so that
// bands that never need it cost nothing. number[band] is 1 + the number of
// the band's block, 0 while it has none.
template <class T>
T* block_for(std::vector<T>& blocks, uint32_t& number, size_t size) {
  if (number == 0) {
    blocks.resize(blocks.size() + size);
    number = uint32_t(blocks.size() / size);
  }
  return blocks.data() + (number - 1) * size;
}

// A band's rows one by one (row_words words each) and then its groups of 8
// rows (the OR of their rows).
constexpr size_t row_block_words = size_t(band_rows + band_groups) * row_words;

struct occupancy {
  // The rows of the bands where a record marks rows one by one.
  std::vector<uint64_t> row_blocks;
  std::vector<uint32_t> row_block_of;  // per band
  std::vector<uint64_t> summary;       // row_words words per band: covered in any of its rows
  // The summary again with word k of band b at k * max_bands + b, so that a
  // scan over many bands reads one word of each in a row. Each band's words
  // are cleared when it comes into use.
  std::unique_ptr<uint64_t[]> summary_by_word{new uint64_t[size_t(row_words) * max_bands]};
  std::vector<uint16_t> band_end;    // per band: one past the last column any of its rows covers
  std::vector<uint64_t> full_cover;  // row_words words per band: covered in all its rows
  // Narrow tall records in the bands where they start or end, as a number of
  // rows per column and band: the heads, covered from the band's first row
  // down (by records that began above it), and the tails, covered from its
  // last row up (by records that go on below it). A band with any has a
  // block of band_columns bytes of heads, then as many of tails; `*_most`
  // keep the greatest of each 64 columns, row_words per band, and ends_end
  // one past the last column with a head or a tail, per band.
  std::vector<uint8_t> end_blocks;
  std::vector<uint32_t> end_block_of;  // per band
  std::vector<uint8_t> heads_most, tails_most;
  std::vector<uint16_t> ends_end;
  int rows = 0;
};

// A record at least a band tall and this narrow takes the heads and tails
// in the bands where it starts and ends instead of marking their rows: a
// few bytes rather than up to 63 rows each.
constexpr int narrow_width = 16;

// The columns x to x + width of one record as masks of the words they
// touch, worked out once and ORed into every row and band it covers.
struct column_masks {
  int first_word, last_word;
  uint64_t first_mask, last_mask;  // equal when one word holds all the columns
};

column_masks masks_for(int x, int width) {
  column_masks m;
  m.first_word = x / 64;
  m.last_word = (x + width) / 64;
  m.first_mask = ~uint64_t(0) << (x % 64);
  m.last_mask = ~uint64_t(0) >> (63 - (x + width) % 64);
  if (m.first_word == m.last_word) m.first_mask = m.last_mask = m.first_mask & m.last_mask;
  return m;
}

// ORs the columns into `count` rows of words, `step` words apart, the words
// of a row `word_step` apart. A narrow record touches one word of a row or
// two, so this is mostly a tight loop of one or two ORs a row.
void mark_columns(uint64_t* words, const column_masks& m, int count, size_t step,
                  size_t word_step = 1) {
  uint64_t* first = words + size_t(m.first_word) * word_step;
  if (m.first_word == m.last_word) {
    for (int row = 0; row < count; ++row) first[size_t(row) * step] |= m.first_mask;
  } else if (m.first_word + 1 == m.last_word) {
    for (int row = 0; row < count; ++row) {
      first[size_t(row) * step] |= m.first_mask;
      first[size_t(row) * step + word_step] |= m.last_mask;
    }
  } else {
    for (int row = 0; row < count; ++row) {
      uint64_t* words_of_row = first + size_t(row) * step;
      words_of_row[0] |= m.first_mask;
      for (int k = 1; k < m.last_word - m.first_word; ++k)
        words_of_row[size_t(k) * word_step] = ~uint64_t(0);
      words_of_row[size_t(m.last_word - m.first_word) * word_step] |= m.last_mask;
    }
  }
}

// Marks rows y to last_row one by one, and their groups of 8.
void mark_rows(occupancy& grid, const column_masks& m, int y, int last_row) {
  for (int band = y / band_rows; band <= last_row / band_rows; ++band) {
    int from = std::max(y, band * band_rows) % band_rows;
    int to = std::min(last_row, band * band_rows + band_rows - 1) % band_rows;
    uint64_t* block = block_for(grid.row_blocks, grid.row_block_of[size_t(band)], row_block_words);
    mark_columns(block + size_t(from) * row_words, m, to - from + 1, row_words);
    mark_columns(block + size_t(band_rows + from / group_rows) * row_words, m,
                 to / group_rows - from / group_rows + 1, row_words);
  }
}

// Columns x to x + width of a band covered for `rows` rows from its first
// row down (heads) or from its last row up (tails).
void mark_end(occupancy& grid, bool tail, int band, int x, int width, int rows) {
  uint8_t* of_band = block_for(grid.end_blocks, grid.end_block_of[size_t(band)], 2 * band_columns);
  if (tail) of_band += band_columns;
  std::vector<uint8_t>& most = tail ? grid.tails_most : grid.heads_most;
  for (int column = x; column <= x + width; ++column)
    of_band[column] = std::max(of_band[column], uint8_t(rows));
  for (int k = x / 64; k <= (x + width) / 64; ++k) {
    uint8_t& greatest = most[size_t(band) * row_words + size_t(k)];
    greatest = std::max(greatest, uint8_t(rows));
  }
  grid.ends_end[size_t(band)] = std::max(grid.ends_end[size_t(band)], uint16_t(x + width + 1));
}

// The columns k * 64 to k * 64 + 63 whose length in `lengths` (a band's
// heads or tails, each at most 64) is above `rows`, as bits.
uint64_t columns_above(const uint8_t* lengths, int k, int rows) {
  const uint8_t* of_word = lengths + size_t(k) * 64;
  uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight lengths at once: adding 127 - rows to each sets its top bit
    // exactly when it is above rows, and no byte carries into the next;
    // the multiplication gathers the eight top bits into the top byte.
    const uint64_t add = 0x0101010101010101u * uint64_t(127 - rows);
    for (int part = 0; part < 8; ++part) {
      uint64_t eight;
      std::memcpy(&eight, of_word + part * 8, 8);
      uint64_t tops = (eight + add) & 0x8080808080808080u;
      bits |= ((tops * 0x0002040810204081u) >> 56) << (part * 8);
    }
  } else {
    for (int column = 0; column < 64; ++column) bits |= uint64_t(of_word[column] > rows) << column;
  }
  return bits;
}

void mark_range(occupancy& grid, int x, int y, int width, int height) {
  int last_row = y + height;
  if (last_row >= grid.rows) {
    size_t old_bands = size_t((grid.rows + band_rows - 1) / band_rows);
    grid.rows = last_row + 1;
    size_t bands = size_t((grid.rows + band_rows - 1) / band_rows);
    for (size_t band = old_bands; band < bands; ++band)
      for (size_t k = 0; k < size_t(row_words); ++k) grid.summary_by_word[k * max_bands + band] = 0;
    grid.row_block_of.resize(bands);
    grid.full_cover.resize(bands * row_words);
    grid.summary.resize(bands * row_words);
    grid.band_end.resize(bands);
    grid.end_block_of.resize(bands);
    grid.heads_most.resize(bands * row_words);
    grid.tails_most.resize(bands * row_words);
    grid.ends_end.resize(bands);
  }
  column_masks m = masks_for(x, width);
  uint16_t end = uint16_t(x + width + 1);
  int first_band = y / band_rows, bands = last_row / band_rows - first_band + 1;
  mark_columns(grid.summary.data() + size_t(first_band) * row_words, m, bands, row_words);
  mark_columns(grid.summary_by_word.get() + first_band, m, bands, 1, max_bands);
  for (int band = first_band; band < first_band + bands; ++band)
    grid.band_end[size_t(band)] = std::max(grid.band_end[size_t(band)], end);
  // The bands wholly covered, from full_from to full_to - 1, take the full
  // cover; the rows of the others are marked one by one.
  int full_from = (y + band_rows - 1) / band_rows, full_to = (last_row + 1) / band_rows;
  if (full_from < full_to)
    mark_columns(grid.full_cover.data() + size_t(full_from) * row_words, m, full_to - full_from,
                 row_words);
  if (height >= band_rows && width < narrow_width) {
    // It starts and ends in different bands: the rows it covers in the
    // first are a tail, those in the last a head.
    if (y % band_rows != 0) mark_end(grid, true, first_band, x, width, band_rows - y % band_rows);
    if ((last_row + 1) % band_rows != 0)
      mark_end(grid, false, last_row / band_rows, x, width, last_row % band_rows + 1);
  } else if (full_from < full_to) {
    mark_rows(grid, m, y, full_from * band_rows - 1);
    mark_rows(grid, m, full_to * band_rows, last_row);
  } else {
    mark_rows(grid, m, y, last_row);
  }
}

// The first set column from `from` to `before` - 1 in one row of words;
// `before` when there is none.
int first_set(const uint64_t* words, int from, int before, size_t stride = 1) {
  for (int k = from / 64; k * 64 < before; ++k) {
    uint64_t word = words[size_t(k) * stride];
    if (k == from / 64) word &= ~uint64_t(0) << (from % 64);
    if (word != 0) return std::min(before, k * 64 + std::countr_zero(word));
  }
  return before;
}

// The same for the heads and tails of one band, rows `first` to `last` of
// it, lowering `before` (and setting `obstacle_row`) when one is nearer. Not
// inlined: scans over bands without narrow tall records stay small.
[[gnu::noinline]] void first_in_ends(const occupancy& grid, int band, int first, int last, int from,
                                     int& before, int& obstacle_row) {
  // A head covers some of the rows exactly when it covers the first, a tail
  // exactly when it covers the last.
  int first_in_band = first % band_rows, last_in_band = last % band_rows;
  int end = std::min<int>(before, grid.ends_end[size_t(band)]);
  const uint8_t* heads =
      grid.end_blocks.data() + size_t(grid.end_block_of[size_t(band)] - 1) * 2 * band_columns;
  const uint8_t* tails = heads + band_columns;
  for (int k = from / 64; k * 64 < end; ++k) {
    size_t at = size_t(band) * row_words + size_t(k);
    bool in_heads = grid.heads_most[at] > first_in_band;
    bool in_tails = grid.tails_most[at] > band_rows - 1 - last_in_band;
    if (!in_heads && !in_tails) continue;
    uint64_t word = (in_heads ? columns_above(heads, k, first_in_band) : 0) |
                    (in_tails ? columns_above(tails, k, band_rows - 1 - last_in_band) : 0);
    if (k == from / 64) word &= ~uint64_t(0) << (from % 64);
    if (word == 0) continue;
    int nearer = k * 64 + std::countr_zero(word);
    if (nearer < before) {
      before = nearer;
      obstacle_row = heads[nearer] > first_in_band
                         ? first
                         : std::max(first, band * band_rows + band_rows - tails[nearer]);
    }
    return;
  }
}

// The first column from `from` to `before` - 1 covered in any row from
// `first_row` to `last_row` (rows of the grid), or `before`. When it finds
// one, `obstacle_row` is set to a row at or below which the rows from
// first_row on hold that column.
int first_covered(const occupancy& grid, int first_row, int last_row, int from, int before,
                  int& obstacle_row) {
  // The bands wholly inside the rows first: they find the nearest obstacle
  // cheaply, and the rows at both ends are then read only up to it.
  int first_band = (first_row + band_rows - 1) / band_rows;
  int end_band = (last_row + 1) / band_rows;
  // When no band reaches `from`, none is read; else the summaries keep the
  // same word of all bands together, so that word of all these bands is
  // read at once.
  int end = 0;
  for (int band = first_band; band < end_band; ++band)
    end = std::max<int>(end, grid.band_end[size_t(band)]);
  for (int k = from / 64; end > from && k * 64 < before; ++k) {
    const uint64_t* word_of = grid.summary_by_word.get() + size_t(k) * max_bands;
    uint64_t word = 0;
    for (int band = first_band; band < end_band; ++band) word |= word_of[band];
    if (k == from / 64) word &= ~uint64_t(0) << (from % 64);
    if (word == 0) continue;
    int nearer = k * 64 + std::countr_zero(word);
    if (nearer < before) {
      int band = first_band;  // the first band holding it
      while ((word_of[band] & (uint64_t(1) << (nearer % 64))) == 0) ++band;
      obstacle_row = band * band_rows + band_rows - 1;
      before = nearer;
    }
    break;
  }
  // Within one band: its full cover holds in every row, so it is read once;
  // then only the groups of 8 rows whose own columns reach nearer are read
  // row by row.
  auto scan_rows = [&](int first, int last) {
    if (first > last || before <= from) return;
    int band = first / band_rows;  // first to last lie in one band
    if (grid.band_end[size_t(band)] <= from) return;
    if (first_set(grid.summary.data() + size_t(band) * row_words, from, before) == before) return;
    int nearer = first_set(grid.full_cover.data() + size_t(band) * row_words, from, before);
    if (nearer < before) obstacle_row = first;
    before = nearer;
    if (grid.ends_end[size_t(band)] > from)
      first_in_ends(grid, band, first, last, from, before, obstacle_row);
    uint32_t block = grid.row_block_of[size_t(band)];
    if (block == 0) return;
    const uint64_t* rows = grid.row_blocks.data() + size_t(block - 1) * row_block_words;
    const uint64_t* groups = rows + size_t(band_rows) * row_words;
    int band_first = band * band_rows, last_in_band = last - band_first;
    for (int row = first - band_first; row <= last_in_band && before > from;) {
      int group = row / group_rows;
      int group_last = std::min(last_in_band, group * group_rows + group_rows - 1);
      if (first_set(groups + size_t(group) * row_words, from, before) < before) {
        for (; row <= group_last && before > from; ++row) {
          nearer = first_set(rows + size_t(row) * row_words, from, before);
          if (nearer < before) obstacle_row = band_first + row;
          before = nearer;
        }
      }
      row = group_last + 1;
    }
  };
  if (first_band < end_band) {
    scan_rows(first_row, first_band * band_rows - 1);
    scan_rows(end_band * band_rows, last_row);
  } else {
    // No whole band: the rows lie in one band or in two.
    int split = std::min(last_row, (first_row / band_rows + 1) * band_rows - 1);
    scan_rows(first_row, split);
    scan_rows(split + 1, last_row);
  }
  return before;
}

// The widest record free at a corner: -1 when none is.
struct corner_space {
  int for_height;      // for the height asked about
  int same_down_to;    // and for every height from this one up to it
  int for_any_height;  // on the corner's own row alone, an upper bound for every height
};

corner_space space_at(const occupancy& grid, int x, int y, int height) {
  int limit = atlas_width + 1;  // the width test: as if column 1025 were covered
  if (x >= limit) return {-1, 0, -1};
  if (y >= grid.rows) return {limit - x - 1, 0, limit - x - 1};
  int obstacle_row = y;
  int nearest = first_covered(grid, y, y, x, limit, obstacle_row);
  int any_height = nearest - x - 1;
  int last_row = std::min(y + height, grid.rows - 1);
  nearest = first_covered(grid, y + 1, last_row, x, nearest, obstacle_row);
  return {nearest - x - 1, obstacle_row - y, any_height};
}

// The bounds of one side's candidates, one per reference record, under a
// maximum tree with 16 children a node: a node's children are 32 bytes in a
// row, and 65,536 candidates need four levels.
constexpr size_t fan_out = 16;

struct candidate_bounds {
  // levels[0] holds the bounds; levels[l + 1][k] is the maximum of
  // levels[l][16k] to levels[l][16k + 15]. Every level is a whole number of
  // nodes; the last is one node.
  std::vector<std::vector<uint16_t>> levels;
  std::vector<int> any_height;  // bounds that hold for every height
};

candidate_bounds make_bounds(size_t n) {
  candidate_bounds b;
  size_t size = std::max<size_t>(n, 1);
  do {
    size = (size + fan_out - 1) / fan_out * fan_out;
    b.levels.emplace_back(size, uint16_t(0));
    size /= fan_out;
  } while (b.levels.back().size() > fan_out);
  b.any_height.assign(n, 0);
  return b;
}

// Climbs only as far as the maxima change: a raised bound stops at the
// first node already at least as high, a lowered one at the first node whose
// maximum another child still holds.
void set_bound(candidate_bounds& b, size_t j, int bound) {
  uint16_t value = uint16_t(bound);
  uint16_t old = b.levels[0][j];
  b.levels[0][j] = value;
  if (value > old) {
    for (size_t l = 1; l < b.levels.size(); ++l) {
      j /= fan_out;
      if (b.levels[l][j] >= value) break;
      b.levels[l][j] = value;
    }
  } else if (value < old) {
    for (size_t l = 1; l < b.levels.size(); ++l) {
      const uint16_t* children = b.levels[l - 1].data() + j / fan_out * fan_out;
      j /= fan_out;
      uint16_t top = 0;  // a plain maximum, which the compiler vectorises
      for (size_t k = 0; k < fan_out; ++k) top = std::max(top, children[k]);
      if (top == b.levels[l][j]) break;
      b.levels[l][j] = top;
    }
  }
}

// The first of 16 values above w, or 16.
size_t first_child_above(const uint16_t* values, int w) {
  // All 16 compared at once (a loop without an early exit vectorises), then
  // the lowest set bit.
  uint32_t above = 0;
  for (size_t k = 0; k < fan_out; ++k) above |= uint32_t(values[k] > w) << k;
  return above == 0 ? fan_out : size_t(std::countr_zero(above));
}

// The first j whose bound is above w, or -1.
int first_above(const candidate_bounds& b, int w) {
  size_t node = 0;  // the last level is the single node 0
  for (size_t l = b.levels.size(); l-- > 0;) {
    size_t k = first_child_above(b.levels[l].data() + node * fan_out, w);
    if (k == fan_out) return -1;  // only at the last level: a parent above w has such a child
    node = node * fan_out + k;
  }
  return int(node);
}

// The search, compiled twice: within pages, and the plain one, which thus
// pays nothing for the other.
template <bool within_pages>
arrange_result place_boxes(std::span<subtexture> subs, std::span<const uint32_t> by_height,
                           std::FILE* err) {
  assert(by_height.size() == subs.size());
  if (subs.empty()) return {0, 0, 0};
  // The search reads the placed records again and again: it works on small
  // boxes in height order, and the positions go to the records at the end.
  std::vector<box> boxes(subs.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const subtexture& sub = subs[by_height[i]];
    boxes[i] = {0, 0, sub.width, sub.height};
    assert(boxes[i].width <= atlas_width);
    assert(!within_pages || boxes[i].height <= page_side);
    assert(i == 0 || boxes[i - 1].height > boxes[i].height ||
           (boxes[i - 1].height == boxes[i].height && boxes[i - 1].width >= boxes[i].width));
  }
  // The first `count` boxes' positions to their records, and the result.
  auto positioned = [&](size_t count, int maxy, int refused_end) {
    for (size_t k = 0; k < count; ++k) {
      subs[by_height[k]].x = boxes[k].x;
      subs[by_height[k]].y = boxes[k].y;
    }
    return arrange_result{maxy, count < boxes.size() ? by_height[count] : boxes.size(),
                          refused_end};
  };
  size_t n = boxes.size();
  occupancy grid;
  {
    // Space for the tallest atlas, so that growing never copies the rows.
    size_t bands = max_bands;
    grid.row_blocks.reserve(bands * row_block_words);
    grid.row_block_of.reserve(bands);
    grid.summary.reserve(bands * row_words);
    grid.band_end.reserve(bands);
    grid.full_cover.reserve(bands * row_words);
    grid.end_blocks.reserve(bands * 2 * band_columns);
    grid.end_block_of.reserve(bands);
    grid.heads_most.reserve(bands * row_words);
    grid.tails_most.reserve(bands * row_words);
    grid.ends_end.reserve(bands);
  }
  candidate_bounds bounds[2] = {make_bounds(n), make_bounds(n)};
  // Bounds lowered for a height, each with the least height it holds for:
  // a maximum heap on that height.
  struct lowered {
    int down_to;
    side s;
    size_t j;
    bool operator<(const lowered& other) const { return down_to < other.down_to; }
  };
  std::vector<lowered> lowered_for_height;

  auto add_candidates = [&](size_t j) {
    for (side s : {right_of, below}) {
      int bound = std::max(0, atlas_width + 1 - candidate_x(boxes[j], s));
      bounds[s].any_height[j] = bound;
      set_bound(bounds[s], j, bound);
    }
  };

  boxes[0].x = 0;
  boxes[0].y = 0;
  mark_range(grid, 0, 0, boxes[0].width, boxes[0].height);
  add_candidates(0);
  int maxy = boxes[0].height;
  int height = boxes[0].height;

  for (size_t i = 1; i < n; ++i) {
    box& p = boxes[i];
    if (p.height != height) {
      height = p.height;
      while (!lowered_for_height.empty() && lowered_for_height.front().down_to > height) {
        auto [down_to, s, j] = lowered_for_height.front();
        set_bound(bounds[s], j, bounds[s].any_height[j]);
        std::pop_heap(lowered_for_height.begin(), lowered_for_height.end());
        lowered_for_height.pop_back();
      }
    }
    bool found = false;
    for (side s : {right_of, below}) {
      candidate_bounds& b = bounds[s];
      for (int j; !found && (j = first_above(b, p.width)) >= 0;) {
        const box& r = boxes[size_t(j)];
        int x = candidate_x(r, s), y = candidate_y(r, s);
        if constexpr (within_pages) {
          // Refused while the record would cross the page border below the
          // corner: for every height above the rows left in its page.
          int rows_left = page_side - y % page_side;
          if (p.height > rows_left) {
            set_bound(b, size_t(j), 0);
            lowered_for_height.push_back({rows_left + 1, s, size_t(j)});
            std::push_heap(lowered_for_height.begin(), lowered_for_height.end());
            continue;
          }
        }
        corner_space space = space_at(grid, x, y, p.height);
        int& any_height = b.any_height[size_t(j)];
        any_height = std::min(any_height, space.for_any_height + 1);
        if (p.width <= space.for_height) {
          if (y + p.height > max_atlas_row) return positioned(i, maxy, y + p.height);
          p.x = uint16_t(x);
          p.y = uint16_t(y);
          found = true;
          // Record i now covers this corner.
          any_height = 0;
          set_bound(b, size_t(j), 0);
        } else {
          set_bound(b, size_t(j), space.for_height + 1);
          // A bound that holds down to height 0 never goes back: it needs no
          // entry.
          if (space.same_down_to > 0) {
            lowered_for_height.push_back({space.same_down_to, s, size_t(j)});
            std::push_heap(lowered_for_height.begin(), lowered_for_height.end());
          }
        }
      }
      if (found) break;
    }
    if constexpr (within_pages) {
      // Every corner refused: a page of its own, after the last row in use.
      if (!found) {
        int y = page_count_for(maxy) * page_side;
        if (y + p.height > max_atlas_row) return positioned(i, maxy, y + p.height);
        p.x = 0;
        p.y = uint16_t(y);
        found = true;
      }
    }
    // A record at most 1024 wide always fits below the last record of the
    // column-0 stack: the search below always finds a corner (within pages,
    // the page of its own).
    assert(found);
    mark_range(grid, p.x, p.y, p.width, p.height);
    add_candidates(i);
    maxy = std::max(maxy, p.y + p.height);
    if (err && i % 100 == 0) std::fprintf(err, "%d/%d ...\n", int(i), int(n));
  }
  return positioned(n, maxy, 0);
}

}  // namespace

arrange_result place_by_height(std::span<subtexture> subs, std::span<const uint32_t> by_height,
                               std::FILE* err, const placement_rules& rules) {
  return rules.within_pages ? place_boxes<true>(subs, by_height, err)
                            : place_boxes<false>(subs, by_height, err);
}

size_t first_taller_than_page(std::span<const subtexture> subs) {
  for (size_t k = 0; k < subs.size(); ++k)
    if (subs[k].height > page_side) return k;
  return subs.size();
}

void refuse_taller_than_page(const subtexture& sub) {
  die("%s: The image is %d rows tall; with --within-pages none may be taller than a page (%d "
      "rows)\n",
      escaped_path(sub.path).c_str(), int(sub.height), page_side);
}

void refuse_bottom_edge(const subtexture& sub, int end) {
  die("%s: The arrangement would pass row %d of the atlas (this image would end at row %d)\n",
      escaped_path(sub.path).c_str(), max_atlas_row, end);
}

}  // namespace texpage
