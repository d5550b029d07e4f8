// The alpha rules (--alpha, --alpha-threshold): which pixels each one makes
// opaque, worked out by hand from the 4 x 4 Bayer matrix and the
// Floyd-Steinberg weights; that they keep every pixel's colour, work with
// every colour mode and the bleed; the coverage figures; the options end to
// end.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "input/formats/tga_write.h"
#include "pages/colour.h"
#include "testing/inputs.h"
#include "testing/pixels.h"
#include "testing/support.h"

namespace texpage {
namespace {

using nlohmann::json;
using testing::gray;
using testing::read_bytes;
using testing::run_here;
using testing::temp_dir;

constexpr colour_mode all_modes[] = {colour_mode::top_bits, colour_mode::round,
                                     colour_mode::ordered, colour_mode::diffuse};

colour_settings with_rule(alpha_rule rule, colour_mode mode = colour_mode::top_bits,
                          bool bleed = false) {
  colour_settings settings{mode, bleed};
  settings.alpha = rule;
  return settings;
}

std::vector<uint16_t> convert(const std::vector<uint32_t>& pixels, size_t width,
                              const colour_settings& settings) {
  return testing::convert_sprite(sprite_pixels{pixels.data(), width, pixels.size() / width, false},
                                 settings);
}

// The opacity bits as text, a row per line: X opaque, . transparent.
std::string bits(const std::vector<uint16_t>& words, size_t width) {
  std::string text;
  for (size_t k = 0; k < words.size(); ++k) {
    text += words[k] & 0x8000 ? 'X' : '.';
    if (k % width == width - 1) text += '\n';
  }
  return text;
}

std::vector<uint32_t> flat(size_t count, uint32_t alpha) {
  return std::vector<uint32_t>(count, gray(90, alpha));
}

TEST(Alpha, KnownOpacityPatterns) {
  const alpha_rule dither{alpha_mode::dither}, diffuse{alpha_mode::diffuse};
  struct alpha_case {
    const char* what;
    alpha_rule rule;
    size_t width;
    std::vector<uint32_t> alphas;  // or a flat 5 x 5 sprite of this one alpha
    std::string expected;
  };
  // The matrix, row by row: 0 8 2 10 / 12 4 14 6 / 3 11 1 9 / 15 7 13 5. A
  // pixel is opaque when 32 x alpha > (2m + 1) x 255. Alpha 128 (4096): m up
  // to 7, a checkerboard; 64 (2048): m up to 3. A 5 x 5 sprite repeats its
  // first column and row at the fifth: the matrix starts at the sprite's
  // top-left pixel.
  const alpha_case cases[] = {
      {"half", dither, 5, {128}, "X.X.X\n.X.X.\nX.X.X\n.X.X.\nX.X.X\n"},
      {"quarter", dither, 5, {64}, "X.X.X\n.....\nX.X.X\n.....\nX.X.X\n"},
      // Alpha 8 (256) passes m = 0 only; 1 to 7 pass none; 254 (8128)
      // passes m = 15 (7905); 0 never, 255 always.
      {"one in 16", dither, 5, {8}, "X...X\n.....\n.....\n.....\nX...X\n"},
      {"alpha 7", dither, 5, {7}, ".....\n.....\n.....\n.....\n.....\n"},
      {"alpha 0", dither, 5, {0}, ".....\n.....\n.....\n.....\n.....\n"},
      {"alpha 254", dither, 5, {254}, "XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n"},
      {"alpha 255", dither, 5, {255}, "XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n"},
      // A ramp along row 0 (m = 0 8 2 10 0 8 2 10): 36 x 32 = 1152 < 17 x
      // 255; 73: 2336 > 5 x 255; 109: 3488 < 21 x 255; 146: 4672 > 255;
      // 182: 5824 > 4335.
      {"ramp", dither, 8, {0, 36, 73, 109, 146, 182, 219, 255}, "..X.XXXX\n"},
      // Diffusion, in sixteenths: alpha 100 is 1600, opaque above 2040. A
      // row: 1600 off, its error to the right: 3200 on, -880: 720 off.
      {"diffused row", diffuse, 3, {100, 100, 100}, ".X.\n"},
      // 2 x 2 of alpha 100. (0,0) 1600 off: 861 right, 615 below, 124 below
      // right (7, 5, 1 of 13, rounded toward zero, the rest last). (1,0)
      // 2461 on, error -1619: -607 below left, -1012 below (3, 5 of 8).
      // (0,1) 1600 + 615 - 607 = 1608 off, all of it right: (1,1) 1600 + 124
      // - 1012 + 1608 = 2320 on.
      {"diffused square", diffuse, 2, {100, 100, 100, 100}, ".X\n.X\n"},
      // Alpha 0 and 255 take no error and give none: 200 is on (error -880
      // to the partial one below right only), 0 stays off, 255 on; 60 with
      // -880 is off.
      {"diffused ends", diffuse, 3, {200, 0, 255, 255, 60, 0}, "X.X\nX..\n"},
      // The threshold edge: N - 1 transparent, N opaque.
      {"threshold 1", alpha_rule{alpha_mode::threshold, 1}, 3, {0, 1, 255}, ".XX\n"},
      {"threshold 128", alpha_rule{alpha_mode::threshold, 128}, 3, {127, 128, 0}, ".X.\n"},
      {"threshold 200", alpha_rule{alpha_mode::threshold, 200}, 4, {199, 200, 254, 128}, ".XX.\n"},
      {"threshold 255", alpha_rule{alpha_mode::threshold, 255}, 3, {254, 255, 1}, ".X.\n"},
  };
  for (const alpha_case& c : cases) {
    std::vector<uint32_t> pixels;
    if (c.alphas.size() == 1) {
      pixels = flat(25, c.alphas[0]);
    } else {
      for (uint32_t alpha : c.alphas) pixels.push_back(gray(90, alpha));
    }
    for (colour_mode mode : all_modes)
      EXPECT_EQ(bits(convert(pixels, c.width, with_rule(c.rule, mode)), c.width), c.expected)
          << c.what << " " << colour_mode_name(mode);
  }
}

// A pixel keeps its own colour bits whichever side it ends on.
TEST(Alpha, PixelsKeepTheirColour) {
  // Red 200, green 100, blue 50: top bits 25, 12, 6.
  const uint32_t colour = 200u << 16 | 100u << 8 | 50u;
  const uint16_t five = 25 << 10 | 12 << 5 | 6;
  std::vector<uint32_t> pixels(16, colour | 128u << 24);
  std::vector<uint16_t> words = convert(pixels, 4, with_rule({alpha_mode::dither}));
  for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(words[k] & 0x7FFF, five) << k;
  EXPECT_EQ(bits(words, 4), "X.X.\n.X.X\nX.X.\n.X.X\n");
}

// The bleed sees the pixels the rule made transparent as transparent. (2,1)
// has alpha 200, which the default shows; the matrix gives it m = 14, and
// 6400 < 29 x 255 hides it. Its known neighbours are the red and the blue
// pixel (the row above is transparent): it takes their mean, (128, 0, 128),
// level 16 both truncated and rounded.
TEST(Alpha, BleedFillsThePixelsTheDitherHides) {
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, green = 200u << 24 | 0xFF00u;
  std::vector<uint32_t> pixels = {0, 0, 0, 0, red, red, green, blue};
  const uint16_t mean = 16 << 10 | 16;
  for (colour_mode mode : {colour_mode::top_bits, colour_mode::round}) {
    std::vector<uint16_t> words = convert(pixels, 4, with_rule({alpha_mode::dither}, mode, true));
    EXPECT_EQ(words[6], mean) << colour_mode_name(mode);
    EXPECT_EQ(bits(words, 4), "....\nXX.X\n");
    std::vector<uint16_t> shown = convert(pixels, 4, colour_settings{mode, true});
    EXPECT_EQ(shown[6], 0x8000 | 0 << 10 | 31 << 5 | 0) << colour_mode_name(mode);
  }
}

// A sprite of random pixels (every alpha) up to `side` pixels each way,
// bottom-up every second time.
struct random_sprite {
  std::vector<uint32_t> pixels;
  sprite_pixels view;
  random_sprite(std::mt19937& random, size_t side, bool bottom_up) {
    size_t width = 1 + random() % side, height = 1 + random() % side;
    pixels.resize(width * height);
    for (uint32_t& p : pixels) p = random();
    view = {pixels.data(), width, height, bottom_up};
  }
};

// Threshold 128 is the default rule taken the general way: the same words
// for every colour mode, with and without the bleed, bottom-up or not.
TEST(Alpha, ThresholdOf128IsTheDefault) {
  std::mt19937 random(22);
  for (int k = 0; k < 30; ++k) {
    random_sprite s(random, 40, k % 2 == 1);
    const sprite_pixels& sprite = s.view;
    for (colour_mode mode : all_modes)
      for (bool bleed : {false, true}) {
        colour_settings plain{mode, bleed};
        EXPECT_EQ(testing::convert_sprite(sprite, with_rule({}, mode, bleed)),
                  testing::convert_sprite(sprite, plain))
            << k << " " << colour_mode_name(mode) << " " << bleed;
      }
  }
}

// The coverage error the slow way: each pixel's 3 x 3 neighbourhood, the
// coordinates clamped to the sprite.
uint64_t coverage_sum_by_hand(const sprite_pixels& sprite, const std::vector<uint16_t>& words) {
  const long w = long(sprite.width), h = long(sprite.height);
  const int weight[3] = {1, 2, 1};
  uint64_t sum = 0;
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      long total = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          long nx = std::clamp(x + dx, 0L, w - 1), ny = std::clamp(y + dy, 0L, h - 1);
          long alpha = long(sprite.row(size_t(ny))[nx] >> 24);
          long bit = words[size_t(ny * w + nx)] & 0x8000 ? 255 : 0;
          total += weight[dx + 1] * weight[dy + 1] * (alpha - bit);
        }
      sum += uint64_t(std::abs(total));
    }
  return sum;
}

