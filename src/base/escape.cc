// Escaping for the terminal.

#include "base/escape.h"

#include <cstdio>

#include "base/json.h"

namespace texpage {
namespace {

// The bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which reorder what a terminal shows after them.
bool is_bidi_control(unsigned value) {
  return (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

// The code point of the UTF-8 sequence E2 `second` `third`, well formed as
// JSON gives it.
unsigned three_byte_value(unsigned char second, unsigned char third) {
  return 0x2000u | (unsigned(second) & 0x3F) << 6 | (unsigned(third) & 0x3F);
}

}  // namespace

std::string escaped_text(std::string_view bytes) {
  std::string json = json_string(bytes);
  std::string text;
  text.reserve(json.size());
  for (size_t k = 1; k + 1 < json.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(json[k]);
    unsigned char next = static_cast<unsigned char>(json[k + 1]);
    char escape[8];
    if (c == 0x7F) {
      text += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F && k + 2 < json.size()) {
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(next));  // a C1 control
      text += escape;
      ++k;
    } else if (c == 0xE2 && k + 3 < json.size() && (next & 0xC0) == 0x80 &&
               (json[k + 2] & 0xC0) == 0x80 &&
               is_bidi_control(three_byte_value(next, json[k + 2]))) {
      std::snprintf(escape, sizeof escape, "\\u%04x", three_byte_value(next, json[k + 2]));
      text += escape;
      k += 2;
    } else {
      text += char(c);
    }
  }
  return text;
}

bool has_control_bytes(std::string_view bytes) {
  // escaped_text() escapes every control byte as \u00XX with XX below 20 or from
  // 7F to 9F, and the bidirectional controls as \u202X or \u206X; any other escape is one of "\\"
  // and "\"", or a byte 80-FF outside UTF-8 that is no control.
  std::string text = escaped_text(bytes);
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] != '\\') continue;
    if (text[k + 1] == 'u' && k + 5 < text.size()) {
      unsigned value = 0;
      std::sscanf(text.c_str() + k + 2, "%4x", &value);
      if (value < 0x20 || (value >= 0x7F && value <= 0x9F) || is_bidi_control(value)) return true;
    }
    ++k;  // the escaped character
  }
  return false;
}

std::string escaped_path(std::string_view path) {
  return has_control_bytes(path) ? escaped_text(path) : std::string(path);
}

}  // namespace texpage
