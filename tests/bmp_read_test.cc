// BMP input: every header, depth, compression and row order the reader
// takes, from files written here byte by byte; the same output as a TGA of
// the same pixels; bad, unsupported and cut files refused by name; files
// ImageMagick writes, and a real game's, read as ImageMagick reads them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/die.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/read.h"
#include "testing/bmp_write.h"
#include "testing/decoded.h"
#include "testing/inputs.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::bmp_picture;
using testing::read_file;
using testing::rows_of;
using testing::temp_dir;
using testing::write_bytes;

// One picture to encode and the pixels its decoding must give. The name labels failures and also
// becomes a file name in the TGA comparison, so it must be unique among the cases and valid as a
// file name.
struct bmp_case {
  std::string name;
  bmp_picture picture;
  std::vector<uint32_t> expected;  // top row first
};

// The rows of a file in its order (bottom row first for a positive
// height), turned top row first.
std::vector<uint32_t> upright_rows(const bmp_picture& p, std::vector<uint32_t> stored) {
  // A negative height means the file already stores its top row first, so the order stands.
  if (p.height < 0) return stored;
  std::vector<uint32_t> words;
  // The row count comes from the words themselves, not from the height. For 3 x 4 pixels there are
  // 12 words, and y runs 3, 2, 1, 0, so words 9 to 11 are copied first. Testing before the
  // decrement lets the unsigned y reach row 0 and stop there.
  for (size_t y = stored.size() / size_t(p.width); y-- > 0;)
    words.insert(words.end(), stored.begin() + long(y * size_t(p.width)),
                 stored.begin() + long((y + 1) * size_t(p.width)));
  return words;
}

// An uncompressed case: `values` as stored, each standing for `word(value)`.
bmp_case stored_case(std::string name, bmp_picture p, std::vector<uint32_t> values,
                     const std::function<uint32_t(uint32_t)>& word) {
  // The file gets the raw values while the expected words come from `word` alone, so the decoder
  // has no part in its own expected result.
  p.data = rows_of(p.width, p.bits, values);
  std::vector<uint32_t> words;
  for (uint32_t v : values) words.push_back(word(v));
  // `p` is copied here, not moved, because upright_rows() still needs its width and height.
  return {std::move(name), p, upright_rows(p, words)};
}

// Repeatable scattered values below `modulo`, one for each pixel, in the file's row order. With
// seed 1 and modulo 16, k = 0 gives (40503 >> 7) % 16 = 316 % 16 = 12, and k = 1 gives 15.
// `modulo` must not be zero. Only the width and height of `p` are used, so callers may pass a
// shape of another header or row order as long as the size agrees.
std::vector<uint32_t> values_for(const bmp_picture& p, uint32_t modulo, uint32_t seed = 1) {
  std::vector<uint32_t> values(size_t(p.width) * size_t(p.height < 0 ? -p.height : p.height));
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = uint32_t((k * 2654435761u + seed * 40503u) >> 7) % modulo;
  return values;
}

// Colours as 0xRRGGBB with no alpha: entry 0 is 0x102030, entry 1 is 0x1B3D57. The multiplier is
// odd, so no two entries of a palette of up to 256 are alike and a wrong index shows up as a wrong
// colour.
std::vector<uint32_t> palette_of(size_t count) {
  std::vector<uint32_t> palette(count);
  for (size_t k = 0; k < count; ++k) palette[k] = uint32_t(k * 0x0B1D27 + 0x102030) & 0xFFFFFF;
  return palette;
}

using testing::bmp_shape;

