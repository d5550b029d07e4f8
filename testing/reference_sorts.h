// The two orders of the records as three-way comparisons, and sorts by them:
// the plain stable sort that applies any order, and the fast sorts in the
// same form, placement's permutations applied. Tests and benchmarks check
// and time the fast orders against these.
#pragma once

#include <algorithm>
#include <numeric>
#include <span>
#include <vector>

#include "arrange/arrange.h"

namespace texpage::testing {

// Negative when a comes first: the tallest first, the widest first among
// equally tall ones.
inline int height_pred(const subtexture& a, const subtexture& b) {
  if (a.height != b.height) return int(b.height) - int(a.height);
  return int(b.width) - int(a.width);
}

// By the names' unsigned bytes, a prefix first (as std::string compares).
inline int name_pred(const subtexture& a, const subtexture& b) {
  int order = a.name.compare(b.name);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Sorts by a three-way order; records that compare equal keep their order.
inline void sort_stable(std::span<subtexture> subs,
                        int (*order)(const subtexture&, const subtexture&)) {
  // Sorting indices rather than records keeps the extra memory at four
  // bytes a record; the index breaks ties, which makes the sort stable.
  std::vector<uint32_t> from(subs.size());
  std::iota(from.begin(), from.end(), 0u);
  std::sort(from.begin(), from.end(), [&](uint32_t a, uint32_t b) {
    int c = order(subs[a], subs[b]);
    return c != 0 ? c < 0 : a < b;
  });
  permute(subs, std::move(from));
}

// The same orders as sort_stable with height_pred and name_pred, through
// placement's linear-time permutations.
inline void sort_by_height(std::span<subtexture> subs) {
  permute(subs, height_order(subs));
}

inline void sort_by_name(std::span<subtexture> subs) {
  std::vector<uint32_t> within(subs.size());
  std::iota(within.begin(), within.end(), 0u);
  permute(subs, name_order(subs, within));
}

}  // namespace texpage::testing
