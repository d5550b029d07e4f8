/*
 * Builds the report as one string, front to back, and copies it into a byte vector at the end;
 * nothing is written to a file here. The run's settings and totals come first, then one object per
 * subtexture in the order of the span given, then the names that occur more than once. The loop
 * over the subtextures also counts their names, so the duplicates can only be written after it.
 * Separators are placed by hand before each element but the first, since JSON allows no trailing
 * comma.
 */
#include "output/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/format.h"
#include "base/json.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// "key": "text" for a name or path, with "key_hex" after it when the bytes
// are not valid UTF-8.
std::string text_field(const char* key, std::string_view bytes) {
  std::string out = std::string("\"") + key + "\": " + json_string(bytes);
  if (!is_utf8(bytes)) out += std::string(", \"") + key + "_hex\": \"" + hex_bytes(bytes) + "\"";
  return out;
}

}  // namespace

std::vector<uint8_t> report_bytes(const report_run& run, std::span<const subtexture> subs,
                                  std::span<const sprite_quality> quality) {
  std::string out = "{\"colour\": \"" + std::string(colour_mode_name(run.colour.mode)) +
                    "\", \"bleed\": " + (run.colour.bleed ? "true" : "false");
  const std::optional<alpha_rule>& alpha = run.colour.alpha;
  if (alpha) {
    out += ", \"alpha\": \"" + std::string(alpha_mode_name(alpha->mode)) + "\"";
    if (alpha->mode == alpha_mode::threshold)
      out += ", \"alpha_threshold\": " + std::to_string(alpha->threshold);
  }
  out += ",\n";
  out += " \"pages_used\": " + std::to_string(run.page_count) +
         ", \"pages_available\": " + std::to_string(max_pages) + ",\n";
  // The folder the relative paths below lead from, where there is one.
  if (std::any_of(subs.begin(), subs.end(),
                  [](const subtexture& sub) { return !is_absolute_path(sub.path); }))
    out += " " + text_field("ran_in", run.ran_in) + ",\n";
  // Summed in 64 bits, with the width widened before the multiplication, so that neither a product
  // nor the total overflows an int.
  uint64_t area = 0;
  // A rectangle shared by identical subtextures (--alias) counts once.
  for (const subtexture& sub : subs)
    if (sub.alias_of.empty()) area += uint64_t(sub.width) * sub.height;
  // One 32 x 40 sprite in 40 rows gives 1280 / (40 * 1024) = 0.03125. With no rows the division
  // would be 0 / 0, which JSON cannot express, hence the fixed 0.
  double fill = run.maxy > 0 ? double(area) / (double(run.maxy) * atlas_width) : 0.0;
  out += " \"atlas_rows\": " + std::to_string(run.maxy) +
         ", \"atlas_fill\": " + format_number(fill, "%.6f") + ",\n \"subtextures\": [";
  std::map<std::string, int> seen;
  for (size_t k = 0; k < subs.size(); ++k) {
    const subtexture& sub = subs[k];
    // Aliases are counted too: sharing a rectangle does not make a name unique.
    ++seen[sub.name];
    out += k ? ",\n  {" : "\n  {";
    out += text_field("name", sub.name) + ", " + text_field("path", sub.path);
    if (sub.sliced_from)
      out += ", " + text_field("sliced_from", *sub.sliced_from) +
             ", \"frame_x\": " + std::to_string(sub.frame_x) +
             ", \"frame_y\": " + std::to_string(sub.frame_y);
    if (sub.frame_of)
      out += ", " + text_field("frame_of", *sub.frame_of) +
             ", \"delay_ms\": " + std::to_string(sub.delay_ms);
    if (!sub.alias_of.empty()) out += ", " + text_field("alias_of", sub.alias_of);
    out += ",\n   ";
    out += "\"x\": " + std::to_string(sub.x) + ", \"y\": " + std::to_string(sub.y) +
           ", \"width\": " + std::to_string(sub.width) +
           ", \"height\": " + std::to_string(sub.height) + ", \"pages\": [";
    // A subtexture of no width touches no page and gets an empty list, whatever its y and height.
    if (sub.width > 0) {
      const page_span pages = pages_touched(sub.y, sub.height);
      // The end page is exclusive: first 1 and end 3 give "1, 2".
      for (size_t page = pages.first; page < pages.end; ++page)
        out += (page == pages.first ? "" : ", ") + std::to_string(page);
    }
    out += "],\n   ";
    // Entries are matched by index; a subtexture beyond the end of the quality span gets a
    // default-constructed one instead of a read out of bounds.
    const sprite_quality q = k < quality.size() ? quality[k] : sprite_quality{};
    out += "\"partial_alpha_pixels\": " + std::to_string(q.partial_alpha) +
           ", \"opaque_pixels\": " + std::to_string(q.opaque) +
           ", \"mean_squared_error\": " + json_number(q.mean_squared_error()) +
           ", \"psnr_db\": " + json_number(q.psnr());
    if (alpha)
      out += ",\n   \"opacity_changed_pixels\": " + std::to_string(q.opacity_changed) +
             ", \"coverage_error\": " + format_number(q.coverage_error(), "%.6f");
    out += "}";
  }
  out += subs.empty() ? "],\n" : "\n ],\n";
  out += " \"duplicate_names\": [";
  // Still true after the loop when no name was repeated, which closes the list on the same line.
  // For the names a, b, a the map holds a = 2 and b = 1, and only a is listed.
  bool first = true;
  for (const auto& [name, count] : seen) {
    if (count < 2) continue;
    out += first ? "\n  {" : ",\n  {";
    first = false;
    out += text_field("name", name) + ", \"count\": " + std::to_string(count) + "}";
  }
  out += first ? "]}\n" : "\n ]}\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace texpage
