// Page building: the GC header, the pixel conversion and where each pixel
// lands.

#include "pages/pages.h"

#include <gtest/gtest.h>

#include "input/formats/decode.h"
#include "testing/pages.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::drain;
using testing::pack_gc_files;
using testing::page_buffer;
using testing::page_images;

// The 24 bytes that have to stand ahead of the pixels on every page. Pages are compared with them
// byte by byte, so a change to the header has to be made here too.
const std::vector<uint8_t> header_bytes = {0x47, 0x43, 0x20, 0x00, 0x00, 0x20, 0x00, 0x18,
                                           0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00};

subtexture positioned(int x, int y, uint16_t width, uint16_t height, std::vector<uint32_t> pixels,
                      bool bottom_up = false) {
  // Pixels are given as 0xAARRGGBB and become the subtexture's 16-bit words here. x and y are cut
  // to 16 bits without a check, so callers keep them within 0 to 65535.
  subtexture sub;
  sub.x = uint16_t(x);
  sub.y = uint16_t(y);
  sub.width = width;
  sub.height = height;
  convert_to_words(sub, decoded_image{bottom_up ? 1 : 0, width, height, std::move(pixels)});
  return sub;
}

struct packed {
  page_buffer pages;
  std::string err;
};

// Takes subs by reference because packing gives up each subtexture's words, which the tests then
// see as a capacity of 0. Standard output has to stay empty; the text from standard error is
// returned for the caller to compare.
packed pack(std::vector<subtexture>& subs, int page_count) {
  std::FILE* out = testing::temporary_stream();
  std::FILE* err = testing::temporary_stream();
  page_buffer pages = pack_gc_files(subs, page_count, console{out, err});
  EXPECT_EQ(drain(out), "");
  return {std::move(pages), drain(err)};
}

// Every byte of the buffer that is not a header byte must be zero, except
// those listed.
void expect_zero_except(const page_buffer& buffer, const std::vector<size_t>& written) {
  page_images pages{buffer};
  size_t nonzero = 0;
  // b % gc_page_size is the place within a page, so the header of every page is left out. A listed
  // byte that is zero does not fail here; callers check the values themselves.
  for (size_t b = 0; b < pages.size(); ++b)
    if (b % gc_page_size >= gc_header_size && pages[b] != 0) {
      ++nonzero;
      EXPECT_NE(std::find(written.begin(), written.end(), b), written.end()) << "byte " << b;
    }
  EXPECT_LE(nonzero, written.size());
}

// The pages a rectangle's rows lie on, and its rows on each of them, at the
// borders between pages.
TEST(Pages, PagesTouchedAndTheirRows) {
  // A page holds 1024 rows, and end is one past the last page touched. Rows 12287 to 13311 run
  // from the last row of page 11 to the last row of page 12, hence 11 and 13. A height of 0
  // touches nothing, so end equals first.
  struct {
    size_t y, height, first, end;
  } cases[] = {
      {0, 0, 0, 0},       {1023, 0, 0, 0},   {1024, 0, 1, 1},    {0, 1, 0, 1},
      {0, 1024, 0, 1},    {0, 1025, 0, 2},   {1023, 1, 0, 1},    {1023, 2, 0, 2},
      {1024, 1024, 1, 2}, {100, 3000, 0, 4}, {65535, 1, 63, 64}, {12287, 1025, 11, 13},
  };
  for (const auto& c : cases) {
    const page_span pages = pages_touched(c.y, c.height);
    EXPECT_EQ(pages.first, c.first) << c.y << " " << c.height;
    EXPECT_EQ(pages.end, c.end) << c.y << " " << c.height;
    // The rows on the pages touched, in order, are the rectangle's rows.
    size_t next = c.y;
    for (size_t k = pages.first; k < pages.end; ++k) {
      const row_span rows = rows_on_page(c.y, c.height, k);
      EXPECT_EQ(rows.first, next) << c.y << " " << c.height << " page " << k;
      EXPECT_LT(rows.first, rows.end) << c.y << " " << c.height << " page " << k;
      EXPECT_GE(rows.first, k * 1024);
      EXPECT_LE(rows.end, (k + 1) * 1024);
      next = rows.end;
    }
    EXPECT_EQ(next, c.y + c.height) << c.y << " " << c.height;
  }
}

TEST(Pages, EveryPageStartsWithTheHeaderAndIsOtherwiseZero) {
  std::vector<subtexture> subs;
  subs.push_back(positioned(0, 0, 1, 1, {0xFFFFFFFF}));
  packed result = pack(subs, 3);
  page_images images{result.pages};
  ASSERT_EQ(images.size(), 3 * gc_page_size);
  // 24 header bytes and 1024 x 1024 pixels of 2 bytes: 24 + 2097152.
  EXPECT_EQ(gc_page_size, 2097176u);
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> image = images.image(int(k));
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 24), header_bytes)
        << "page " << k;
  }
  EXPECT_EQ(images[24], 0xFF);
  EXPECT_EQ(images[25], 0xFF);
  expect_zero_except(result.pages, {24, 25});
  EXPECT_EQ(result.err, "Allocating a huge amount of memory and generating GC files ... Done\n");
  EXPECT_EQ(subs[0].words.capacity(), 0u);
}

