// --split (split_plan.cc): the images dealt into sets, each a whole output
// set of its own that fits one index: at most max_inputs subtextures and an
// arrangement of at most max_pages pages.
//
// Whether a set fits is decided by placing it: the records of the set go
// through height_order and place_by_height, as texpage arranges that set
// when it writes it, and fit when nothing passes row 65535 and
// page_count_for(maxy) is at most max_pages. Two bounds come first and save
// the placement when they fail: the count, and the rows that the records'
// area needs (min_atlas_rows_for_area).
//
// The rules:
// - A folder stays whole in one set when it fits in one. A folder that does
//   not is cut in name order (name bytes, then input order): each piece is
//   the longest prefix of what is left that fits a set alone, the last one
//   what remains. "Longest" is found by trials over the count: first at the
//   piece's count in the previous plan (or where the whole folder's density
//   says the pages fill) and one more, then aimed by the density of the
//   last trial, or halfway where an aim did not halve the range; a piece
//   fits, and with one more image it would not.
// - Without a previous plan, the folders (and pieces) are dealt largest
//   first (gapped area, ties in the order of the folders' first inputs),
//   each into the first set that it fits together with what the set
//   already holds, else into a new set: first-fit decreasing. A set that
//   three units have failed to fit takes no more in that deal (it is all
//   but full, and each try costs a placement).
// - With a previous plan, every set first keeps what it held that is still
//   there: the folders it held, tried unchanged ones first (same count and
//   area as before, in their old order) and then the changed ones, the one
//   that grew least first; one that does not fit with those kept before it
//   leaves. Piece k of a cut folder counts as held by the k-th set that held
//   the folder. The folders that left and the new ones are then dealt as
//   above over all the sets in number order, an emptied set among them (so
//   that its number is used again), new sets after them; a folder is not
//   tried again in the set it left.
// - Sets left empty are dropped at the end: the last set takes the number of
//   the first empty one, until none is empty. A set's index names its own
//   folder in every page path, so a set whose number changes is written
//   again whole: moving the last set into the hole rewrites one set, where
//   shifting every later set down would rewrite them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrange/arrange.h"

namespace texpage {

// One image to be planned. The views point into the caller's strings.
struct plan_image {
  // The folder argument it was found under; for a file given on its own or
  // listed, its parent folder as given. The images of one key stay together.
  std::string_view folder;
  std::string_view name;
  uint32_t input = 0;  // its place in input order
  uint16_t width = 0;
  uint16_t height = 0;
};

// What the previous plan (the manifest in place) held: its sets in number
// order, each with the folders it held, each of them with the count and the
// gapped area (base/format.h gapped_area) of its images in that set.
struct previous_folder {
  std::string key;
  uint64_t images = 0;
  uint64_t area = 0;
};
struct previous_set {
  std::vector<previous_folder> folders;
};

struct planned_set {
  std::vector<uint32_t> images;  // indices into the images, in input order
  int maxy = 0;                  // of the set's arrangement
  int pages = 0;
  int previous = -1;  // the previous plan's number of this set, or -1 for a new one
};

struct split_plan {
  std::vector<planned_set> sets;
  // An image that no set can take (wider than the atlas, or taller than
  // max_pages pages): the first such in input order; `sets` is then empty.
  std::optional<uint32_t> unplaceable;
  size_t placements = 0;  // the trial placements the plan took
};

// What a set of `images` holds, as the next plan reads it: its folders in
// the order of their first images here.
previous_set previous_set_of(std::span<const plan_image> images);

// Plans `images` into sets by the rules above; `previous` is empty for a
// plan made afresh. Each set is placed by `rules` (--within-pages: then an
// image taller than a page is one that no set can take).
split_plan plan_split(std::span<const plan_image> images, std::span<const previous_set> previous,
                      const placement_rules& rules = {});

}  // namespace texpage
