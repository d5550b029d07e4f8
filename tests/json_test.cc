// JSON strings for arbitrary bytes: the escapes for every byte class, checked
// against a real JSON parser.

#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace texpage {
namespace {

TEST(JsonString, EveryByteClass) {
  struct {
    const char* what;
    std::string bytes;
    std::string literal;
    bool utf8;
  } cases[] = {
      {"ASCII", "wall 7~", "\"wall 7~\"", true},
      {"DEL stays", "\x7f", "\"\x7f\"", true},
      {"control bytes", std::string("\x00\x01\n\x1f", 4), "\"\\u0000\\u0001\\u000a\\u001f\"", true},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"2-byte", "\xc3\xa9\xc2\x80", "\"\xc3\xa9\xc2\x80\"", true},
      {"3-byte", "\xe2\x82\xac\xef\xbf\xbf", "\"\xe2\x82\xac\xef\xbf\xbf\"", true},
      {"4-byte", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"", true},
      {"lone continuation bytes", "\x80x\xbf", "\"\\u0080x\\u00bf\"", false},
      {"overlong 2-byte", "\xc0\xaf\xc1\xbf", "\"\\u00c0\\u00af\\u00c1\\u00bf\"", false},
      {"overlong 3-byte", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\"", false},
      {"overlong 4-byte", "\xf0\x80\x80\xaf", "\"\\u00f0\\u0080\\u0080\\u00af\"", false},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"", false},
      {"FE, FF", "\xfe\xff", "\"\\u00fe\\u00ff\"", false},
      {"cut off at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\"", false},
      {"cut off by ASCII", "\xc3x", "\"\\u00c3x\"", false},
      {"empty", "", "\"\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.bytes), c.literal) << c.what;
    EXPECT_EQ(is_utf8(c.bytes), c.utf8) << c.what;
    // The parser throws on malformed JSON, so this line also checks the literals of the rows that
    // are not UTF-8.
    std::string parsed = nlohmann::json::parse(json_string(c.bytes)).get<std::string>();
    if (c.utf8) {
      EXPECT_EQ(parsed, c.bytes) << c.what;
    }
  }
  // The explicit length keeps the final zero byte, which must give two digits like the others.
  EXPECT_EQ(hex_bytes(std::string("a\x80\xff\x00", 4)), "6180ff00");
}

}  // namespace
}  // namespace texpage
