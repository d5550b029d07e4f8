// texpage-view, through its binary: the round trip back to TGA files, every
// check on a directory corrupted in exactly that way, and the PNG pictures.

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/escape.h"
#include "base/format.h"
#include "checks.h"
#include "input/formats/decode.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "pages/pages.h"
#include "testing/inputs.h"
#include "testing/picture.h"
#include "testing/pixels.h"
#include "testing/support.h"
#include "view/pictures.h"

namespace texpage {
namespace {

using testing::read_bytes;
using testing::read_tga;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

// A child process under no file-size limit, since the page files alone take 2359327 bytes each. A
// test that wants a limit calls testing::run_program itself, as
// ExtractPastTheFileSizeLimitIsAReportedWriteError does, or goes through run_view_limited for
// address space.
testing::run_result run_view(const std::vector<std::string>& args, const std::string& cwd) {
  return testing::run_program(TEXPAGE_VIEW_BIN, args,
                              {.cwd = cwd, .file_size_limit = RLIM_INFINITY});
}

TEST(View, WideningTable) {
  // Five bits widened to eight by repeating the top bits; the opacity bit as
  // alpha 255. Words and results in hexadecimal, results as R, G, B, A bytes.
  struct {
    // Opacity in the top bit, then red, green and blue of five bits each, blue lowest. For 0x9CC3
    // that is opacity 1, red 7, green 6 and blue 3.
    uint16_t word;
    // Red stands in the lowest byte and alpha in the highest, so the bytes lie in memory as R, G,
    // B, A on a little-endian machine. A channel v of five bits becomes v << 3 | v >> 2: in 0x9CC3
    // blue 3 gives 0x18, green 6 gives 0x31 and red 7 gives 0x39, together 0xFF183139.
    uint32_t rgba;
  } cases[] = {
      {0x0000, 0x00000000}, {0x8000, 0xFF000000}, {0x7FFF, 0x00FFFFFF}, {0xFFFF, 0xFFFFFFFF},
      {0x0001, 0x00080000}, {0x0010, 0x00840000}, {0x001E, 0x00F70000}, {0x0020, 0x00000800},
      {0x0400, 0x00000008}, {0x4000, 0x00000084}, {0x9CC3, 0xFF183139},
  };
  for (auto [word, rgba] : cases) EXPECT_EQ(view::widen_pixel(word), rgba) << std::hex << word;
}

TEST(View, SamplesExtractBackToTheirInputsAfterConversion) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  std::vector<std::string> args = {"out"};
  // From the name a subtexture gets, which without --names=path is the file name with its folder
  // and extension cut off, to the input's path. Two samples with one stem would fall together
  // here, so sample stems have to differ.
  std::map<std::string, std::string> path_of;
  for (const auto& entry : fs::directory_iterator(fs::path(TEXPAGE_SOURCE_DIR) / "samples")) {
    args.push_back(entry.path().string());
    path_of[entry.path().stem().string()] = entry.path().string();
  }
  ASSERT_EQ(
      testing::run_texpage(args, {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY})
          .status,
      0);
  auto view = run_view({"out", "--extract", "extracted"}, dir.path().string());
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, "");  // no table unless asked
  for (const auto& [name, path] : path_of) {
    // Both pictures go through testing::upright before they are compared, so that pixel k means
    // the same place in each, whatever row order either file is stored in.
    std::vector<uint32_t> input = testing::upright(read_tga(path.c_str()));
    decoded_image extracted = read_tga((dir / ("extracted/" + name + ".tga")).c_str());
    std::vector<uint32_t> got = testing::upright(extracted);
    // An assertion and not an expectation, because the loop below indexes got by the input's size.
    ASSERT_EQ(got.size(), input.size()) << name;
    // The extract cannot equal the input word for word, as a page keeps only five bits of a
    // channel and one of opacity. Each input pixel is therefore taken through the conversion and
    // back by extracted_by_hand, which does not go through the program under test.
    for (size_t k = 0; k < input.size(); ++k)
      ASSERT_EQ(got[k], testing::extracted_by_hand(input[k])) << name << " pixel " << k;
  }
}

// The worked examples of the pixel rule, one pixel each in a row, come back
// from --extract as their literal TGA words.
TEST(View, ExamplePixelsExtractToTheirWorkedWords) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  // The examples become one image, a single row as wide as there are examples, so pixel k of the
  // extract belongs to example k and a new example needs no change here.
  std::vector<uint32_t> row;
  for (const auto& e : testing::pixel_examples) row.push_back(e.tga);
  write_bytes(dir / "row.tga", encode_tga(uint16_t(row.size()), 1, row));
  write_bytes(
      dir / "z.tga",
      encode_tga(1, 1, std::vector<uint32_t>{0xFF336699}));  // a run takes two inputs at least
  ASSERT_EQ(testing::run_texpage({"out", "row.tga", "z.tga"}, {.cwd = dir.path().string()}).status,
            0);
  auto view = run_view({"out", "--extract", "extracted"}, dir.path().string());
  ASSERT_EQ(view.status, 0) << view.err;
  std::vector<uint32_t> got = testing::upright(read_tga((dir / "extracted/row.tga").c_str()));
  ASSERT_EQ(got.size(), row.size());
  for (size_t k = 0; k < row.size(); ++k)
    EXPECT_EQ(got[k], testing::pixel_examples[k].extracted) << std::hex << row[k];
}

// A good output directory in `dir`/out: a (100 x 8 at 0, 33) and bb
// (1000 x 32 at 0, 0), one page.
void make_good_output(const temp_dir& dir) {
  // The folder must not exist yet in the caller's temporary directory. Its name matters too: it
  // becomes part of the page names in the index, /sys/out/0.gcz, which several tests expect
  // literally.
  fs::create_directory(dir / "out");
  // bb fills rows 0 to 31, row 32 stays free as the one-pixel gap, and a starts at row 33. In the
  // index a still comes first, as number 0, because entries are sorted by name. The offsets and
  // listings expected further down rest on these names and sizes.
  for (auto [name, width, height] : {std::tuple{"a", 100, 8}, std::tuple{"bb", 1000, 32}}) {
    std::vector<uint32_t> pixels(size_t(width) * height, 0xFF336699);
    write_bytes(dir / (std::string(name) + ".tga"),
                encode_tga(uint16_t(width), uint16_t(height), pixels));
  }
  // A failed ASSERT in a helper returns from the helper only. The calling test goes on, and its
  // own first assertions then fail on the absent files.
  ASSERT_EQ(testing::run_texpage({"out", "a.tga", "bb.tga"},
                                 {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY})
                .status,
            0);
}

