// --slice (sheets and strips cut into frames) and --alias (identical
// subtextures sharing one rectangle): each against the run it must equal,
// a run on the frames cut by hand or on the images placed apart.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "input/formats/decode.h"
#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_bytes;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;

testing::run_result run_view(const std::vector<std::string>& args, const fs::path& cwd) {
  return testing::run_program(TEXPAGE_VIEW_BIN, args,
                              {.cwd = cwd.string(), .file_size_limit = RLIM_INFINITY});
}

// A picture of varied colours and alphas, different for each seed.
std::vector<uint32_t> varied(uint16_t width, uint16_t height, uint32_t seed) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (size_t k = 0; k < pixels.size(); ++k) {
    uint32_t v = uint32_t(k) * 2654435761u + seed * 40503u;
    pixels[k] = (v ^ v >> 13) * 0x9E3779B1u;
  }
  return pixels;
}

tga_layout run_length() {
  tga_layout layout;
  layout.rle = true;
  return layout;
}

void write_tga(const fs::path& path, uint16_t width, uint16_t height,
               const std::vector<uint32_t>& upright, const tga_layout& layout = {}) {
  fs::create_directories(path.parent_path());
  write_bytes(path, encode_tga(width, height, upright, layout));
}

// The frame at (left, top) of an upright picture `width` pixels wide.
std::vector<uint32_t> crop(const std::vector<uint32_t>& upright, size_t width, size_t left,
                           size_t top, size_t frame_width, size_t frame_height) {
  std::vector<uint32_t> frame;
  for (size_t row = 0; row < frame_height; ++row)
    for (size_t column = 0; column < frame_width; ++column)
      frame.push_back(upright[(top + row) * width + left + column]);
  return frame;
}

// A full run in `dir`/`out`, which it makes, OUTDIR going after the options
// in `args`; the status must be 0.
testing::run_result full_run(const fs::path& dir, const std::string& out,
                             std::vector<std::string> args) {
  fs::remove_all(dir / out);
  fs::create_directory(dir / out);
  args.insert(std::find_if(args.begin(), args.end(),
                           [](const std::string& arg) { return !arg.starts_with("--"); }),
              out);
  testing::run_result run = run_texpage(args, {.cwd = dir.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run;
}

json index_json(const fs::path& dir, const std::string& out) {
  testing::run_result view = run_view({"--json", out}, dir);
  EXPECT_EQ(view.status, 0) << view.err;
  return json::parse(view.out);
}

std::string last_line_of(const std::string& text) {
  std::string body = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
  return body.substr(body.rfind('\n') + 1);  // npos + 1 is 0
}

void expect_same_files(const fs::path& a, const fs::path& b) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(a))
    names.insert(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(b))
    names.insert(entry.path().filename().string());
  for (const std::string& name : names) {
    ASSERT_TRUE(fs::exists(a / name) && fs::exists(b / name)) << name;
    EXPECT_TRUE(read_bytes(a / name) == read_bytes(b / name)) << name << " differs";
  }
}

