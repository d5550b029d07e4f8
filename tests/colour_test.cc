// Colour modes, bleed and the conversion figures. Expected words were worked
// out by hand from the levels the target shows (0, 8, 16, 24, 33, 41, ...,
// 99, 107, ..., 247, 255), not by running the conversion.

#include "pages/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>

#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "pages/pages.h"
#include "testing/inputs.h"
#include "testing/pages.h"
#include "testing/pixels.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::gray;

constexpr uint32_t bgra(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 255) {
  return alpha << 24 | red << 16 | green << 8 | blue;
}
// The word of a gray level, opaque or not.
constexpr uint16_t gray_word(uint32_t level, bool opaque = true) {
  return uint16_t((opaque ? 0x8000 : 0) | level << 10 | level << 5 | level);
}

std::vector<uint16_t> convert(const std::vector<uint32_t>& pixels, size_t width, colour_mode mode,
                              bool bleed = false) {
  size_t height = pixels.empty() ? 0 : pixels.size() / width;
  return testing::convert_sprite(sprite_pixels{pixels.data(), width, height, false}, {mode, bleed});
}

constexpr colour_mode all_modes[] = {colour_mode::top_bits, colour_mode::round,
                                     colour_mode::ordered, colour_mode::diffuse};

TEST(Colour, Widening) {
  EXPECT_EQ(widen5(0), 0u);
  EXPECT_EQ(widen5(3), 24u);
  EXPECT_EQ(widen5(4), 33u);
  EXPECT_EQ(widen5(12), 99u);
  EXPECT_EQ(widen5(13), 107u);
  EXPECT_EQ(widen5(30), 247u);
  EXPECT_EQ(widen5(31), 255u);
}