TEST(View, EveryCheckFiresOnItsCorruption) {
  temp_dir dir;
  make_good_output(dir);
  // The good bytes are kept in memory, so that each case below can start from them and not from
  // what the case before it left on disk.
  const std::vector<uint8_t> good_index = read_bytes(dir / "out/SYSTEM.IDX");
  // The page's size follows from its contents: 1024 x 1024 pixels of two bytes and 24 bytes more
  // expand to 2097176. Stored uncompressed, these take one flag byte for eight bytes, 262147 in
  // all, and four bytes in front for the expanded size, which makes 2359327. So the first flag
  // byte is at offset 4, the second at 13, and header byte 1 at 6.
  const std::vector<uint8_t> good_page = read_bytes(dir / "out/0.gcz");
  // The offsets in the table below hold for this layout only. Thirteen page-name slots of 32 bytes
  // run from 24 to 440, the rectangles of a and bb start at 444 and 452, and the first block ends
  // at 8 * 2 + 448 = 464. The name list starts at 472 and takes 9 bytes, 4 for a and 5 for bb (the
  // text, a zero and a two-byte number), which gives 481.
  ASSERT_EQ(good_index.size(), 481u);

  // The unchanged directory has to pass first. Otherwise a fault found in the loop could come from
  // the output itself and not from the change made to it.
  auto clean = run_view({"out"}, dir.path().string());
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "out: 2 subtextures, 1 page\n");

  using bytes = std::vector<uint8_t>;
  // Returns a change that overwrites bytes from offset at on and leaves the length as it is, so
  // the values must fit inside the file. Both captures are copies, because the change runs long
  // after this call has returned. Numbers of two bytes are given low byte first: {0xFC, 0x03} is
  // 1020.
  auto set = [](size_t at, std::vector<uint8_t> values) {
    return
        [at, values](bytes& b) { std::copy(values.begin(), values.end(), b.begin() + long(at)); };
  };
  // The rectangle rows work by small sums. Moving bb to column 30 makes it end at 30 + 1000 =
  // 1030, past the 1024 columns. Putting a at row 1020 makes it end at 1028, past the only page.
  // Putting a at row 32 lets it touch bb, whose last row is 31, with no free row between them.
  struct corruption {
    const char* file;  // "index" or "page"
    std::function<void(bytes&)> change;
    // Many rows give only the beginning or a middle piece of the line, as the test searches for
    // the text and does not compare whole lines.
    std::string expected;  // a line of stderr
  } cases[] = {
      {"index", set(0, {0xD1}), "out/SYSTEM.IDX: offset 0: first-block length 465 is not 8n + 448"},
      {"index", set(4, {21}), "out/SYSTEM.IDX: offset 4: page-name slot position is 21, not 20"},
      {"index", set(6, {14}), "out/SYSTEM.IDX: offset 6: page count 14 is above the 13 slots"},
      {"index", set(6, {2}), "out/1.gcz: cannot be read"},
      {"index", set(8, {0xB9}),
       "out/SYSTEM.IDX: offset 8: rectangle table position is 441, not 440"},
      {"index", set(12, {0xD8}), "out/SYSTEM.IDX: offset 12: name-list length position 472"},
      {"index", set(17, {1}), "out/SYSTEM.IDX: offset 17: reserved byte is not zero"},
      {"index", set(33, {'1'}),
       "out/SYSTEM.IDX: offset 24: page-name slot 0 \"/sys/out/1.gcz\" does not name"},
      {"index", [](bytes& b) { std::fill(b.begin() + 24, b.begin() + 56, 'x'); },
       "out/SYSTEM.IDX: offset 24: page-name slot 0 has no terminating zero"},
      {"index", set(50, {7}),
       "out/SYSTEM.IDX: offset 50: byte behind the text of page-name slot 0"},
      {"index", set(441, {7}),
       "out/SYSTEM.IDX: offset 441: byte of the unused slot area is not zero"},
      {"index", set(463, {7}),
       "out/SYSTEM.IDX: offset 463: rectangle table terminator is not zero"},
      {"index", set(468, {10}), "out/SYSTEM.IDX: offset 468: name-list length 10 differs"},
      {"index", set(474, {5}), "out/SYSTEM.IDX: offset 474: name entry 0 is numbered 5"},
      {"index", set(472, {'c'}), "out/SYSTEM.IDX: offset 476: name \"bb\" comes before \"c\""},
      {"index", [](bytes& b) { b.resize(473); },
       "out/SYSTEM.IDX: offset 468: name-list length 9 differs from the 1 bytes"},
      {"index", [](bytes& b) { b.resize(100); },
       "out/SYSTEM.IDX: is 100 bytes long, shorter than any index"},
      {"index", set(452, {30}),
       "out/SYSTEM.IDX: offset 452: rectangle of \"bb\" passes column 1023"},
      {"index", set(446, {0xFC, 0x03}),
       "out/SYSTEM.IDX: offset 444: rectangle of \"a\" passes the last page"},
      {"index", set(446, {32}), "lies closer than one pixel to"},
      {"page", [](bytes& b) { b.pop_back(); }, "out/0.gcz: is 2359326 bytes long, not 2359327"},
      {"page", set(0, {0x19}), "out/0.gcz: offset 0: expanded size is 2097177, not 2097176"},
      {"page", set(13, {0x7F}),
       "out/0.gcz: offset 13: flag byte is not 0xFF: compressed page files are not supported"},
      {"page", set(6, {'X'}), "out/0.gcz: offset 6: GC header byte 1 is wrong"},
  };
  // Each round writes both files, the changed one and the good other one, so exactly one change is
  // on disk at a time.
  for (const corruption& c : cases) {
    bytes index = good_index, page = good_page;
    c.change(std::string(c.file) == "index" ? index : page);
    write_bytes(dir / "out/SYSTEM.IDX", index);
    write_bytes(dir / "out/0.gcz", page);
    auto result = run_view({"out"}, dir.path().string());
    EXPECT_EQ(result.status, 1) << c.expected;
    // A search and not a comparison, since one wrong byte may well set off further messages beside
    // the expected one.
    EXPECT_NE(result.err.find(c.expected), std::string::npos)
        << "expected: " << c.expected << "\ngot: " << result.err;
  }
  // The last case changed the page, so the index removed here was the good one and its absence is
  // a new fault of its own. The reason in brackets is the system's text for a missing file.
  fs::remove(dir / "out/SYSTEM.IDX");
  auto missing = run_view({"out"}, dir.path().string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("out/SYSTEM.IDX: cannot be read (No such file or directory)\n"),
            std::string::npos)
      << missing.err;
}

