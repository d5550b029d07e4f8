// The arrangement stage: height order, placement, sketch, name order.

#include "arrange/arrange.h"

namespace texpage {

int place_subs(std::span<subtexture> subs, const console& con) {
  progress(con, "Arranging subtextures ...\n");
  for (const subtexture& s : subs)
    if (s.width > atlas_width)
      die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", s.path,
          unsigned(s.width), atlas_width);
  int maxy = arrange_in_order(subs, progress_stream(con), con.out);
  progress(con, "maxy = %d\n", maxy);
  return maxy;
}

int arrange_in_order(std::span<subtexture> subs, std::FILE* err, std::FILE* sketch) {
  // The records stay where they are until the end: the arrangement works on
  // small boxes in height order, and one move puts the records in name
  // order. Both orders are stable (equal records keep their order, the name
  // order breaking ties by height order), so the same inputs give the same
  // files everywhere.
  std::vector<uint32_t> by_height = height_order(subs);
  arrange_result result = place_by_height(subs, by_height, err);
  if (result.refused < subs.size()) refuse_bottom_edge(subs[result.refused], result.refused_end);
  if (sketch) write_sketch(subs, by_height, sketch);
  permute(subs, name_order(subs, by_height));
  return result.maxy;
}

arrange_result place_by_height(std::span<subtexture> subs, std::span<const uint32_t> by_height,
                               std::FILE* err) {
  std::vector<box> boxes(subs.size());
  for (size_t k = 0; k < subs.size(); ++k)
    boxes[k] = {0, 0, subs[by_height[k]].width, subs[by_height[k]].height};
  arrange_result result = arrange_boxes(boxes, err);
  for (size_t k = 0; k < result.refused; ++k) {
    subs[by_height[k]].x = boxes[k].x;
    subs[by_height[k]].y = boxes[k].y;
  }
  if (result.refused < subs.size()) result.refused = by_height[result.refused];
  return result;
}

}  // namespace texpage
