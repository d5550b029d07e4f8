// The table of image formats.

#include "input/formats.h"

#include <algorithm>

#include "base/die.h"
#include "base/format.h"
#include "input/slice.h"

namespace texpage {
namespace {

// Decides what format an input file is, what size its header gives and how much of it to read, by
// way of one table with a row per format. A caller picks a row with format_of, has the row's
// check_header read the size, and passes that size to cap_of for the number of bytes to read. The
// header checks die on a bad image, so a size that comes back has passed the atlas limits. Row
// order matters: the first row that recognises a file wins, row 0 is the fallback, and the
// recognisers reach their own rows by index.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  // Only `text` is lowered, so `suffix` must be lower case already. The length check above makes
  // the tail as long as the suffix, which std::equal with three iterators relies on.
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
constexpr std::string_view gif_suffixes[] = {".gif"};
constexpr std::string_view bmp_suffixes[] = {".bmp"};

// Unlike the other three formats, the atlas check is a call of its own here, and it has to follow
// the header check that yields the size.
image_size tga_size(std::span<const uint8_t> bytes, const char* path) {
  tga_header header = check_tga_header(bytes, path);
  check_fits_atlas(header.width, header.height, path);
  return {header.width, header.height};
}

// The cap is bound, so it comes from the header alone and the size goes unused.
read_cap tga_cap(std::span<const uint8_t> bytes, image_size) {
  return {tga_bytes_needed(bytes), true};
}

read_cap png_cap(std::span<const uint8_t> bytes, image_size size) {
  return {png_allowance(bytes, size.width, size.height), false};
}

image_size png_size_of(std::span<const uint8_t> bytes, const char* path) {
  png_size size = check_png_header(bytes, path);  // with the atlas checks
  return {size.width, size.height};
}

image_size gif_size_of(std::span<const uint8_t> bytes, const char* path) {
  gif_size size = check_gif_header(bytes, path);  // with the atlas checks
  return {size.width, size.height};
}

image_size bmp_size(std::span<const uint8_t> bytes, const char* path) {
  bmp_header header = check_bmp_header(bytes, path);  // with the atlas checks
  return {header.width, header.height};
}

read_cap bmp_cap(std::span<const uint8_t> bytes, image_size size) {
  bmp_extent extent = bmp_bytes_needed(bytes);
  // A bound extent is returned without looking at `size`, as read_cap requires.
  if (extent.bound) return {extent.bytes, true};
  // RLE data has no bound: an allowance from the size past its start.
  return {extent.bytes + allowance_for_size(size).bytes, false};
}

// Declared ahead because the table points to these functions while their bodies read the table.
bool by_tga_suffix(std::string_view path, std::span<const uint8_t>);
bool by_png_suffix(std::string_view path, std::span<const uint8_t>);
bool gif_by_signature_or_suffix(std::string_view path, std::span<const uint8_t> start);
bool bmp_by_signature_or_suffix(std::string_view path, std::span<const uint8_t> start);

const image_format formats[] = {
    {"TGA", tga_suffixes, by_tga_suffix, tga_size, decode_tga,
     "an image: 32-bit TGA (uncompressed or run-length),", tga_cap},
    {"PNG", png_suffixes, by_png_suffix, png_size_of, decode_png,
     "PNG of any colour type and depth (by the .png\n"
     "extension, in any case),",
     png_cap},
    // LZW data has no bound: the allowance from the size.
    {"GIF", gif_suffixes, gif_by_signature_or_suffix, gif_size_of, decode_gif,
     "GIF, its first frame (by the .gif extension or\n"
     "the GIF signature),"},
    {"BMP", bmp_suffixes, bmp_by_signature_or_suffix, bmp_size, decode_bmp,
     "or BMP of 1 to 32 bits (by the .bmp extension or\n"
     "the BM header); any other file is read as TGA",
     bmp_cap},
};

// The index must stay that of the TGA row: moving rows means changing the index in each of these
// four functions.
bool by_tga_suffix(std::string_view path, std::span<const uint8_t>) {
  return has_suffix_of(formats[0], path);
}
bool by_png_suffix(std::string_view path, std::span<const uint8_t>) {
  return has_suffix_of(formats[1], path);
}
bool gif_by_signature_or_suffix(std::string_view path, std::span<const uint8_t> start) {
  return has_gif_signature(start) || has_suffix_of(formats[2], path);
}
bool bmp_by_signature_or_suffix(std::string_view path, std::span<const uint8_t> start) {
  return has_bmp_signature(start) || has_suffix_of(formats[3], path);
}

}  // namespace

void check_fits_atlas(uint32_t width, uint32_t height, const char* path) {
  // An image cut into frames (--slice) is placed frame by frame.
  const char* what = "Image";
  if (const slice_rule* frame = frame_rule_in_force()) {
    // This limit is on the whole image; the atlas limits further down see just one frame.
    if (width > 0xFFFFu || height > 0xFFFFu)
      die("%s: Image is %u x %u pixels; an image cut into frames may be at most 65535 pixels "
          "each way\n",
          path, unsigned(width), unsigned(height));
    // Zero is tested by itself because 0 leaves no remainder and would pass as a whole number of
    // frames. With 32 x 32 frames, 128 x 64 passes, while a width of 130 leaves 2 and dies.
    if (width == 0 || height == 0 || width % frame->width != 0 || height % frame->height != 0)
      die("%s: Image is %u x %u pixels, not a whole number of %u x %u frames (--slice)\n", path,
          unsigned(width), unsigned(height), unsigned(frame->width), unsigned(frame->height));
    // From here on the frame's size stands in for the image's, so a sheet wider than the atlas
    // passes when its frames fit.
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
  // The 64-bit factor comes first, so the whole product is worked out in 64 bits. A 100 x 100
  // image gets 160,000 + 1,048,576 = 1,208,576 bytes.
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
  // A file named x.gif that starts with a BMP signature is GIF, since that row is asked first.
  for (const image_format& format : formats)
    if (format.recognise(path, start)) return format;
  return formats[0];
}

// Goes by the name alone, so a GIF or BMP that just its signature would reveal is not counted.
bool is_image_name(std::string_view name) {
  return std::any_of(std::begin(formats), std::end(formats),
                     [&](const image_format& format) { return has_suffix_of(format, name); });
}

std::string image_suffixes(const char* joined_by) {
  std::string text;
  for (const image_format& format : formats)
    for (std::string_view suffix : format.suffixes) {
      // Text is empty only before the first suffix, so the joiner lands between suffixes and never
      // at either end.
      if (!text.empty()) text += joined_by;
      text += suffix;
    }
  return text;
}

}  // namespace texpage
