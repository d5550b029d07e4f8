// src/input/formats: the image formats, one row of the table each, with
// their header checks and decoders on bytes in memory.
//
// The image formats an input may be, one row each: adding a format is its
// file (FORMAT_read.cc), which exports its row, and that row in the table
// of formats.cc. The loading, the folder walk, the messages
// that name the suffixes, the viewer's --compare and the help text all go
// through this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/formats/decode.h"

namespace texpage {

// How much of a file its image can need, by its header: reads stop there,
// and what follows (padding, a trailer no decoder reads) is never read.
struct read_cap {
  uint64_t bytes = UINT64_MAX;
  // True when no decode looks past `bytes`: a header's fixed layout and the
  // pixel data it declares, or the worst case of run-length data. False for
  // an allowance, where the data has no fixed bound (a compressed stream,
  // metadata chunks): a file longer than the allowance whose first `bytes`
  // bytes fail to decode is read further and decoded again (read_image.h),
  // so that the outcome is always the whole file's. That holds for a
  // decoder that reads its bytes front to back and never judges them by
  // what follows the image (libpng's sequential reader): what it decodes
  // from the first bytes, it decodes from the whole file.
  bool bound = true;
};

struct image_format {
  const char* name;  // "TGA"
  // The file-name suffixes a folder walk takes, lower case, matched in any
  // case; the first names the format in the help text ("FILE.tga").
  std::span<const std::string_view> suffixes;
  // Is a file of this format, by its content? `start` is its first bytes
  // (at least the 33 a PNG header takes, when the file holds them); the
  // name is not looked at (format_of goes by it only where no content is
  // recognised).
  bool (*recognise)(std::span<const uint8_t> start);
  // The header at the start of `bytes` (the file's first bytes or the whole
  // file): fails with the format's message when it is bad, or when the
  // image is one `limits` refuse (check_fits_atlas).
  outcome<image_size> (*check_header)(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits);
  // The whole file decoded, after the same header checks, into storage
  // from `cache` (when given).
  outcome<decoded_image> (*decode)(std::span<const uint8_t> bytes, const char* path,
                                   const size_limits& limits, pixel_cache* cache);
  // The format's line (or lines) in the help text's entry for image
  // inputs, broken into the help's lines.
  const char* help;
  // What of the file the image can need, from its first bytes (any bytes:
  // texpage-view's --compare asks before the header is checked) and the
  // size the image is to have (what check_header gave, or the report's
  // rectangle). A cap that is `bound` comes from the header alone, never from
  // `size`. A row may leave it out: it then gets an allowance from the size
  // (allowance_for_size).
  read_cap (*bytes_needed)(std::span<const uint8_t> header, image_size size) = nullptr;
  // How many of the file's first bytes check_header needs, as far as
  // `start` (what was read of them) shows: no more than start.size() when
  // they hold the header or show it bad. The loading reads further from the
  // start when it is more, up to header_reach_cap bytes. Left out (nullptr):
  // the header lies within the first 4 KiB.
  size_t (*header_needs)(std::span<const uint8_t> start) = nullptr;
};

// An allowance for a compressed format without a cap of its own: 16 bytes a
// pixel and 1 MiB for metadata.
read_cap allowance_for_size(image_size size);

// What `format` says a file that starts with `header` (of `size`) needs.
read_cap cap_of(const image_format& format, std::span<const uint8_t> header, image_size size);

// Each format's row, from its file; unread_row is content of a known format
// texpage does not read (unread_formats.cc), which it refuses naming it.
extern const image_format tga_row, png_row, jpeg_row, gif_row, bmp_row, webp_row, unread_row;

// Every row; the first is what a file no row recognises is read as.
std::span<const image_format> image_formats();

// The format of the file at `path` that starts with `start`: the row that
// recognises the content; else, for the content of a known format texpage
// does not read (TIFF, PSD, XCF, ...), a row whose header check and decoder
// refuse it naming that format; else the row of the path's suffix, so that
// a damaged or cut file named .png gets the PNG reader's message; else the
// first row (TGA).
const image_format& format_of(std::string_view path, std::span<const uint8_t> start = {});

// Which formats a folder walk takes (--formats): one bit per row of
// image_formats(), in their order; every row by default.
struct format_set {
  uint32_t rows = ~uint32_t(0);
  bool has(const image_format& format) const;
};

// The set that a --formats list names: names separated by ",", each a row's
// name or one of its suffixes without the ".", in any case ("tga,png",
// "JPG"). When a name is none of these, nothing, with that name in `bad`.
std::optional<format_set> parse_format_list(std::string_view list, std::string& bad);

// The names a --formats list may give: each row's name in lower case.
std::vector<std::string_view> format_list_names();

// Does a file name end in a suffix of a format of the set, in any case?
bool is_image_name(std::string_view name, format_set formats = {});

// The suffixes of the set's formats for messages, the last two joined by
// `joined_by`, the others by ", ": ".tga or .png", ".tga, .png or .jpg".
std::string image_suffixes(const char* joined_by = " or ", format_set formats = {});

// The names of every row for messages: "TGA, PNG, JPEG, GIF, BMP and WebP".
std::string format_names();

}  // namespace texpage
