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

void check_fits_atlas(uint32_t width, uint32_t height, const char* path) {
  if (width > uint32_t(atlas_width))
    die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", path, unsigned(width),
        atlas_width);
  if (height > uint32_t(max_atlas_rows_in_pages))
    die("%s: Image is %u pixels tall; no arrangement of it fits the %d pages SYSTEM.IDX holds "
        "(%d rows)\n",
        path, unsigned(height), max_pages, max_atlas_rows_in_pages);
}

namespace {

struct image_size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The checked header of an image file, TGA or PNG by its path, from its
// first bytes or the whole file: both passes take it from here.
image_size check_image_header(std::span<const uint8_t> bytes, const char* path) {
  if (is_png_path(path)) {
    png_size size = check_png_header(bytes, path);
    return {size.width, size.height};
  }
  tga_header header = check_tga_header(bytes, path);
  image_size size{header.width, header.height};
  check_fits_atlas(size.width, size.height, path);
  return size;
}

}  // namespace

std::vector<subtexture> get_subs(std::span<const input_file> files, const console& con) {
  progress(con, "Reading TGA files ... ");
  // Pass 1: the headers alone, in input order (64 bytes hold a TGA header,
  // 18 bytes, and a PNG signature and IHDR, 33). Images and sets too large
  // for any arrangement are refused before any pixel is read.
  std::vector<image_size> sizes(files.size());
  uint64_t area = 0;  // at most 65535 x 1025 x 13313
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t head[64];
    size_t got = read_file_head(files[i].path.c_str(), head);
    sizes[i] = check_image_header(std::span<const uint8_t>(head, got), files[i].path.c_str());
    area += gapped_area(sizes[i].width, sizes[i].height);
  }
  uint64_t rows = min_atlas_rows_for_area(area);
  if (rows > uint64_t(max_atlas_rows_in_pages))
    die("The images need at least %llu atlas rows by their area (%llu pixels with their "
        "one-pixel gaps, over %d columns); the %d pages SYSTEM.IDX holds have %d rows\n",
        (unsigned long long)rows, (unsigned long long)area, atlas_width + 1, max_pages,
        max_atlas_rows_in_pages);

  // Pass 2: the pixels. One file buffer for all files: it grows to the
  // largest file and goes at the end, leaving only the decoded pixels.
  std::vector<subtexture> subs(files.size());
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < files.size(); ++i) {
    subtexture& sub = subs[i];
    const char* path = files[i].path.c_str();
    read_file(path, buffer);
    image_size now = check_image_header(buffer, path);
    if (now.width != sizes[i].width || now.height != sizes[i].height)
      die("%s: The file changed while it was being read\n", path);
    sub.image = is_png_path(path) ? decode_png(buffer, path) : decode_tga(buffer, path);
    sub.width = sub.image.width;
    sub.height = sub.image.height;
    sub.name = files[i].name;
    sub.path = files[i].path.c_str();
  }
  progress(con, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
