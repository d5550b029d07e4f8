// Side-by-side pictures of each page: on the left what the target shows
// (the 16-bit page, widened), on the right the 8-bit source pixels of every
// subtexture at the same place. texpage-view has only the output directory,
// which keeps no source pixels, so the sources come from the input paths
// that texpage --report=FILE wrote; the report must list the index's names
// and rectangles, and each source is read again and must still have its
// rectangle's size.

#include "view/compare.h"

#include <nlohmann/json.hpp>

#include "base/escape.h"
#include "base/format.h"
#include "input/formats/formats.h"
#include "input/read_image.h"
#include "platform/directories.h"
#include "platform/paths.h"
#include "view/listing.h"

namespace texpage::view {
namespace {

using json = nlohmann::json;

// Takes both letter cases. The result for anything else is negative, which no digit gives, so a
// caller can test it before shifting.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a report's text field: "KEY_hex" when it is there (the exact
// bytes of a name or path that is not UTF-8), else "KEY". Sets `error` when
// neither is a string of the right form.
std::string report_text(const json& entry, const std::string& key, std::string& error) {
  // The "_hex" field decides whenever it is present: a malformed one is an error and does not fall
  // back to the plain field. An empty one is valid and gives an empty text.
  if (auto hex = entry.find(key + "_hex"); hex != entry.end()) {
    // get_ptr gives null when the value is not a string, so one test covers the type. The even
    // length keeps digits[k + 1] inside the string below.
    const std::string* digits = hex->get_ptr<const std::string*>();
    if (!digits || digits->size() % 2 != 0) {
      error = "\"" + key + "_hex\" is not a string of hexadecimal digit pairs";
      return "";
    }
    std::string bytes;
    for (size_t k = 0; k < digits->size(); k += 2) {
      int high = hex_digit((*digits)[k]), low = hex_digit((*digits)[k + 1]);
      if (high < 0 || low < 0) {
        error = "\"" + key + "_hex\" is not a string of hexadecimal digit pairs";
        return "";
      }
      // The first digit is the high half of the byte: "c3" gives 12 << 4 | 3 = 195.
      bytes += char(high << 4 | low);
    }
    return bytes;
  }
  auto text = entry.find(key);
  // A missing key and a value that is not a string both end as null and share one message.
  const std::string* value = text == entry.end() ? nullptr : text->get_ptr<const std::string*>();
  if (!value) {
    error = "no \"" + key + "\" text";
    return "";
  }
  return *value;
}

// A rectangle field: a whole number from 0 to 65535.
uint16_t report_number(const json& entry, const char* key, std::string& error) {
  auto field = entry.find(key);
  // The type tests come before get, so that it reads only a whole, non-negative number; -1 and 1.5
  // fail them. The range test is on 64 bits, since 65536 cast to uint16_t would become 0.
  if (field == entry.end() || !field->is_number_unsigned() || field->get<uint64_t>() > UINT16_MAX) {
    // Keeps an error that is already set, so that the fields can be read one after another and the
    // message still names the first bad one.
    if (error.empty()) error = std::string("\"") + key + "\" is not a number from 0 to 65535";
    return 0;
  }
  return uint16_t(field->get<uint64_t>());
}

report_read read_entries(const json& report) {
  report_read result;
  const json* list = nullptr;
  if (report.is_object())
    if (auto found = report.find("subtextures"); found != report.end() && found->is_array())
      list = &*found;
  if (!list) {
    result.error = "no \"subtextures\" list";
    return result;
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    std::string error;
    report_entry entry;
    if (!item.is_object()) {
      error = "not an object";
    } else {
      entry.name = report_text(item, "name", error);
      if (error.empty()) entry.path = report_text(item, "path", error);
      entry.x = report_number(item, "x", error);
      entry.y = report_number(item, "y", error);
      entry.width = report_number(item, "width", error);
      entry.height = report_number(item, "height", error);
      if (item.contains("sliced_from")) {
        entry.frame_x = report_number(item, "frame_x", error);
        entry.frame_y = report_number(item, "frame_y", error);
      }
      // What the conversion cost: shown where the report has it.
      auto number = [&](const char* key) -> std::optional<double> {
        auto field = item.find(key);
        if (field == item.end() || !field->is_number()) return std::nullopt;
        return field->get<double>();
      };
      entry.psnr = number("psnr_db");
      entry.mean_squared_error = number("mean_squared_error");
      entry.partial_alpha = number("partial_alpha_pixels");
      entry.opaque = number("opaque_pixels");
    }
    if (!error.empty()) {
      result.error = "subtexture " + std::to_string(i) + ": " + error;
      result.entries.clear();
      return result;
    }
    result.entries.push_back(std::move(entry));
  }
  if (report.contains("ran_in")) {
    std::string error;
    result.ran_in = report_text(report, "ran_in", error);
    if (!error.empty()) {
      result.error = error;
      result.entries.clear();
    }
  }
  return result;
}

std::string rectangle_text(const report_entry& e) {
  return "\"" + escaped_text(e.name) + "\" at " + std::to_string(e.x) + "," + std::to_string(e.y) +
         " " + std::to_string(e.width) + "x" + std::to_string(e.height);
}

// Does the file begin as a collection's report does?
bool starts_collection_report(const std::string& path) {
  constexpr std::string_view start = "{\"sets\": [";
  file_result opened = open_to_read(path);
  if (!opened.file.is_open()) return false;
  uint8_t bytes[start.size()];
  io_result read = read_fully(opened.file, bytes, std::nullopt);
  return read.count == start.size() &&
         std::string_view(reinterpret_cast<const char*>(bytes), read.count) == start;
}

}  // namespace

report_read parse_report(std::span<const uint8_t> text, std::string_view set_dir) {
  try {
    json report = json::parse(text.begin(), text.end(), nullptr, false);
    if (report.is_discarded()) return {{}, "not JSON", ""};
    // A collection's report (texpage --split): the entry of the set.
    if (report.is_object() && report.contains("sets") && !report.contains("subtextures")) {
      const json& sets = report["sets"];
      if (!sets.is_array()) return {{}, "\"sets\" is no list", ""};
      for (const json& set : sets) {
        auto dir = set.is_object() ? set.find("dir") : set.end();
        if (set.is_object() && dir != set.end() && dir->is_string() &&
            dir->get<std::string>() == set_dir)
          return read_entries(set);
      }
      return {{}, "a collection's report with no set \"" + escaped_text(set_dir) + "\"", ""};
    }
    return read_entries(report);
  } catch (const std::exception& e) {  // a JSON library or memory failure
    return {{}, e.what(), ""};
  }
}

// Derives the limit for load_report from the index, so it grows with the number of entries and the
// length of their names. An index with one name of 10 bytes gives 1024 + 1024 + 8 * 20 = 2208
// bytes, plus 8 * max_name_length for its path.
uint64_t max_report_size(const output_dir& out) {
  // Each name and path at most 8 bytes a byte: \u00XX in the text and two hex
  // digits beside it; a name once more in "duplicate_names"; the numbers and
  // keys well inside 1 KiB.
  const uint64_t per_text_byte = 8, fields = 1024;
  uint64_t size = fields;
  for (const index_entry& e : out.entries)
    size += fields + per_text_byte * (2 * e.name.size() + max_name_length);
  return size;
}

// Returns an empty string when the report fits the index, else the reason as the end of a sentence
// that write_compare begins. The counts are compared first, which keeps out.entries[i] in range in
// the loop.
std::string report_mismatch(const std::vector<report_entry>& report, const output_dir& out) {
  if (report.size() != out.entries.size())
    return "it lists " + std::to_string(report.size()) + " subtextures, the index " +
           std::to_string(out.entries.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < report.size(); ++i) {
    const report_entry& r = report[i];
    const index_entry& e = out.entries[i];
    // Counts every differing entry but remembers the place of the first only, for the message.
    if (r.name != e.name || r.x != e.x || r.y != e.y || r.width != e.width || r.height != e.height)
      if (differ++ == 0) first = i;
  }
  if (differ == 0) return "";
  return std::to_string(differ) + " of its " + std::to_string(report.size()) +
         " subtextures are not in the index, the first " + rectangle_text(report[first]);
}

// Expects `upright` top row first with exactly the entry's width times height pixels, as
// read_source returns it. When the size, the rectangle or the picture's width does not fit, it
// leaves the picture as it was, so the loops write only inside it.
void place_source(picture& sources, const report_entry& entry,
                  const std::vector<uint32_t>& upright) {
  index_entry rect;
  rect.x = entry.x;
  rect.y = entry.y;
  rect.width = entry.width;
  rect.height = entry.height;
  if (sources.width != size_t(atlas_width) || !inside_pages(rect, sources.height / page_side) ||
      upright.size() != size_t(rect.width) * rect.height)
    return;
  for (size_t j = 0; j < rect.height; ++j)
    for (size_t i = 0; i < rect.width; ++i)
      sources.pixels[(rect.y + j) * sources.width + rect.x + i] =
          swap_red_blue(upright[j * rect.width + i]);
}

// Gives a picture of full size in every case; for an empty page or a k past the end it is all
// zeros.
picture compare_picture(const output_dir& out, const picture& sources, size_t k) {
  picture p;
  p.width = 2 * size_t(atlas_width);
  p.height = page_side;
  p.pixels.assign(p.width * p.height, 0);
  if (k >= out.pages.size() || out.pages[k].empty()) return p;
  picture page = page_picture(out.pages[k]);
  for (size_t row = 0; row < p.height; ++row)
    for (size_t column = 0; column < size_t(atlas_width); ++column) {
      p.pixels[row * p.width + column] = page.pixels[row * page.width + column];
      // `sources` holds all pages stacked in one tall picture, so page k starts at row k *
      // page_side. Rows past its end stay zero on the right side.
      size_t source_row = k * page_side + row;
      if (source_row < sources.height)
        p.pixels[row * p.width + atlas_width + column] =
            sources.pixels[source_row * sources.width + column];
    }
  return p;
}

namespace {

// An image that frames are cut from is held as the loading holds a sheet,
// up to 65535 pixels each way; the report gives each frame's place in it.
const size_limits sheet_limits{0xFFFFu, 0xFFFFu, std::nullopt};

// The image at `path` decoded (read_image_file), or nothing with the
// failure on err.
std::optional<decoded_image> read_decoded(const std::string& path, read_buffer& file,
                                          const size_for_cap& size_for, const decode_with& with,
                                          std::FILE* err) {
  std::optional<outcome<decoded_image>> read;
  try {
    read = read_image_file(path.c_str(), file, size_for, with);
  } catch (const std::bad_alloc& error) {
    put_error(error, err);
    return std::nullopt;
  }
  if (!*read) {
    put_error(read->failure().message, err);
    return std::nullopt;
  }
  return std::move(**read);
}

// The pixels of `image` at (left, top) of `width` x `height`, top row
// first (the rectangle lies inside the image).
std::vector<uint32_t> upright_pixels(const decoded_image& image, size_t left, size_t top,
                                     uint16_t width, uint16_t height) {
  decoded_image frame;
  frame.width = width;
  frame.height = height;
  cut_frame(image, left, top, frame);
  return std::move(frame.pixels);
}

// The frame of a report's subtexture cut from its image, which is read
// once for the frames that follow it; a failure is said once for them.
std::optional<std::vector<uint32_t>> read_frame(const report_entry& entry, const std::string& path,
                                                source_reader& reader, std::FILE* err) {
  if (reader.sheet_path != path) {
    reader.sheet_path = path;
    reader.sheet = read_decoded(
                       path, reader.file,
                       [&](const image_format& format, std::span<const uint8_t> start) {
                         return format.check_header(start, path.c_str(), sheet_limits);
                       },
                       {sheet_limits}, err)
                       .value_or(decoded_image());
  }
  const decoded_image& sheet = reader.sheet;
  if (sheet.pixels.empty()) return std::nullopt;  // said for the first of its frames
  if (size_t(*entry.frame_x) + entry.width > sheet.width ||
      size_t(*entry.frame_y) + entry.height > sheet.height) {
    std::fprintf(err, "%s: is %ux%u now, too small for the frame at %u,%u (%ux%u) in the report\n",
                 escaped_text(entry.path).c_str(), unsigned(sheet.width), unsigned(sheet.height),
                 unsigned(*entry.frame_x), unsigned(*entry.frame_y), unsigned(entry.width),
                 unsigned(entry.height));
    return std::nullopt;
  }
  return upright_pixels(sheet, *entry.frame_x, *entry.frame_y, entry.width, entry.height);
}

}  // namespace

std::optional<std::vector<uint32_t>> read_source(const report_entry& entry, source_reader& reader,
                                                 std::FILE* err) {
  const std::string& path = entry.source.empty() ? entry.path : entry.source;
  if (entry.frame_x) return read_frame(entry, path, reader, err);
  std::optional<decoded_image> image = read_decoded(
      path, reader.file,
      [&](const image_format&, std::span<const uint8_t>) {
        return image_size{entry.width, entry.height};
      },
      {}, err);
  if (!image) return std::nullopt;
  if (image->width != entry.width || image->height != entry.height) {
    std::fprintf(err, "%s: is %ux%u now, not %ux%u as in the report\n",
                 escaped_text(entry.path).c_str(), unsigned(image->width), unsigned(image->height),
                 unsigned(entry.width), unsigned(entry.height));
    return std::nullopt;
  }
  return upright_pixels(*image, 0, 0, image->width, image->height);
}

std::optional<std::vector<report_entry>> load_report(const std::string& report_path,
                                                     const output_dir& out, std::FILE* err) {
  whole_read file = read_whole_capped(report_path, max_report_size(out));
  // A collection's report holds every set's: one set's size does not bound it.
  if (file.too_large && starts_collection_report(report_path))
    file = read_whole_capped(report_path, max_collection_report_size);
  if (file.too_large) {
    std::fprintf(err, "%s: is %llu bytes long, more than a report of %s can be (%llu)\n",
                 report_path.c_str(), (unsigned long long)file.size, out.dir.c_str(),
                 (unsigned long long)max_report_size(out));
    return std::nullopt;
  }
  if (!file.error.empty()) {
    std::fprintf(err, "%s: cannot be read (%s)\n", report_path.c_str(), file.error.c_str());
    return std::nullopt;
  }
  std::string folder = out.dir;
  while (folder.size() > 1 && is_path_separator(folder.back())) folder.pop_back();
  report_read report = parse_report(file.bytes, name_of(folder));
  if (!report.error.empty()) {
    std::fprintf(err, "%s: not a texpage report: %s\n", report_path.c_str(), report.error.c_str());
    return std::nullopt;
  }
  // The paths are as texpage was given them, where it ran.
  if (!report.ran_in.empty() && report.ran_in != current_folder())
    for (report_entry& entry : report.entries) entry.source = path_from(report.ran_in, entry.path);
  return std::move(report.entries);
}

bool write_compare(const output_dir& out, const std::string& report_path,
                   const std::string& compare_dir, int jobs, std::FILE* err) {
  std::optional<std::vector<report_entry>> loaded = load_report(report_path, out, err);
  if (!loaded) return false;
  report_read report{std::move(*loaded), "", ""};
  if (std::string why = report_mismatch(report.entries, out); !why.empty()) {
    std::fprintf(err, "%s: not the report of %s: %s\n", report_path.c_str(), out.dir.c_str(),
                 why.c_str());
    return false;
  }
  bool ok = true;
  picture sources;
  sources.width = atlas_width;
  sources.height = size_t(page_side) * out.pages.size();
  sources.pixels.assign(sources.width * sources.height, 0);
  source_reader reader;
  for (const report_entry& entry : report.entries) {
    index_entry rect{entry.name, 0, entry.x, entry.y, entry.width, entry.height};
    if (!inside_pages(rect, out.pages.size())) continue;  // a fault of the index, reported
    std::optional<std::vector<uint32_t>> upright = read_source(entry, reader, err);
    if (!upright) {
      ok = false;
      continue;
    }
    place_source(sources, entry, *upright);
  }
  make_folders(compare_dir);  // where it fails, staging the files says why
  std::vector<encoded_png> encoded =
      encode_pngs(out.pages.size(), jobs, [&](size_t k) -> std::optional<picture> {
        if (out.pages[k].empty()) return std::nullopt;
        return compare_picture(out, sources, k);
      });
  file_batch batch;
  for (size_t k = 0; k < out.pages.size(); ++k) {
    if (out.pages[k].empty()) continue;
    std::fprintf(err, "Writing page %zu beside its sources ...\n", k);
    char name[32];
    std::snprintf(name, sizeof name, "/compare-%zx.png", k);
    ok = stage_png(batch, encoded[k], compare_dir + name, err) && ok;
  }
  return commit_batch(batch, err) == 0 && ok;
}

}  // namespace texpage::view
