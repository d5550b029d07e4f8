// The table of image formats, and how a file is matched to a row.

#include "input/formats/formats.h"

#include <png.h>

#include <algorithm>
#include <iterator>

#include "base/die.h"
#include "base/format.h"
#include "input/slice.h"

namespace texpage {
namespace {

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
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
}

bool has_suffix_of(const image_format& format, std::string_view path) {
  return std::any_of(format.suffixes.begin(), format.suffixes.end(), [&](std::string_view suffix) {
    return ends_with_ignoring_case(path, suffix);
  });
}

constexpr std::string_view tga_suffixes[] = {".tga"};
constexpr std::string_view png_suffixes[] = {".png"};
constexpr std::string_view jpeg_suffixes[] = {".jpg", ".jpeg"};
constexpr std::string_view gif_suffixes[] = {".gif"};
constexpr std::string_view bmp_suffixes[] = {".bmp"};
constexpr std::string_view webp_suffixes[] = {".webp"};

image_size tga_size(std::span<const uint8_t> bytes, const char* path) {
  tga_header header = check_tga_header(bytes, path);
  check_fits_atlas(header.width, header.height, path);
  return {header.width, header.height};
}

read_cap tga_cap(std::span<const uint8_t> bytes, image_size) {
  return {tga_bytes_needed(bytes), true};
}

read_cap png_cap(std::span<const uint8_t> bytes, image_size size) {
  return {png_allowance(bytes, size.width, size.height), false};
}

image_size bmp_size(std::span<const uint8_t> bytes, const char* path) {
  bmp_header header = check_bmp_header(bytes, path);  // with the atlas checks
  return {header.width, header.height};
}

read_cap bmp_cap(std::span<const uint8_t> bytes, image_size size) {
  bmp_extent extent = bmp_bytes_needed(bytes);
  if (extent.bound) return {extent.bytes, true};
  // RLE data has no bound: an allowance from the size past its start.
  return {extent.bytes + allowance_for_size(size).bytes, false};
}

bool tga_content(std::string_view, std::span<const uint8_t> start) {
  return is_tga_header(start);
}
bool png_content(std::string_view, std::span<const uint8_t> start) {
  return start.size() >= 8 && png_sig_cmp(start.data(), 0, 8) == 0;
}
bool jpeg_content(std::string_view, std::span<const uint8_t> start) {
  return is_jpeg(start);
}
bool gif_content(std::string_view, std::span<const uint8_t> start) {
  return has_gif_signature(start);
}
bool bmp_content(std::string_view, std::span<const uint8_t> start) {
  return has_bmp_signature(start);
}
bool webp_content(std::string_view, std::span<const uint8_t> start) {
  return is_webp(start);
}

const image_format formats[] = {
    {"TGA", tga_suffixes, tga_content, tga_size, decode_tga,
     "32-bit TGA (uncompressed or run-length); what no\n"
     "other format claims is read as TGA",
     tga_cap},
    {"PNG", png_suffixes, png_content, check_png_header, decode_png,
     "PNG of any colour type and depth", png_cap},
    {.name = "JPEG",
     .suffixes = jpeg_suffixes,
     .recognise = jpeg_content,
     .check_header = check_jpeg_header,
     .decode = decode_jpeg,
     .help = "JPEG (baseline or progressive; colour, grey or\nCMYK)",
     .header_needs = jpeg_header_needs},
    // LZW data has no bound: the allowance from the size.
    {"GIF", gif_suffixes, gif_content, check_gif_header, decode_gif,
     "GIF (the first frame on its logical screen)"},
    {"BMP", bmp_suffixes, bmp_content, bmp_size, decode_bmp,
     "BMP of 1 to 32 bits (uncompressed, bit fields or\n"
     "run-length)",
     bmp_cap},
    {"WebP", webp_suffixes, webp_content, check_webp_header, decode_webp,
     "WebP (lossy or lossless, with alpha; of an\n"
     "animation the first frame)"},
};
static_assert(std::size(formats) <= 32, "format_set has a bit for each row");

// Content of a known format texpage does not read: every check refuses it,
// naming the format.
[[noreturn]] void refuse_unread(std::span<const uint8_t> bytes, const char* path) {
  die("%s: %s, which texpage does not read (it reads %s)\n", path, unread_format(bytes),
      format_names().c_str());
}
image_size unread_header(std::span<const uint8_t> bytes, const char* path) {
  refuse_unread(bytes, path);
}
decoded_image unread_decode(std::span<const uint8_t> bytes, const char* path) {
  refuse_unread(bytes, path);
}
bool unread_content(std::string_view, std::span<const uint8_t> start) {
  return unread_format(start) != nullptr;
}
const image_format unread = {"unread", {}, unread_content, unread_header, unread_decode, ""};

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
  return size_t(&format - formats);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ends_with_ignoring_case(b, lower_case(a));
}

}  // namespace

