// Page building: the GC header, the pixel conversion and where each pixel
// lands.

#include "pages/pages.h"

#include <gtest/gtest.h>

#include "testing/support.h"

namespace texpage {
namespace {

using testing::drain;

const std::vector<uint8_t> header_bytes = {0x47, 0x43, 0x20, 0x00, 0x00, 0x20, 0x00, 0x18,
                                           0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00};

subtexture positioned(int x, int y, uint16_t width, uint16_t height, std::vector<uint32_t> pixels,
                      bool bottom_up = false) {
  subtexture sub;
  sub.x = uint16_t(x);
  sub.y = uint16_t(y);
  sub.width = width;
  sub.height = height;
  convert_to_words(sub, tga_image{bottom_up ? 1 : 0, width, height, std::move(pixels)});
  return sub;
}

struct packed {
  page_buffer pages;
  std::string err;
};

packed pack(std::vector<subtexture>& subs, int page_count) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  page_buffer pages = pack_gc_files(subs, page_count, console{out, err});
  EXPECT_EQ(drain(out), "");
  return {std::move(pages), drain(err)};
}

// Every byte of the buffer that is not a header byte must be zero, except
// those listed.
void expect_zero_except(const page_buffer& pages, const std::vector<size_t>& written) {
  size_t nonzero = 0;
  for (size_t b = 0; b < pages.size(); ++b)
    if (b % gc_page_size >= gc_header_size && pages[b] != 0) {
      ++nonzero;
      EXPECT_NE(std::find(written.begin(), written.end(), b), written.end()) << "byte " << b;
    }
  EXPECT_LE(nonzero, written.size());
}

TEST(Pages, Swab32ReversesTheBytes) {
  EXPECT_EQ(swab32(0x00200018), 0x18002000u);
  EXPECT_EQ(swab32(0x01020304), 0x04030201u);
}

TEST(Pages, EveryPageStartsWithTheHeaderAndIsOtherwiseZero) {
  std::vector<subtexture> subs;
  subs.push_back(positioned(0, 0, 1, 1, {0xFFFFFFFF}));
  packed result = pack(subs, 3);
  ASSERT_EQ(result.pages.size(), 3 * gc_page_size);
  EXPECT_EQ(gc_page_size, 2097176u);
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> image = result.pages.image(int(k));
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 24), header_bytes) << "page " << k;
  }
  EXPECT_EQ(result.pages[24], 0xFF);
  EXPECT_EQ(result.pages[25], 0xFF);
  expect_zero_except(result.pages, {24, 25});
  EXPECT_EQ(result.err, "Allocating a huge amount of memory and generating GC files ... Done\n");
  EXPECT_EQ(subs[0].words.capacity(), 0u);
}

TEST(Pages, RowsCrossThePageBorder) {
  // x 3, y 1022, 2 x 3: rows land on page 0 rows 1022 and 1023, then page 1
  // row 0, just behind its header.
  std::vector<subtexture> subs;
  subs.push_back(positioned(
      3, 1022, 2, 3, {0xFF000008, 0xFF000010, 0xFF000018, 0xFF000020, 0xFF000028, 0xFF000030}));
  packed result = pack(subs, 2);
  const page_buffer& p = result.pages;
  auto word_at = [&](size_t b) { return uint16_t(p[b] | p[b + 1] << 8); };
  EXPECT_EQ(word_at(2093086), 0x8001);
  EXPECT_EQ(word_at(2093088), 0x8002);
  EXPECT_EQ(word_at(2095134), 0x8003);
  EXPECT_EQ(word_at(2095136), 0x8004);
  EXPECT_EQ(word_at(2097206), 0x8005);
  EXPECT_EQ(word_at(2097208), 0x8006);
  std::vector<uint8_t> page1 = p.image(1);
  EXPECT_EQ(std::vector<uint8_t>(page1.begin(), page1.begin() + 24), header_bytes);
  expect_zero_except(p, {2093086, 2093087, 2093088, 2093089, 2095134, 2095135, 2095136, 2095137,
                         2097206, 2097207, 2097208, 2097209});
}