// A table of small sprites with the words each mode gives.
TEST(Colour, KnownOutputs) {
  struct mode_words {
    colour_mode mode;
    std::vector<uint16_t> words;
  };
  struct sprite_case {
    const char* what;
    size_t width;
    std::vector<uint32_t> pixels;
    std::vector<mode_words> expected;
  };
  const uint16_t g12 = gray_word(12), g13 = gray_word(13);
  const uint16_t w30 = gray_word(30), w31 = gray_word(31);
  std::vector<sprite_case> cases = {
      // One pixel, red 29, green 100, blue 250. Red: 29 >> 3 = 3, nearest of
      // 24/33 is 33 (4); a 1x1 sprite takes Bayer threshold 0, so any value
      // above a level goes up. Green: 12 / 12 / 13 (100 is 1 above 99).
      // Blue: 250 >> 3 = 31; nearest of 247/255 is 247 (30).
      {"one pixel, three channels",
       1,
       {bgra(29, 100, 250)},
       {{colour_mode::top_bits, {0x8D9F}},
        {colour_mode::round, {0x919E}},
        {colour_mode::ordered, {0x91BF}},
        {colour_mode::diffuse, {0x919E}}}},
      // 4 is half-way between 0 and 8: rounding goes up.
      {"half-way",
       1,
       {gray(4)},
       {{colour_mode::top_bits, {0x8000}}, {colour_mode::round, {gray_word(1)}}}},
      // A flat 100 over 4 x 4. Ordered: 100 lies 1/8 of the way from 99 to
      // 107, so the thresholds 0 and 1 (at (0,0) and (2,2)) go up; the mean
      // of the block is (2 * 107 + 14 * 99) / 16 = 100.
      {"flat 4x4",
       4,
       std::vector<uint32_t>(16, gray(100)),
       {{colour_mode::top_bits, std::vector<uint16_t>(16, g12)},
        {colour_mode::round, std::vector<uint16_t>(16, g12)},
        {colour_mode::ordered,
         {g13, g12, g12, g12, g12, g12, g12, g12, g12, g12, g13, g12, g12, g12, g12, g12}}}},
      // A flat 100 in one row: each pixel passes its whole error (+1, in
      // sixteenths 16) to the right: 1600, 1616, 1632 stay at 99; 1648 is
      // half-way between 1584 and 1712 and goes up (error -64); then 1536,
      // 1552, 1568, 1584 stay at 99.
      {"flat row",
       8,
       std::vector<uint32_t>(8, gray(100)),
       {{colour_mode::diffuse, {g12, g12, g12, g13, g12, g12, g12, g12}},
        {colour_mode::round, std::vector<uint16_t>(8, g12)}}},
      // A flat 100 over 2 x 2. (0,0): error 16 to right 7, below 5, below
      // right 1 of 13: 112/13 = 8, 80/13 = 6, the rest 2. (1,0): 1608, error
      // 24 to below left 3 and below 5 of 8: 9 and the rest 15. (0,1): 1615,
      // error 31 all to the right. (1,1): 1600 + 2 + 15 + 31 = 1648, half-way:
      // up.
      {"flat 2x2",
       2,
       std::vector<uint32_t>(4, gray(100)),
       {{colour_mode::diffuse, {g12, g12, g12, g13}}}},
      // A blue gradient 24 ... 33: truncation keeps 3 up to 31; the nearest
      // level changes at 28.5.
      {"gradient",
       6,
       {bgra(0, 0, 24), bgra(0, 0, 26), bgra(0, 0, 28), bgra(0, 0, 29), bgra(0, 0, 31),
        bgra(0, 0, 33)},
       {{colour_mode::top_bits, {0x8003, 0x8003, 0x8003, 0x8003, 0x8003, 0x8004}},
        {colour_mode::round, {0x8003, 0x8003, 0x8003, 0x8004, 0x8004, 0x8004}}}},
      // Near white, 250 over 4 x 4: 3/8 of the way from 247 to 255, so the
      // thresholds 0-5 go up: (0,0) 0, (0,2) 2, (1,1) 4, (2,0) 3, (2,2) 1,
      // (3,3) 5.
      {"near white 4x4",
       4,
       std::vector<uint32_t>(16, gray(250)),
       {{colour_mode::top_bits, std::vector<uint16_t>(16, w31)},
        {colour_mode::round, std::vector<uint16_t>(16, w30)},
        {colour_mode::ordered,
         {w31, w30, w31, w30, w30, w31, w30, w30, w31, w30, w31, w30, w30, w30, w30, w31}}}},
      // Near white, 254 in one row: 4064 -> 255 (error -16), 4048, 4032,
      // 4016 (half-way, up) -> 255 with errors -32, -48, -64; 4000 -> 247
      // (error +48); 4064 + 48 = 4112 is clamped to 4080 -> 255, error 0.
      {"near white row",
       6,
       std::vector<uint32_t>(6, gray(254)),
       {{colour_mode::diffuse, {w31, w31, w31, w31, w30, w31}},
        {colour_mode::round, std::vector<uint16_t>(6, w31)}}},
      // Alpha 127 / 128 decides the opacity bit in every mode, and diffusion
      // spreads only among opaque pixels: four 100s in a row end with 1648,
      // which goes up; with the second pixel transparent, the first pixel's
      // error is dropped and the last two only reach 1616.
      {"alpha 127 in a row",
       4,
       {gray(100), gray(100, 127), gray(100), gray(100)},
       {{colour_mode::top_bits, {g12, gray_word(12, false), g12, g12}},
        {colour_mode::round, {g12, gray_word(12, false), g12, g12}},
        {colour_mode::diffuse, {g12, gray_word(12, false), g12, g12}}}},
      {"alpha 128 in a row",
       4,
       {gray(100), gray(100, 128), gray(100), gray(100)},
       {{colour_mode::top_bits, {g12, g12, g12, g12}},
        {colour_mode::diffuse, {g12, g12, g12, g13}}}},
      // One opaque pixel (red 200, green 100, blue 4) among transparent
      // black ones: 200 >> 3 = 25, nearest of 198/206 is 198 (24); blue 4
      // rounds up to 1. With bleed its eight neighbours take its colour but
      // stay transparent.
      {"single opaque pixel",
       3,
       {0, 0, 0, 0, bgra(200, 100, 4), 0, 0, 0, 0},
       {{colour_mode::top_bits, {0, 0, 0, 0, 0xE580, 0, 0, 0, 0}},
        {colour_mode::round, {0, 0, 0, 0, 0xE181, 0, 0, 0, 0}},
        {colour_mode::diffuse, {0, 0, 0, 0, 0xE181, 0, 0, 0, 0}}}},
  };
  for (const sprite_case& c : cases)
    for (const mode_words& m : c.expected)
      EXPECT_EQ(convert(c.pixels, c.width, m.mode), m.words)
          << c.what << ", " << colour_mode_name(m.mode);

  std::vector<uint32_t> single = {0, 0, 0, 0, bgra(200, 100, 4), 0, 0, 0, 0};
  EXPECT_EQ(convert(single, 3, colour_mode::round, true),
            std::vector<uint16_t>(
                {0x6181, 0x6181, 0x6181, 0x6181, 0xE181, 0x6181, 0x6181, 0x6181, 0x6181}));
  EXPECT_EQ(convert(single, 3, colour_mode::top_bits, true),
            std::vector<uint16_t>(
                {0x6580, 0x6580, 0x6580, 0x6580, 0xE580, 0x6580, 0x6580, 0x6580, 0x6580}));
}

