// texpage-view --html without a browser: how names are written into the
// page's markup and script, and what the page file holds (its behaviour in
// a browser is checked by tests/browser/).

#include "view/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "input/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_bytes;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(Html, EscapesNamesForMarkup) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {"plain name", "plain name"},
      {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&#39;e"},
      {"&amp;", "&amp;amp;"},
      // A raw CR would be read as LF, raw controls are errors: references.
      {"\r\t\n\x01\x1f\x7f", "&#13;&#9;&#10;&#1;&#31;&#127;"},
      // Bytes that start no UTF-8 sequence as the characters of their values;
      // U+0080-U+009F raw, as a reference to them reads as Windows-1252.
      {"\x80", "\xc2\x80"},
      {"\x9f\xff", "\xc2\x9f\xc3\xbf"},
      {"\xe2\x82", "\xc3\xa2\xc2\x82"},              // a cut-off sequence
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // an overlong "/"
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // an encoded surrogate
      {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x99\x82", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x99\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(view::html_escape(c.bytes), c.text) << c.bytes;
}

TEST(Html, ScriptJsonCannotEndOrBendTheScript) {
  struct {
    std::string bytes, json;
  } cases[] = {
      {"</script>", R"("\u003c/script\u003e")"},
      {"<!--<script>", R"("\u003c!--\u003cscript\u003e")"},
      {"]]>", R"("]]\u003e")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\x80\r", R"("\u0080\u000d")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::script_json(c.bytes), c.json) << c.bytes;
    // Still JSON for the same text as the markup shows.
    EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), utf8_text(c.bytes)) << c.bytes;
  }
}

// The text between `begin` and the next `end` after it, or "".
std::string between(const std::string& text, const std::string& begin, const std::string& end,
                    size_t from = 0) {
  size_t at = text.find(begin, from);
  if (at == std::string::npos) return "";
  at += begin.size();
  size_t stop = text.find(end, at);
  return stop == std::string::npos ? "" : text.substr(at, stop - at);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string base64_decode(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    group = group << 6 | uint32_t(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((group >> bits) & 0xFF);
    }
  }
  return out;
}

