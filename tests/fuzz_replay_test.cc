// The fuzz targets' checks on the seed inputs and on every input kept under
// tests/fuzz-cases/, without libFuzzer.

#include <gtest/gtest.h>

#include <filesystem>

#include "checks.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;

// Runs each fuzz check as an ordinary test. A check takes a span of bytes and returns a string,
// empty when it has nothing to report, so a failed comparison prints the reason. The tests feed
// their built-in inputs first, several of them also cut to every shorter length, then call replay,
// which puts the files kept for that kind through the same check.
void replay(const char* kind, std::string (*check)(std::span<const uint8_t>)) {
  fs::path dir = fs::path(TEXPAGE_SOURCE_DIR) / "tests/fuzz-cases" / kind;
  // A kind without kept inputs may have no folder, and directory_iterator would throw on the
  // missing path.
  if (!fs::exists(dir)) return;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::vector<uint8_t> bytes = testing::read_bytes(entry.path());
    EXPECT_EQ(check(bytes), "") << entry.path();
  }
}

TEST(FuzzReplay, Decoder) {
  for (const std::vector<uint8_t>& seed : fuzz::tga_seeds()) {
    EXPECT_EQ(fuzz::check_tga(seed), "");
    // Every prefix of a seed is refused or decoded soundly.
    for (size_t length = 0; length < seed.size(); ++length)
      ASSERT_EQ(fuzz::check_tga(std::span<const uint8_t>(seed.data(), length)), "") << length;
  }
  replay("tga", fuzz::check_tga);
}

TEST(FuzzReplay, Pipeline) {
  // The empty shape comes first, so the check also meets input with no bytes at all.
  for (const std::vector<uint8_t>& shape :
       {std::vector<uint8_t>{}, {1, 0x80, 2, 4, 0, 0x41, 9, 3, 2, 7, 0, 5, 5, 4}, {0, 3, 3, 1}})
    EXPECT_EQ(fuzz::check_pipeline(shape), "");
  replay("pipeline", fuzz::check_pipeline);
}

TEST(FuzzReplay, Viewer) {
  // Every path for every input, and the fuzz target's share of them.
  auto every_path = [](std::span<const uint8_t> bytes) {
    return fuzz::check_view(bytes, fuzz::view_paths::every);
  };
  for (const std::vector<uint8_t>& seed : fuzz::view_seeds()) {
    EXPECT_EQ(every_path(seed), "");
    EXPECT_EQ(fuzz::check_view(seed), "");
  }
  // The lambda captures nothing, so it converts to the plain function pointer that replay takes.
  replay("view", every_path);
}

TEST(FuzzReplay, PngReader) {
  std::vector<std::vector<uint8_t>> seeds = fuzz::png_seeds();
  EXPECT_GE(seeds.size(), 5u);  // libpng wrote each colour type asked for
  for (const std::vector<uint8_t>& seed : seeds) {
    EXPECT_EQ(fuzz::check_png(seed), "");
    for (size_t length = 0; length < seed.size(); ++length)
      ASSERT_EQ(fuzz::check_png(std::span<const uint8_t>(seed.data(), length)), "") << length;
  }
  replay("png", fuzz::check_png);
}

TEST(FuzzReplay, JpegWebpGifAndBmpReaders) {
  const struct {
    const char* kind;
    std::vector<std::vector<uint8_t>> seeds;
    std::string (*check)(std::span<const uint8_t>);
  } readers[] = {{"jpeg", fuzz::jpeg_seeds(), fuzz::check_jpeg},
                 {"webp", fuzz::webp_seeds(), fuzz::check_webp},
                 {"gif", fuzz::gif_seeds(), fuzz::check_gif},
                 {"bmp", fuzz::bmp_seeds(), fuzz::check_bmp}};
  for (const auto& reader : readers) {
    // Guards against a short or empty seed list, with which the loop below would pass having
    // checked little or nothing.
    EXPECT_GE(reader.seeds.size(), 4u) << reader.kind;
    for (const std::vector<uint8_t>& seed : reader.seeds) {
      EXPECT_EQ(reader.check(seed), "") << reader.kind;
      // Lengths stop one short of the whole seed, checked just above. The ASSERT leaves the whole
      // test at the first bad prefix, so later readers and their kept files then go unchecked.
      for (size_t length = 0; length < seed.size(); ++length)
        ASSERT_EQ(reader.check(std::span<const uint8_t>(seed.data(), length)), "")
            << reader.kind << " " << length;
    }
    replay(reader.kind, reader.check);
  }
}

}  // namespace
}  // namespace texpage
