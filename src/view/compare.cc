// Side-by-side pictures of each page: on the left what the target shows
// (the 16-bit page, widened), on the right the 8-bit source pixels of every
// subtexture at the same place. texpage-view has only the output directory,
// which keeps no source pixels, so the sources come from the input paths
// that texpage --report=FILE wrote; each is read again and must still have
// its rectangle's size, and each rectangle must be one of the index.

#include <png.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/format.h"
#include "input/input.h"
#include "input/read.h"
#include "view/view.h"

namespace texpage::view {
namespace {

// The bytes of a report's text field: "KEY_hex" when it is there (the
// exact bytes of a name or path that is not UTF-8), else "KEY".
std::string report_text(const nlohmann::json& entry, const std::string& key) {
  if (auto hex = entry.find(key + "_hex"); hex != entry.end() && hex->is_string()) {
    const std::string& digits = hex->get_ref<const std::string&>();
    std::string bytes;
    for (size_t k = 0; k + 1 < digits.size(); k += 2)
      bytes += char(std::stoi(digits.substr(k, 2), nullptr, 16));
    return bytes;
  }
  return entry.value(key, std::string());
}

bool save_rgba_png(size_t width, size_t height, const std::vector<uint32_t>& rgba,
                   const std::string& path, std::FILE* err) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> bytes(rgba.size() * 4);
  for (size_t k = 0; k < rgba.size(); ++k) put_le32(&bytes[4 * k], rgba[k]);
  if (!png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) {
    std::fprintf(err, "%s: cannot write PNG: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

bool write_compare(const output_dir& out, const std::string& report_path,
                   const std::string& compare_dir, std::FILE* err) {
  nlohmann::json report;
  try {
    std::vector<uint8_t> bytes = read_file(report_path.c_str());
    report = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const fatal_error&) {
    std::fprintf(err, "%s: cannot be read\n", report_path.c_str());
    return false;
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(err, "%s: not a texpage report: %s\n", report_path.c_str(), e.what());
    return false;
  }
  if (!report.is_object() || !report.contains("subtextures") ||
      !report["subtextures"].is_array()) {
    std::fprintf(err, "%s: not a texpage report: no \"subtextures\" list\n", report_path.c_str());
    return false;
  }
  bool ok = true;
  const size_t rows = size_t(page_side) * out.pages.size();
  std::vector<uint32_t> source(size_t(atlas_width) * rows, 0);  // RGBA, R in the low byte
  for (const nlohmann::json& entry : report["subtextures"]) {
    std::string path = report_text(entry, "path");
    index_entry rect;
    try {
      rect.x = entry.at("x").get<uint16_t>();
      rect.y = entry.at("y").get<uint16_t>();
      rect.width = entry.at("width").get<uint16_t>();
      rect.height = entry.at("height").get<uint16_t>();
    } catch (const nlohmann::json::exception&) {
      std::fprintf(err, "%s: a subtexture without its rectangle\n", report_path.c_str());
      ok = false;
      continue;
    }
    bool indexed = false;
    for (const index_entry& e : out.entries)
      indexed = indexed || (e.x == rect.x && e.y == rect.y && e.width == rect.width &&
                            e.height == rect.height);
    if (!indexed || size_t(rect.y) + rect.height > rows) {
      std::fprintf(err, "%s: its rectangle %u,%u %ux%u is not in %s\n", path.c_str(),
                   unsigned(rect.x), unsigned(rect.y), unsigned(rect.width),
                   unsigned(rect.height), out.dir.c_str());
      ok = false;
      continue;
    }
    tga_image image;
    try {
      std::vector<uint8_t> bytes = read_file(path.c_str());
      image = is_png_path(path) ? decode_png(bytes, path.c_str()) : decode_tga(bytes, path.c_str());
    } catch (const fatal_error& error) {
      std::fputs(error.what(), err);
      ok = false;
      continue;
    }
    if (image.width != rect.width || image.height != rect.height) {
      std::fprintf(err, "%s: is %ux%u now, not %ux%u as in the report\n", path.c_str(),
                   unsigned(image.width), unsigned(image.height), unsigned(rect.width),
                   unsigned(rect.height));
      ok = false;
      continue;
    }
    for (size_t j = 0; j < image.height; ++j) {
      size_t stored = image.bottom_up ? image.height - 1 - j : j;
      for (size_t i = 0; i < image.width; ++i) {
        uint32_t p = image.pixels[stored * image.width + i];  // blue in the low byte
        source[(rect.y + j) * atlas_width + rect.x + i] =
            (p & 0xFF00FF00u) | (p & 0xFF) << 16 | ((p >> 16) & 0xFF);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::create_directories(compare_dir, ignored);
  for (size_t k = 0; k < out.pages.size(); ++k) {
    if (out.pages[k].empty()) continue;
    std::fprintf(err, "Writing page %zu beside its sources ...\n", k);
    const size_t width = 2 * size_t(atlas_width);
    std::vector<uint32_t> picture(width * page_side);
    for (size_t row = 0; row < size_t(page_side); ++row)
      for (size_t column = 0; column < size_t(atlas_width); ++column) {
        picture[row * width + column] =
            widen_pixel(get_le16(&out.pages[k][gc_pixel_offset(row, column)]));
        picture[row * width + atlas_width + column] =
            source[(k * page_side + row) * atlas_width + column];
      }
    char name[32];
    std::snprintf(name, sizeof name, "/compare-%zx.png", k);
    ok = save_rgba_png(width, page_side, picture, compare_dir + name, err) && ok;
  }
  return ok;
}

}  // namespace texpage::view