void check_fits_atlas(uint32_t width, uint32_t height, const char* path) {
  // An image cut into frames (--slice) is placed frame by frame.
  const char* what = "Image";
  if (const slice_rule* frame = frame_rule_in_force()) {
    if (width > 0xFFFFu || height > 0xFFFFu)
      die("%s: Image is %u x %u pixels; an image cut into frames may be at most 65535 pixels "
          "each way\n",
          path, unsigned(width), unsigned(height));
    if (width == 0 || height == 0 || width % frame->width != 0 || height % frame->height != 0)
      die("%s: Image is %u x %u pixels, not a whole number of %u x %u frames (--slice)\n", path,
          unsigned(width), unsigned(height), unsigned(frame->width), unsigned(frame->height));
    width = frame->width;
    height = frame->height;
    what = "Each frame";
  }
  if (width > uint32_t(atlas_width))
    die("%s: %s is %u pixels wide; the atlas is only %d pixels wide\n", path, what, unsigned(width),
        atlas_width);
  if (height > uint32_t(max_atlas_rows_in_pages))
    die("%s: %s is %u pixels tall; no arrangement of it fits the %d pages SYSTEM.IDX holds "
        "(%d rows)\n",
        path, what, unsigned(height), max_pages, max_atlas_rows_in_pages);
}

read_cap allowance_for_size(image_size size) {
  constexpr uint64_t per_pixel = 16, metadata = uint64_t(1) << 20;
  return {per_pixel * size.width * size.height + metadata, false};
}

read_cap cap_of(const image_format& format, std::span<const uint8_t> header, image_size size) {
  return format.bytes_needed ? format.bytes_needed(header, size) : allowance_for_size(size);
}

std::span<const image_format> image_formats() {
  return formats;
}

const image_format& format_of(std::string_view path, std::span<const uint8_t> start) {
  for (const image_format& format : formats)
    if (format.recognise(path, start)) return format;
  if (unread.recognise(path, start)) return unread;
  for (const image_format& format : formats)
    if (has_suffix_of(format, path)) return format;
  return formats[0];
}

bool format_set::has(const image_format& format) const {
  return (rows >> row_of(format) & 1) != 0;
}

std::optional<format_set> parse_format_list(std::string_view list, std::string& bad) {
  format_set set{0};
  for (size_t at = 0; at <= list.size();) {
    size_t end = std::min(list.find(',', at), list.size());
    std::string_view name = list.substr(at, end - at);
    const image_format* found = nullptr;
    for (const image_format& format : formats) {
      bool by_suffix = std::any_of(
          format.suffixes.begin(), format.suffixes.end(),
          [&](std::string_view suffix) { return equal_ignoring_case(name, suffix.substr(1)); });
      if (by_suffix || equal_ignoring_case(name, format.name)) found = &format;
    }
    if (!found) {
      bad = name;
      return std::nullopt;
    }
    set.rows |= uint32_t(1) << row_of(*found);
    at = end + 1;
  }
  return set;
}

std::vector<std::string_view> format_list_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> lower;
    for (const image_format& format : formats) lower.push_back(lower_case(format.name));
    return lower;
  }();
  return std::vector<std::string_view>(names.begin(), names.end());
}

bool is_image_name(std::string_view name, format_set chosen) {
  return std::any_of(std::begin(formats), std::end(formats), [&](const image_format& format) {
    return chosen.has(format) && has_suffix_of(format, name);
  });
}

std::string image_suffixes(const char* joined_by, format_set chosen) {
  std::vector<std::string> suffixes;
  for (const image_format& format : formats)
    if (chosen.has(format))
      for (std::string_view suffix : format.suffixes) suffixes.emplace_back(suffix);
  return joined(suffixes, joined_by);
}

std::string format_names() {
  std::vector<std::string> names;
  for (const image_format& format : formats) names.emplace_back(format.name);
  return joined(names, " and ");
}

}  // namespace texpage
