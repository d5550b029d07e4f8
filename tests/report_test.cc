// The --colour, --bleed and --report options end to end: the report read
// back with a JSON parser, and the options leaving the default bytes alone.

#include "output/report.h"

#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "input/formats/tga_write.h"
#include "testing/pixels.h"
#include "testing/support.h"

namespace texpage {
namespace {

using nlohmann::json;
using testing::gray;
using testing::read_bytes;
using testing::read_text;
using testing::run_here;
using testing::temp_dir;

// The parent directory is made first, so a path such as a/x.tga works in a fresh temporary
// directory. The caller passes width times height pixels.
void write_tga(const std::string& path, uint16_t width, uint16_t height,
               const std::vector<uint32_t>& pixels) {
  testing::fs::create_directories(testing::fs::path(path).parent_path());
  testing::write_bytes(path, encode_tga(width, height, pixels));
}

TEST(Report, FieldsOfASmallRun) {
  TEXPAGE_POSIX_ONLY("a file name that is not UTF-8");
  temp_dir dir;
  // a/x: gray 29, opaque and at alpha 128: rounding shows 33, an error of 4
  // a channel, 16 mean squared, 36.09 dB; one partial alpha. b/x: white,
  // exact. The third name is the byte FF, not UTF-8, with no opaque pixel.
  const std::string a = dir / "a/x.tga", b = dir / "b/x.tga", odd = dir / "\xff.tga";
  write_tga(a, 2, 1, {gray(29), gray(29, 128)});
  write_tga(b, 1, 1, {gray(255)});
  write_tga(odd, 1, 2, {gray(40, 0), gray(40, 127)});
  testing::fs::create_directories(dir / "out");
  testing::run_options in_dir;
  in_dir.cwd = dir.path().string();
  auto result =
      testing::run_texpage({"--colour=round", "--report=report.json", "out", a, b, odd}, in_dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.err.ends_with("Writing the report ... Done\n")) << result.err;

  json report = json::parse(read_text(dir / "report.json"));
  EXPECT_EQ(report["colour"], "round");
  EXPECT_EQ(report["bleed"], false);
  EXPECT_EQ(report["pages_used"], 1);
  EXPECT_EQ(report["pages_available"], 13);
  EXPECT_FALSE(report.contains("ran_in"));  // every path absolute
  // The 1 x 2 sprite sets maxy = 2; 5 pixels of 2 x 1024 are covered.
  EXPECT_EQ(report["atlas_rows"], 2);
  EXPECT_NEAR(report["atlas_fill"].get<double>(), 5.0 / 2048.0, 1e-6);

  const json& subs = report["subtextures"];
  ASSERT_EQ(subs.size(), 3u);
  // Name order: x (from a), x (from b), then the byte FF.
  EXPECT_EQ(subs[0]["name"], "x");
  EXPECT_EQ(subs[0]["path"], a);
  EXPECT_EQ(subs[0]["width"], 2);
  EXPECT_EQ(subs[0]["height"], 1);
  EXPECT_EQ(subs[0]["x"], 2);
  EXPECT_EQ(subs[0]["y"], 0);
  EXPECT_EQ(subs[0]["pages"], json::array({0}));
  EXPECT_EQ(subs[0]["partial_alpha_pixels"], 1);
  EXPECT_EQ(subs[0]["opaque_pixels"], 2);
  EXPECT_NEAR(subs[0]["mean_squared_error"].get<double>(), 16.0, 1e-4);
  EXPECT_NEAR(subs[0]["psnr_db"].get<double>(), 36.0896, 1e-3);
  EXPECT_FALSE(subs[0].contains("name_hex"));

  EXPECT_EQ(subs[1]["path"], b);
  EXPECT_EQ(subs[1]["x"], 5);
  EXPECT_EQ(subs[1]["mean_squared_error"].get<double>(), 0.0);
  EXPECT_TRUE(subs[1]["psnr_db"].is_null());

  EXPECT_EQ(subs[2]["name"], "\xc3\xbf");  // the byte FF as U+00FF
  EXPECT_EQ(subs[2]["name_hex"], "ff");
  EXPECT_TRUE(subs[2].contains("path_hex"));
  EXPECT_EQ(subs[2]["partial_alpha_pixels"], 1);
  EXPECT_EQ(subs[2]["opaque_pixels"], 0);
  EXPECT_TRUE(subs[2]["mean_squared_error"].is_null());
  EXPECT_TRUE(subs[2]["psnr_db"].is_null());

  EXPECT_EQ(report["duplicate_names"], json::parse(R"([{"name": "x", "count": 2}])"));
}

TEST(Report, PagesOfATallRunAndAwkwardNames) {
  std::vector<subtexture> subs(3);
  subs[0].name = "quote\" back\\ tab\t nul";
  subs[0].name += '\0';
  subs[0].name += "\xc3\xa9 \xed\xa0\x80";  // é, then an encoded surrogate (not UTF-8)
  subs[0].y = 1000, subs[0].width = 4, subs[0].height = 1100;  // pages 0, 1 and 2
  subs[1].name = "empty";
  subs[1].width = 0, subs[1].height = 0;
  subs[2].name = "plain";
  subs[2].y = 2048, subs[2].width = 1, subs[2].height = 1;
  std::vector<sprite_quality> quality(3);
  std::vector<uint8_t> bytes =
      report_bytes({{colour_mode::diffuse, true}, 3, 2049, "/run/\xff"}, subs, quality);
  json report = json::parse(bytes.begin(), bytes.end());
  EXPECT_EQ(report["colour"], "diffuse");
  EXPECT_EQ(report["bleed"], true);
  EXPECT_EQ(report["subtextures"][0]["pages"], json::array({0, 1, 2}));
  EXPECT_EQ(report["subtextures"][1]["pages"], json::array());
  EXPECT_EQ(report["subtextures"][2]["pages"], json::array({2}));
  EXPECT_EQ(report["subtextures"][0]["name"].get<std::string>(),
            std::string("quote\" back\\ tab\t nul") + '\0' + "\xc3\xa9 \xc3\xad\xc2\xa0\xc2\x80");
  EXPECT_EQ(report["subtextures"][0]["name_hex"],
            "71756f746522206261636b5c2074616209206e756c00c3a920eda080");
  EXPECT_EQ(report["duplicate_names"], json::array());
  EXPECT_EQ(report["ran_in_hex"], "2f72756e2fff");
}

TEST(Report, OptionsLeaveTheDefaultBytesAloneAndChangeThemWhenAsked) {
  temp_dir dir;
  std::vector<uint32_t> ramp(64 * 8);
  // Gray rises by 4 a column, from 0 to 252, giving many values that a reduction in colour depth
  // must change. Every third pixel is transparent, so --bleed has clear pixels next to opaque ones
  // to work on.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = gray(uint32_t(k % 64) * 4, k % 3 ? 255 : 0);
  write_tga(dir / "ramp.tga", 64, 8, ramp);
  write_tga(dir / "dot.tga", 1, 1, {gray(77)});
  testing::run_options in_dir;
  in_dir.cwd = dir.path().string();
  auto build = [&](std::vector<std::string> options) {
    // The directory is emptied before each build, so the bytes read back cannot be left over from
    // the build before.
    testing::fs::remove_all(dir / "out");
    testing::fs::create_directories(dir / "out");
    options.push_back("out");
    options.push_back(dir / "ramp.tga");
    options.push_back(dir / "dot.tga");
    auto result = testing::run_texpage(options, in_dir);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this lambda
    // returns the page and index bytes.
    EXPECT_EQ(result.status, 0) << result.err;
    return std::make_pair(read_bytes(dir / "out/0.gcz"), read_bytes(dir / "out/SYSTEM.IDX"));
  };
  auto plain = build({});
  // The report goes beside "out" and not into it; asking for one must change neither the page nor
  // the index.
  EXPECT_EQ(build({"--report=" + (dir / "r.json")}), plain);
  EXPECT_EQ(build({"--colour=top-bits"}), plain);
  for (const char* changed :
       {"--colour=round", "--colour=ordered", "--colour=diffuse", "--bleed"}) {
    auto other = build({changed});
    EXPECT_NE(other.first, plain.first) << changed;
    EXPECT_EQ(other.second, plain.second) << changed;  // the index does not change
  }
}

TEST(Report, BadOptionValues) {
  // Option mistakes end with status 2. The test creates no a.tga or b.tga for these runs, so the
  // message has to come from checking the options.
  auto bad = run_here({"--colour=dither", "out", "a.tga", "b.tga"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "texpage: option --colour takes top-bits, round, ordered or diffuse, not \"dither\"\n");
  EXPECT_EQ(run_here({"--report=", "out", "a.tga", "b.tga"}).err,
            "texpage: option --report needs a file name\n");
  EXPECT_EQ(run_here({"--bleed=yes"}).err, "texpage: option --bleed takes no value\n");
  temp_dir dir;
  write_tga(dir / "a.tga", 1, 1, {gray(1)});
  testing::fs::create_directories(dir / "out");
  testing::run_options in_dir;
  in_dir.cwd = dir.path().string();
  // The options are valid here and the failure comes while writing, as no/such does not exist, so
  // the status is 1 and not 2. Giving a.tga twice is accepted as input.
  auto unwritable =
      testing::run_texpage({"--report=no/such/r.json", "out", "a.tga", "a.tga"}, in_dir);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(
      unwritable.err.ends_with("Writing the report ... Error opening no/such/r.json for writing\n"))
      << unwritable.err;
}

// The RGBA bytes of a compare picture, 2048 x 1024; empty when it is not
// a PNG file of that size.
std::vector<uint8_t> compare_rgba(const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) || image.width != 2048 ||
      image.height != 1024)
    return {};
  return rgba;
}

// texpage-view --compare: the target's picture on the left, the sources
// read back through the report's paths on the right.
TEST(Report, ViewComparesPagesWithTheirSources) {
  temp_dir dir;
  // Gray 29 rounds to 33; the transparent pixel keeps its colour on the
  // right and shows alpha 0 on the left.
  write_tga(dir / "a.tga", 2, 2, {gray(29), gray(29, 0), gray(250), gray(100)});
  write_tga(dir / "b.tga", 1, 1, {0xFF102030});
  testing::fs::create_directories(dir / "out");
  testing::run_options in_dir;
  in_dir.cwd = dir.path().string();
  ASSERT_EQ(
      testing::run_texpage({"--colour=round", "--report=r.json", "out", "a.tga", "b.tga"}, in_dir)
          .status,
      0);
  auto view = testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--compare", "cmp", "--report=r.json"},
                                   in_dir);
  ASSERT_EQ(view.status, 0) << view.err;

