// The subtexture array and the name derivation.

#include "input/input.h"

namespace texpage {

// The name runs from just after the last "/" (or, in a path without any "/",
// the last "\") to just before the last "." of the whole path. A "." that
// lies only in a directory part ("dir.d/wall", "../wall") ends nothing: the
// name then runs to the end of the path.
std::string stem(std::string_view path) {
  size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) separator = path.rfind('\\');
  size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  size_t end = path.rfind('.');
  if (end == std::string_view::npos || end < start) end = path.size();
  return std::string(path.substr(start, end - start));
}

std::vector<subtexture> get_subs(std::span<const char* const> paths, const console& con) {
  std::fputs("Reading TGA files ... ", con.err);
  std::vector<subtexture> subs(paths.size());
  // One file buffer for all files: it grows to the largest file and goes at
  // the end, leaving only the decoded pixels on the heap.
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < paths.size(); ++i) {
    subtexture& sub = subs[i];
    sub.image = read_tga(paths[i], buffer);
    sub.width = sub.image.width;
    sub.height = sub.image.height;
    sub.name = stem(paths[i]);
    sub.path = paths[i];
  }
  std::fprintf(con.err, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
