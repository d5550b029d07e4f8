// The subtexture array and the name derivation.

#include "base/files.h"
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

namespace {

tga_image read_image(const char* path, std::vector<uint8_t>& buffer) {
  if (!is_png_path(path)) return read_tga(path, buffer);
  read_file(path, buffer);
  return decode_png(buffer, path);
}

}  // namespace

std::vector<subtexture> get_subs(std::span<const input_file> files, const console& con) {
  progress(con, "Reading TGA files ... ");
  std::vector<subtexture> subs(files.size());
  // One file buffer for all files: it grows to the largest file and goes at
  // the end, leaving only the decoded pixels on the heap.
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < files.size(); ++i) {
    subtexture& sub = subs[i];
    sub.image = read_image(files[i].path.c_str(), buffer);
    sub.width = sub.image.width;
    sub.height = sub.image.height;
    sub.name = files[i].name;
    sub.path = files[i].path.c_str();
  }
  progress(con, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