// Error diffusion as colour.h describes it, written for clarity: whole
// picture error arrays, no tables, no short paths.
std::vector<uint16_t> diffuse_model(const std::vector<uint32_t>& pixels, size_t w, size_t h) {
  auto opaque = [&](size_t x, size_t y) { return x < w && y < h && pixels[y * w + x] >> 24 > 127; };
  // The level nearest to v / 16, half-way going up.
  auto nearest = [](int v) {
    uint32_t best = 0;
    for (uint32_t level = 1; level < 32; ++level)
      if (std::abs(v - int(widen5(level)) * 16) <= std::abs(v - int(widen5(best)) * 16))
        best = level;
    return best;
  };
  std::vector<int> error(w * h * 3);  // sixteenths given to each pixel
  std::vector<uint16_t> words(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint32_t p = pixels[y * w + x], five[3];
      for (int c = 0; c < 3; ++c) {
        int source = int(p >> (8 * c) & 0xFF) * 16;
        if (!opaque(x, y)) {
          five[c] = nearest(source);
          continue;
        }
        int v = std::clamp(source + error[(y * w + x) * 3 + c], 0, 255 * 16);
        five[c] = nearest(v);
        int e = v - int(widen5(five[c])) * 16;
        // Right, below left, below, below right; outside or transparent
        // ones take nothing.
        const size_t nx[4] = {x + 1, x - 1, x, x + 1}, ny[4] = {y, y + 1, y + 1, y + 1};
        const int weight[4] = {7, 3, 5, 1};
        int total = 0, last = -1;
        for (int k = 0; k < 4; ++k)
          if (opaque(nx[k], ny[k])) total += weight[k], last = k;
        int left = e;
        for (int k = 0; k <= last; ++k) {
          if (!opaque(nx[k], ny[k])) continue;
          int share = k == last ? left : e * weight[k] / total;
          left -= share;
          error[(ny[k] * w + nx[k]) * 3 + c] += share;
        }
      }
      words[y * w + x] =
          uint16_t((opaque(x, y) ? 0x8000 : 0) | five[2] << 10 | five[1] << 5 | five[0]);
    }
  return words;
}

// The fast conversion against the model on random sprites: fully opaque
// ones (whole rows at once), ones with holes and ragged edges (pixel by
// pixel), thin ones, near white and near black, alpha either side of 127.
TEST(Colour, DiffusionMatchesTheModel) {
  std::mt19937 random(11);
  for (int k = 0; k < 400; ++k) {
    size_t w = 1 + random() % (k % 5 == 0 ? 3 : 40), h = 1 + random() % (k % 7 == 0 ? 2 : 20);
    uint32_t holes = std::array<uint32_t, 4>{0, 0, 3, 40}[k % 4];  // percent transparent
    std::vector<uint32_t> pixels(w * h);
    for (uint32_t& p : pixels) {
      uint32_t colour = random() & 0xFFFFFF;
      if (k % 3 == 1) colour |= 0xF8F8F8;  // near white
      if (k % 3 == 2) colour &= 0x070707;  // near black
      uint32_t alpha = random() % 100 < holes ? random() % 128 : 128 + random() % 128;
      if (k % 2) alpha = alpha < 128 ? 127 - random() % 2 * 127 : 128 + random() % 2 * 127;
      p = alpha << 24 | colour;
    }
    ASSERT_EQ(convert(pixels, w, colour_mode::diffuse), diffuse_model(pixels, w, h))
        << "sprite " << k << ", " << w << " x " << h;
  }
}