TEST(Alpha, CoverageFigures) {
  // One pixel of alpha 128 shown opaque: |128 - 255| / 255 everywhere; with
  // threshold 129 it is hidden and changes side: 128 / 255.
  std::vector<uint32_t> one = {gray(9, 128)};
  sprite_pixels single{one.data(), 1, 1, false};
  sprite_quality shown = measure_sprite(single, convert(one, 1, colour_settings{}));
  EXPECT_EQ(shown.coverage_error_sum, 127u * 16);
  EXPECT_EQ(shown.opacity_changed, 0u);
  sprite_quality hidden =
      measure_sprite(single, convert(one, 1, with_rule({alpha_mode::threshold, 129})));
  EXPECT_NEAR(hidden.coverage_error(), 128.0 / 255, 1e-12);
  EXPECT_EQ(hidden.opacity_changed, 1u);
  EXPECT_EQ(hidden.opaque, 0u);
  // Alpha 255, 0, 0 all shown transparent: d = 255, 0, 0; across (edge
  // clamped) 765, 255, 0; down, one row clamped, four times that: 4080 in
  // all over three pixels, a third.
  std::vector<uint32_t> row = {gray(1), gray(1, 0), gray(1, 0)};
  sprite_quality q = measure_sprite({row.data(), 3, 1, false}, std::vector<uint16_t>(3, 0));
  EXPECT_EQ(q.coverage_error_sum, 4080u);
  EXPECT_NEAR(q.coverage_error(), 1.0 / 3, 1e-12);
  EXPECT_EQ(q.opacity_changed, 1u);
  EXPECT_EQ(sprite_quality{}.coverage_error(), 0.0);

  std::mt19937 random(5);
  for (int k = 0; k < 20; ++k) {
    random_sprite s(random, 30, k % 2 == 0);
    const sprite_pixels& sprite = s.view;
    for (alpha_mode mode : {alpha_mode::threshold, alpha_mode::dither, alpha_mode::diffuse}) {
      std::vector<uint16_t> words = testing::convert_sprite(sprite, with_rule({mode, 77}));
      sprite_quality got = measure_sprite(sprite, words);
      EXPECT_EQ(got.coverage_error_sum, coverage_sum_by_hand(sprite, words)) << k;
      EXPECT_EQ(got.pixels, sprite.width * sprite.height);
    }
  }
}