// A sheet of 3 x 2 frames of 8 x 6 pixels, one of them wholly transparent,
// cut by --slice, gives the very files a run on the six frames cut by hand
// gives (named sheet_0 ... sheet_5), whatever the file's row order and
// encoding and whatever conversion (each frame is converted on its own, as
// a file of its own is: the error diffusion and the bleed stay inside it).
TEST(Slice, SheetEqualsTheFramesCutByHand) {
  struct layout_case {
    const char* what;
    tga_layout layout;
  };
  tga_layout bottom_up;
  bottom_up.bottom_up = true;
  const layout_case layouts[] = {{"top-down", {}}, {"bottom-up", bottom_up}, {"rle", run_length()}};
  const std::vector<std::vector<std::string>> conversions = {
      {}, {"--colour=diffuse", "--bleed", "--alpha=diffuse"}};
  constexpr uint16_t fw = 8, fh = 6, width = 3 * fw, height = 2 * fh;
  std::vector<uint32_t> sheet = varied(width, height, 7);
  for (size_t row = fh; row < height; ++row)  // frame 4 (the middle of the bottom row)
    for (size_t column = fw; column < 2 * fw; ++column) sheet[row * width + column] = 0x00123456;
  for (const layout_case& c : layouts)
    for (const std::vector<std::string>& conversion : conversions) {
      SCOPED_TRACE(std::string(c.what) + (conversion.empty() ? "" : " " + conversion[0]));
      temp_dir dir;
      write_tga(dir.path() / "art/sheet.tga", width, height, sheet, c.layout);
      write_tga(dir.path() / "art/other.tga", 5, 9, varied(5, 9, 3));
      for (size_t k = 0; k < 6; ++k)
        write_tga(dir.path() / ("hand/sheet_" + std::to_string(k) + ".tga"), fw, fh,
                  crop(sheet, width, k % 3 * fw, k / 3 * fh, fw, fh), c.layout);
      write_tga(dir.path() / "hand/other.tga", 5, 9, varied(5, 9, 3));
      // One page-folder name in both indexes.
      std::vector<std::string> sliced = conversion, by_hand = conversion;
      sliced.push_back("--target-dir=out");
      by_hand.push_back("--target-dir=out");
      sliced.insert(sliced.end(), {"--slice=8x6:sheet.tga", "art"});
      by_hand.push_back("hand");
      testing::run_result cut = full_run(dir.path(), "a", sliced);
      full_run(dir.path(), "b", by_hand);
      expect_same_files(dir.path() / "a", dir.path() / "b");
      EXPECT_EQ(cut.out, full_run(dir.path(), "b", by_hand).out);  // the sketch
      json index = index_json(dir.path(), "a");
      std::vector<std::string> names;
      for (const json& e : index["subtextures"]) names.push_back(e["name"]);
      EXPECT_EQ(names, (std::vector<std::string>{"other", "sheet_0", "sheet_1", "sheet_2",
                                                 "sheet_3", "sheet_4", "sheet_5"}));
    }
}

