// Input files are read no further than their image can need: a small image
// followed by gigabytes of other bytes (sparse files) is loaded, and
// compared by texpage-view, under a memory limit far below the file's size,
// with outputs byte for byte those of the image alone; a file shorter than
// its header declares still fails as truncated.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::run_result;
using testing::temp_dir;
using testing::write_bytes;

const off_t gib = off_t(1) << 30;

// A program under an address-space limit of `megabytes`.
run_result run_limited(const char* program, const std::vector<std::string>& args,
                       const std::string& cwd, int megabytes) {
  return testing::run_program(program, args,
                              {.cwd = cwd, .address_space_limit = rlim_t(megabytes) << 20});
}

// Writes `bytes` and then `padding` more bytes of a hole; false where the
// file system stores the hole (it cannot hold sparse files).
bool write_padded(const std::string& path, const std::vector<uint8_t>& bytes, off_t padding) {
  write_bytes(path, bytes);
  if (::truncate(path.c_str(), off_t(bytes.size()) + padding) != 0) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && off_t(info.st_blocks) * 512 < padding / 2;
}

std::vector<uint32_t> ramp(size_t count) {
  std::vector<uint32_t> pixels(count);
  for (size_t k = 0; k < count; ++k) pixels[k] = 0xFF000000u | uint32_t(k * 0x1F3D5B);
  return pixels;
}

std::vector<uint8_t> tga(uint16_t width, uint16_t height, bool rle) {
  tga_layout layout;
  layout.rle = rle;
  layout.id = "capped";
  return encode_tga(width, height, ramp(size_t(width) * height), layout);
}

// A PNG chunk: length, type, data and CRC.
void append_chunk(std::vector<uint8_t>& png, const char* type, size_t length) {
  size_t at = png.size();
  png.resize(at + 12 + length, 0x5A);
  put_be32(&png[at], uint32_t(length));
  std::copy(type, type + 4, png.begin() + std::ptrdiff_t(at + 4));
  uLong crc = crc32(0, &png[at + 4], uInt(4 + length));
  put_be32(&png[at + 8 + length], uint32_t(crc));
}

// A 2 x 2 RGBA PNG; with `private_chunk` bytes of an ancillary chunk of no
// meaning to the decoder before IEND.
std::vector<uint8_t> png(size_t private_chunk = 0) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(40 + k * 13);
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
  std::vector<uint8_t> bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  bytes.resize(size);
  if (private_chunk > 0) {
    std::vector<uint8_t> iend(bytes.end() - 12, bytes.end());
    bytes.resize(bytes.size() - 12);
    append_chunk(bytes, "prVt", private_chunk);
    bytes.insert(bytes.end(), iend.begin(), iend.end());
  }
  return bytes;
}

// Every file texpage wrote to `out`, with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> outputs(const fs::path& out) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& entry : fs::directory_iterator(out))
    files.emplace_back(entry.path().filename().string(), read_bytes(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

struct padded_case {
  const char* what;
  const char* file;
  std::vector<uint8_t> bytes;
  off_t padding;
};

// The image alone and the image with its padding, each loaded in turn with
// and without --report: the same outputs, messages and status, the padded
// run within a memory limit far below its file.
TEST(CappedReads, WhatFollowsAnImageIsNeverRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
  padded_case cases[] = {
      {"uncompressed TGA", "a.tga", tga(2, 2, false), 5 * gib},
      {"run-length TGA", "a.tga", tga(2, 2, true), 5 * gib},
      {"PNG", "a.png", png(), 5 * gib},
      // Past the header pass's first read: only the second read is capped.
      {"large run-length TGA", "a.tga", tga(700, 500, true), 5 * gib},
      {"PNG with a chunk past its allowance", "a.png", png(size_t(3) << 20), 1 * gib},
  };
  for (const padded_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir plain, padded;
    write_bytes(plain / c.file, c.bytes);
    write_bytes(plain / "b.tga", tga(3, 1, false));
    write_bytes(padded / "b.tga", tga(3, 1, false));
    fs::create_directory(plain / "out");
    fs::create_directory(padded / "out");
    if (!write_padded(padded / c.file, c.bytes, c.padding))
      GTEST_SKIP() << "the file system here cannot hold sparse files";
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      std::vector<std::string> args = {jobs, "--report=run.json", "out", c.file, "b.tga"};
      run_result alone = testing::run_texpage(args, {.cwd = plain.path().string()});
      run_result run = run_limited(TEXPAGE_BIN, args, padded.path().string(), 300);
      ASSERT_EQ(alone.status, 0) << alone.err;
      EXPECT_EQ(run.status, alone.status) << run.err;
      EXPECT_EQ(run.out, alone.out);
      EXPECT_EQ(run.err, alone.err);
      EXPECT_EQ(outputs(padded / "out"), outputs(plain / "out"));
      // The same but for the folder each ran in.
      auto report = [](const temp_dir& folder) {
        std::string text = testing::read_text(folder / "run.json");
        const std::string here = "\"ran_in\": \"" + fs::canonical(folder.path()).string() + "\"";
        if (size_t at = text.find(here); at != std::string::npos) text.erase(at, here.size());
        return text;
      };
      EXPECT_EQ(report(padded), report(plain));
    }
  }
}

// texpage-view --compare reads each source no further than an image of its
// rectangle can need: the same pictures from a padded source as from the
// image alone.
TEST(CappedReads, CompareReadsNoMoreOfASourceThanItsRectangleNeeds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer cannot run under";
#endif
  for (bool rle : {false, true}) {
    temp_dir dir;
    std::vector<uint8_t> image = tga(3, 5, rle);
    write_bytes(dir / "a.tga", image);
    write_bytes(dir / "b.png", png());
    fs::create_directory(dir / "out");
    ASSERT_EQ(testing::run_texpage({"--report=run.json", "out", "a.tga", "b.png"},
                                   {.cwd = dir.path().string()})
                  .status,
              0);
    std::vector<std::string> args = {"out", "--compare", "c", "--report", "run.json"};
    run_result alone = testing::run_program(TEXPAGE_VIEW_BIN, args, {.cwd = dir.path().string()});
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::vector<uint8_t> picture = read_bytes(dir / "c/compare-0.png");
    fs::remove_all(dir / "c");
    if (!write_padded(dir / "a.tga", image, 5 * gib) || !write_padded(dir / "b.png", png(), gib))
      GTEST_SKIP() << "the file system here cannot hold sparse files";
    run_result run = run_limited(TEXPAGE_VIEW_BIN, args, dir.path().string(), 300);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, alone.err);
    EXPECT_EQ(read_bytes(dir / "c/compare-0.png"), picture);
  }
}

// A file shorter than its header declares fails as before, whether the
// header pass read it whole or only its start.
TEST(CappedReads, AFileShorterThanItsHeaderDeclaresIsTruncated) {
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t cut;  // bytes taken off the end
  } cases[] = {
      {"small uncompressed", tga(4, 4, false), 1},
      {"small run-length", tga(4, 4, true), 1},
      {"large uncompressed", tga(1024, 600, false), 4},
      {"large run-length", tga(1000, 600, true), 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    c.bytes.resize(c.bytes.size() - c.cut);
    write_bytes(dir / "a.tga", c.bytes);
    write_bytes(dir / "b.tga", tga(3, 1, false));
    fs::create_directory(dir / "out");
    run_result run = testing::run_texpage({"out", "a.tga", "b.tga"}, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a.tga: Truncated TGA file\n"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace texpage