TEST(Pages, FirstPixelOfTheSecondPage) {
  std::vector<subtexture> subs;
  subs.push_back(positioned(0, 1024, 1, 1, {0xFFFFFFFF}));
  subs.push_back(positioned(1023, 1023, 1, 1, {0xFF0000FF}));  // last pixel of page 0
  packed result = pack(subs, 2);
  EXPECT_EQ(result.pages[2097200], 0xFF);
  EXPECT_EQ(result.pages[2097201], 0xFF);
  EXPECT_EQ(result.pages[2097174], 0x1F);
  EXPECT_EQ(result.pages[2097175], 0x80);
  expect_zero_except(result.pages, {2097200, 2097201, 2097174, 2097175});
}

TEST(Pages, BottomUpImagesStandUpright) {
  const uint32_t a = 0xFF0000F8, b = 0xFFF80000;  // blue, red
  for (bool bottom_up : {true, false}) {
    std::vector<subtexture> subs;
    subs.push_back(positioned(5, 7, 1, 2, {a, b}, bottom_up));
    packed result = pack(subs, 1);
    size_t row_y = gc_pixel_offset(7, 5), row_y1 = gc_pixel_offset(8, 5);
    uint16_t top = uint16_t(result.pages[row_y] | result.pages[row_y + 1] << 8);
    uint16_t below = uint16_t(result.pages[row_y1] | result.pages[row_y1 + 1] << 8);
    EXPECT_EQ(top, gc_pixel(bottom_up ? b : a)) << bottom_up;
    EXPECT_EQ(below, gc_pixel(bottom_up ? a : b)) << bottom_up;
  }
}

TEST(Pages, EmptyImagesAndNoPages) {
  std::vector<subtexture> subs;
  subs.push_back(positioned(0, 0, 0, 0, {}));
  subs.push_back(positioned(4, 0, 0, 9, {}));
  packed one = pack(subs, 1);
  expect_zero_except(one.pages, {});
  EXPECT_EQ(subs[0].words.capacity(), 0u);
  EXPECT_EQ(subs[1].words.capacity(), 0u);

  std::vector<subtexture> none;
  none.push_back(positioned(0, 0, 0, 0, {}));
  none.push_back(positioned(0, 0, 0, 0, {}));
  packed zero = pack(none, 0);
  EXPECT_EQ(zero.pages.size(), 0u);
  EXPECT_EQ(zero.err, "Allocating a huge amount of memory and generating GC files ... Done\n");
  EXPECT_EQ(none[0].words.capacity(), 0u);
  EXPECT_EQ(none[1].words.capacity(), 0u);
}

// Each page file goes to the callback complete, and a page it has stored is
// given back: the buffer then holds none of it but the ends it shares with
// its neighbours' memory pages.
TEST(Pages, StoredPagesAreGivenBack) {
  auto sprites = [] {
    std::vector<subtexture> subs;
    // On page 0, across the border, and on page 1 alone.
    subs.push_back(positioned(3, 10, 40, 30, std::vector<uint32_t>(1200, 0xFF3060C0)));
    subs.push_back(positioned(900, 1000, 100, 60, std::vector<uint32_t>(6000, 0xFFA01020)));
    subs.push_back(positioned(0, 1500, 1024, 2, std::vector<uint32_t>(2048, 0xFF00FF00)));
    return subs;
  };
  std::vector<subtexture> plain_subs = sprites();
  page_buffer plain = pack_gc_files(plain_subs, 2, console{stdout, std::tmpfile()});
  std::vector<subtexture> subs = sprites();
  std::vector<std::vector<uint8_t>> stored(2);
  page_buffer given = pack_gc_files(subs, 2, console{stdout, std::tmpfile()}, 2,
                                    [&](int k, std::span<const uint8_t> file) {
                                      stored[size_t(k)].assign(file.begin(), file.end());
                                      return k == 1;
                                    });
  for (int k = 0; k < 2; ++k) {
    std::span<const uint8_t> expected = plain.file(k);
    EXPECT_TRUE(std::ranges::equal(stored[size_t(k)], expected)) << "page " << k;
  }
  EXPECT_TRUE(std::ranges::equal(given.file(0), plain.file(0)));
  std::span<const uint8_t> gone = given.file(1).subspan(4096, gcz_file_size - 2 * 4096);
  EXPECT_TRUE(std::all_of(gone.begin(), gone.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace texpage