// Sheets with a margin and spacing, and strips a pixel short of their
// frame count: each frame is the piece a hand would cut (those past the
// image's edge cut there), named in reading order; the frames of an image
// known by its header alone (a dry run) have the same sizes. A rule that
// cuts no input is warned about.
TEST(Slice, MarginSpacingAndCountCutAsByHand) {
  struct frame {
    size_t left, top, width, height;
  };
  struct {
    const char* rule;
    uint16_t width, height;
    std::vector<frame> frames;
  } cases[] = {
      // 2 x 2 frames of 8 x 6, 1 in from the edges, 2 apart, 1 to spare.
      {"8x6,margin=1,spacing=2",
       20,
       16,
       {{1, 1, 8, 6}, {11, 1, 8, 6}, {1, 9, 8, 6}, {11, 9, 8, 6}}},
      {"8x6,spacing=2", 18, 6, {{0, 0, 8, 6}, {10, 0, 8, 6}}},
      // 3 frames of 10, the last a pixel short (as pingus' smasher).
      {"10x6,count=3", 29, 6, {{0, 0, 10, 6}, {10, 0, 10, 6}, {20, 0, 9, 6}}},
      // The first 3 of a sheet of 2 x 2, in reading order.
      {"4x3,count=3,margin=1", 10, 7, {{1, 1, 4, 3}, {5, 1, 4, 3}, {1, 4, 4, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    temp_dir dir;
    std::vector<uint32_t> sheet = varied(c.width, c.height, 5);
    write_tga(dir.path() / "art/sheet.tga", c.width, c.height, sheet);
    write_tga(dir.path() / "art/other.tga", 5, 9, varied(5, 9, 3));
    write_tga(dir.path() / "hand/other.tga", 5, 9, varied(5, 9, 3));
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const frame& f = c.frames[k];
      write_tga(dir.path() / ("hand/sheet_" + std::to_string(k) + ".tga"), uint16_t(f.width),
                uint16_t(f.height), crop(sheet, c.width, f.left, f.top, f.width, f.height));
    }
    const std::string rule = std::string("--slice=") + c.rule + ":sheet.tga";
    testing::run_result cut =
        full_run(dir.path(), "a", {"--target-dir=out", rule, "--slice=1x1:none*", "art"});
    EXPECT_EQ(cut.err.find("texpage: warning: --slice=1x1:none* cut no input\n"), 0u) << cut.err;
    testing::run_result hand = full_run(dir.path(), "b", {"--target-dir=out", "hand"});
    expect_same_files(dir.path() / "a", dir.path() / "b");
    EXPECT_EQ(cut.out, hand.out);
    testing::run_result dry = run_texpage({"-n", rule, "out", "art"}, {.cwd = dir.path().string()});
    testing::run_result dry_hand = run_texpage({"-n", "out", "hand"}, {.cwd = dir.path().string()});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(last_line_of(dry.out), last_line_of(dry_hand.out));
  }
}

// A strip wider than the atlas fits when its frames do: the atlas checks,
// in the header pass and in the area check, are the frame's. The report
// names each frame's image and place in it; the dependency file names the
// image once; texpage-view --compare cuts the frames from it again.
TEST(Slice, StripWiderThanTheAtlasIsPlacedFrameByFrame) {
  temp_dir dir;
  std::vector<uint32_t> strip = varied(4224, 18, 1);
  write_tga(dir.path() / "graphics/001.tga", 4224, 18, strip, run_length());
  write_tga(dir.path() / "graphics/icon.tga", 4, 4, varied(4, 4, 2));
  const std::vector<std::string> inputs = {"graphics"};
  testing::run_result run =
      full_run(dir.path(), "out",
               {"--slice=132x18:0*.tga", "--report=r.json", "--depfile=d.dep", "graphics"});
  json index = index_json(dir.path(), "out");
  ASSERT_EQ(index["subtextures"].size(), 33u);
  json report = json::parse(testing::read_text(dir.path() / "r.json"));
  std::map<std::string, json> by_name;
  for (const json& e : report["subtextures"]) by_name[e["name"]] = e;
  ASSERT_TRUE(by_name.count("001_31"));
  EXPECT_EQ(by_name["001_31"]["sliced_from"], "001");
  EXPECT_EQ(by_name["001_31"]["frame_x"], 31 * 132);
  EXPECT_EQ(by_name["001_31"]["path"], "graphics/001.tga");
  EXPECT_FALSE(by_name["icon"].contains("sliced_from"));
  std::string dep = testing::read_text(dir.path() / "d.dep");
  EXPECT_EQ(dep, "out/SYSTEM.IDX: \\\n  graphics/001.tga \\\n  graphics/icon.tga \\\n  graphics\n");
  testing::run_result compare = run_view({"--report=r.json", "--compare=cmp", "out"}, dir.path());
  EXPECT_EQ(compare.status, 0) << compare.err;
  // The dry run sees the frames too, and ends as the full run.
  testing::run_result dry = run_texpage({"--dry-run", "--slice=132x18:0*.tga", "out", "graphics"},
                                        {.cwd = dir.path().string()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("Inputs taken: 2\nSubtextures with the frames --slice cuts: 33\n"),
            std::string::npos)
      << dry.out;
  // A glob that does not match leaves the strip whole: too wide.
  testing::run_result whole =
      run_texpage({"--slice=132x18:*.png", "out", "graphics"}, {.cwd = dir.path().string()});
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.err.find("graphics/001.tga: Image is 4224 pixels wide; the atlas is only 1024"),
            std::string::npos)
      << whole.err;
}

// A PNG strip wider than the atlas is cut as the same TGA strip is: the
// decoder checks the size its header gave, not the atlas's width.
TEST(Slice, PngStripWiderThanTheAtlasGivesTheTgaStripsFiles) {
  const std::string convert = testing::find_program("convert");
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  temp_dir dir;
  write_tga(dir.path() / "tga/strip.tga", 1100, 10, varied(1100, 10, 4));
  write_tga(dir.path() / "tga/icon.tga", 4, 4, varied(4, 4, 2));
  fs::create_directories(dir.path() / "png");
  fs::copy_file(dir.path() / "tga/icon.tga", dir.path() / "png/icon.tga");
  ASSERT_EQ(std::system((convert + " " + (dir.path() / "tga/strip.tga").string() +
                         " PNG32:" + (dir.path() / "png/strip.png").string())
                            .c_str()),
            0);
  full_run(dir.path(), "a", {"--target-dir=x", "--slice=110x10:strip.*", "tga"});
  full_run(dir.path(), "b", {"--target-dir=x", "--slice=110x10:strip.*", "png"});
  expect_same_files(dir.path() / "a", dir.path() / "b");
  EXPECT_EQ(index_json(dir.path(), "b")["subtextures"].size(), 11u);
}

// What --slice refuses, each with a message naming what is wrong.
TEST(Slice, RefusalsNameTheImageAndTheFrame) {
  temp_dir dir;
  write_tga(dir.path() / "a.tga", 30, 20, varied(30, 20, 1));
  write_tga(dir.path() / "b.tga", 3, 3, varied(3, 3, 2));
  write_tga(dir.path() / "big.tga", 256, 256, std::vector<uint32_t>(65536, 0xFF000000u),
            run_length());
  fs::create_directory(dir.path() / "out");
  struct refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--slice=7x10:a.tga", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, not a whole number of 7 x 10 frames (--slice)\n"},
      {{"--dry-run", "--slice=10x7:a.tga", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, not a whole number of 10 x 7 frames (--slice)\n"},
      {{"--slice=2000x1:*", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, not a whole number of 2000 x 1 frames (--slice)\n"},
      {{"--slice=1x1:big.tga", "out", "big.tga", "b.tga"},
       1,
       "Too many subtextures: 65537 with the frames --slice cuts (SYSTEM.IDX numbers at most "
       "65535 subtextures); --split writes such art as a collection of sets\n"},
      {{"--dry-run", "--slice=1x1:big.tga", "out", "big.tga", "b.tga"},
       1,
       "Too many subtextures: 65537 with the frames --slice cuts"},
      {{"--slice=0x5:*", "out", "a.tga", "b.tga"},
       2,
       "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB"},
      {{"--slice=5x5", "out", "a.tga", "b.tga"},
       2,
       "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB"},
      {{"--slice=5x5:", "out", "a.tga", "b.tga"},
       2,
       "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB"},
      {{"--slice=5*5:x", "out", "a.tga", "b.tga"},
       2,
       "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB"},
      {{"--slice=70000x5:x", "out", "a.tga", "b.tga"},
       2,
       "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB"},
      {{"--slice=5x5,count=0:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      {{"--slice=5x5,count=2,count=3:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      {{"--slice=5x5,gap=1:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      {{"--slice=5x5,margin:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      {{"--slice=5x5,:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      {{"--slice=5x5,spacing=65536:x", "out"}, 2, "option --slice needs WxH[,count=N]"},
      // More frames than the image has room for, even cut at its edge.
      {{"--slice=10x10,count=7:a.tga", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, room for 6 frames of 10 x 10, not 7 (--slice)\n"},
      // A margin leaves 9 pixels after the whole frames, more than itself.
      {{"--slice=10x10,margin=1:a.tga", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, not a whole number of 10 x 10 frames, a margin of 1 "
       "(--slice)\n"},
      {{"--slice=9x9,spacing=2:a.tga", "out", "a.tga", "b.tga"},
       1,
       "a.tga: Image is 30 x 20 pixels, not a whole number of 9 x 9 frames, a spacing of 2 "
       "(--slice)\n"},
  };
  for (const refusal& c : cases) {
    testing::run_result run = run_texpage(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << "\n" << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out/SYSTEM.IDX")) << c.args[0];
  }
  // Frames of 1 x 1 are fine while they are few enough; the first rule
  // that matches is the one taken.
  testing::run_result ok =
      full_run(dir.path(), "out", {"--slice=15x10:a.tga", "--slice=1x1:*", "a.tga", "b.tga"});
  EXPECT_EQ(index_json(dir.path(), "out")["subtextures"].size(), 4u + 9u);
}

// The real strips this was made for: freedroid's droid pictures, JPEG
// strips of 32 frames of 132 x 180; pingus' smasher, 6 frames of 282 x 189
// in a strip of 1691, a pixel short, which only a count lets through (its
// last frame 281 wide). Each is skipped where its package is missing.
TEST(Slice, RealStrips) {
  struct {
    fs::path strip;
    const char* package;
    std::string rule, refused_rule;  // refused_rule: the same without what lets it through
    std::string name;                // the frames' name before "_K"
    size_t frames;
    int width, height, last_width;
  } cases[] = {
      {"/usr/share/games/freedroid/graphics/001.jpg", "freedroid-data", "132x180:*.jpg", "", "001",
       32, 132, 180, 132},
      {"/usr/share/games/pingus/data/images/traps/smasher.png", "pingus-data",
       "282x189,count=6:*smasher.png", "282x189:*smasher.png", "smasher", 6, 282, 189, 281},
  };
  size_t ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strip.string());
    if (!fs::exists(c.strip)) continue;
    temp_dir dir;
    write_tga(dir.path() / "icon.tga", 4, 4, varied(4, 4, 2));
    fs::create_directory(dir.path() / "out");
    if (!c.refused_rule.empty()) {
      testing::run_result whole =
          run_texpage({"--slice=" + c.refused_rule, "out", c.strip.string(), "icon.tga"},
                      {.cwd = dir.path().string()});
      EXPECT_EQ(whole.status, 1);
      EXPECT_NE(whole.err.find("not a whole number of"), std::string::npos) << whole.err;
    }
    testing::run_result run = run_texpage(
        {"--slice=" + c.rule, "out", c.strip.string(), "icon.tga"}, {.cwd = dir.path().string()});
    if (run.status != 0 && run.err.find("Not a 32-bit TGA file") != std::string::npos)
      continue;  // this build does not read the format
    ASSERT_EQ(run.status, 0) << run.err;
    ++ran;
    json index = index_json(dir.path(), "out");
    ASSERT_EQ(index["subtextures"].size(), c.frames + 1);
    std::map<std::string, json> by_name;
    for (const json& e : index["subtextures"]) by_name[e["name"]] = e;
    for (size_t k = 0; k < c.frames; ++k) {
      const json& frame = by_name[c.name + "_" + std::to_string(k)];
      ASSERT_TRUE(frame.is_object()) << k;
      EXPECT_EQ(frame["width"], k + 1 < c.frames ? c.width : c.last_width) << k;
      EXPECT_EQ(frame["height"], c.height) << k;
    }
  }
  if (ran == 0) GTEST_SKIP() << "neither strip is installed and read (freedroid-data, pingus-data)";
}

// The groups of index entries sharing a rectangle, as sets of names.
std::set<std::set<std::string>> shared_groups(const json& index) {
  std::map<std::tuple<int, int, int, int>, std::set<std::string>> by_rectangle;
  for (const json& e : index["subtextures"])
    by_rectangle[{e["x"], e["y"], e["width"], e["height"]}].insert(e["name"]);
  std::set<std::set<std::string>> groups;
  for (const auto& [rectangle, names] : by_rectangle)
    if (names.size() > 1) groups.insert(names);
  return groups;
}

// --alias: what shares a rectangle and what does not. Every entry keeps its
// name; the viewer finds no fault and names each repeat's first; the pixels
// extracted for every name are those of a run without --alias.
TEST(Alias, IdenticalPixelsAndSizeShareOneRectangle) {
  struct image {
    std::string name;
    uint16_t width, height;
    std::vector<uint32_t> pixels;
  };
  std::vector<uint32_t> base = varied(6, 4, 1);
  std::vector<uint32_t> one_differs = base;
  one_differs[13] ^= 0x00F80000u;  // a red change the 5 bits keep
  // A sheet of 3 x 2 frames of 2 x 2 where frames 0, 2 and 5 are the same.
  std::vector<uint32_t> sheet(6 * 4);
  for (size_t k = 0; k < 6; ++k) {
    uint32_t colour = k == 0 || k == 2 || k == 5 ? 0xFF102030u : 0xFF000000u + uint32_t(k) * 0x1111;
    for (size_t row = 0; row < 2; ++row)
      for (size_t column = 0; column < 2; ++column)
        sheet[(k / 3 * 2 + row) * 6 + k % 3 * 2 + column] = colour;
  }
  struct alias_case {
    const char* what;
    std::vector<image> images;
    std::vector<std::string> options;
    std::set<std::set<std::string>> groups;
    std::map<std::string, std::string> alias_of;  // in the report
  } cases[] = {
      {"same pixels, other names",
       {{"b", 6, 4, base}, {"a", 6, 4, base}, {"c", 6, 4, base}},
       {},
       {{"a", "b", "c"}},
       {{"b", "a"}, {"c", "a"}}},
      {"same words, other size", {{"a", 6, 4, base}, {"b", 4, 6, base}}, {}, {}, {}},
      {"one pixel differs", {{"a", 6, 4, base}, {"b", 6, 4, one_differs}}, {}, {}, {}},
      {"frames of one sheet",
       {{"s", 6, 4, sheet}, {"t", 2, 2, std::vector<uint32_t>(4, 0xFF102030u)}},
       {"--slice=2x2:s.tga"},
       {{"s_0", "s_2", "s_5", "t"}},
       {{"s_2", "s_0"}, {"s_5", "s_0"}, {"t", "s_0"}}},
  };
  for (const alias_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::vector<std::string> args = c.options, apart = c.options;
    args.insert(args.end(), {"--alias", "--report=r.json"});
    for (const image& i : c.images) {
      // Run-length data: decoded after the header pass, as compressed
      // files are.
      write_tga(dir.path() / (i.name + ".tga"), i.width, i.height, i.pixels, run_length());
      args.push_back(i.name + ".tga");
      apart.push_back(i.name + ".tga");
    }
    full_run(dir.path(), "out", args);
    json index = index_json(dir.path(), "out");
    EXPECT_EQ(shared_groups(index), c.groups);
    std::map<std::string, std::string> listed, reported;
    for (const json& e : index["subtextures"])
      if (e.contains("alias_of")) listed[e["name"]] = e["alias_of"];
    json report = json::parse(testing::read_text(dir.path() / "r.json"));
    for (const json& e : report["subtextures"])
      if (e.contains("alias_of")) reported[e["name"]] = e["alias_of"];
    EXPECT_EQ(listed, c.alias_of);
    EXPECT_EQ(reported, c.alias_of);
    // Every name's pixels are what a run without --alias shows for it.
    full_run(dir.path(), "apart", apart);
    ASSERT_EQ(run_view({"--extract=x1", "out"}, dir.path()).status, 0);
    ASSERT_EQ(run_view({"--extract=x2", "apart"}, dir.path()).status, 0);
    expect_same_files(dir.path() / "x1", dir.path() / "x2");
    // The dry run reads the pixels and counts the same repeats.
    size_t repeats = c.alias_of.size();
    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), {"--dry-run"});
    dry.insert(dry.end() - long(c.images.size()), "out");  // after the options
    testing::run_result summary = run_texpage(dry, {.cwd = dir.path().string()});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(
        summary.out.find("Shared rectangles (--alias): " + std::to_string(repeats) + " share"),
        std::string::npos)
        << summary.out;
    // With --keep-going and an input that cannot be used, the usable ones
    // still count the same repeats.
    std::vector<std::string> with_bad = dry;
    with_bad.insert(with_bad.begin(), "--keep-going");
    with_bad.push_back("missing.tga");
    testing::run_result kept = run_texpage(with_bad, {.cwd = dir.path().string()});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_NE(kept.out.find("Shared rectangles (--alias): " + std::to_string(repeats) + " share"),
              std::string::npos)
        << kept.out;
  }
}

// An index entry whose rectangle exactly equals another's is a shared one;
// one that only overlaps it stays a fault.
TEST(Alias, ViewerTakesExactCopiesOnly) {
  temp_dir dir;
  std::vector<uint32_t> pixels = varied(16, 8, 4);
  write_tga(dir.path() / "a.tga", 16, 8, pixels);
  write_tga(dir.path() / "b.tga", 16, 8, pixels);
  full_run(dir.path(), "out", {"--alias", "a.tga", "b.tga"});
  testing::run_result table = run_view({"out"}, dir.path());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(" alias of\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(" a\n"), std::string::npos) << table.out;  // b's row names a
  // The rectangles follow the page-name slots and the table's 4-byte
  // head; b's width is bytes 4-5 of its 8-byte rectangle, the second.
  std::vector<uint8_t> index = read_bytes(dir.path() / "out/SYSTEM.IDX");
  const size_t b_width = 444 + 8 + 4;
  ASSERT_EQ(index[b_width], 16);
  index[b_width] = 15;
  write_bytes(dir.path() / "out/SYSTEM.IDX", index);
  testing::run_result overlap = run_view({"out"}, dir.path());
  EXPECT_EQ(overlap.status, 1);
  EXPECT_NE(overlap.err.find("rectangle of \"b\" lies closer than one pixel to \"a\""),
            std::string::npos)
      << overlap.err;
}

// frozen-bubble ships byte-identical pictures under different names: with
// --alias each group takes one rectangle.
TEST(Alias, FrozenBubbleRepeats) {
  const fs::path root = "/usr/share/games/frozen-bubble";
  if (!fs::exists(root)) GTEST_SKIP() << root << " is not installed (frozen-bubble-data)";
  std::map<std::vector<uint8_t>, std::vector<std::string>> by_bytes;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".png")
      by_bytes[read_bytes(entry.path())].push_back(entry.path().string());
  temp_dir dir;
  std::ofstream list(dir.path() / "list");
  size_t files = 0, groups = 0;
  for (const auto& [bytes, paths] : by_bytes) {
    if (paths.size() < 2) continue;
    ++groups;
    for (const std::string& path : paths) list << path << "\n", ++files;
  }
  list.close();
  if (groups == 0) GTEST_SKIP() << "no byte-identical pictures in " << root;
  full_run(dir.path(), "out", {"--alias", "--names=path", "@list"});
  json index = index_json(dir.path(), "out");
  ASSERT_EQ(index["subtextures"].size(), files);
  std::set<std::tuple<int, int, int, int>> rectangles;
  size_t repeats = 0;
  for (const json& e : index["subtextures"]) {
    rectangles.insert(std::tuple<int, int, int, int>(e["x"], e["y"], e["width"], e["height"]));
    repeats += e.contains("alias_of");
  }
  EXPECT_EQ(rectangles.size(), groups);
  EXPECT_EQ(repeats, files - groups);
}

}  // namespace
}  // namespace texpage