TEST(View, CommandLineMistakesSayWhat) {
  temp_dir dir;
  auto missing = run_view({"nowhere"}, dir.path().string());
  // A folder that cannot be read is a fault of the output and gives status 1. Status 2 is kept for
  // mistakes of the command line, which the table below covers.
  EXPECT_EQ(missing.status, 1);
  // Nothing about the index before it has been read.
  EXPECT_EQ(missing.err, "nowhere/SYSTEM.IDX: cannot be read (No such file or directory)\n");
  // A mistake is one line and status 2, as texpage's; an unknown option
  // names the one it was likely meant to be by texpage's rule.
  struct {
    std::vector<std::string> args;
    // Without the leading program name and the line's end, which the comparison below adds. The
    // whole of stderr is compared, so a second line of output would fail the case.
    std::string err;
  } cases[] = {
      {{"out", "--png"}, "option --png needs a directory: --png DIR"},
      {{"out", "--extract"}, "option --extract needs a directory: --extract DIR"},
      {{"out", "--html"}, "option --html needs a file: --html FILE"},
      {{"out", "--png="}, "option --png needs a non-empty DIR"},
      {{"out", "--jsno"},
       "unknown option --jsno: did you mean --json? (texpage-view --help lists them)"},
      {{"--extrat=x", "out"},
       "unknown option --extrat: did you mean --extract? (texpage-view --help lists them)"},
      {{"out", "--extract", "x", "--extract-fromat=png"},
       "unknown option --extract-fromat: did you mean --extract-format? (texpage-view --help "
       "lists them)"},
      {{"out", "--verison"},
       "unknown option --verison: did you mean --version? (texpage-view --help lists them)"},
      {{"out", "--colour"}, "unknown option --colour (texpage-view --help lists them)"},
      {{"out", "-x"}, "unknown option -x (texpage-view --help lists them)"},
      {{"out", "--\x1b[31m"}, "unknown option --\\u001b[31m (texpage-view --help lists them)"},
      {{"out", "--json=yes"}, "option --json takes no value"},
      {{"out", "other"}, "unexpected argument other: OUTDIR is out (one OUTDIR only)"},
      {{}, "no OUTDIR given: texpage-view [OPTIONS] OUTDIR (texpage-view --help says more)"},
      {{"--table"},
       "no OUTDIR given: texpage-view [OPTIONS] OUTDIR (texpage-view --help says more)"},
      {{"out", "--compare", "c"}, "--compare needs --report"},
      {{"out", "--report", "r.json"}, "--report needs --compare or --html"},
      {{"out", "--extract-format=png"}, "--extract-format needs --extract"},
      {{"out", "--extract", "x", "--extract-format"},
       "option --extract-format needs a value: --extract-format tga|png"},
      {{"out", "--extract", "x", "--extract-format=gif"},
       "option --extract-format takes tga or png, not gif"},
  };
  for (const auto& c : cases) {
    auto result = run_view(c.args, dir.path().string());
    // Names the case in a failure message by its last argument. The case with no arguments needs a
    // word of its own, because back() on an empty vector is undefined.
    std::string args = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(result.status, 2) << args;
    EXPECT_EQ(result.err, "texpage-view: " + c.err + "\n") << args;
    // A refused command line prints nothing on stdout, so a script that reads the listing does not
    // get part of one.
    EXPECT_EQ(result.out, "") << args;
  }
}

