// Sheets and strips cut into frames
// (--slice=WxH[,count=N][,margin=M][,spacing=S]:GLOB, slice.cc): an image
// whose path matches a rule's glob becomes frames of W x H pixels, left to
// right, then top to bottom, each a subtexture named NAME_K; M pixels in
// from the top and left edges, S between frames; with a count, the first N
// frames, the last ones cut at the image's edge where it is short of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/formats/decode.h"
#include "input/paths/expand.h"
#include "input/subtexture.h"
#include "pages/colour.h"

namespace texpage {

// The frame's size is 1 to 65535 each way, the margin and spacing 0 to
// 65535, the count 1 to 65535 (0: every whole frame).
struct slice_rule : frame_size {
  std::string glob;  // matched as --include's patterns are (glob_matches)
  std::string text;  // the rule as given, for messages
};

// "132x180:graphics/*.jpg", "282x189,count=6:traps/smasher.png",
// "32x32,margin=1,spacing=2:tiles/*.png" (each of count, margin and spacing
// at most once, in any order); nullopt when the text is not of that form.
std::optional<slice_rule> parse_slice_rule(std::string_view text);

// The rules that cut none of the files (none is the first rule to match
// one), in rule order.
std::vector<const slice_rule*> unused_slice_rules(std::span<const slice_rule> rules,
                                                  std::span<const input_file> files);

// The first rule whose glob matches the file's path below its folder
// argument (or the path as given), or nullptr.
const slice_rule* slice_rule_for(std::span<const slice_rule> rules, const input_file& file);

// The frames of an image of `width` x `height` pixels (0 where the header
// check refuses it: frames_fault).
uint64_t frame_count(const frame_size& frame, uint32_t width, uint32_t height);

// The gapped area (base/format.h) of those frames together, each as it is
// cut.
uint64_t frames_gapped_area(const frame_size& frame, uint32_t width, uint32_t height);

// False, with the refusal in `err`, for a set of more subtextures, frames
// included, than the index numbers.
bool check_frame_count(uint64_t count, std::string* err);

// An image and what its frames are: the frames as subtextures (with their
// pixel words, or only their sizes), and what each conversion cost.
struct cut_image {
  std::vector<subtexture> frames;
  std::vector<sprite_quality> quality;  // one per frame, when measured
};

// Cuts a decoded image into frames and converts each as an image of its own
// would be, so that the frames are the same as files cut by hand. `file` is
// the image's input (its name, which must outlive the frames, and path),
// `input` its place in input order.
cut_image cut_frames(const decoded_image& image, const slice_rule& rule, const input_file& file,
                     uint32_t input, const colour_settings& colour, bool measure);

// The frames of an image known by its size only (a dry run): no words.
cut_image cut_sizes(const slice_rule& rule, const input_file& file, uint32_t input, uint32_t width,
                    uint32_t height);

}  // namespace texpage
