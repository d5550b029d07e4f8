// JSON text for names and paths, which are bytes in no particular encoding.
//
// A string is written so that a JSON parser reads it back as follows:
// - every well-formed UTF-8 sequence (no overlong form, no surrogate, nothing
//   past U+10FFFF) stays as it is, except the escapes below;
// - '"' and '\' are written as \" and \\, bytes 00-1F as \u0000 ... \u001f;
// - every other byte, one that starts no well-formed sequence (a lone
//   continuation byte, C0, C1, F5-FF, a cut-off or overlong sequence, an
//   encoded surrogate), is written as \u00XX with XX its value: byte 80 is
//   \u0080, byte FF is \u00ff.
// So the string round-trips exactly for text that is valid UTF-8. For other
// bytes \u0080 is ambiguous with a real U+0080 (C2 80); writers add the raw
// bytes in hex (hex_bytes) beside such a string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace texpage {

// The JSON string literal, quotes included, for `bytes`.
std::string json_string(std::string_view bytes);

// The text that a JSON parser reads back from json_string(bytes), as UTF-8:
// well-formed sequences as they are, every other byte as the character of
// its value (byte 80 as U+0080). What a page shows for a name.
std::string utf8_text(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 in full.
bool is_utf8(std::string_view bytes);

// A number as printf's `format` gives it (one conversion, for a double).
std::string format_number(double value, const char* format);
// A JSON number with four decimals, or null when there is none.
std::string json_number(const std::optional<double>& value);

// Two lower-case hexadecimal digits per byte, in order ("a\x80" gives "6180").
std::string hex_bytes(std::string_view bytes);

}  // namespace texpage