// Decodes a PNG with libpng's own reader into RGBA bytes.
std::vector<uint8_t> decode_png(const std::string& path, size_t& width, size_t& height) {
  // libpng's simplified reader needs a zeroed structure with its version set before the first
  // call. On failure the function returns an empty vector and leaves width and height as the
  // caller had them.
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format is set between the two calls: the first has filled in the picture's own format, and
  // the buffer size and the second call both go by the one requested here. The result therefore
  // has four bytes a pixel, whatever the file stores.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(View, PngPagesAndAtlasDecodeToTheExpectedPixels) {
  temp_dir dir;
  make_good_output(dir);
  auto result = run_view({"out", "--png", "png"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.err;

  // 0xFF336699 (blue 99, green 66, red 33) keeps 19, 12 and 6 of 31, which
  // widen to 9C, 63 and 31.
  const uint32_t expected = 0xFF31639C;
  // Puts the pixel's R, G, B and A bytes into the order of a TGA word, so that expected and
  // magenta below can be written the way the tests write input pixels.
  auto rgba_at = [](const std::vector<uint8_t>& p, size_t width, size_t x, size_t y) {
    const uint8_t* q = &p[4 * (y * width + x)];
    // As a TGA word, blue in the low byte.
    return uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16 | uint32_t(q[3]) << 24;
  };
  size_t width = 0, height = 0;
  std::vector<uint8_t> page = decode_png(dir / "png/page-0.png", width, height);
  ASSERT_EQ(width, 1024u);
  ASSERT_EQ(height, 1024u);
  for (size_t y = 0; y < 1024; ++y)
    for (size_t x = 0; x < 1024; ++x) {
      // The limits follow from the layout of make_good_output: bb covers rows 0 to 31, a covers
      // rows 33 to 40. All other pixels, the free row 32 among them, must be 0, which is
      // transparent black.
      bool in_bb = x < 1000 && y < 32, in_a = x < 100 && y >= 33 && y < 41;
      ASSERT_EQ(rgba_at(page, width, x, y), in_a || in_bb ? expected : 0u) << x << "," << y;
    }

  // The page picture holds the bare pixels. The atlas differs by an outline drawn over the
  // outermost pixels of each subtexture, hence the magenta at a's first corner and bb's last one,
  // and the plain colour further in.
  std::vector<uint8_t> atlas = decode_png(dir / "png/atlas.png", width, height);
  ASSERT_EQ(width, 1024u);
  ASSERT_EQ(height, 1024u);
  const uint32_t magenta = 0xFFFF00FF;                 // as a TGA word: blue FF, green 00, red FF
  EXPECT_EQ(rgba_at(atlas, width, 0, 33), magenta);    // a's corner
  EXPECT_EQ(rgba_at(atlas, width, 999, 31), magenta);  // bb's far corner
  EXPECT_EQ(rgba_at(atlas, width, 50, 36), expected);  // inside a
  EXPECT_EQ(rgba_at(atlas, width, 500, 500), 0u);      // nothing there
}

// --extract-format=png writes the same pixels as the TGA extracts, under the
// same names with .png.
TEST(View, PngExtractsHoldTheTgaExtractsPixels) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  // With --names=path a name keeps its folder, so the extracts land in a sub-folder of the target
  // and the walk below has to go down into it.
  std::vector<std::string> args = {"--names=path", "out"};
  for (const auto& entry : fs::directory_iterator(fs::path(TEXPAGE_SOURCE_DIR) / "samples"))
    args.push_back("samples/" + entry.path().filename().string());
  // A link beside the output lets the inputs be given by a relative path, samples/NAME, while the
  // files stay in the source tree. The names in the index are then the same wherever that tree
  // lies.
  fs::create_directory_symlink(fs::path(TEXPAGE_SOURCE_DIR) / "samples", dir / "samples");
  ASSERT_EQ(
      testing::run_texpage(args, {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY})
          .status,
      0);
  auto tga = run_view({"out", "--extract", "t"}, dir.path().string());
  ASSERT_EQ(tga.status, 0) << tga.err;
  auto png = run_view({"out", "--extract=p", "--extract-format=png"}, dir.path().string());
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.out, "");
  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "t")) {
    // The walk also yields the sub-folders themselves, which hold no pixels.
    if (!entry.is_regular_file()) continue;
    fs::path relative = fs::relative(entry.path(), dir / "t");
    ASSERT_EQ(relative.extension(), ".tga");
    std::vector<uint32_t> expected = testing::upright(read_tga(entry.path().c_str()));
    size_t width = 0, height = 0;
    // replace_extension changes relative itself, so from here on the failure messages name the PNG
    // and not the TGA. libpng's reader gives the top row first, which is why the TGA's pixels were
    // put upright above.
    std::vector<uint8_t> rgba =
        decode_png(dir / "p" / relative.replace_extension(".png"), width, height);
    ASSERT_EQ(rgba.size(), 4 * expected.size()) << relative;
    for (size_t k = 0; k < expected.size(); ++k) {
      const uint8_t* q = &rgba[4 * k];
      // The same reordering as rgba_at in the test before: blue goes to the low byte and alpha to
      // the high one, so that the PNG's bytes compare with a TGA word.
      uint32_t word =
          uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16 | uint32_t(q[3]) << 24;
      ASSERT_EQ(word, expected[k]) << relative << " pixel " << k;
    }
    ++compared;
  }
  // Two of the arguments, the option and the output folder, are not images. The count also catches
  // an extraction that wrote too few files, for which the loop would have passed without comparing
  // them.
  EXPECT_EQ(compared, args.size() - 2);
  EXPECT_FALSE(fs::exists(dir / "p/samples/ball.tga"));
}

TEST(View, TableAndJsonListingsExactly) {
  temp_dir dir;
  make_good_output(dir);
  auto table = run_view({"out"}, dir.path().string());
  EXPECT_EQ(table.status, 0);
  // The rows go by number, which is the index's order of names, and not by position: a comes first
  // although bb lies above it on the page.
  EXPECT_EQ(table.out,
            "name                     number     x      y  width height pages  row\n"
            "a                             0     0     33    100      8     0   33\n"
            "bb                            1     0      0   1000     32     0    0\n");
  auto json = run_view({"out", "--json"}, dir.path().string());
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(
      json.out,
      "{\"pages\": [\"/sys/out/0.gcz\"],\n"
      " \"subtextures\": [\n"
      "  {\"name\": \"a\", \"number\": 0, \"x\": 0, \"y\": 33, \"width\": 100, \"height\": 8, "
      "\"pages\": [0], \"row\": 33},\n"
      "  {\"name\": \"bb\", \"number\": 1, \"x\": 0, \"y\": 0, \"width\": 1000, \"height\": 32, "
      "\"pages\": [0], \"row\": 0}]}\n");
}