  std::vector<uint8_t> rgba = compare_rgba(dir / "cmp/compare-0.png");
  ASSERT_EQ(rgba.size(), size_t(4) * 2048 * 1024);
  auto at = [&](size_t x, size_t y) {
    const uint8_t* q = &rgba[4 * (y * 2048 + x)];
    return std::vector<int>{q[0], q[1], q[2], q[3]};
  };
  json report = json::parse(read_text(dir / "r.json"));
  size_t ax = 0, ay = 0, bx = 0, by = 0;
  for (const json& sub : report["subtextures"])
    (sub["name"] == "a" ? ax : bx) = sub["x"], (sub["name"] == "a" ? ay : by) = sub["y"];
  EXPECT_EQ(at(ax, ay), std::vector<int>({33, 33, 33, 255}));
  EXPECT_EQ(at(1024 + ax, ay), std::vector<int>({29, 29, 29, 255}));
  EXPECT_EQ(at(ax + 1, ay), std::vector<int>({33, 33, 33, 0}));
  EXPECT_EQ(at(ax + 1, ay + 1), std::vector<int>({99, 99, 99, 255}));  // 100 rounds to 99
  EXPECT_EQ(at(1024 + ax + 1, ay), std::vector<int>({29, 29, 29, 0}));
  EXPECT_EQ(at(ax, ay + 1), std::vector<int>({247, 247, 247, 255}));
  EXPECT_EQ(at(1024 + ax, ay + 1), std::vector<int>({250, 250, 250, 255}));
  EXPECT_EQ(at(1024 + bx, by), std::vector<int>({0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(at(1024 + 700, 700), std::vector<int>({0, 0, 0, 0}));

  // A source that changed since the run is left out, with a message.
  write_tga(dir / "b.tga", 3, 1, {0, 0, 0});
  auto changed = testing::run_program(TEXPAGE_VIEW_BIN,
                                      {"out", "--compare=cmp", "--report", "r.json"}, in_dir);
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("b.tga: is 3x1 now, not 1x1 as in the report\n"), std::string::npos)
      << changed.err;
  auto alone = testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--compare=cmp"}, in_dir);
  EXPECT_EQ(alone.status, 2);  // a command-line mistake
  EXPECT_EQ(alone.err, "texpage-view: --compare needs --report\n");
  testing::write_bytes(dir / "bad.json", {'{', '"'});
  auto bad =
      testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--compare=cmp", "--report=bad.json"}, in_dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.json: not a texpage report"), std::string::npos) << bad.err;
}

