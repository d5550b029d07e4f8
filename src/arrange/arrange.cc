#include "arrange/arrange.h"

#include <algorithm>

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

namespace {

// Do the closed ranges [x, x+w] x [y, y+h] of two rectangles meet?
bool ranges_meet(int x, int y, int w, int h, const subtexture& k) {
  return x + w >= k.x && x <= k.x + k.width && y + h >= k.y && y <= k.y + k.height;
}

}  // namespace

int place(std::span<subtexture> subs, int i, int j, int side) {
  const subtexture& r = subs[size_t(j)];
  subtexture& p = subs[size_t(i)];
  int x = side == 0 ? r.x + r.width + 1 : r.x;
  int y = side == 1 ? r.y + r.height + 1 : r.y;
  // The candidate is left in the record whether it is free or not.
  p.x = uint16_t(x);
  p.y = uint16_t(y);
  if (x + p.width > atlas_width) return 0;
  for (int k = 0; k < i; ++k)
    if (ranges_meet(x, y, p.width, p.height, subs[size_t(k)])) return 0;
  if (y + p.height > max_atlas_row)
    die("%s: The arrangement would pass row %d of the atlas (this image would end at row %d)\n",
        p.path.c_str(), max_atlas_row, y + p.height);
  return 1;
}

int arrange(std::span<subtexture> subs, std::FILE* err) {
  if (subs.empty()) return 0;
  int n = int(subs.size());
  subs[0].x = 0;
  subs[0].y = 0;
  int maxy = subs[0].height;
  for (int i = 1; i < n; ++i) {
    bool found = false;
    for (int side = 0; side < 2 && !found; ++side)
      for (int j = 0; j < i && !found; ++j) found = place(subs, i, j, side) != 0;
    // Every record is at most 1024 wide (place_subs checks), and such a
    // record always fits below the last record of the column-0 stack.
    if (!found) die("%s: No free position on the atlas\n", subs[size_t(i)].path.c_str());
    maxy = std::max(maxy, subs[size_t(i)].y + subs[size_t(i)].height);
    if (i % 100 == 0) std::fprintf(err, "%d/%d ...\n", i, n);
  }
  return maxy;
}

void write_sketch(std::span<const subtexture> subs, std::FILE* out) {
  std::fputs("<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n",
             out);
  for (const subtexture& s : subs)
    std::fprintf(out, "<div style='left: %u; top: %u; width: %u; height: %u'>%s</div>\n",
                 unsigned(s.x), unsigned(s.y), unsigned(s.width), unsigned(s.height),
                 s.name.c_str());
}

int place_subs(std::span<subtexture> subs, const console& con) {
  std::fputs("Arranging subtextures ...\n", con.err);
  for (const subtexture& s : subs)
    if (s.width > atlas_width)
      die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", s.path.c_str(),
          unsigned(s.width), atlas_width);
  // Stable sorts: equal records keep their order, so the same inputs give
  // the same files everywhere.
  std::stable_sort(subs.begin(), subs.end(),
                   [](const subtexture& a, const subtexture& b) { return height_pred(a, b) < 0; });
  int maxy = arrange(subs, con.err);
  write_sketch(subs, con.out);
  std::stable_sort(subs.begin(), subs.end(),
                   [](const subtexture& a, const subtexture& b) { return name_pred(a, b) < 0; });
  std::fprintf(con.err, "maxy = %d\n", maxy);
  return maxy;
}

int page_count_for(int maxy) {
  return maxy / page_rows + (maxy % page_rows != 0 ? 1 : 0);
}

}  // namespace texpage
