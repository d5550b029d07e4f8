// texpage-view --html without a browser: how names are written into the
// page's markup and script, and what the page file holds (its behaviour in
// a browser is checked by tests/browser/).

#include "view/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "checks.h"
#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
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

// The bytes of a name or path in the data, from either form.
std::string data_bytes(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string hex = value.at("hex").get<std::string>(), bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
  return bytes;
}

// Two pages with names that markup and scripts treat specially: every
// sprite has its element and its JSON entry, every page its image with
// the bytes --png writes, the report's figures are in the data.
TEST(Html, PageHoldsEverySpriteAndPage) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  const std::vector<std::string> names = {"tall", "a&b", "x<y>\"'", "\x80\xff", "<<<<<<<<"};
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

  // Each name once, in the data; the script makes the elements.
  EXPECT_EQ(count(page, "class=\"s\""), 0u);
  EXPECT_EQ(count(page, "data-name="), 0u);
  // The data, the sources and the code, nothing from a name.
  EXPECT_EQ(count(page, "</script>"), 3u);
  // The style and the script as src/view/page.css and page.js hold them.
  auto source_file = [](const char* name) {
    std::vector<uint8_t> file = read_bytes(fs::path(TEXPAGE_SOURCE_DIR) / "src/view" / name);
    return std::string(file.begin(), file.end());
  };
  EXPECT_EQ(count(page, "<style>\n" + source_file("page.css") + "</style>\n</head>\n"), 1u);
  EXPECT_TRUE(
      page.ends_with("<script>\n" + source_file("page.js") + "</script>\n</body>\n</html>\n"));
  // A name stands as its JSON text, or as its bytes in hex where that is
  // the only exact form or the shorter.
  const std::map<std::string, std::string> form = {
      {"tall", R"("tall")"},
      {"a&b", R"("a&b")"},
      {"x<y>\"'", R"("x\u003cy\u003e\"'")"},
      {"\x80\xff", R"({"hex":"80ff"})"},
      {"<<<<<<<<", R"({"hex":"3c3c3c3c3c3c3c3c"})"},
  };
  for (const auto& [name, text] : form) EXPECT_EQ(count(page, text), 1u) << name;

  for (int k = 0; k < 2; ++k) {
    std::string src = between(page, "data-page=\"" + std::to_string(k) + "\"", "\">");
    ASSERT_NE(src.find("src=\"data:image/png;base64,"), std::string::npos) << "page " << k;
    std::string data = src.substr(src.find("base64,") + 7);
    std::vector<uint8_t> file = read_bytes(dir / ("png/page-" + std::to_string(k) + ".png"));
    EXPECT_EQ(base64_decode(data), std::string(file.begin(), file.end())) << "page " << k;
  }
  EXPECT_EQ(count(page, "data-page="), 2u);

  // The sources: a picture per page of each input's 8-bit pixels at its
  // rectangle, nothing elsewhere. Page 0 holds the tall sprite's first 1024
  // rows and the four 8-row sprites, page 1 the tall one's last 76.
  nlohmann::json sources = nlohmann::json::parse(
      between(page, "<script type=\"application/json\" id=\"sources\">", "</script>"));
  ASSERT_EQ(sources.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    std::string src = sources[k].get<std::string>();
    ASSERT_TRUE(src.starts_with("data:image/png;base64,")) << "page " << k;
    std::string png = base64_decode(src.substr(src.find(',') + 1));
    decoded_image image =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), "sources")
            .value();
    ASSERT_EQ(image.width, 1024u);
    ASSERT_EQ(image.height, 1024u);
    size_t set = 0, other = 0;
    for (uint32_t word : image.pixels) {
      set += word == 0x80336699;
      other += word != 0x80336699 && word != 0;
    }
    EXPECT_EQ(set, k == 0 ? 16u * 1024 + 4 * 16 * 8 : 16u * 76) << "page " << k;
    EXPECT_EQ(other, 0u) << "page " << k;
  }

  nlohmann::json data = nlohmann::json::parse(
      between(page, "<script type=\"application/json\" id=\"data\">", "</script>"));
  ASSERT_EQ(data["subs"].size(), names.size());
  ASSERT_EQ(data["pages"].size(), 2u);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) {
    const nlohmann::json& s = data["subs"][i];
    EXPECT_EQ(data_bytes(s[0]), sorted[i]);
    EXPECT_EQ(data_bytes(s[5]), sorted[i] + ".tga");                          // the input path
    EXPECT_EQ(s[6].get<long long>(), 16 * (sorted[i] == "tall" ? 1100 : 8));  // partial alpha
  }
  // Page 0 is covered by the tall sprite's 1024 rows and four 8-row ones,
  // page 1 by the tall sprite's last 76.
  EXPECT_DOUBLE_EQ(data["pages"][0]["fill"].get<double>(),
                   std::round((16.0 * 1024 + 4 * 16 * 8) / (1024 * 1024) * 1e4) / 1e4);
  EXPECT_DOUBLE_EQ(data["pages"][1]["fill"].get<double>(),
                   std::round(16.0 * 76 / (1024 * 1024) * 1e4) / 1e4);
}

