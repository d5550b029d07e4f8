// The arrangement stage: height order, placement, sketch, name order.

#include "arrange/arrange.h"

namespace texpage {

int place_subs(std::span<subtexture> subs, const console& con) {
  progress(con, "Arranging subtextures ...\n");
  for (const subtexture& s : subs)
    if (s.width > atlas_width)
      die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", s.path,
          unsigned(s.width), atlas_width);
  // Stable sorts: equal records keep their order, so the same inputs give
  // the same files everywhere.
  sort_stable(subs, height_pred);
  int maxy = arrange(subs, progress_stream(con));
  write_sketch(subs, con.out);
  sort_stable(subs, name_pred);
  progress(con, "maxy = %d\n", maxy);
  return maxy;
}

}  // namespace texpage