// On a flat area the dither and the diffusion keep the coverage, the default
// rule does not: alpha 100 over 16 x 16, 39 % covered, all of it hidden by
// the default. The dither shows round(16 x 100 / 255) = 6 of every 16
// pixels (m up to 5), 96 in all; the 3 x 3 blur leaves some of the pattern,
// so the error is not 100/255 - 6/16 but within a sixth of the default's.
TEST(Alpha, DitherKeepsTheCoverageOfAFlatArea) {
  std::vector<uint32_t> pixels = flat(256, 100);
  sprite_pixels sprite{pixels.data(), 16, 16, false};
  auto quality = [&](const colour_settings& settings) {
    return measure_sprite(sprite, testing::convert_sprite(sprite, settings));
  };
  const double plain = quality(colour_settings{}).coverage_error();
  EXPECT_NEAR(plain, 100.0 / 255, 1e-12);
  sprite_quality dithered = quality(with_rule({alpha_mode::dither}));
  EXPECT_EQ(dithered.opaque, 96u);
  EXPECT_EQ(dithered.opacity_changed, 96u);
  EXPECT_LT(dithered.coverage_error(), plain / 6);
  sprite_quality diffused = quality(with_rule({alpha_mode::diffuse}));
  EXPECT_NEAR(double(diffused.opaque), 256 * 100.0 / 255, 2.0);
  EXPECT_LT(diffused.coverage_error(), plain / 6);
}

void write_tga(const std::string& path, uint16_t width, uint16_t height,
               const std::vector<uint32_t>& pixels) {
  testing::write_bytes(path, encode_tga(width, height, pixels));
}