// The compare pictures and the page's sources of a run in run/ on a strip
// wider than the atlas cut by --slice, viewed from run/ and from the folder
// above it: each frame's source cut from the strip where the report places
// it, the report's relative paths found from the folder texpage ran in.
TEST(Report, ViewCutsFramesOfAWideStripAndFindsSourcesWhereTexpageRan) {
  temp_dir dir;
  // Each pixel of the strip tells its place: red the row, green and blue
  // the column.
  std::vector<uint32_t> strip(size_t(1280) * 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 1280; ++x) strip[y * 1280 + x] = 0xFF000000u | y << 16 | x;
  write_tga(dir / "run/strip.tga", 1280, 20, strip);
  write_tga(dir / "run/t.tga", 64, 32, std::vector<uint32_t>(64 * 32, 0xFF00FF00u));
  testing::fs::create_directories(dir / "run/o");
  ASSERT_EQ(testing::run_texpage(
                {"--slice=20x20:strip.tga", "--report=r.json", "o", "strip.tga", "t.tga"},
                {.cwd = dir / "run"})
                .status,
            0);
  json report = json::parse(read_text(dir / "run/r.json"));
  EXPECT_EQ(report["ran_in"], testing::fs::canonical(dir / "run").string());
  for (const std::string& from : {std::string("run"), std::string(".")}) {
    SCOPED_TRACE(from);
    const std::string run = from == "run" ? "" : "run/";
    testing::fs::remove_all(dir / "c");
    auto view = testing::run_program(
        TEXPAGE_VIEW_BIN, {run + "o", "--compare", dir / "c", "--report", run + "r.json"},
        {.cwd = dir / from});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.err, run + "o: 65 subtextures, 1 page\nWriting page 0 beside its sources ...\n");
    std::vector<uint8_t> rgba = compare_rgba(dir / "c/compare-0.png");
    ASSERT_EQ(rgba.size(), size_t(4) * 2048 * 1024);
    size_t frames = 0, wrong = 0;
    for (const json& sub : report["subtextures"]) {
      if (!sub.contains("sliced_from")) continue;
      ++frames;
      const uint32_t fx = sub["frame_x"], fy = sub["frame_y"], x = sub["x"], y = sub["y"];
      for (uint32_t j = 0; j < 20; ++j)
        for (uint32_t i = 0; i < 20; ++i) {
          const uint8_t* q = &rgba[4 * ((y + j) * 2048 + 1024 + x + i)];
          const uint32_t column = fx + i;
          wrong += q[0] != fy + j || q[1] != column >> 8 || q[2] != (column & 255) || q[3] != 255;
        }
    }
    EXPECT_EQ(frames, 64u);
    EXPECT_EQ(wrong, 0u);
    auto page = testing::run_program(
        TEXPAGE_VIEW_BIN, {"--html", dir / "p.html", run + "o", "--report", run + "r.json"},
        {.cwd = dir / from});
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err.find("pixels wide"), std::string::npos) << page.err;
    EXPECT_EQ(page.err.find("Error opening"), std::string::npos) << page.err;
    EXPECT_NE(page.err.find("Encoding the sources on page 0 as PNG"), std::string::npos);
  }
}

}  // namespace
}  // namespace texpage
