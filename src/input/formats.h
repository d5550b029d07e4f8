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
};

// Every row; the first is what a file no row recognises is read as.
std::span<const image_format> image_formats();

// The format of the file at `path` that starts with `start`.
const image_format& format_of(std::string_view path, std::span<const uint8_t> start = {});

// Does a file name end in a suffix of some format, in any case?
bool is_image_name(std::string_view name);

// The suffixes of every format for messages: ".tga or .png".
std::string image_suffixes(const char* joined_by = " or ");

}  // namespace texpage