// Widens 5 bits to 8 by repeating the top bits below, so that both ends of the range are reached:
// 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132. `v` must be below 32.
uint32_t widen5(uint32_t v) {
  return (v << 3) | (v >> 2);
}
// The same for 6 bits, where two bits are left to fill: 63 gives 252 | 3 = 255, 32 gives 128 | 2 =
// 130.
uint32_t widen6(uint32_t v) {
  return (v << 2) | (v >> 4);
}
// Nothing is masked, so a channel above 255 would spill into the one to its left.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// An indexed case. `entries` colours are made, `used` is the count put in the picture, and the
// indices run below `modulo`, which may exceed the count.
bmp_case palette_case(std::string name, bmp_picture p, uint32_t entries, uint32_t used,
                      uint32_t modulo) {
  p.palette = palette_of(entries);
  p.palette_used = used;
  // A count of zero stands for the full palette. An index at or past a nonzero count is expected
  // as opaque black: with 16 entries and a count of 6, index 5 has its colour and index 6 is
  // 0xFF000000.
  uint32_t known = used ? used : entries;
  std::vector<uint32_t> palette = p.palette;
  return stored_case(std::move(name), p, values_for(p, modulo), [=](uint32_t v) {
    return v < known ? 0xFF000000u | palette[v] : 0xFF000000u;
  });
}

// RLE data and the indices it leaves in each stored row (-1: not touched).
bmp_case rle_case(std::string name, bmp_picture p, std::vector<uint8_t> data,
                  std::vector<int> stored) {
  // A full palette for the depth, 256 or 16 entries, so no index in the data can fall outside it.
  p.palette = palette_of(size_t(1) << p.bits);
  p.data = std::move(data);
  std::vector<uint32_t> words;
  // A pixel the data skips is expected as 0, fully transparent, which differs from index 0, an
  // opaque palette colour.
  for (int k : stored) words.push_back(k < 0 ? 0 : 0xFF000000u | p.palette[size_t(k)]);
  return {std::move(name), p, upright_rows(p, words)};
}

