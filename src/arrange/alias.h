// --alias (alias.cc): subtextures of identical pixel words and size placed
// once, every one keeping its own name and index entry.
#pragma once

#include <cstdint>
#include <vector>

#include "input/subtexture.h"

namespace texpage {

// The repeats taken out of a set before it is placed.
struct alias_split {
  std::vector<subtexture> repeats;    // without their words, in input order
  std::vector<uint32_t> first_input;  // for each repeat, the `input` of the one placed for it
};

// Moves out of `subs` (in input order, `input` numbering them) every record
// whose size and pixel words equal an earlier one's: found by a hash of the
// words and confirmed by comparing them whole, so that no two images that
// differ are ever shared. What stays is placed and packed as usual.
alias_split take_repeats(std::vector<subtexture>& subs);

// The placed records (in name order, with their rectangles) and the
// repeats, each given its first's rectangle, all in name order again (ties
// in input order); each repeat's and each record's `alias_of` names the
// first of its group in that order, where that is not itself.
std::vector<subtexture> with_repeats(std::vector<subtexture> placed, alias_split split);

}  // namespace texpage