// With --alias a rectangle that names share counts once in a page's fill:
// two 512 x 512 copies and a 100 x 10 sprite fill a quarter of the page
// and a little, not half.
TEST(Html, APageFillCountsASharedRectangleOnce) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  std::vector<uint32_t> big(size_t(512) * 512, 0xFF204060), small(100 * 10, 0xFF602040);
  write_bytes(dir / "a.tga", encode_tga(512, 512, big));
  write_bytes(dir / "b.tga", encode_tga(512, 512, big));
  write_bytes(dir / "c.tga", encode_tga(100, 10, small));
  ASSERT_EQ(testing::run_texpage({"--alias", "out", "a.tga", "b.tga", "c.tga"},
                                 {.cwd = dir.path().string()})
                .status,
            0);
  auto view = testing::run_program(TEXPAGE_VIEW_BIN, {"--html", "page.html", "out"},
                                   {.cwd = dir.path().string()});
  ASSERT_EQ(view.status, 0) << view.err;
  std::vector<uint8_t> bytes = read_bytes(dir / "page.html");
  std::string page(bytes.begin(), bytes.end());
  nlohmann::json data = nlohmann::json::parse(
      between(page, "<script type=\"application/json\" id=\"data\">", "</script>"));
  ASSERT_EQ(data["subs"].size(), 3u);
  EXPECT_DOUBLE_EQ(data["pages"][0]["fill"].get<double>(),
                   std::round((512.0 * 512 + 100 * 10) / (1024 * 1024) * 1e4) / 1e4);
  EXPECT_EQ(count(page, "<br>fill 25.1%<br>"), 1u);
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
  // Without a report: no list of lost alpha, no sources.
  EXPECT_EQ(page.find("id=\"lost\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"sources\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"compare\""), std::string::npos);
}

// An output set in dir/out of `count` 1 x 1 sprites named `stem` and a
// five-digit number, on one page: the page file of a texpage run, the index
// written here (texpage would need `count` input files). With `report`, a
// report in dir/report.json naming each sprite's input `path_stem` and its
// number.
void make_named_output(const temp_dir& dir, size_t count, const std::string& stem,
                       const std::string& path_stem = "") {
  fs::create_directory(dir / "out");
  for (const char* input : {"a.tga", "b.tga"})
    write_bytes(dir / input, encode_tga(2, 2, std::vector<uint32_t>(4, 0xFF336699)));
  ASSERT_EQ(testing::run_texpage({"out", "a.tga", "b.tga"}, {.cwd = dir.path().string()}).status,
            0);
  std::vector<view::index_entry> entries;
  nlohmann::json report = {{"subtextures", nlohmann::json::array()}};
  for (size_t i = 0; i < count; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%05zu", i);
    view::index_entry e{stem + number,           uint16_t(i), uint16_t(2 * (i % 512)),
                        uint16_t(2 * (i / 512)), 1,           1};
    if (!path_stem.empty())
      report["subtextures"].push_back({{"name", e.name},
                                       {"path", path_stem + number + ".tga"},
                                       {"x", e.x},
                                       {"y", e.y},
                                       {"width", 1},
                                       {"height", 1},
                                       {"psnr_db", 40.5},
                                       {"mean_squared_error", 5.8},
                                       {"partial_alpha_pixels", 0},
                                       {"opaque_pixels", 1}});
    entries.push_back(std::move(e));
  }
  write_bytes(dir / "out/SYSTEM.IDX", fuzz::index_bytes(entries, 1));
  if (!path_stem.empty()) {
    std::string text = report.dump();
    write_bytes(dir / "report.json", std::vector<uint8_t>(text.begin(), text.end()));
  }
}

