// The table of image formats, and how a file is matched to a row.

#include "input/formats/formats.h"

#include <algorithm>
#include <iterator>

#include "base/format.h"

namespace texpage {
namespace {

// Matches files and names to the rows of one fixed table. A file is matched by its first bytes,
// then by its path's suffix, and failing both goes to the first row; format lists and name tests
// look at text alone. A row's position in the table is also its bit in a format_set, so reordering
// the table changes both which format is tried first and what each bit means.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    // Only `text` is lowered, so `suffix` must already be in lower case: ".BMP" ends with ".bmp",
    // but not the reverse.
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
}

bool has_suffix_of(const image_format& format, std::string_view path) {
  return std::any_of(format.suffixes.begin(), format.suffixes.end(), [&](std::string_view suffix) {
    return ends_with_ignoring_case(path, suffix);
  });
}

// The table: the rows in the order format_of tries them and the help
// lists them.
std::span<const image_format> rows() {
  // The table holds copies of the rows, so bmp_row itself does not lie in it; row_of needs a
  // reference to an element of this array.
  static const image_format table[] = {tga_row, png_row, jpeg_row, gif_row, bmp_row, webp_row};
  static_assert(std::size(table) <= 32, "format_set has a bit for each row");
  return table;
}

// "a, b, c" and the last two joined by `last`.
std::string joined(const std::vector<std::string>& items, const char* last) {
  std::string text;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? last : ", ";
    text += items[k];
  }
  return text;
}

size_t row_of(const image_format& format) {
  return size_t(&format - rows().data());
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // With equal lengths the suffix is the whole text. `a` is lowered here because the callee lowers
  // only its first argument.
  return a.size() == b.size() && ends_with_ignoring_case(b, lower_case(a));
}

}  // namespace

// Sixteen bytes a pixel plus 1 MiB: 100 x 100 pixels give 160000 + 1048576 = 1208576 bytes. The
// product starts from a 64-bit factor, so it does not wrap at 32 bits. The false marks an
// allowance, not a bound.
read_cap allowance_for_size(image_size size) {
  constexpr uint64_t per_pixel = 16, metadata = uint64_t(1) << 20;
  return {per_pixel * size.width * size.height + metadata, false};
}

read_cap cap_of(const image_format& format, std::span<const uint8_t> header, image_size size) {
  return format.bytes_needed ? format.bytes_needed(header, size) : allowance_for_size(size);
}

std::span<const image_format> image_formats() {
  return rows();
}

// Content goes before the name, so a file recognised as one format is read as that even under
// another's suffix. unread_row is asked before the suffixes, so that a file it recognises is not
// matched by name. It is no element of the table, so a result that may be unread_row must not go
// to format_set::has.
const image_format& format_of(std::string_view path, std::span<const uint8_t> start) {
  for (const image_format& format : rows())
    if (format.recognise(start)) return format;
  if (unread_row.recognise(start)) return unread_row;
  for (const image_format& format : rows())
    if (has_suffix_of(format, path)) return format;
  return rows()[0];
}

bool format_set::has(const image_format& format) const {
  return (rows >> row_of(format) & 1) != 0;
}

std::optional<format_set> parse_format_list(std::string_view list, std::string& bad) {
  format_set set{0};
  // The <= lets an empty list, or the end of "bmp,", give one more, empty name, which is looked up
  // like the others. For "bmp,gif" `at` goes 0, 4, 8 and stops past the size of 7.
  for (size_t at = 0; at <= list.size();) {
    size_t end = std::min(list.find(',', at), list.size());
    std::string_view name = list.substr(at, end - at);
    const image_format* found = nullptr;
    for (const image_format& format : rows()) {
      // substr(1) drops the suffix's dot, so "bmp" matches ".bmp"; every suffix must therefore
      // have at least one character.
      bool by_suffix = std::any_of(
          format.suffixes.begin(), format.suffixes.end(),
          [&](std::string_view suffix) { return equal_ignoring_case(name, suffix.substr(1)); });
      if (by_suffix || equal_ignoring_case(name, format.name)) found = &format;
    }
    if (!found) {
      bad = name;
      return std::nullopt;
    }
    // A format named twice, or by both name and suffix, sets the same bit again.
    set.rows |= uint32_t(1) << row_of(*found);
    at = end + 1;
  }
  return set;
}

std::vector<std::string_view> format_list_names() {
  // Static because the views returned point into these strings, which must outlive the call.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> lower;
    for (const image_format& format : rows()) lower.push_back(lower_case(format.name));
    return lower;
  }();
  return std::vector<std::string_view>(names.begin(), names.end());
}

bool is_image_name(std::string_view name, format_set chosen) {
  return std::any_of(rows().begin(), rows().end(), [&](const image_format& format) {
    return chosen.has(format) && has_suffix_of(format, name);
  });
}

std::string image_suffixes(const char* joined_by, format_set chosen) {
  std::vector<std::string> suffixes;
  for (const image_format& format : rows())
    if (chosen.has(format))
      for (std::string_view suffix : format.suffixes) suffixes.emplace_back(suffix);
  return joined(suffixes, joined_by);
}

std::string format_names() {
  std::vector<std::string> names;
  for (const image_format& format : rows()) names.emplace_back(format.name);
  return joined(names, " and ");
}

}  // namespace texpage