// Two pages with names that markup and scripts treat specially: every
// sprite has its element and its JSON entry, every page its image with
// the bytes --png writes, the report's figures are in the data.
TEST(Html, PageHoldsEverySpriteAndPage) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  const std::vector<std::string> names = {"tall", "a&b", "x<y>\"'", "\x80\xff"};
  std::vector<std::string> args = {"--report=report.json", "out"};
  for (const std::string& name : names) {
    uint16_t height = name == "tall" ? 1100 : 8;
    std::vector<uint32_t> pixels(size_t(16) * height, 0x80336699);  // alpha 128: partial
    write_bytes(dir / (name + ".tga"), encode_tga(16, height, pixels));
    args.push_back(name + ".tga");
  }
  ASSERT_EQ(testing::run_texpage(args, {.cwd = dir.path().string()}).status, 0);
  auto view = testing::run_program(
      TEXPAGE_VIEW_BIN, {"--html", "page.html", "out", "--report=report.json", "--table"},
      {.cwd = dir.path().string()});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_TRUE(view.out.starts_with("name ")) << view.out;  // the listing, asked for
  auto png =
      testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--png", "png"}, {.cwd = dir.path().string()});
  ASSERT_EQ(png.status, 0) << png.err;

  std::vector<uint8_t> bytes = read_bytes(dir / "page.html");
  std::string page(bytes.begin(), bytes.end());
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">"));
  EXPECT_NE(page.find("<title>texpage: out</title>"), std::string::npos);
  EXPECT_EQ(count(page, "http:"), 0u);
  EXPECT_EQ(count(page, "https:"), 0u);

  EXPECT_EQ(count(page, "class=\"s\""), names.size());
  EXPECT_EQ(count(page, "</script>"), 2u);  // the data and the code, nothing from a name
  for (const std::string& name : names)
    EXPECT_EQ(count(page, "data-name=\"" + view::html_escape(name) + "\""), 1u) << name;

  for (int k = 0; k < 2; ++k) {
    std::string src = between(page, "data-page=\"" + std::to_string(k) + "\"", "\">");
    ASSERT_NE(src.find("src=\"data:image/png;base64,"), std::string::npos) << "page " << k;
    std::string data = src.substr(src.find("base64,") + 7);
    std::vector<uint8_t> file = read_bytes(dir / ("png/page-" + std::to_string(k) + ".png"));
    EXPECT_EQ(base64_decode(data), std::string(file.begin(), file.end())) << "page " << k;
  }
  EXPECT_EQ(count(page, "data-page="), 2u);

  nlohmann::json data = nlohmann::json::parse(
      between(page, "<script type=\"application/json\" id=\"data\">", "</script>"));
  ASSERT_EQ(data["subs"].size(), names.size());
  ASSERT_EQ(data["pages"].size(), 2u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) {
    const nlohmann::json& s = data["subs"][i];
    EXPECT_EQ(s[0].get<std::string>(), utf8_text(sorted[i]));
    EXPECT_EQ(s[5].get<std::string>(), sorted[i] == "\x80\xff" ? "80ff" : "");
    EXPECT_EQ(s[6].get<std::string>(), utf8_text(sorted[i] + ".tga"));        // the input path
    EXPECT_EQ(s[7].get<long long>(), 16 * (sorted[i] == "tall" ? 1100 : 8));  // partial alpha
  }
  // Page 0 is covered by the tall sprite's 1024 rows and three 8-row ones,
  // page 1 by the tall sprite's last 76.
  EXPECT_DOUBLE_EQ(data["pages"][0]["fill"].get<double>(),
                   std::round((16.0 * 1024 + 3 * 16 * 8) / (1024 * 1024) * 1e4) / 1e4);
  EXPECT_DOUBLE_EQ(data["pages"][1]["fill"].get<double>(),
                   std::round(16.0 * 76 / (1024 * 1024) * 1e4) / 1e4);
}

TEST(Html, MistakesSayWhat) {
  temp_dir dir;
  auto no_dir =
      testing::run_program(TEXPAGE_VIEW_BIN, {"--html=page.html"}, {.cwd = dir.path().string()});
  EXPECT_EQ(no_dir.status, 2);  // a command-line mistake: one line
  EXPECT_TRUE(no_dir.err.starts_with("texpage-view: no OUTDIR given")) << no_dir.err;
  auto extra = testing::run_program(TEXPAGE_VIEW_BIN, {"--html=page.html", "out", "--bogus"},
                                    {.cwd = dir.path().string()});
  EXPECT_EQ(extra.status, 2);
  EXPECT_TRUE(extra.err.starts_with("texpage-view: unknown option --bogus")) << extra.err;
  fs::create_directory(dir / "out");
  write_bytes(dir / "a.tga", encode_tga(2, 2, std::vector<uint32_t>(4, 0xFF000000)));
  write_bytes(dir / "b.tga", encode_tga(2, 2, std::vector<uint32_t>(4, 0xFF000000)));
  ASSERT_EQ(testing::run_texpage({"out", "a.tga", "b.tga"}, {.cwd = dir.path().string()}).status,
            0);
  auto no_report =
      testing::run_program(TEXPAGE_VIEW_BIN, {"--html=page.html", "out", "--report=none.json"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(no_report.status, 1);
  EXPECT_NE(no_report.err.find("none.json: cannot be read ("), std::string::npos) << no_report.err;
  EXPECT_FALSE(fs::exists(dir / "page.html"));
  auto plain = testing::run_program(TEXPAGE_VIEW_BIN, {"--html=page.html", "out"},
                                    {.cwd = dir.path().string()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  std::vector<uint8_t> bytes = read_bytes(dir / "page.html");
  std::string page(bytes.begin(), bytes.end());
  EXPECT_NE(page.find("no report"), std::string::npos);
  EXPECT_EQ(page.find("id=\"lost\""), std::string::npos);  // no list without a report
}

}  // namespace
}  // namespace texpage