// The shapes read as width, height (negative for top row first), bits per pixel, info header size,
// compression and then the channel masks in the order red, green, blue, alpha. Other tests reuse
// these cases, and one looks up "rle8" by name.
std::vector<bmp_case> bmp_cases() {
  std::vector<bmp_case> cases;
  const auto opaque = [](uint32_t v) { return 0xFF000000u | v; };
  // 13 pixels of one bit fill 2 bytes, and BMP rows are padded to a multiple of 4.
  cases.push_back(palette_case("bits1_padded", bmp_shape(13, 3, 1), 2, 0, 2));
  cases.push_back(palette_case("bits4_top_down_past_the_palette", bmp_shape(5, -4, 4), 16, 6, 16));
  cases.push_back(palette_case("bits8", bmp_shape(7, 5, 8), 256, 0, 256));
  cases.push_back(palette_case("bits8_core_header", bmp_shape(6, 3, 8, 12), 256, 0, 256));
  cases.push_back(palette_case("bits4_core_header", bmp_shape(3, 2, 4, 12), 16, 0, 16));
  {
    // The expected pixels are settled before the flag is set, so they must be the same as with the
    // flag off.
    bmp_case c = palette_case("bits8_no_offset", bmp_shape(4, 2, 8), 16, 16, 16);
    c.picture.zero_offset = true;
    cases.push_back(c);
  }
  cases.push_back(stored_case("bits24_padded", bmp_shape(3, 4, 24),
                              values_for(bmp_shape(3, 4, 24), 1 << 24), opaque));
  cases.push_back(stored_case("bits24_core_header", bmp_shape(5, 2, 24, 12),
                              values_for(bmp_shape(5, 2, 24), 1 << 24, 3), opaque));
  // The values use all 16 bits, so bit 15 is often set and must not matter: 0xFC1F has red 31,
  // green 0 and blue 31, giving 0xFFFF00FF.
  cases.push_back(stored_case(
      "bits16_555", bmp_shape(5, -3, 16), values_for(bmp_shape(5, 3, 16), 1 << 16), [](uint32_t v) {
        return argb(255, widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31));
      }));
  // The values stay below 65536, so v >> 11 is at most 31 and needs no mask.
  cases.push_back(stored_case(
      "bits16_565_fields", bmp_shape(3, 3, 16, 40, 3, {0xF800, 0x07E0, 0x001F}),
      values_for(bmp_shape(3, 3, 16), 1 << 16, 2),
      [](uint32_t v) { return argb(255, widen5(v >> 11), widen6(v >> 5 & 63), widen5(v & 31)); }));
  cases.push_back(stored_case(
      "bits16_565_header52", bmp_shape(4, 2, 16, 52, 3, {0xF800, 0x07E0, 0x001F}),
      values_for(bmp_shape(4, 2, 16), 1 << 16, 4),
      [](uint32_t v) { return argb(255, widen5(v >> 11), widen6(v >> 5 & 63), widen5(v & 31)); }));
  // Multiplying by 17 repeats a 4-bit channel in both halves of the byte: 10 gives 170, or 0xAA.
  cases.push_back(stored_case(
      "bits16_4444_alpha_fields", bmp_shape(3, 2, 16, 40, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}),
      values_for(bmp_shape(3, 2, 16), 1 << 16, 5), [](uint32_t v) {
        return argb((v >> 12) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
      }));
  cases.push_back(stored_case(
      "bits16_1555_header56", bmp_shape(3, 3, 16, 56, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}),
      values_for(bmp_shape(3, 3, 16), 1 << 16, 6), [](uint32_t v) {
        return argb(v >> 15 ? 255 : 0, widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31));
      }));
  // Values below 1 << 24 leave the fourth byte zero in the whole image, and then it is not taken
  // as alpha: the pixels come out opaque. The next case has fourth bytes in use, and there they
  // are the alpha.
  cases.push_back(stored_case("bits32_plain_fourth_byte_zero", bmp_shape(4, 3, 32),
                              values_for(bmp_shape(4, 3, 32), 1 << 24, 7), opaque));
  cases.push_back(stored_case("bits32_plain_fourth_byte_used", bmp_shape(4, -3, 32),
                              values_for(bmp_shape(4, 3, 32), 0xFFFFFFFFu, 8),
                              [](uint32_t v) { return v; }));
  cases.push_back(stored_case(
      "bits32_v5_argb", bmp_shape(3, 3, 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
      values_for(bmp_shape(3, 3, 32), 0xFFFFFFFFu, 9), [](uint32_t v) { return v; }));
  // Red is in the lowest byte here, so a stored 0x80332211 must come out as 0x80112233.
  cases.push_back(stored_case(
      "bits32_v4_rgba_order", bmp_shape(2, 3, 32, 108, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}),
      values_for(bmp_shape(2, 3, 32), 0xFFFFFFFFu, 10),
      [](uint32_t v) { return argb(v >> 24, v & 255, v >> 8 & 255, v >> 16 & 255); }));
  // Ten-bit channels keep their top 8 bits: 1023 gives 255, 512 gives 128.
  cases.push_back(stored_case(
      "bits32_ten_bit_fields", bmp_shape(3, 2, 32, 40, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}),
      values_for(bmp_shape(3, 2, 32), 1u << 30, 11), [](uint32_t v) {
        return argb(255, (v >> 20 & 1023) >> 2, (v >> 10 & 1023) >> 2, (v & 1023) >> 2);
      }));
  // The header has no alpha mask, so the scattered top bytes must be ignored, unlike in the plain
  // 32-bit case above.
  cases.push_back(stored_case("bits32_v5_rgb_only",
                              bmp_shape(3, 2, 32, 124, 3, {0xFF0000, 0xFF00, 0xFF}),
                              values_for(bmp_shape(3, 2, 32), 0xFFFFFFFFu, 12),
                              [](uint32_t v) { return v | 0xFF000000u; }));
  // A run, a literal run of odd length (padded), an end of line; a delta
  // over the rest of a row and into the next; a run past the row's end.
  cases.push_back(rle_case("rle8", bmp_shape(6, 4, 8, 40, 1),
                           {3, 1, 0, 3, 2, 0, 3, 0, 0, 0,   // row 0
                            0, 2, 2, 1,                     // to (2, 2)
                            2, 3, 0, 0,                     // row 2
                            0, 4, 1, 2, 3, 0, 5, 2, 0, 1},  // row 3, the end
                           {1,  1,  1,  2,  0,  3,          //
                            -1, -1, -1, -1, -1, -1,         //
                            -1, -1, 3,  3,  -1, -1,         //
                            1,  2,  3,  0,  2,  2}));
  // A run alternates the two halves of its byte: 5 of 0x12 is 1 2 1 2 1. The literal 3 4 5 that
  // follows has only column 5 left, so 4 and 5 are dropped. After the delta to column 1, four
  // pixels of 0xAB fill columns 1 to 4 and the literal of five again keeps only its first index.
  // That literal takes 3 bytes, hence the zero after it.
  cases.push_back(rle_case("rle4", bmp_shape(6, 3, 4, 40, 2),
                           {5, 0x12, 0, 3, 0x34, 0x50, 0,    0,  // row 0
                            0, 2,    1, 1,                       // to (1, 2)
                            4, 0xAB, 0, 5, 0x12, 0x34, 0x50, 0,  // row 2
                            0, 1},
                           {1, 2, 1, 2, 1, 3,        //
                            -1, -1, -1, -1, -1, -1,  //
                            -1, 10, 11, 10, 11, 1}));
  // Larger than what the header pass reads of a file (1 MiB and more).
  cases.push_back(stored_case("large", bmp_shape(1024, 400, 24),
                              values_for(bmp_shape(1024, 400, 24), 1 << 24), opaque));
  return cases;
}