// The default conversion's known words, the same by every path that makes
// it: the conversion of upright pixels, an uncompressed file straight to
// words in every row order, and a decoded file converted.
TEST(Colour, TopBitsGivesTheKnownWords) {
  const struct {
    uint32_t source;
    uint16_t word;
  } cases[] = {
      {0xFFC08040, 0xE208},
      {0xFFFFFFFF, 0xFFFF},
      {0x80FF0000, 0xFC00},
      {0x7F00FF00, 0x03E0},
      {0x000000FF, 0x001F},
      {0xC80F0807, 0x8420},
      {0x00000000, 0x0000},
      // Alpha boundaries: 0, 1, 127 transparent; 128, 255 opaque.
      {0x01000000, 0x0000},
      {0x7F000000, 0x0000},
      {0x80000000, 0x8000},
      {0xFF000000, 0x8000},
      // Colour boundaries: 0-7 give 0, 248-255 give 31.
      {0x00070707, 0x0000},
      {0x00080808, 0x0421},
      {0x00F8F8F8, 0x7FFF},
      {0x00F7F7F7, 0x7BDE},
  };
  // Five columns of three rows, upright.
  const size_t width = 5, height = std::size(cases) / width;
  std::vector<uint32_t> pixels;
  std::vector<uint16_t> want;
  for (const auto& c : cases) {
    pixels.push_back(c.source);
    want.push_back(c.word);
  }
  EXPECT_EQ(convert(pixels, width, colour_mode::top_bits), want);
  for (bool bottom_up : {false, true}) {
    for (bool right_to_left : {false, true}) {
      for (bool rle : {false, true}) {
        tga_layout layout;
        layout.bottom_up = bottom_up, layout.right_to_left = right_to_left, layout.rle = rle;
        std::vector<uint8_t> bytes = encode_tga(uint16_t(width), uint16_t(height), pixels, layout);
        std::string what =
            std::to_string(bottom_up) + std::to_string(right_to_left) + std::to_string(rle);
        subtexture converted;
        convert_to_words(converted, decode_tga(bytes, "f.tga").value());
        EXPECT_EQ(std::vector<uint16_t>(converted.words.begin(), converted.words.end()), want)
            << what;
      }
    }
  }
}

TEST(Colour, ModeNames) {
  for (colour_mode mode : all_modes) EXPECT_EQ(parse_colour_mode(colour_mode_name(mode)), mode);
  EXPECT_FALSE(parse_colour_mode("Round"));
  EXPECT_FALSE(parse_colour_mode(""));
}

TEST(Bleed, FillsPassByPassWithTheMeanOfKnownNeighbours) {
  // Red and blue at the ends of a row of five: the first pass fills the
  // second and fourth pixel from their one opaque neighbour, the second
  // pass the middle one from both: (255 + 0) / 2 rounded half up is 128.
  std::vector<uint32_t> row = {bgra(255, 0, 0), 0x01000000, 0, 0x7F000000, bgra(0, 0, 255)};
  bleed_colours(row, 5, 1);
  EXPECT_EQ(row, std::vector<uint32_t>({bgra(255, 0, 0), bgra(255, 0, 0, 1), bgra(128, 0, 128, 0),
                                        bgra(0, 0, 255, 127), bgra(0, 0, 255)}));

  // No opaque pixel: nothing changes.
  std::vector<uint32_t> clear = {0x00102030, 0x7F405060, 0x00000000, 0x00FFFFFF};
  std::vector<uint32_t> before = clear;
  bleed_colours(clear, 2, 2);
  EXPECT_EQ(clear, before);

  // A corner pixel reaches the far corner of a 3 x 3 in two passes, over
  // the diagonal.
  std::vector<uint32_t> square(9, 0);
  square[0] = bgra(10, 20, 30);
  bleed_colours(square, 3, 3);
  for (size_t k = 1; k < 9; ++k) EXPECT_EQ(square[k], bgra(10, 20, 30, 0)) << k;
}

