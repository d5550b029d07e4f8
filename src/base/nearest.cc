/*
 * Picks the known name closest to a typed word, filling a table of prefix distances only for names
 * of nearly the same length.
 */
#include "base/nearest.h"

#include <algorithm>
#include <vector>

namespace texpage {

size_t edit_distance(std::string_view a, std::string_view b) {
  size_t columns = b.size() + 1;
  std::vector<size_t> d((a.size() + 1) * columns);
  // at(i, j) is the distance between the first i characters of a and the first j of b; row 0 and
  // column 0 are pure insertions and deletions.
  auto at = [&](size_t i, size_t j) -> size_t& { return d[i * columns + j]; };
  for (size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t best = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs one edit: "jbos" to "jobs" gives 1, where two substitutions give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  return at(a.size(), b.size());
}

std::string_view nearest_name(std::string_view typed, std::span<const std::string_view> known) {
  constexpr size_t max_distance = 2;
  std::string_view nearest;
  size_t nearest_distance = max_distance + 1;
  for (std::string_view name : known) {
    // The lengths alone bound the distance from below; a long argument is
    // never compared in full.
    size_t length_gap =
        typed.size() > name.size() ? typed.size() - name.size() : name.size() - typed.size();
    if (length_gap > max_distance) continue;
    size_t distance = edit_distance(typed, name);
    // Two edits need a known name of at least six characters; the strict < keeps the earlier of
    // equals.
    if (distance * 3 <= name.size() && distance < nearest_distance) {
      nearest = name;
      nearest_distance = distance;
    }
  }
  return nearest;
}

}  // namespace texpage