// The decoder may leave the rows in the file's order and say so in `bottom_up`; upright() puts
// them top row first before the comparison.
TEST(DecodeBmp, EveryHeaderDepthAndCompression) {
  for (const bmp_case& c : bmp_cases()) {
    std::vector<uint8_t> bytes = testing::encode_bmp(c.picture);
    EXPECT_STREQ(format_of("x", bytes).name, "BMP") << c.name;  // by the signature
    decoded_image image = decode_bmp(bytes, "f.bmp").value();
    EXPECT_EQ(image.bottom_up, c.picture.height > 0) << c.name;
    EXPECT_EQ(image.width, c.picture.width) << c.name;
    EXPECT_EQ(image.height, std::abs(c.picture.height)) << c.name;
    EXPECT_TRUE(testing::upright(image) == c.expected) << c.name;
    // The header check needs the headers and masks alone.
    size_t headers =
        14 + c.picture.info_size + (c.picture.info_size == 40 ? 4 * c.picture.masks.size() : 0);
    // Only a 40-byte info header has its masks after it; longer ones hold them inside. So
    // bits16_565_fields gives 14 + 40 + 12 = 66 bytes, bits16_565_header52 gives 14 + 52 = 66, and
    // a core header 14 + 12 = 26. No palette or pixel byte is passed.
    bmp_header header = check_bmp_header(std::span(bytes).first(headers), "f.bmp").value();
    EXPECT_EQ(header.width, uint32_t(c.picture.width)) << c.name;
    EXPECT_EQ(header.height, uint32_t(std::abs(c.picture.height))) << c.name;
  }
  // With no bytes given, the extension alone decides, in upper case too.
  EXPECT_STREQ(format_of("dir/A.BMP").name, "BMP");
}