// Names are bytes: the JSON listing parses, and gives every name back
// exactly, from "name" when it is UTF-8, else from "name_hex".
TEST(View, JsonNamesRoundTripForEveryByteClass) {
  // In turn: plain ASCII, control bytes, the two characters JSON escapes, and valid sequences of
  // two, three and four bytes. Then come the invalid ones: a lone continuation byte, an overlong
  // form, an encoded surrogate, a byte that UTF-8 does not use and a sequence cut short. When
  // adding a name, note that a \x escape takes in all the hexadecimal digits that follow it, so no
  // letter from a to f may come directly after one.
  const std::vector<std::string> names = {
      "plain",       "ctl\x01\x1f\n",     "q\"uote\\back",
      "two\xc3\xa9", "three\xe2\x82\xac", "four\xf0\x9f\x98\x80",
      "\x80lone",    "over\xc0\xaf",      "sur\xed\xa0\x80",
      "\xff",        "cut\xe2\x82",
  };
  temp_dir dir;
  fs::create_directory(dir / "out");
  std::vector<std::string> args = {"out"};
  std::vector<uint32_t> pixels(4, 0xFF336699);
  for (const std::string& name : names) {
    write_bytes(dir / (name + ".tga"), encode_tga(2, 2, pixels));
    args.push_back("./" + name + ".tga");  // "./": a backslash is then no separator
  }
  ASSERT_EQ(testing::run_texpage(args, {.cwd = dir.path().string()}).status, 0);
  auto view = run_view({"out", "--json"}, dir.path().string());
  ASSERT_EQ(view.status, 0) << view.err;

  nlohmann::json listing = nlohmann::json::parse(view.out);  // throws on what is not JSON
  EXPECT_EQ(listing["pages"], nlohmann::json::array({"/sys/out/0.gcz"}));
  // The one page name is plain ASCII, so it needs no second form in hexadecimal.
  EXPECT_FALSE(listing.contains("pages_hex"));
  std::vector<std::string> got;
  for (const auto& entry : listing["subtextures"]) {
    std::string name = entry["name"].get<std::string>();
    if (entry.contains("name_hex")) {
      std::string hex = entry["name_hex"].get<std::string>(), bytes;
      // Two digits make one byte: "80" gives 0x80. These bytes replace the text under "name",
      // which cannot stand for a name that is not UTF-8.
      for (size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
      EXPECT_NE(bytes, name);  // only names that are not UTF-8 carry it
      name = bytes;
    }
    got.push_back(name);
  }
  std::vector<std::string> expected = names;
  // std::string compares its characters as unsigned bytes, so names that start with 0x80 or above
  // sort behind the ASCII ones, just as in the index.
  std::sort(expected.begin(), expected.end());  // the index is in byte order
  EXPECT_EQ(got, expected);
}

// The files under `dir`, relative to it, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> files;
  // Throws if dir does not exist, so a test that calls this also requires that the folder was
  // made. The order of a directory walk is not defined, hence the sorting below.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

// An output set in `dir`/out whose index names two 2 x 2 subtextures (at 0,0
// and 3,0, one page) as given; the page is texpage's own.
void make_named_output(const temp_dir& dir, const std::string& first, const std::string& second) {
  fs::create_directory(dir / "out");
  std::vector<uint32_t> pixels(4, 0xFF336699);
  // Two ordinary images are packed first to get a real page file. Only the index is replaced
  // afterwards, which allows names that could not come from a file name, such as ".." or "a/", and
  // the same name twice.
  for (const char* name : {"aa", "bb"})
    write_bytes(dir / (std::string(name) + ".tga"), encode_tga(2, 2, pixels));
  ASSERT_EQ(testing::run_texpage({"out", "aa.tga", "bb.tga"}, {.cwd = dir.path().string()}).status,
            0);
  // An entry is name, number, x, y, width and height, and the last argument is the number of
  // pages. The second rectangle starts at column 3, because the first takes columns 0 and 1 and
  // column 2 is the gap.
  write_bytes(dir / "out/SYSTEM.IDX",
              fuzz::index_bytes({{first, 0, 0, 0, 2, 2}, {second, 1, 3, 0, 2, 2}}, 1));
}

TEST(View, ExtractNameRules) {
  // Each row: the two names in the index and the files extraction writes.
  struct {
    const char* first;
    const char* second;
    // In sorted order, as files_under returns them. A name that cannot be used as a path is
    // replaced by "#" and the subtexture's number. One that was met before keeps its text and gets
    // the number behind it, so the second "aa", number 1, becomes aa#1.tga. Since "#" sorts before
    // ".", the numbered file stands first in such a row.
    std::vector<std::string> files;
  } cases[] = {
      {"aa", "bb", {"aa.tga", "bb.tga"}},
      {"aa", "aa", {"aa#1.tga", "aa.tga"}},  // met before
      {"..", "bb", {"#0.tga", "bb.tga"}},    // not a file name of its own
      {"a/", "bb", {"#0.tga", "bb.tga"}},    // an empty part
      {"a\\", "bb", {"#0.tga", "bb.tga"}},   // a backslash
      {".b", "bb", {".b.tga", "bb.tga"}},    // a leading dot is a plain name
      {"/abs", "b", {"#0.tga", "b.tga"}},    // absolute: never outside the folder
      {"a/../b", "c", {"#0.tga", "c.tga"}},
      {"a/./b", "c", {"#0.tga", "c.tga"}},
      {"a//b", "c", {"#0.tga", "c.tga"}},
      {"hero/a", "hero/b", {"hero/a.tga", "hero/b.tga"}},  // sub-folders
      {"hero/walk", "hero/walk/1", {"hero/walk.tga", "hero/walk/1.tga"}},
      {"a", "a.tga/b", {"#1.tga", "a.tga"}},  // a folder where a file is
      {"a/b", "a/b", {"a/b#1.tga", "a/b.tga"}},
  };
  for (const auto& c : cases) {
    // A new directory for each row, as files left from the row before would show up in both
    // listings below.
    temp_dir dir;
    make_named_output(dir, c.first, c.second);
    // The exit status is left unchecked on purpose of this table: it is about which files appear,
    // and some of its indexes, such as those with a name twice, are not ones a normal run writes.
    run_view({"out", "--extract", "x"}, dir.path().string());
    EXPECT_EQ(files_under(dir / "x"), c.files) << c.first << " " << c.second;
    std::vector<std::string> beside;  // nothing outside x/
    for (const auto& entry : fs::directory_iterator(dir.path()))
      beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    // Only the two inputs, the output set and the target folder may be there. A name such as
    // "a/../b" or "/abs" that was followed as a path could leave something else.
    EXPECT_EQ(beside, (std::vector<std::string>{"aa.tga", "bb.tga", "out", "x"}));
  }
}

TEST(View, ExtractAfterNamesPathWritesSubFolders) {
  temp_dir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "hero/walk");
  // Six pixels serve both images, 3 x 2 and 2 x 3. As the sizes are swapped, the checks of width
  // and height at the end would notice if the two extracts had been exchanged.
  std::vector<uint32_t> pixels(6, 0xFF336699);
  write_bytes(dir / "hero/walk/0001.tga", encode_tga(3, 2, pixels));
  write_bytes(dir / "x.tga", encode_tga(2, 3, pixels));
  ASSERT_EQ(testing::run_texpage({"--names=path", "out", "hero/walk/0001.tga", "x.tga"},
                                 {.cwd = dir.path().string()})
                .status,
            0);
  auto view = run_view({"out", "--extract", "sprites"}, dir.path().string());
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(files_under(dir / "sprites"),
            (std::vector<std::string>{"hero/walk/0001.tga", "x.tga"}));
  decoded_image back = read_tga((dir / "sprites/hero/walk/0001.tga").c_str());
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
}

TEST(View, ExtractPastTheFileSizeLimitIsAReportedWriteError) {
  temp_dir dir;
  make_good_output(dir);
  // a.tga (3218 bytes) fits under the limit, bb.tga (128018 bytes) does not.
  auto result = testing::run_program(TEXPAGE_VIEW_BIN, {"out", "--extract", "x"},
                                     {.cwd = dir.path().string(), .file_size_limit = 1 << 16});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("x/bb.tga: Error writing file"), std::string::npos) << result.err;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / "x"))
    files.push_back(entry.path().filename().string());
  // a.tga was finished before bb.tga failed and must stay. The incomplete file must be gone, under
  // its final name and under a temporary one.
  EXPECT_EQ(files, std::vector<std::string>{"a.tga"});  // no temporary file left
}

