// Pictures of an output directory: PNG pages and atlas (libpng), and the
// subtextures extracted back to TGA files.

#include <png.h>

#include <filesystem>
#include <set>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/files.h"
#include "base/format.h"
#include "input/tga_write.h"
#include "view/view.h"

namespace texpage::view {
namespace {

constexpr uint32_t outline_colour = 0xFFFF00FF;  // opaque magenta, R G B A in memory

uint16_t page_word(const std::vector<uint8_t>& page, size_t row, size_t column) {
  return get_le16(&page[gc_pixel_offset(row, column)]);
}

bool save_png(const picture& p, const std::string& path, std::FILE* err) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(p.width);
  image.height = png_uint_32(p.height);
  image.format = PNG_FORMAT_RGBA;
  // The words hold R, G, B, A in memory order on a little-endian host; spell
  // the bytes out so that the file does not depend on the host.
  std::vector<uint8_t> bytes(p.pixels.size() * 4);
  for (size_t k = 0; k < p.pixels.size(); ++k) put_le32(&bytes[4 * k], p.pixels[k]);
  if (!png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) {
    std::fprintf(err, "%s: cannot write PNG: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encode_png(const picture& p) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(p.width);
  image.height = png_uint_32(p.height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> bytes(p.pixels.size() * 4);
  for (size_t k = 0; k < p.pixels.size(); ++k) put_le32(&bytes[4 * k], p.pixels[k]);
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, bytes.data(), 0, nullptr)) return {};
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, bytes.data(), 0, nullptr))
    return {};
  png.resize(size);
  return png;
}

namespace {

// A plain file name for an index name, or "" when it is not one.
std::string file_name_for(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return "";
  return name;
}

}  // namespace

bool write_pngs(const output_dir& out, const std::string& png_dir, std::FILE* err) {
  std::error_code ignored;
  std::filesystem::create_directories(png_dir, ignored);
  bool ok = true;
  picture atlas;
  atlas.width = atlas_width;
  atlas.height = page_side * size_t(out.page_count);
  atlas.pixels.assign(atlas.width * atlas.height, 0);
  for (size_t k = 0; k < out.pages.size(); ++k) {
    if (out.pages[k].empty()) continue;
    std::fprintf(err, "Writing page %zu as PNG ...\n", k);
    picture page;
    page.width = page.height = page_side;
    page.pixels.resize(page.width * page.height);
    for (size_t row = 0; row < page.height; ++row)
      for (size_t column = 0; column < page.width; ++column)
        page.pixels[row * page.width + column] = widen_pixel(page_word(out.pages[k], row, column));
    std::copy(page.pixels.begin(), page.pixels.end(),
              atlas.pixels.begin() + std::ptrdiff_t(k * page.pixels.size()));
    char name[32];
    std::snprintf(name, sizeof name, "/page-%zx.png", k);
    ok = save_png(page, png_dir + name, err) && ok;
  }
  for (const index_entry& e : out.entries) {
    if (e.width == 0 || e.height == 0 || e.x + e.width > atlas_width ||
        size_t(e.y) + e.height > atlas.height)
      continue;
    size_t left = e.x, right = e.x + e.width - 1u, top = e.y, bottom = e.y + e.height - 1u;
    for (size_t x = left; x <= right; ++x)
      atlas.pixels[top * atlas.width + x] = atlas.pixels[bottom * atlas.width + x] = outline_colour;
    for (size_t y = top; y <= bottom; ++y)
      atlas.pixels[y * atlas.width + left] = atlas.pixels[y * atlas.width + right] = outline_colour;
  }
  if (atlas.height > 0) {
    std::fputs("Writing the atlas as PNG ...\n", err);
    ok = save_png(atlas, png_dir + "/atlas.png", err) && ok;
  }
  return ok;
}

bool write_extracts(const output_dir& out, const std::string& extract_dir, std::FILE* err) {
  std::error_code ignored;
  std::filesystem::create_directories(extract_dir, ignored);
  std::set<std::string> used;
  bool ok = true;
  for (const index_entry& e : out.entries) {
    std::string name = file_name_for(e.name);
    if (name.empty() || used.count(name)) name += "#" + std::to_string(e.number);
    used.insert(name);
    std::vector<uint32_t> pixels(size_t(e.width) * e.height);
    bool readable = e.x + e.width <= atlas_width;
    for (size_t row = 0; row < e.height && readable; ++row) {
      size_t atlas_row = size_t(e.y) + row, k = atlas_row / page_side;
      readable = k < out.pages.size() && !out.pages[k].empty();
      for (size_t column = 0; column < e.width && readable; ++column) {
        // RGBA words to the TGA's blue, green, red, alpha word.
        uint32_t rgba = widen_pixel(page_word(out.pages[k], atlas_row % page_side, e.x + column));
        pixels[row * e.width + column] =
            (rgba & 0xFF00FF00u) | (rgba & 0xFF) << 16 | ((rgba >> 16) & 0xFF);
      }
    }
    if (!readable) {
      std::fprintf(err, "%s: not extracted, its pages cannot be read\n", e.name.c_str());
      ok = false;
      continue;
    }
    std::string path = extract_dir + "/" + name + ".tga";
    try {
      store_file(path, encode_tga(e.width, e.height, pixels), "Error opening %s for writing\n");
    } catch (const fatal_error& error) {
      std::fputs(error.what(), err);
      ok = false;
    }
  }
  std::fprintf(err, "Extracted %zu subtextures into %s\n", out.entries.size(), extract_dir.c_str());
  return ok;
}

}  // namespace texpage::view
