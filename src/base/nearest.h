// Did-you-mean for command lines: the known name a mistyped one was most
// likely meant to be, by edit distance. texpage and texpage-view suggest
// their options by the same rule.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace texpage {

// The optimal string alignment distance: the fewest insertions, deletions,
// substitutions and swaps of two neighbouring characters that turn a into b.
size_t edit_distance(std::string_view a, std::string_view b);

// The name in `known` nearest to `typed`, when it is a likely slip: at most
// two edits, and at most one for every three characters of the known name
// ("jbos" is "jobs", "jo" is nothing). The first of equally near names;
// empty when none is near enough.
std::string_view nearest_name(std::string_view typed, std::span<const std::string_view> known);

}  // namespace texpage
