// The two orders of the subtexture array and the stable sort that applies
// them.

#include <algorithm>
#include <numeric>
#include <vector>

#include "arrange/arrange.h"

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

}  // namespace texpage
