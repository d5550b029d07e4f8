// The arrangement stage: height order, placement, sketch, name order; and
// the page count of its outcome.

#include "arrange/arrange.h"

namespace texpage {

int place_subs(std::span<subtexture> subs, const console& con, const placement_rules& rules,
               std::string* sketch) {
  progress(con, "Arranging subtextures ...\n");
  if (rules.within_pages)
    if (size_t tall = first_taller_than_page(subs); tall < subs.size())
      refuse_taller_than_page(subs[tall]);
  // The records stay where they are until the end: the arrangement works in
  // height order through a permutation, and one move puts the records in
  // name order. Both orders are stable (equal records keep their order, the
  // name order breaking ties by height order), so the same inputs give the
  // same files everywhere.
  std::vector<uint32_t> by_height = height_order(subs);
  arrange_result result = place_by_height(subs, by_height, progress_stream(con), rules);
  if (result.refused < subs.size()) refuse_bottom_edge(subs[result.refused], result.refused_end);
  if (sketch)
    *sketch = sketch_text(subs, by_height);
  else if (con.out)
    write_sketch(subs, by_height, con.out);
  permute(subs, name_order(subs, by_height));
  progress(con, "maxy = %d\n", result.maxy);
  return result.maxy;
}

int page_count_for(int maxy) {
  return maxy / page_side + (maxy % page_side != 0 ? 1 : 0);
}

}  // namespace texpage