// The page is a small multiple of what it shows: its pictures (base64 is
// 4/3 of the PNG bytes) and the index (and report), whatever bytes the names
// hold; each name once, never escaped twice.
TEST(Html, PageSizeIsBoundByItsPagesAndIndex) {
  const std::string lt(395, '<'), controls(300, '\x01'), high(300, '\x80');
  struct {
    const char* what;
    std::string stem, path_stem;
  } cases[] = {
      {"plain names", "sprite", ""},
      {"names of '<'", lt, ""},
      {"names of control bytes", controls, ""},
      {"names that are not UTF-8", high, ""},
      {"a report with paths of '<'", lt, "in/" + lt},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    make_named_output(dir, 3000, c.stem, c.path_stem);
    std::vector<std::string> args = {"--html=page.html", "out"};
    if (!c.path_stem.empty()) args.push_back("--report=report.json");
    auto view = testing::run_program(TEXPAGE_VIEW_BIN, args, {.cwd = dir.path().string()});
    ASSERT_EQ(view.status, 0) << c.what << ": " << view.err;
    auto png = testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--png", "png"},
                                    {.cwd = dir.path().string()});
    ASSERT_EQ(png.status, 0) << png.err;
    const uint64_t pictures = fs::file_size(dir / "png/page-0.png");
    uint64_t inputs = fs::file_size(dir / "out/SYSTEM.IDX");
    if (!c.path_stem.empty()) inputs += fs::file_size(dir / "report.json");
    const uint64_t fixed = 64 << 10;  // the style, the script, the header
    const uint64_t bytes = fs::file_size(dir / "page.html");
    EXPECT_LE(bytes, pictures * 4 / 3 + 3 * inputs + fixed)
        << c.what << ": " << bytes << " bytes for " << pictures << " of pictures and " << inputs
        << " of index and report";
  }
}

// 65,535 sprites, each named with 395 '<': a valid index of 27 MB, a page
// that was ten times as large and held whole, twice, before it was written.
// Streamed, with each name once, it fits in 512 MB of address space.
TEST(Html, LargeNamesFitInModestMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
  temp_dir dir;
  make_named_output(dir, 65535, std::string(395, '<'));
  auto view =
      testing::run_program(TEXPAGE_VIEW_BIN, {"--html=page.html", "out"},
                           {.cwd = dir.path().string(), .address_space_limit = rlim_t(512) << 20});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_TRUE(view.err.ends_with("Wrote page.html\n")) << view.err;
  EXPECT_LE(fs::file_size(dir / "page.html"), 3 * fs::file_size(dir / "out/SYSTEM.IDX"));
}

// Short of memory at any point, the viewer says so and ends with status 1:
// never an abort, never a page cut short under its name, no temporary file
// left. The limits step down a megabyte at a time from one that is enough
// until one is too small for the index to be read.
TEST(Html, NoMemoryForThePageIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
  temp_dir dir;
  make_named_output(dir, 1000, "s");
  size_t written = 0, refused = 0;
  for (int megabytes = 64; megabytes > 0; --megabytes) {
    fs::remove(dir / "page.html");
    auto view = testing::run_program(
        TEXPAGE_VIEW_BIN, {"--html=page.html", "out"},
        {.cwd = dir.path().string(), .address_space_limit = rlim_t(megabytes) << 20});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with(".texpage-tmp."))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << megabytes << " MB";
    if (view.status == 0) {
      ++written;
      EXPECT_TRUE(view.err.ends_with("Wrote page.html\n")) << megabytes << " MB: " << view.err;
      continue;
    }
    ASSERT_EQ(view.status, 1) << megabytes << " MB: " << view.err;
    EXPECT_FALSE(fs::exists(dir / "page.html")) << megabytes << " MB";
    EXPECT_NE(view.err.find("not enough memory"), std::string::npos)
        << megabytes << " MB: " << view.err;
    if (!view.err.ends_with("page.html: not written, not enough memory\n")) break;  // the index
    ++refused;
  }
  EXPECT_GT(written, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace texpage