TEST(View, VersionAndHelpOneOptionPerEntry) {
  temp_dir dir;
  auto version = run_view({"--version"}, dir.path().string());
  EXPECT_EQ(version.status, 0);
  auto texpage = testing::run_texpage({"--version"});
  ASSERT_TRUE(texpage.out.starts_with("texpage "));
  // "texpage " is eight characters long, so substr(8) leaves the version and the line's end. The
  // check of the beginning above makes sure that the cut falls in the right place.
  EXPECT_EQ(version.out, "texpage-view " + texpage.out.substr(8));  // the project's version

  auto help = run_view({"--help"}, dir.path().string());
  EXPECT_EQ(help.status, 0);
  // Every option starts a line of its own; no other line starts with "-".
  std::vector<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    size_t text = line.find_first_not_of(' ');
    // Lines of running text are passed over; only those whose first visible character is a dash
    // count as options, and these must be indented by exactly two columns.
    if (text != std::string::npos && line[text] == '-') {
      EXPECT_EQ(text, 2u) << line;
      size_t name = line.find("--", text);  // after a short form, "-h, "
      // Takes the long name up to the next space, so "  --png DIR" would give "--png". If no space
      // follows, find returns npos and substr takes the rest of the line.
      options.push_back(line.substr(name, line.find(' ', name) - name));
    }
  }
  // The order counts as well as the names, so a new option has to be entered here at the place
  // where the help text shows it.
  EXPECT_EQ(options, (std::vector<std::string>{"--help", "--version", "--table", "--json", "--png",
                                               "--extract", "--extract-format", "--compare",
                                               "--html", "--report", "--jobs"}));
}

TEST(View, ARectangleAcrossAPageBorderListsBothPagesAndItsRow) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  // a leaves only 4 of the 1024 columns free, too few for b's 10, so b has to go below it. After
  // the free row 1000 it starts at row 1001, which puts 23 of its rows on page 0 and the other 77
  // on page 1.
  std::vector<uint32_t> tall(1020 * 1000, 0xFF336699), low(10 * 100, 0xFF336699);
  write_bytes(dir / "a.tga", encode_tga(1020, 1000, tall));
  write_bytes(dir / "b.tga", encode_tga(10, 100, low));  // below a: rows 1001 to 1100
  ASSERT_EQ(testing::run_texpage({"out", "a.tga", "b.tga"},
                                 {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY})
                .status,
            0);
  auto table = run_view({"out"}, dir.path().string());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "name                     number     x      y  width height pages  row\n"
            "a                             0     0      0   1020   1000     0    0\n"
            "b                             1     0   1001     10    100   0-1 1001\n");
  auto json = run_view({"out", "--json"}, dir.path().string());
  nlohmann::json listing = nlohmann::json::parse(json.out);
  EXPECT_EQ(listing["subtextures"][0]["pages"], nlohmann::json::array({0}));
  EXPECT_EQ(listing["subtextures"][1]["pages"], nlohmann::json::array({0, 1}));
  EXPECT_EQ(listing["subtextures"][1]["row"], 1001);
}

// Each column is as wide as its widest cell: a long name, an escaped one
// or one of many-byte characters leaves the columns aligned.
TEST(View, TableColumnsFitTheirLongestCell) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  const std::string long_name = "a_sprite_name_longer_than_the_usual_column";  // 42 characters
  const std::string accented = "\xc3\xa9t\xc3\xa9";                            // 3 characters
  std::vector<uint32_t> pixels(4 * 2, 0xFF336699);
  // The loop needs one element type, so the last two names are made into strings explicitly. The
  // second of them holds an escape byte, which the table shows as six characters, so its cell is 7
  // wide and not 2.
  for (const std::string& name : {long_name, accented, std::string("b\x1b"), std::string("c")})
    write_bytes(dir / (name + ".tga"), encode_tga(4, 2, pixels));
  ASSERT_EQ(
      testing::run_texpage({"out", long_name + ".tga", accented + ".tga", "b\x1b.tga", "c.tga"},
                           {.cwd = dir.path().string()})
          .status,
      0);
  // Numbers and positions go different ways here. The x values 0, 5, 10 and 15 follow the order of
  // the command line, four columns of picture and one of gap each. The numbers follow the byte
  // order of the names, which puts the accented one last, as it begins with 0xC3.
  auto table = run_view({"out"}, dir.path().string());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(
      table.out,
      "name                                       number     x      y  width height pages  row\n"
      "a_sprite_name_longer_than_the_usual_column      0     0      0      4      2     0    0\n"
      "b\\u001b                                         1    10      0      4      2     0    0\n"
      "c                                               2    15      0      4      2     0    0\n"
      // Three characters in five bytes, padded by characters.
      "\xc3\xa9t\xc3\xa9                                             3     5      0      4      2  "
      "   0    0\n");
}

TEST(View, PicturesPrintNoTableUnlessAsked) {
  temp_dir dir;
  make_good_output(dir);
  // A second run into the same folder with the same inputs, this time to get the report that the
  // --compare case needs.
  ASSERT_EQ(testing::run_texpage({"--report=run.json", "out", "a.tga", "bb.tga"},
                                 {.cwd = dir.path().string()})
                .status,
            0);
  const std::string table = run_view({"out"}, dir.path().string()).out;
  // Without this check an empty table would make the last comparison in the loop pass for the
  // wrong reason.
  ASSERT_TRUE(table.starts_with("name "));
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--png", "p"}, {"--extract", "x"}, {"--compare", "c", "--report", "run.json"}}) {
    // The folder goes in front, so args[1] is the option under test and names the case in a
    // failure.
    args.insert(args.begin(), "out");
    auto quiet = run_view(args, dir.path().string());
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "") << args[1];
    args.push_back("--table");
    // The same command again with --table must print exactly what a run without pictures prints.
    // It writes into folders that the quiet run has already filled.
    EXPECT_EQ(run_view(args, dir.path().string()).out, table) << args[1];
  }
}

TEST(View, AReportOfAnotherSetIsOneLine) {
  temp_dir dir;
  make_good_output(dir);
  fs::create_directory(dir / "other");
  std::vector<uint32_t> pixels(4 * 4, 0xFF336699);
  std::vector<std::string> args = {"--report=other.json", "other"};
  // Twenty images against the two in out, so the number of entries alone shows that the report
  // belongs to another set.
  for (int k = 0; k < 20; ++k) {
    std::string name = "s" + std::to_string(k) + ".tga";
    write_bytes(dir / name, encode_tga(4, 4, pixels));
    args.push_back(name);
  }
  ASSERT_EQ(testing::run_texpage(args, {.cwd = dir.path().string()}).status, 0);
  auto result = run_view({"out", "--compare", "c", "--report", "other.json"}, dir.path().string());
  EXPECT_EQ(result.status, 1);
  // The whole of stderr: one line for the report and not one for each of the twenty entries that
  // do not match. Nothing may have been drawn by then, which the check below confirms.
  EXPECT_EQ(result.err,
            "out: 2 subtextures, 1 page\n"
            "other.json: not the report of out: it lists 20 subtextures, the index 2\n");
  EXPECT_FALSE(fs::exists(dir / "c/compare-0.png"));
}