// Random sprites with holes and soft edges on a page, every mode with and
// without bleed: opaque pixels and every opacity bit stay as without the
// bleed, and nothing is written outside any rectangle.
TEST(Bleed, KeepsOpaquePixelsAndOpacityAndStaysInside) {
  std::mt19937 random(15);
  std::vector<subtexture> originals;
  std::vector<decoded_image> images;
  uint16_t x = 0;
  for (int k = 0; k < 12; ++k) {
    subtexture sub;
    sub.width = uint16_t(1 + random() % 40);
    sub.height = uint16_t(1 + random() % 40);
    sub.x = x;
    sub.y = uint16_t(1000 + random() % 20);  // some cross into page 1
    x = uint16_t(x + sub.width + 1 + random() % 3);
    decoded_image image{int32_t(k % 2), sub.width, sub.height, {}};
    image.pixels.resize(size_t(sub.width) * sub.height);
    uint32_t kind = random() % 4;  // 0: no opaque pixel at all
    for (uint32_t& p : image.pixels) {
      uint32_t alpha =
          kind == 0 ? random() % 128 : std::array<uint32_t, 4>{0, 127, 128, 255}[random() % 4];
      p = alpha << 24 | (random() & 0xFFFFFF);
    }
    originals.push_back(std::move(sub));
    images.push_back(std::move(image));
  }
  std::FILE* err = testing::temporary_stream();
  for (colour_mode mode : all_modes) {
    std::vector<subtexture> plain = originals, bled = originals;
    for (size_t k = 0; k < images.size(); ++k) {
      convert_to_words(plain[k], images[k], {mode, false});
      convert_to_words(bled[k], images[k], {mode, true});
    }
    testing::page_buffer without_pages = testing::pack_gc_files(plain, 2, console{stdout, err});
    testing::page_buffer with_pages = testing::pack_gc_files(bled, 2, console{stdout, err});
    testing::page_images without{without_pages}, with{with_pages};
    ASSERT_EQ(without.size(), with.size());
    std::vector<uint8_t> covered(with.size());
    for (const subtexture& sub : originals)
      for (size_t j = 0; j < sub.height; ++j) {
        size_t row = size_t(sub.y) + j;
        size_t at = row / page_side * gc_page_size + gc_pixel_offset(row % page_side, sub.x);
        for (size_t b = at; b < at + 2 * size_t(sub.width); ++b) covered[b] = 1;
      }
    size_t changed = 0;
    for (size_t b = 0; b < with.size(); b += 2) {
      if (!covered[b]) {
        ASSERT_EQ(with[b], without[b]) << b;
        ASSERT_EQ(with[b + 1], without[b + 1]) << b;
        continue;
      }
      uint16_t a = uint16_t(without[b] | without[b + 1] << 8);
      uint16_t c = uint16_t(with[b] | with[b + 1] << 8);
      ASSERT_EQ(a & gc_opaque_bit, c & gc_opaque_bit) << colour_mode_name(mode) << " " << b;
      if (a & gc_opaque_bit) {
        ASSERT_EQ(a, c) << colour_mode_name(mode) << " " << b;
      }
      changed += a != c;
    }
    EXPECT_GT(changed, 0u) << colour_mode_name(mode);  // the bleed did something
  }
  std::fclose(err);
}

TEST(Colour, Quality) {
  // Gray 29 opaque: truncation shows 24, an error of 5 in each channel:
  // mean squared error 25, PSNR 10 log10(65025 / 25) = 34.151 dB. Rounding
  // shows 33: error 4, 16, 36.090 dB. Alpha 128 and 1 count as partial;
  // the transparent pixel is not scored.
  std::vector<uint32_t> pixels = {gray(29), gray(29, 128), gray(29, 1), gray(29, 0)};
  sprite_pixels sprite{pixels.data(), 2, 2, false};
  sprite_quality truncated = measure_sprite(sprite, convert(pixels, 2, colour_mode::top_bits));
  EXPECT_EQ(truncated.partial_alpha, 2u);
  EXPECT_EQ(truncated.opaque, 2u);
  EXPECT_EQ(truncated.squared_error, 6u * 25u);
  EXPECT_NEAR(*truncated.psnr(), 34.151, 0.001);
  sprite_quality rounded = measure_sprite(sprite, convert(pixels, 2, colour_mode::round));
  EXPECT_NEAR(*rounded.mean_squared_error(), 16.0, 1e-9);
  EXPECT_NEAR(*rounded.psnr(), 36.090, 0.001);

  std::vector<uint32_t> exact = {gray(255), gray(33), gray(99, 0)};
  sprite_quality e =
      measure_sprite({exact.data(), 3, 1, false}, convert(exact, 3, colour_mode::top_bits));
  EXPECT_EQ(*e.mean_squared_error(), 0.0);
  EXPECT_FALSE(e.psnr());
  std::vector<uint32_t> none = {gray(40, 127)};
  sprite_quality n =
      measure_sprite({none.data(), 1, 1, false}, convert(none, 1, colour_mode::round));
  EXPECT_FALSE(n.mean_squared_error());
  EXPECT_FALSE(n.psnr());
}

}  // namespace
}  // namespace texpage