struct built {
  int status;
  std::vector<uint8_t> page, index;
  std::string report;
};

// The options end to end on two sprites with soft alpha.
class AlphaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint32_t> soft(40 * 12);
    for (size_t k = 0; k < soft.size(); ++k)
      soft[k] = gray(uint32_t(k % 200), uint32_t(k * 7 % 256));
    write_tga(dir / "soft.tga", 40, 12, soft);
    write_tga(dir / "dot.tga", 1, 1, {gray(77, 128)});
  }
  built build(std::vector<std::string> options) {
    testing::fs::remove_all(dir / "out");
    testing::fs::create_directories(dir / "out");
    options.push_back("--report=" + (dir / "r.json"));
    for (const char* arg : {"out", "soft.tga", "dot.tga"}) options.push_back(arg);
    testing::run_options in_dir;
    in_dir.cwd = dir.path().string();
    auto result = testing::run_texpage(options, in_dir);
    return {result.status, read_bytes(dir / "out/0.gcz"), read_bytes(dir / "out/SYSTEM.IDX"),
            testing::read_text(dir / "r.json")};
  }
  temp_dir dir;
};

TEST_F(AlphaRun, TheReportGivesTheAlphaFiguresOnlyWithARule) {
  built plain = build({});
  ASSERT_EQ(plain.status, 0);
  json report = json::parse(plain.report);
  EXPECT_FALSE(report.contains("alpha"));
  EXPECT_FALSE(report["subtextures"][0].contains("coverage_error"));
  EXPECT_FALSE(report["subtextures"][0].contains("opacity_changed_pixels"));

  // Threshold 128: the same pages, and the figures.
  built same = build({"--alpha-threshold=128"});
  EXPECT_EQ(same.page, plain.page);
  EXPECT_EQ(same.index, plain.index);
  report = json::parse(same.report);
  EXPECT_EQ(report["alpha"], "threshold");
  EXPECT_EQ(report["alpha_threshold"], 128);
  // Names in order: dot, then soft. The dot: alpha 128, shown.
  EXPECT_EQ(report["subtextures"][0]["opacity_changed_pixels"], 0);
  EXPECT_NEAR(report["subtextures"][0]["coverage_error"].get<double>(), 127.0 / 255, 1e-6);

  built dithered = build({"--alpha=dither", "--colour=ordered", "--bleed"});
  ASSERT_EQ(dithered.status, 0);
  EXPECT_NE(dithered.page, plain.page);
  EXPECT_EQ(dithered.index, plain.index);
  report = json::parse(dithered.report);
  EXPECT_EQ(report["alpha"], "dither");
  EXPECT_FALSE(report.contains("alpha_threshold"));
  EXPECT_EQ(report["colour"], "ordered");
  const json& soft = report["subtextures"][1];
  EXPECT_EQ(soft["name"], "soft");
  EXPECT_GT(soft["opacity_changed_pixels"].get<int>(), 0);
  json default_soft = json::parse(same.report)["subtextures"][1];
  EXPECT_LT(soft["coverage_error"].get<double>(), default_soft["coverage_error"].get<double>());
}

TEST(Alpha, BadOptions) {
  struct bad_case {
    std::vector<std::string> options;
    const char* message;
  };
  const bad_case cases[] = {
      {{"--alpha-threshold=0"},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"0\"\n"},
      {{"--alpha-threshold=256"},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"256\"\n"},
      {{"--alpha-threshold=-1"},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"-1\"\n"},
      {{"--alpha-threshold=12x"},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"12x\"\n"},
      {{"--alpha-threshold="},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"\"\n"},
      // The next argument is taken as the value.
      {{"--alpha-threshold"},
       "texpage: option --alpha-threshold needs an alpha from 1 to 255, not \"out\"\n"},
      {{"--alpha=ordered"},
       "texpage: option --alpha takes threshold, dither or diffuse, not \"ordered\"\n"},
      {{"--alpha-threshold=100", "--alpha=dither"},
       "texpage: option --alpha-threshold applies only to --alpha=threshold, not --alpha=dither\n"},
      {{"--alpha=diffuse", "--alpha-threshold=100"},
       "texpage: option --alpha-threshold applies only to --alpha=threshold, not "
       "--alpha=diffuse\n"},
  };
  for (const bad_case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* arg : {"out", "a.tga", "b.tga"}) args.push_back(arg);
    auto result = run_here(args);
    EXPECT_EQ(result.status, 2) << c.options[0];
    EXPECT_EQ(result.err, c.message) << c.options[0];
  }
}

}  // namespace
}  // namespace texpage