TEST(Pages, RowsCrossThePageBorder) {
  // x 3, y 1022, 2 x 3: rows land on page 0 rows 1022 and 1023, then page 1
  // row 0, just behind its header.
  std::vector<subtexture> subs;
  // Row 1022, x 3 is byte 24 + (1022 * 1024 + 3) * 2 = 2093086. A row further down adds 2048, but
  // 2072 over the border, where the next header lies between. Blue 0x08 loses its low 3 bits and
  // becomes 1, and opaque alpha sets the top bit: 0x8001.
  subs.push_back(positioned(
      3, 1022, 2, 3, {0xFF000008, 0xFF000010, 0xFF000018, 0xFF000020, 0xFF000028, 0xFF000030}));
  packed result = pack(subs, 2);
  page_images p{result.pages};
  auto word_at = [&](size_t b) { return uint16_t(p[b] | p[b + 1] << 8); };
  EXPECT_EQ(word_at(2093086), 0x8001);
  EXPECT_EQ(word_at(2093088), 0x8002);
  EXPECT_EQ(word_at(2095134), 0x8003);
  EXPECT_EQ(word_at(2095136), 0x8004);
  EXPECT_EQ(word_at(2097206), 0x8005);
  EXPECT_EQ(word_at(2097208), 0x8006);
  std::vector<uint8_t> page1 = p.image(1);
  EXPECT_EQ(std::vector<uint8_t>(page1.begin(), page1.begin() + 24), header_bytes);
  expect_zero_except(result.pages, {2093086, 2093087, 2093088, 2093089, 2095134, 2095135, 2095136,
                                    2095137, 2097206, 2097207, 2097208, 2097209});
}

TEST(Pages, FirstPixelOfTheSecondPage) {
  std::vector<subtexture> subs;
  // Page 1 begins at byte 2097176, so its first pixel is at 2097200, while the last pixel of page
  // 0 takes the two bytes just before the border.
  subs.push_back(positioned(0, 1024, 1, 1, {0xFFFFFFFF}));
  subs.push_back(positioned(1023, 1023, 1, 1, {0xFF0000FF}));  // last pixel of page 0
  packed result = pack(subs, 2);
  page_images images{result.pages};
  EXPECT_EQ(images[2097200], 0xFF);
  EXPECT_EQ(images[2097201], 0xFF);
  EXPECT_EQ(images[2097174], 0x1F);
  EXPECT_EQ(images[2097175], 0x80);
  expect_zero_except(result.pages, {2097200, 2097201, 2097174, 2097175});
}

TEST(Pages, BottomUpImagesStandUpright) {
  const uint32_t a = 0xFF0000F8, b = 0xFFF80000;  // blue, red
  for (bool bottom_up : {true, false}) {
    std::vector<subtexture> subs;
    // Pixels are listed in stored order. Bottom-up, the first belongs to the lower row, so red
    // lands on row 7 and blue on row 8.
    subs.push_back(positioned(5, 7, 1, 2, {a, b}, bottom_up));
    packed result = pack(subs, 1);
    page_images images{result.pages};
    size_t row_y = gc_pixel_offset(7, 5), row_y1 = gc_pixel_offset(8, 5);
    uint16_t top = uint16_t(images[row_y] | images[row_y + 1] << 8);
    uint16_t below = uint16_t(images[row_y1] | images[row_y1 + 1] << 8);
    // Opaque blue 31 is 801F, opaque red 31 FC00.
    EXPECT_EQ(top, bottom_up ? 0xFC00 : 0x801F) << bottom_up;
    EXPECT_EQ(below, bottom_up ? 0x801F : 0xFC00) << bottom_up;
  }
}

TEST(Pages, EmptyImagesAndNoPages) {
  std::vector<subtexture> subs;
  subs.push_back(positioned(0, 0, 0, 0, {}));
  // Nine rows without width: there is a height but no pixel to copy, and the words still have to
  // be given up.
  subs.push_back(positioned(4, 0, 0, 9, {}));
  packed one = pack(subs, 1);
  expect_zero_except(one.pages, {});
  EXPECT_EQ(subs[0].words.capacity(), 0u);
  EXPECT_EQ(subs[1].words.capacity(), 0u);

  std::vector<subtexture> none;
  none.push_back(positioned(0, 0, 0, 0, {}));
  none.push_back(positioned(0, 0, 0, 0, {}));
  // Zero pages leave an empty buffer, without even a header, but the same progress text.
  packed zero = pack(none, 0);
  EXPECT_EQ(page_images{zero.pages}.size(), 0u);
  EXPECT_EQ(zero.err, "Allocating a huge amount of memory and generating GC files ... Done\n");
  EXPECT_EQ(none[0].words.capacity(), 0u);
  EXPECT_EQ(none[1].words.capacity(), 0u);
}

}  // namespace
}  // namespace texpage