// The same pixels as BMP and as 32-bit TGA give the same files, byte for
// byte, from a folder walk or from the files given, and in a dry run.
TEST(DecodeBmp, GivesTheOutputOfATgaOfItsPixels) {
  // Each set in a folder of the same name, which a dry run names.
  temp_dir dir, tga_dir;
  fs::create_directories(dir.path() / "art");
  fs::create_directories(tga_dir.path() / "art");
  std::vector<std::string> bmps, tgas;
  for (const bmp_case& c : bmp_cases()) {
    // The length of the name picks the case of the extension, so both spellings occur: "bits8"
    // becomes bits8.BMP, "rle8" becomes rle8.bmp.
    std::string name = c.name.size() % 2 ? c.name + ".BMP" : c.name + ".bmp";
    write_bytes(dir.path() / "art" / name, testing::encode_bmp(c.picture));
    tga_layout layout;
    // The TGA's row order is chosen apart from the BMP's, so the two files of a pair may store
    // their rows in opposite orders.
    layout.bottom_up = c.name.size() % 3 == 0;
    write_bytes(tga_dir.path() / "art" / (c.name + ".tga"),
                encode_tga(uint16_t(c.picture.width), uint16_t(std::abs(c.picture.height)),
                           c.expected, layout));
    // Both lists grow together, so the same position in each names the same picture.
    bmps.push_back("art/" + name);
    tgas.push_back("art/" + c.name + ".tga");
  }
  EXPECT_EQ(testing::differences_from_tga(dir.path(), bmps, tga_dir.path(), tgas, "BMP"), "");
}

// Gives the message the bytes are refused with, or an empty string if they decode. An exception of
// another type is not caught and fails the test.
std::string refusal(std::span<const uint8_t> bytes) {
  // A copy of exactly that length, so that the sanitizers see a read past it.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  try {
    decode_bmp(copy, "f.bmp").value();
  } catch (const fatal_error& error) {
    return error.what();
  }
  return "";
}

