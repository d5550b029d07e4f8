// The subtexture array and the name derivation.

#include "base/files.h"
#include "base/format.h"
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

void check_fits_atlas(uint16_t width, uint16_t height, const char* path) {
  if (width > atlas_width)
    die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", path, unsigned(width),
        atlas_width);
  if (height > max_atlas_rows_in_pages)
    die("%s: Image is %u pixels tall; no arrangement of it fits the %d pages SYSTEM.IDX holds "
        "(%d rows)\n",
        path, unsigned(height), max_pages, max_atlas_rows_in_pages);
}

std::vector<subtexture> get_subs(std::span<const char* const> paths, const console& con) {
  std::fputs("Reading TGA files ... ", con.err);
  // Pass 1: the headers alone. A file that cannot be opened or is not a
  // 32-bit TGA file ends the run first, as in input order; then images and
  // sets too large for any arrangement, before any pixel is read.
  std::vector<tga_header> headers(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) headers[i] = read_tga_header(paths[i]);
  uint64_t area = 0;  // at most 65535 x 1025 x 13313
  for (size_t i = 0; i < paths.size(); ++i) {
    check_fits_atlas(headers[i].width, headers[i].height, paths[i]);
    area += gapped_area(headers[i].width, headers[i].height);
  }
  uint64_t rows = min_atlas_rows_for_area(area);
  if (rows > uint64_t(max_atlas_rows_in_pages))
    die("The images need at least %llu atlas rows by their area (%llu pixels with their "
        "one-pixel gaps, over %d columns); the %d pages SYSTEM.IDX holds have %d rows\n",
        (unsigned long long)rows, (unsigned long long)area, atlas_width + 1, max_pages,
        max_atlas_rows_in_pages);

  // Pass 2: the pixels. One file buffer for all files: it grows to the
  // largest file and goes at the end, leaving only the decoded pixels.
  std::vector<subtexture> subs(paths.size());
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < paths.size(); ++i) {
    subtexture& sub = subs[i];
    read_file(paths[i], buffer);
    tga_header now = check_tga_header(buffer, paths[i]);
    if (now.width != headers[i].width || now.height != headers[i].height)
      die("%s: The file changed while it was being read\n", paths[i]);
    sub.image = decode_tga(buffer, paths[i]);
    sub.width = sub.image.width;
    sub.height = sub.image.height;
    sub.name = stem(paths[i]);
    sub.path = paths[i];
  }
  std::fprintf(con.err, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
