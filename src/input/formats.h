// The image formats an input may be, one row each: adding a format is a row
// in formats.cc and a decoder. The loading, the folder walk, the messages
// that name the suffixes, the viewer's --compare and the help text all go
// through this table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "input/decode.h"

namespace texpage {

// A size a header gives, checked against the atlas.
struct image_size {
  uint32_t width = 0;
  uint32_t height = 0;
};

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
  // Is a file of this format? `start` is its first bytes (at least the 33
  // a PNG header takes, when the file holds them). TGA and PNG are chosen by
  // the path's suffix alone, GIF and BMP by theirs or by their signature.
  bool (*recognise)(std::string_view path, std::span<const uint8_t> start);
  // The header at the start of `bytes` (the file's first bytes or the whole
  // file): dies with the format's message when it is bad, or when the
  // image is one the atlas cannot hold (check_fits_atlas).
  image_size (*check_header)(std::span<const uint8_t> bytes, const char* path);
  // The whole file decoded, after the same header checks.
  decoded_image (*decode)(std::span<const uint8_t> bytes, const char* path);
  // The format's part of the help text's entry for image inputs, broken
  // into the help's lines.
  const char* help;
  // What of the file the image can need, from its first bytes (any bytes:
  // texpage-view's --compare asks before the header is checked) and the
  // size the image is to have (what check_header gave, or the report's
  // rectangle). A cap that is `bound` comes from the header alone, never from
  // `size`. A row may leave it out (it is last for that): it then gets an
  // allowance from the size (allowance_for_size).
  read_cap (*bytes_needed)(std::span<const uint8_t> header, image_size size) = nullptr;
};

// An allowance for a compressed format without a cap of its own: 16 bytes a
// pixel and 1 MiB for metadata.
read_cap allowance_for_size(image_size size);

// What `format` says a file that starts with `header` (of `size`) needs.
read_cap cap_of(const image_format& format, std::span<const uint8_t> header, image_size size);

// Every row; the first is what a file no row recognises is read as.
std::span<const image_format> image_formats();

// The format of the file at `path` that starts with `start`.
const image_format& format_of(std::string_view path, std::span<const uint8_t> start = {});

// Does a file name end in a suffix of some format, in any case?
bool is_image_name(std::string_view name);

// The suffixes of every format for messages: ".tga or .png".
std::string image_suffixes(const char* joined_by = " or ");

}  // namespace texpage