// A name with a terminal escape, control bytes and a C1 control: the table
// and the fault messages show them escaped, the JSON listing exactly.
TEST(View, ControlBytesInNamesNeverReachTheTerminal) {
  struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain", "plain"},          {"esc\x1b[2J", "esc\\u001b[2J"},
      {"nl\nx", "nl\\u000ax"},     {"del\x7f", "del\\u007f"},
      {"c1\xc2\x9b", "c1\\u009b"}, {"lone\x9b", "lone\\u009b"},
      {"q\"\\", "q\\\"\\\\"},      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(texpage::escaped_text(c.bytes), c.shown) << c.shown;

  temp_dir dir;
  // The first name would set a terminal's title and the second its text colour if they were
  // printed as they are. One has to come through the table, the other also through a fault
  // message.
  make_named_output(dir, "a\x1b]0;title\x07", "b\x1b[31m");
  std::vector<uint8_t> index = read_bytes(dir / "out/SYSTEM.IDX");
  // A rectangle takes 8 bytes, so b's begins 8 bytes into the table, with x first and its low byte
  // first: 0xFF, 0x03 is 1023.
  index[idx_rectangles_offset + 8] = 0xFF;  // b's x: 1023 + 2 passes the atlas, a fault naming b
  index[idx_rectangles_offset + 9] = 0x03;
  write_bytes(dir / "out/SYSTEM.IDX", index);
  auto result = run_view({"out"}, dir.path().string());
  // The line's end is the one control byte allowed. The cast is needed because char may be signed:
  // a byte such as 0xC3 would then be negative and count as below 0x20.
  for (const std::string& text : {result.out, result.err})
    for (char ch : text)
      EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f) << text;
  EXPECT_NE(result.out.find("a\\u001b]0;title\\u0007"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("rectangle of \"b\\u001b[31m\" passes column 1023"), std::string::npos)
      << result.err;
}

TEST(View, ADirectoryUnderATemporaryNameIsCalledOne) {
  temp_dir dir;
  make_good_output(dir);
  fs::create_directory(dir / "out/.texpage-tmp.left");
  // Both entries carry the temporary prefix, one as a folder and one as a file. Only the file is a
  // fault, and it alone makes the first run end with status 1.
  write_bytes(dir / "out/.texpage-tmp.0.gcz.1.1", {1});
  auto result = run_view({"out"}, dir.path().string());
  EXPECT_EQ(result.status, 1);  // the temporary file
  EXPECT_NE(result.err.find("out/.texpage-tmp.0.gcz.1.1: temporary file left by an interrupted "
                            "run (texpage removes it on its next run)\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("out/.texpage-tmp.left: warning: directory under the name of a "
                            "temporary file: texpage makes no such directory, and it is not part "
                            "of the set\n"),
            std::string::npos)
      << result.err;
  // And texpage does not remove it; no part of the set, it is only a
  // warning, as a stale page file is.
  ASSERT_EQ(testing::run_texpage({"out", "a.tga", "bb.tga"}, {.cwd = dir.path().string()}).status,
            0);
  EXPECT_TRUE(fs::exists(dir / "out/.texpage-tmp.left"));
  EXPECT_FALSE(fs::exists(dir / "out/.texpage-tmp.0.gcz.1.1"));
  // With the file gone the folder remains, and the status is 0 although the warning is still
  // printed: a warning does not change the result.
  auto after = run_view({"out"}, dir.path().string());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err,
            "out: 2 subtextures, 1 page\n"
            "out/.texpage-tmp.left: warning: directory under the name of a temporary file: "
            "texpage makes no such directory, and it is not part of the set\n");
}

// The output of make_good_output with a report, and the report's text.
std::string make_reported_output(const temp_dir& dir) {
  make_good_output(dir);
  // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns void.
  EXPECT_EQ(testing::run_texpage({"--report=run.json", "out", "a.tga", "bb.tga"},
                                 {.cwd = dir.path().string()})
                .status,
            0);
  return testing::read_text(dir / "run.json");
}

TEST(View, CompareRefusesARectanglePastTheAtlasBeforeAnyWrite) {
  temp_dir dir;
  // The report is read before the index is replaced, so it starts out as the true one of this set
  // and only a's rectangle is changed in it.
  nlohmann::json report = nlohmann::json::parse(make_reported_output(dir));
  // a: 1000,1023 60000 x 1 in the index and the report, and a source of
  // that size: its pixels would land far past the atlas.
  write_bytes(dir / "out/SYSTEM.IDX",
              fuzz::index_bytes({{"a", 0, 1000, 1023, 60000, 1}, {"bb", 1, 0, 0, 1000, 32}}, 1));
  // a now ends at 1000 + 60000 = 61000, far beyond the 1024 columns. Index, report and source
  // picture agree on its size, which leaves the rectangle's place as the thing that has to be
  // refused.
  report["subtextures"][0].update({{"x", 1000}, {"y", 1023}, {"width", 60000}, {"height", 1}});
  std::string text = report.dump();
  write_bytes(dir / "run.json", std::vector<uint8_t>(text.begin(), text.end()));
  std::vector<uint32_t> wide(60000, 0xFF336699);
  write_bytes(dir / "a.tga", encode_tga(60000, 1, wide));
  auto result = run_view({"out", "--compare", "c", "--report", "run.json"}, dir.path().string());
  EXPECT_EQ(result.status, 1) << result.err;  // not a crash
  EXPECT_NE(result.err.find("rectangle of \"a\" passes column 1023"), std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(dir / "c/compare-0.png"));  // the sound part still drawn
}

TEST(View, AMalformedReportIsOneMessage) {
  temp_dir dir;
  const std::string good = make_reported_output(dir);
  // Parses the good text anew for each case, so a change made for one case does not reach the
  // next.
  auto changed = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json report = nlohmann::json::parse(good);
    change(report);
    return report.dump();
  };
  struct {
    // The message is what follows "not a texpage report: ". It counts subtextures from 0, as the
    // report's list does. "zz" fails for its digits and "616" for its odd length, and 8.5 and "33"
    // fail because the value has to be a whole number and not a text.
    std::string text, message;
  } cases[] = {
      {changed([](auto& r) { r["subtextures"][0]["path_hex"] = "zz"; }),
       "subtexture 0: \"path_hex\" is not a string of hexadecimal digit pairs"},
      {changed([](auto& r) { r["subtextures"][1]["path_hex"] = "616"; }),
       "subtexture 1: \"path_hex\" is not a string of hexadecimal digit pairs"},
      {changed([](auto& r) { r["subtextures"][0]["name_hex"] = 5; }),
       "subtexture 0: \"name_hex\" is not a string of hexadecimal digit pairs"},
      {changed([](auto& r) { r["subtextures"][0]["x"] = -1; }),
       "subtexture 0: \"x\" is not a number from 0 to 65535"},
      {changed([](auto& r) { r["subtextures"][0]["y"] = "33"; }),
       "subtexture 0: \"y\" is not a number from 0 to 65535"},
      {changed([](auto& r) { r["subtextures"][0]["width"] = 65536; }),
       "subtexture 0: \"width\" is not a number from 0 to 65535"},
      {changed([](auto& r) { r["subtextures"][0]["height"] = 8.5; }),
       "subtexture 0: \"height\" is not a number from 0 to 65535"},
      {changed([](auto& r) { r["subtextures"][0].erase("path"); }),
       "subtexture 0: no \"path\" text"},
      {changed([](auto& r) { r["subtextures"][1] = 7; }), "subtexture 1: not an object"},
      {changed([](auto& r) { r["subtextures"] = "none"; }), "no \"subtextures\" list"},
      {"[1, 2]", "no \"subtextures\" list"},
      {good.substr(0, good.size() / 2), "not JSON"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "run.json", std::vector<uint8_t>(c.text.begin(), c.text.end()));
    auto result = run_view({"out", "--compare", "c", "--report", "run.json"}, dir.path().string());
    EXPECT_EQ(result.status, 1) << c.message;
    // All of stderr is compared, so a bad report must stop at its first fault and must not go on
    // to compare pictures with entries read only in part.
    EXPECT_EQ(result.err,
              "out: 2 subtextures, 1 page\nrun.json: not a texpage report: " + c.message + "\n");
  }
}