TEST(DecodeBmp, BadUnsupportedAndCutFilesAreRefusedByName) {
  const bmp_case base = palette_case("bits8", bmp_shape(7, 5, 8), 4, 0, 4);
  const std::vector<uint8_t> good = testing::encode_bmp(base.picture);
  // Overwrites a little-endian field of the good file. The width matters: the bit depth at byte 28
  // is changed with 2 bytes, since 4 would run into the compression field at byte 30.
  auto changed = [&](size_t at, uint32_t value, int bytes = 4) {
    std::vector<uint8_t> file = good;
    for (int k = 0; k < bytes; ++k) file[at + size_t(k)] = uint8_t(value >> 8 * k);
    return file;
  };
  // `p` is a copy, so one case's change to `fields` does not reach the next.
  auto with = [](bmp_picture p, const std::function<void(bmp_picture&)>& change) {
    change(p);
    return testing::encode_bmp(p);
  };
  bmp_picture fields = bmp_shape(3, 2, 16, 40, 3, {0xF800, 0x07E0, 0x001F});
  fields.data = rows_of(3, 16, values_for(fields, 1 << 16));
  bmp_case rle;
  // Looked up by name: if that case is renamed, this string must follow.
  for (const bmp_case& c : bmp_cases())
    if (c.name == "rle8") rle = c;
  std::vector<uint8_t> no_end = testing::encode_bmp(rle.picture);
  // Drops the closing 0, 1 of the RLE data. The pixels are complete without it, yet the file must
  // count as truncated.
  no_end.resize(no_end.size() - 2);
  const std::string bad = "f.bmp: Bad BMP file: ", unsupported = "f.bmp: Unsupported BMP file: ";
  // Messages are compared whole, with their newline. The good file is far too short for 1025
  // columns or 13313 rows, so these cases also require the size limits to be checked before the
  // length of the data. The height 0x80000000 has no positive counterpart in 32 signed bits; its
  // magnitude, 2147483648, must still be reported correctly.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"another signature", changed(0, 'B' | 'A' << 8, 2), bad + "no BM signature\n"},
      {"an OS/2 2.x header", changed(14, 64), unsupported + "an OS/2 2.x header\n"},
      {"an unknown header", changed(14, 20), bad + "an info header of 20 bytes\n"},
      {"2 bits", changed(28, 2, 2), unsupported + "2 bits per pixel\n"},
      {"JPEG", changed(30, 4), unsupported + "JPEG data\n"},
      {"PNG", changed(30, 5), unsupported + "PNG data\n"},
      {"compression 9", changed(30, 9), unsupported + "compression 9\n"},
      {"RLE4 of 8 bits", changed(30, 2), bad + "RLE4 data of 8 bits per pixel\n"},
      {"bit fields of 8 bits", changed(30, 3), bad + "bit fields of 8 bits per pixel\n"},
      {"no width", changed(18, 0), bad + "the image is 0 x 5 pixels\n"},
      {"a negative width", changed(18, uint32_t(-3)), bad + "the image is -3 x 5 pixels\n"},
      {"no height", changed(22, 0), bad + "the image is 7 x 0 pixels\n"},
      {"wide", changed(18, 1025),
       "f.bmp: Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n"},
      {"tall, top-down", changed(22, uint32_t(-13313)),
       "f.bmp: Image is 13313 pixels tall; no arrangement of it fits the 13 pages SYSTEM.IDX "
       "holds (13312 rows)\n"},
      {"tallest", changed(22, 0x80000000u),
       "f.bmp: Image is 2147483648 pixels tall; no arrangement of it fits the 13 pages "
       "SYSTEM.IDX holds (13312 rows)\n"},
      {"pixels inside the headers", changed(10, 20),
       bad + "pixel data at byte 20, inside the headers\n"},
      {"pixels past the end", changed(10, 0xFFFFFFF0u), "f.bmp: Truncated BMP file\n"},
      {"a mask of two runs", with(fields, [](bmp_picture& p) { p.masks[1] = 0x0F0F; }),
       bad + "the green mask 0x00000F0F is not one run of bits\n"},
      {"a mask past 16 bits", with(fields, [](bmp_picture& p) { p.masks[2] = 0x1F0000; }),
       bad + "the blue mask 0x001F0000 is wider than a 16-bit pixel\n"},
      {"RLE without its end", no_end, "f.bmp: Truncated BMP file\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.what;
  // Every prefix of every case is refused as cut short, or decodes to the
  // whole file's pixels (only the last row's padding is left out).
  for (const bmp_case& c : bmp_cases()) {
    // Its pixels alone are 1024 * 400 * 3 = 1228800 bytes, and decoding a prefix of each length
    // would take far too long.
    if (c.name == "large") continue;
    std::vector<uint8_t> bytes = testing::encode_bmp(c.picture);
    for (size_t length = 0; length < bytes.size(); ++length) {
      std::string got = refusal(std::span(bytes).first(length));
      // With fewer than two bytes the signature itself is incomplete, so that is the fault named;
      // from two bytes on, a refusal may only speak of truncation.
      if (length < 2)
        EXPECT_EQ(got, bad + "no BM signature\n") << c.name << " cut to " << length;
      else if (!got.empty())
        EXPECT_EQ(got, "f.bmp: Truncated BMP file\n") << c.name << " cut to " << length;
      else
        EXPECT_TRUE(testing::upright(decode_bmp(std::span(bytes).first(length), "f.bmp").value()) ==
                    c.expected)
            << c.name << " cut to " << length;
    }
  }
}

// A PAM file of `words` (top row first), for ImageMagick to convert.
std::vector<uint8_t> pam_of(uint32_t width, uint32_t height, const std::vector<uint32_t>& words) {
  std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  // PAM wants red, green, blue, alpha, while a word holds alpha on top: 0x80112233 is written as
  // 11 22 33 80.
  for (uint32_t w : words)
    for (int shift : {16, 8, 0, 24}) bytes.push_back(uint8_t(w >> shift));
  return bytes;
}

// Files ImageMagick writes in each of its BMP forms decode as ImageMagick
// reads them back.
TEST(DecodeBmp, ImageMagicksFilesReadAsImageMagickReadsThem) {
  if (!testing::have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  temp_dir dir;
  // An odd width makes rows need padding: 13 pixels take 39 bytes at 24 bits, padded to 40, and 7
  // bytes at 4 bits, padded to 8.
  const uint32_t width = 13, height = 7;
  std::vector<uint32_t> words(width * height);
  // Four pixels in five are opaque; the others get varied alpha, and pixel 0 is fully transparent.
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = uint32_t(k * 2654435761u) | (k % 5 ? 0xFF000000u : uint32_t(k * 37) << 24);
  write_bytes(dir / "source.pam", pam_of(width, height, words));
  // Each option string must end with the format prefix and no space, because the quoted output
  // path is joined straight onto it to form one shell word, as in BMP3:'path'.
  const struct {
    const char* name;
    const char* options;
  } forms[] = {
      {"bmp3_24", "-alpha off BMP3:"},
      {"bmp_alpha_v5", "BMP:"},
      {"bmp2_core", "-alpha off BMP2:"},
      {"palette8", "-alpha off -colors 200 -type Palette -compress None BMP3:"},
      {"palette4", "-alpha off -colors 12 -type Palette -compress None BMP3:"},
      {"rle8", "-alpha off -colors 60 -type Palette -compress RLE BMP3:"},
      {"bilevel", "-alpha off -type Bilevel BMP3:"},
      {"rgb565", "-alpha off -define bmp:subtype=RGB565 BMP:"},
      {"rgb555", "-alpha off -define bmp:subtype=RGB555 BMP:"},
      {"argb4444", "-define bmp:subtype=ARGB4444 BMP:"},
  };
  for (const auto& form : forms) {
    std::string path = dir / (std::string(form.name) + ".bmp");
    ASSERT_TRUE(testing::shell("convert '" + (dir / "source.pam") + "' " + form.options + "'" +
                               path + "' 2>/dev/null"))
        << form.name;
    std::optional<std::vector<uint32_t>> theirs = testing::imagemagick_words(path);
    // Stops here if there is nothing to read back, since the optional is dereferenced below.
    ASSERT_TRUE(theirs) << form.name;
    if (std::string(form.name) == "argb4444")
      // ImageMagick widens a 4-bit channel v to v << 4 (15 to 240: an opaque
      // pixel comes out translucent); the reader repeats the bits (v * 17).
      for (uint32_t& word : *theirs) word |= word >> 4 & 0x0F0F0F0Fu;
    decoded_image image = decode_bmp(testing::read_bytes(path), path.c_str()).value();
    EXPECT_EQ(image.width, width) << form.name;
    EXPECT_TRUE(testing::upright(image) == *theirs) << form.name;
  }
}

TEST(DecodeBmp, ARealGameFileReadsAsImageMagickReadsIt) {
  const std::string path = "/usr/share/games/freedroid/graphics/paraicon.bmp";
  if (!fs::exists(path)) GTEST_SKIP() << "freedroid-data is not installed";
  decoded_image image = decode_bmp(read_file(path.c_str()), path.c_str()).value();
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 32);
  // Only the pixel comparison needs ImageMagick; the packing below runs without it.
  if (testing::have_imagemagick()) {
    std::optional<std::vector<uint32_t>> theirs = testing::imagemagick_words(path);
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(testing::upright(image) == *theirs);
  }
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  // The same file is given twice, so a repeated input must be accepted.
  testing::run_result run = testing::run_texpage({"out", path, path}, {.cwd = dir.path().string()});
  // Without a successful run there is no output for the viewer to check, so the test ends here.
  ASSERT_EQ(run.status, 0) << run.err;
  testing::run_result check =
      testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = dir.path().string()});
  EXPECT_EQ(check.status, 0) << check.err;
}

}  // namespace
}  // namespace texpage
