/*
 * Turns bytes of unknown encoding into JSON literals, UTF-8 text or hex, and formats numbers.
 * json_string, utf8_text and is_utf8 walk their input alike: utf8_length gives the length of the
 * sequence at each position, and 0 marks a byte that starts none. The two writers then convert
 * that byte alone and set the length to 1, without which the loop would stand still.
 */
#include "base/json.h"

#include <cstdint>
#include <cstdio>

namespace texpage {
namespace {

// The length of the well-formed UTF-8 sequence at bytes[at], or 0 when none
// starts there. The ranges of the second byte rule out overlong forms
// (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
size_t utf8_length(std::string_view bytes, size_t at) {
  // The lead byte is read before any length check, so callers keep `at` below bytes.size().
  auto byte = [&](size_t k) { return uint8_t(bytes[at + k]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end counts as malformed, which also keeps the reads below inside the
  // text.
  if (bytes.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  return length;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_u00(std::string& out, uint8_t value) {
  out += "\\u00";
  out += hex_digits[value >> 4];
  out += hex_digits[value & 0xF];
}

}  // namespace

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (size_t at = 0; at < bytes.size();) {
    uint8_t c = uint8_t(bytes[at]);
    size_t length = utf8_length(bytes, at);
    // Both characters are ASCII, so length is already 1 here.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || length == 0) {
      append_u00(out, c);
      length = 1;
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  out += '"';
  return out;
}

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    size_t length = utf8_length(bytes, at);
    if (length == 0) {
      uint8_t c = uint8_t(bytes[at]);  // 80-FF: U+0080-U+00FF in two bytes
      // Byte E9 gives C0 | 3 = C3, then 80 | 29 = A9, which is U+00E9.
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
      length = 1;
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    size_t length = utf8_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte from 80 up would give a negative index without the cast.
    out += hex_digits[uint8_t(c) >> 4];
    out += hex_digits[uint8_t(c) & 0xF];
  }
  return out;
}

std::string format_number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string json_number(const std::optional<double>& value) {
  return value ? format_number(*value, "%.4f") : "null";
}

}  // namespace texpage