// texpage-view under an address-space limit (in a build with AddressSanitizer,
// which needs far more address space of its own, without one).
testing::run_result run_view_limited(const std::vector<std::string>& args, const std::string& cwd,
                                     int megabytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)megabytes;
  return run_view(args, cwd);
#else
  // The limit is given in units of 2^20 bytes, so 512 means 536870912. The cast comes before the
  // shift, as 2048 or more would not fit a 32-bit int once shifted.
  return testing::run_program(TEXPAGE_VIEW_BIN, args,
                              {.cwd = cwd, .address_space_limit = rlim_t(megabytes) << 20});
#endif
}

void make_sparse(const std::string& path, off_t size) {
  // Writing nothing creates the file or empties an old one. truncate then only raises its length:
  // the contents read as zeros, and on a file system with sparse files they take up hardly any
  // disk space.
  write_bytes(path, {});
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(View, FilesLargerThanTheirFormatAllowsAreReportedFromTheirSize) {
  temp_dir dir;
  make_reported_output(dir);
  const off_t gib = off_t(1) << 30;
  struct {
    const char* file;
    off_t size;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"out/0.gcz", 4 * gib, {"out"}, "out/0.gcz: is 4294967296 bytes long, not 2359327\n"},
      {"out/SYSTEM.IDX",
       3 * gib,
       {"out"},
       "out/SYSTEM.IDX: is 3221225472 bytes long, more than any index can be ("},
      {"run.json",
       3 * gib,
       {"out", "--compare", "c", "--report", "run.json"},
       "run.json: is 3221225472 bytes long, more than a report of out can be ("},
  };
  for (const auto& c : cases) {
    // The files are shared by all cases, so the real contents are kept here and put back at the
    // end of the round. Without that the next case would meet the oversized file of this one.
    std::vector<uint8_t> kept = read_bytes(dir / c.file);
    make_sparse(dir / c.file, c.size);
    // Files of 3 and 4 GiB cannot be read whole into 512 MiB of address space. A message that
    // gives the exact length therefore has to come from the file's size and not from reading it.
    auto result = run_view_limited(c.args, dir.path().string(), 512);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    write_bytes(dir / c.file, kept);
  }
}

TEST(View, ARectangleIsCheckedBeforeItsPixelsAreAllocated) {
  temp_dir dir;
  make_good_output(dir);
  // 65535 x 65535 would be 17 GB of pixels.
  write_bytes(dir / "out/SYSTEM.IDX",
              fuzz::index_bytes({{"a", 0, 0, 33, 100, 8}, {"huge", 1, 0, 0, 65535, 65535}}, 1));
  // 65535 x 65535 pixels of four bytes are far more than the 512 MiB allowed. If the buffer were
  // made before the rectangle was checked, the allocation would fail and the message below would
  // not appear.
  auto result = run_view_limited({"out", "--extract", "x"}, dir.path().string(), 512);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("huge: not extracted, its pages cannot be read\n"), std::string::npos)
      << result.err;
  // The entry at fault costs only its own extract; a, which comes before it and is sound, is still
  // written.
  EXPECT_EQ(files_under(dir / "x"), std::vector<std::string>{"a.tga"});
}

TEST(View, NoMemoryForAFileIsNotAReadFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test, so the rest does not run in such a build. run_view_limited
  // would set no limit there, and the allocation expected to fail could succeed.
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
  temp_dir dir;
  make_good_output(dir);
  // The size is chosen between two bounds: small enough to pass the check on an index's length,
  // which the 3 GiB file of the earlier test does not, and larger than the 120 MiB the program
  // gets below. That leaves the allocation as the step that fails.
  make_sparse(dir / "out/SYSTEM.IDX", off_t(200) << 20);  // within what an index may be
  auto result = run_view_limited({"out"}, dir.path().string(), 120);
  EXPECT_EQ(result.status, 1);
  // 200 * 2^20 is 209715200. The message must speak of memory and stand alone: the file is all
  // zeros, and no complaint about its contents may follow when they were not read.
  EXPECT_EQ(result.err,
            "out/SYSTEM.IDX: cannot be read (not enough memory for its 209715200 bytes)\n");
}

}  // namespace
}  // namespace texpage
