// The JSON report of a run (--report=FILE): what the atlas holds and what
// the colour conversion cost each subtexture.
//
//   {"colour": "round", "bleed": false, "alpha": "threshold", "alpha_threshold": 100,
//                                 "alpha" only with --alpha or --alpha-threshold,
//                                 "alpha_threshold" only with the threshold rule
//    "pages_used": 1, "pages_available": 13,
//    "ran_in": "/home/me/game",  the folder texpage ran in, which the paths
//                                 below are relative to (as they were given);
//                                 only when one of them is relative
//    "atlas_rows": 40,            maxy, the rows the arrangement uses
//    "atlas_fill": 0.5,           sprite area / (atlas_rows x 1024); 0 when no row
//    "subtextures": [
//      {"name": "wall", "path": "art/wall.tga",
//       "sliced_from": "walls",      only for a frame (--slice): the image's name,
//       "frame_x": 64, "frame_y": 0,  and the frame's place in it
//       "alias_of": "wall_copy",     only with --alias, for a subtexture whose
//                                    rectangle is shared with one before it in
//                                    name order: the first of them
//       "x": 0, "y": 0, "width": 32, "height": 40, "pages": [0],
//       "partial_alpha_pixels": 3,   alpha neither 0 nor 255, cut to one bit
//       "opaque_pixels": 1270,       the opacity bit set
//       "mean_squared_error": 4.1,   per channel on the opaque pixels, against the
//                                    8-bit source and the widened result; null
//                                    when no pixel is opaque
//       "psnr_db": 41.99,            null when no pixel is opaque or the error is 0
//       "opacity_changed_pixels": 12,   only with an alpha option: pixels whose
//                                    opacity bit differs from the default rule's
//                                    (alpha 128 and up opaque)
//       "coverage_error": 0.0123}    only with an alpha option: the mean over the
//                                    sprite of |blur(alpha / 255) - blur(bit)|,
//                                    3 x 3 [1 2 1] x [1 2 1] / 16 blur, edges
//                                    clamped
//      ...],                         in name order
//    "duplicate_names": [          every name given to more than one subtexture
//      {"name": "a", "count": 2}]}
//
// Names and paths are arbitrary bytes, written as base/json.h does: valid
// UTF-8 as it is, any byte that starts no valid sequence as \u00XX; for such
// text the exact bytes follow as "name_hex" / "path_hex" (two lower-case hex
// digits a byte).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "input/subtexture.h"
#include "pages/colour.h"

namespace texpage {

struct report_run {
  colour_settings colour;
  int page_count = 0;
  int maxy = 0;
  std::string ran_in;  // the folder the run's paths are relative to
};

// The report's bytes; `quality` has one entry per subtexture, in the same
// order as `subs` (name order).
std::vector<uint8_t> report_bytes(const report_run& run, std::span<const subtexture> subs,
                                  std::span<const sprite_quality> quality);

}  // namespace texpage
