// TGA files: decoding (row orders, run lengths, bad headers, real files of
// other software), the encoder the tests use, and the reading and loading of
// input files (the batch reader, stems, headers before pixels).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "input/read.h"
#include "platform/read_ring.h"
#include "testing/inputs.h"
#include "testing/picture.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::load_inputs;
using testing::read_bytes;
using testing::read_file;
using testing::read_tga;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

// The decoder's message for bytes, or "" when they decode.
std::string decode_error(const std::vector<uint8_t>& bytes) {
  // A buffer of exactly the input's length, so AddressSanitizer sees any
  // read past its end.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  try {
    decode_tga(std::span<const uint8_t>(copy.get(), bytes.size()), "f.tga").value();
  } catch (const fatal_error& error) {
    return error.what();
  }
  return "";
}

std::vector<uint8_t> two_by_two(uint8_t descriptor) {
  return {0x00, 0x00, 0x02, 0x00, 0x00, 0x00,       0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x02, 0x00, 0x02, 0x00, 0x20, descriptor, 0x10, 0x20, 0x30, 0xFF, 0x11, 0x21,
          0x31, 0x80, 0x12, 0x22, 0x32, 0x00,       0x13, 0x23, 0x33, 0x7F};
}

using testing::upright;

std::vector<uint32_t> test_picture(uint16_t width, uint16_t height) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (size_t k = 0; k < pixels.size(); ++k)
    pixels[k] = (k % 5 == 0) ? 0x80FF0000u : uint32_t(0x01020304u * (k / 3 + 1));
  return pixels;
}

TEST(DecodeTga, TwoByTwoExampleInBothRowOrders) {
  for (uint8_t descriptor : {uint8_t(0x08), uint8_t(0x28)}) {
    decoded_image image = decode_tga(two_by_two(descriptor), "f.tga").value();
    EXPECT_EQ(image.bottom_up, descriptor == 0x08 ? 1 : 0);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels,
              (std::vector<uint32_t>{0xFF302010, 0x80312111, 0x00322212, 0x7F332313}));
  }
}

TEST(DecodeTga, RefusesBadHeadersWithTheirOwnMessage) {
  struct header_case {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> patches;  // (offset, byte) over the 2 x 2 file
    const char* message;
  };
  const header_case cases[] = {
      {"24-bit depth", {{16, 24}}, "f.tga: Not a 32-bit TGA file\n"},
      {"16-bit depth", {{16, 16}}, "f.tga: Not a 32-bit TGA file\n"},
      {"colour-mapped, 8-bit indices",
       {{1, 1}, {2, 1}, {5, 2}, {7, 32}, {16, 8}},
       "f.tga: Not a 32-bit TGA file\n"},
      {"colour-mapped type 1, depth 32", {{2, 1}}, "f.tga: Unsupported TGA image type 1\n"},
      {"run-length colour-mapped type 9", {{2, 9}}, "f.tga: Unsupported TGA image type 9\n"},
      {"grey type 3", {{2, 3}}, "f.tga: Unsupported TGA image type 3\n"},
      {"no image data, type 0", {{2, 0}}, "f.tga: Unsupported TGA image type 0\n"},
      {"ID field longer than the file", {{0, 200}}, "f.tga: Truncated TGA file\n"},
      {"colour map longer than the file",
       {{1, 1}, {5, 0x10}, {7, 32}},
       "f.tga: Truncated TGA file\n"},
      {"3 x 2 pixels in a file holding 4", {{12, 3}}, "f.tga: Truncated TGA file\n"},
      {"65535 x 65535 on a 34-byte file",
       {{12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}},
       "f.tga: Truncated TGA file\n"},
      {"run-length 65535 x 65535",
       {{2, 10}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}},
       "f.tga: Truncated TGA file\n"},
  };
  for (const header_case& c : cases) {
    std::vector<uint8_t> bytes = two_by_two(0x08);
    for (auto [offset, value] : c.patches) bytes[offset] = value;
    EXPECT_EQ(decode_error(bytes), c.message) << c.what;
  }
  EXPECT_EQ(decode_error(std::vector<uint8_t>(17, 0)), "f.tga: Truncated TGA file\n");
}

TEST(DecodeTga, EveryTruncatedPrefixIsRefused) {
  std::vector<uint32_t> picture = test_picture(7, 5);
  for (bool rle : {false, true}) {
    tga_layout layout;
    layout.rle = rle;
    layout.packets_cross_rows = true;
    layout.id = "id";
    layout.map_length = 2;
    layout.map_entry_bits = 15;
    std::vector<uint8_t> whole = encode_tga(7, 5, picture, layout);
    ASSERT_EQ(decode_error(whole), "");
    for (size_t length = 0; length < whole.size(); ++length) {
      std::vector<uint8_t> prefix(whole.begin(), whole.begin() + std::ptrdiff_t(length));
      EXPECT_EQ(decode_error(prefix), "f.tga: Truncated TGA file\n")
          << (rle ? "run-length" : "raw") << " prefix of " << length << " bytes";
    }
  }
}

TEST(DecodeTga, RunLengthPacketsCrossRowEnds) {
  // 3 x 2: one run of 4 pixels over the row end, then 2 literals.
  std::vector<uint8_t> bytes = {0,  0,    10,   0, 0, 0, 0, 0,    0, 0, 0, 0, 3, 0,  2,  0,
                                32, 0x28, 0x83, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12};
  decoded_image image = decode_tga(bytes, "f.tga").value();
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x04030201, 0x04030201, 0x04030201, 0x04030201,
                                                 0x08070605, 0x0C0B0A09}));
  // A run that goes past the last pixel fills the image and stops there.
  bytes[18] = 0xFF;
  bytes.resize(23);
  EXPECT_EQ(decode_tga(bytes, "f.tga").value().pixels, std::vector<uint32_t>(6, 0x04030201));
}

TEST(DecodeTga, PixelsStartAfterTheIdFieldAndColourMap) {
  std::vector<uint32_t> picture = test_picture(4, 3);
  for (bool rle : {false, true}) {
    tga_layout layout;
    layout.rle = rle;
    layout.packets_cross_rows = true;
    layout.id = std::string(255, 'i');
    layout.map_length = 3;
    layout.map_entry_bits = 24;
    std::vector<uint8_t> bytes = encode_tga(4, 3, picture, layout);
    ASSERT_EQ(bytes[0], 255);
    ASSERT_EQ(bytes[1], 1);
    decoded_image image = decode_tga(bytes, "f.tga").value();
    EXPECT_EQ(image.pixels, picture) << (rle ? "run-length" : "raw");
  }
}

TEST(DecodeTga, ColourMapFieldsAreIgnoredWithoutAColourMap) {
  // Colour map type 0 with a map length of 5 entries of 32 bits: there is no
  // map, the pixel follows the header. Trailing bytes (a footer) change nothing.
  std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 5, 0, 32, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 1, 2, 3, 4};
  EXPECT_EQ(decode_tga(bytes, "f.tga").value().pixels, std::vector<uint32_t>{0x04030201});
  bytes.resize(bytes.size() + 26, 0x55);
  EXPECT_EQ(decode_tga(bytes, "f.tga").value().pixels, std::vector<uint32_t>{0x04030201});
  bytes[2] = 10;  // the same for run-length data
  bytes.insert(bytes.begin() + 18, 0x00);
  EXPECT_EQ(decode_tga(bytes, "f.tga").value().pixels, std::vector<uint32_t>{0x04030201});
}

// Whether a run-length file's packets all end at row ends, walking the
// packets of a well-formed file.
bool packets_end_at_rows(const std::vector<uint8_t>& bytes) {
  size_t width = get_le16(&bytes[12]), count = width * get_le16(&bytes[14]);
  size_t map_bytes = bytes[1] ? get_le16(&bytes[5]) * ((bytes[7] + 7u) / 8) : 0;
  size_t at = 18 + bytes[0] + map_bytes, filled = 0;
  while (filled < count) {
    uint8_t packet = bytes[at++];
    size_t pixels = (packet & 0x7F) + 1u;
    if (filled / width != (filled + pixels - 1) / width) return false;
    at += packet & 0x80 ? 4 : 4 * pixels;
    filled += pixels;
  }
  return true;
}

TEST(EncodeTga, PacketsEndAtRowEndsUnlessAskedToRunOn) {
  // Two rows of one colour: one run per row, or one run across both.
  std::vector<uint32_t> flat(2 * 5, 0xFF102030);
  tga_layout layout;
  layout.rle = true;
  std::vector<uint8_t> by_rows = encode_tga(5, 2, flat, layout);
  EXPECT_TRUE(packets_end_at_rows(by_rows));
  EXPECT_EQ(by_rows.size(), 18u + 2 * 5);
  layout.packets_cross_rows = true;
  std::vector<uint8_t> across = encode_tga(5, 2, flat, layout);
  EXPECT_FALSE(packets_end_at_rows(across));
  EXPECT_EQ(across.size(), 18u + 5);
  EXPECT_EQ(decode_tga(by_rows, "f.tga").value().pixels,
            decode_tga(across, "f.tga").value().pixels);
}

// The bundled samples are what a new user opens first, with any image tool:
// no colour map on a true-colour image, no packet across a row end.
TEST(Samples, AreFilesCommonToolsRead) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TEXPAGE_SOURCE_DIR) / "samples")) {
    std::vector<uint8_t> bytes = read_bytes(entry.path());
    std::string name = entry.path().filename().string();
    ASSERT_EQ(decode_error(bytes), "") << name;
    EXPECT_EQ(bytes[1], 0) << name << " has a colour map";
    EXPECT_EQ(get_le16(&bytes[5]), 0) << name << " has colour map fields";
    if (bytes[2] == 10) {
      EXPECT_TRUE(packets_end_at_rows(bytes)) << name << " has a packet across a row end";
    }
    ++count;
  }
  EXPECT_EQ(count, 7);
}

TEST(DecodeTga, RightToLeftRowsReadLeftToRight) {
  std::vector<uint32_t> picture = test_picture(5, 3);
  for (bool bottom_up : {false, true}) {
    tga_layout layout;
    layout.right_to_left = true;
    layout.bottom_up = bottom_up;
    decoded_image image = decode_tga(encode_tga(5, 3, picture, layout), "f.tga").value();
    EXPECT_EQ(image.bottom_up, bottom_up ? 1 : 0);
    EXPECT_EQ(upright(image), picture);
  }
  // The stored bytes of a right-to-left row: first stored pixel is the rightmost.
  std::vector<uint8_t> bytes = two_by_two(0x38);
  EXPECT_EQ(decode_tga(bytes, "f.tga").value().pixels,
            (std::vector<uint32_t>{0x80312111, 0xFF302010, 0x7F332313, 0x00322212}));
}

TEST(DecodeTga, ZeroSizedImageHasNoPixels) {
  std::vector<uint8_t> bytes = two_by_two(0x08);
  bytes[12] = 0;
  decoded_image image = decode_tga(bytes, "f.tga").value();
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 2);
  EXPECT_TRUE(image.pixels.empty());
}

// Public TGA files written by other software; skipped where they are absent.
class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(TEXPAGE_TGA_SAMPLES);
    if (!std::filesystem::exists(dir_ / "utc32.tga")) GTEST_SKIP() << "no " << dir_;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string refusal(const char* name) const {
    try {
      read_tga(path(name).c_str());
    } catch (const fatal_error& error) {
      return error.what();
    }
    return "";
  }
  std::filesystem::path dir_;
};

TEST_F(RealFiles, RawAndRunLengthTwinsDecodeAlike) {
  auto raw = read_tga(path("utc32.tga").c_str());
  auto rle = read_tga(path("ctc32.tga").c_str());
  EXPECT_EQ(raw.width, 128);
  EXPECT_EQ(raw.height, 128);
  EXPECT_EQ(raw.pixels, rle.pixels);
  EXPECT_EQ(raw.bottom_up, rle.bottom_up);

  auto bottom = read_tga(path("rgb32_bottom_left.tga").c_str());
  auto top = read_tga(path("rgb32_top_left_rle.tga").c_str());
  EXPECT_EQ(bottom.bottom_up, 1);
  EXPECT_EQ(top.bottom_up, 0);
  EXPECT_EQ(upright(bottom), upright(top));
  // Not a flat picture: the comparison means something.
  EXPECT_NE(std::adjacent_find(bottom.pixels.begin(), bottom.pixels.end(), std::not_equal_to<>()),
            bottom.pixels.end());
}

TEST_F(RealFiles, OtherDepthsAreRefused) {
  EXPECT_EQ(refusal("rgb32_top_left_rle_colormap.tga"),
            path("rgb32_top_left_rle_colormap.tga") + ": Not a 32-bit TGA file\n");
  EXPECT_EQ(refusal("utc24.tga"), path("utc24.tga") + ": Not a 32-bit TGA file\n");
  EXPECT_EQ(refusal("ucm8.tga"), path("ucm8.tga") + ": Not a 32-bit TGA file\n");
}

TEST(ReadFile, NonRegularFilesCannotBeOpened) {
  temp_dir dir;
  std::string fifo = dir / "pipe.tga";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A second FIFO with a writer that has written already: its bytes are
  // never taken, whatever the timing.
  std::string fed = dir / "fed.tga";
  ASSERT_EQ(::mkfifo(fed.c_str(), 0644), 0);
  int writer = ::open(fed.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "0123456789abcdefghij", 20), 20);
  uint8_t room[64];
  for (const std::string& path :
       {dir.path().string(), fifo, fed, std::string("/dev/null"), dir / "missing.tga"}) {
    outcome<input_start> start = read_input_start(path.c_str(), room);
    ASSERT_FALSE(start) << path << " was read";
    EXPECT_EQ(start.failure().kind, failure_kind::unreadable) << path;
    EXPECT_EQ(start.failure().message, path + ": Error opening file\n");
    try {
      read_file(path.c_str());
      ADD_FAILURE() << path << " was read";
    } catch (const fatal_error& error) {
      EXPECT_EQ(std::string(error.what()), path + ": Error opening file\n");
    }
  }
  ::close(writer);
}

// A batch takes only what read_input_start reads as a whole file, with the
// same bytes; everything else is left to read_input_start, and a FIFO is not
// read from at all.
TEST(ReadFile, ABatchTakesOnlyWholeRegularFiles) {
  temp_dir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const size_t slot = batch_reader::slot_bytes;
  struct {
    std::string path;
    size_t size;  // bytes written, for a regular file
    bool taken;
    bool either = false;  // may be taken or not, but whole if taken
  } cases[] = {
      {dir / "a/one.tga", 1, true},
      {dir / "a/some.tga", 5000, true},
      {dir / "a/nearly.tga", slot - 1, true},
      {dir / "a/slot.tga", slot, false},  // fills the slot: it may go on
      {dir / "a/empty.tga", 0, false},
      {dir / "b/other.tga", 300, true},  // another folder in the same batch
      {dir / "b", 0, false},             // a folder
      {dir / "b/pipe.tga", 0, false},
      {dir / "b/fed.tga", 0, false},
      {"/dev/null", 0, false},
      {"/dev/zero", 0, false},
      {dir / "b/missing.tga", 0, false},
      {dir / "a/last.tga", 17, true},  // back in the first folder
      // Only its first page in the page cache: a read that does not wait
      // stops there, short of the end.
      {dir / "a/partial.tga", 40000, false, true},
  };
  std::map<std::string, std::vector<uint8_t>> contents;
  for (const auto& c : cases) {
    if (c.path.ends_with(".tga") && !c.path.ends_with("pipe.tga") && !c.path.ends_with("fed.tga") &&
        !c.path.ends_with("missing.tga")) {
      std::vector<uint8_t> bytes(c.size);
      for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 13 + c.size);
      write_bytes(c.path, bytes);
      contents[c.path] = bytes;
    }
  }
  {
    int fd = ::open((dir / "a/partial.tga").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    char page[4096];
    ASSERT_EQ(::pread(fd, page, sizeof page, 0), ssize_t(sizeof page));
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo((dir / "b/pipe.tga").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "b/fed.tga").c_str(), 0644), 0);
  int writer = ::open((dir / "b/fed.tga").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "0123456789abcdefghij", 20), 20);

  // A terminal with a line waiting: where it can be read without waiting it
  // reads like a short file, but it has no end where a file's would be.
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  std::string terminal_path = ::ptsname(terminal);
  ASSERT_EQ(::write(terminal, "line\n", 5), 5);

  std::vector<const char*> paths;
  for (const auto& c : cases) paths.push_back(c.path.c_str());
  paths.push_back(terminal_path.c_str());
  batch_reader batch(paths.size());
  if (!batch.start()) {
    ::close(writer);
    ::close(terminal);
    GTEST_SKIP() << "no io_uring here";
  }
  // Twice, so that the second batch finds every slot used before.
  for (int round = 0; round < 2; ++round) {
    batch.read(paths);
    for (size_t k = 0; k < std::size(cases); ++k) {
      const auto& c = cases[k];
      auto whole = batch.whole(k);
      if (!c.either) {
        EXPECT_EQ(whole.has_value(), c.taken) << c.path << " round " << round;
      }
      if (!whole) continue;
      EXPECT_TRUE(std::ranges::equal(*whole, contents[c.path])) << c.path;
      std::vector<uint8_t> room(slot * 2);
      input_start start = read_input_start(c.path.c_str(), room, slot * 2).value();
      EXPECT_TRUE(start.whole);
      EXPECT_EQ(start.got, whole->size()) << c.path;
    }
    EXPECT_FALSE(batch.whole(std::size(cases))) << terminal_path;
  }
  ::close(terminal);
  // Nothing was taken from the FIFO its writer filled.
  char left[32];
  EXPECT_EQ(::read(writer, left, sizeof left), 20);
  ::close(writer);
}

// One read says whether the start is the whole file: shorter than the room,
// exactly as long (then the size tells), or longer.
TEST(ReadFile, StartTellsWhetherItIsTheWholeFile) {
  temp_dir dir;
  uint8_t room[16];
  const struct {
    size_t size;
    size_t got;
    bool whole;
  } cases[] = {{0, 0, true}, {5, 5, true}, {16, 16, true}, {17, 16, false}, {1000, 16, false}};
  for (const auto& c : cases) {
    std::string path = dir / ("f" + std::to_string(c.size));
    std::vector<uint8_t> bytes(c.size);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 7);
    write_bytes(path, bytes);
    // The same with a first read of 4 bytes: a file that fits is read on,
    // one that does not gives only those.
    for (size_t first : {size_t(16), size_t(4)}) {
      input_start start = read_input_start(path.c_str(), room, first).value();
      EXPECT_EQ(start.got, c.whole ? c.got : first) << c.size << " " << first;
      EXPECT_EQ(start.whole, c.whole) << c.size << " " << first;
      EXPECT_EQ(start.size, c.size) << c.size << " " << first;
      EXPECT_TRUE(std::equal(room, room + start.got, bytes.begin())) << c.size;
    }
  }
}

TEST(Stem, NamesFromPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"textures/wall.tga", "wall"},
      {"wall.tga", "wall"},
      {"C:\\art\\wall.tga", "wall"},
      {"art\\wall", "wall"},
      {"a/b.c/wall.old.tga", "wall.old"},
      {"a\\b/wall.tga", "wall"},
      {"a/b\\wall.tga", "b\\wall"},
      {"./wall.tga", "wall"},
      {"wall", "wall"},
      {"dir/wall.", "wall"},
      {"dir/.tga", ""},
      {"C:wall.tga", "C:wall"},
      {"dir.d/wall", "wall"},
      {"../wall", "wall"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(stem(path), name) << path;
}

TEST(LoadInputs, OneRecordPerPathInOrder) {
  temp_dir dir;
  write_bytes(dir / "b.tga", encode_tga(3, 2, test_picture(3, 2)));
  write_bytes(dir / "a.tga", encode_tga(1, 4, test_picture(1, 4)));
  std::string b = dir / "b.tga", a = dir / "a.tga";
  const input_file files[] = {{b, "b"}, {a, "a"}, {b, "b"}};
  std::FILE* err = std::tmpfile();
  std::vector<subtexture> subs = load_inputs(files, console{nullptr, err});
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].name, "b");
  EXPECT_EQ(subs[1].name, "a");
  EXPECT_EQ(subs[2].name, "b");
  EXPECT_EQ(subs[1].width, 1);
  EXPECT_EQ(subs[1].height, 4);
  EXPECT_EQ(subs[0].width, 3);
  // Held as GC words, upright.
  EXPECT_EQ(subs[0].words, subs[2].words);
  ASSERT_EQ(subs[1].words.size(), 4u);
  // test_picture(1, 4): 0x80FF0000, then 0x01020304 twice, then 0x02040608.
  EXPECT_EQ(std::vector<uint16_t>(subs[1].words.begin(), subs[1].words.end()),
            (std::vector<uint16_t>{0xFC00, 0x0000, 0x0000, 0x0001}));
  EXPECT_EQ(subs[0].path, files[0].path.c_str());
  std::rewind(err);
  char text[64] = {};
  size_t got = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(text, got), "Reading TGA files ... 3 read\n");
}

// The message of loading the paths, or "" when they load; the progress text
// before it is left out.
std::string load_error(const std::vector<std::string>& paths, int jobs = 1) {
  std::vector<input_file> files;
  for (const std::string& path : paths) files.push_back({path, stem(path)});
  std::FILE* err = std::tmpfile();
  std::string message;
  try {
    load_inputs(files, console{nullptr, err}, jobs);
  } catch (const fatal_error& error) {
    message = error.what();
  }
  std::fclose(err);
  return message;
}

TEST(LoadInputs, HeadersAreCheckedBeforeAnyPixel) {
  temp_dir dir;
  auto header_only = [&](const std::string& name, uint16_t width, uint16_t height,
                         uint8_t depth = 32) {
    // A run-length file whose header asks for width x height pixels but
    // holds one packet: decoding it would say "Truncated".
    std::vector<uint8_t> bytes = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, depth, 8};
    bytes[12] = uint8_t(width), bytes[13] = uint8_t(width >> 8);
    bytes[14] = uint8_t(height), bytes[15] = uint8_t(height >> 8);
    bytes.insert(bytes.end(), {0xFF, 1, 2, 3, 4});
    write_bytes(dir / name, bytes);
    return dir / name;
  };
  std::string good = dir / "good.tga";
  write_bytes(good, encode_tga(3, 2, test_picture(3, 2)));
  std::string wide = header_only("wide.tga", 4096, 65535);
  std::string tall = header_only("tall.tga", 1024, 13313);
  std::string highest = header_only("highest.tga", 1024, 13312);
  std::string short_body = header_only("short.tga", 200, 200);
  // As tall as the pages and whole: run-length packets of 128 pixels each.
  std::string whole_highest = header_only("whole_highest.tga", 1024, 13312);
  {
    std::vector<uint8_t> bytes = testing::read_bytes(whole_highest);
    for (size_t packet = 1; packet < size_t(1024) * 13312 / 128; ++packet)
      bytes.insert(bytes.end(), {0xFF, 1, 2, 3, 4});
    write_bytes(whole_highest, bytes);
  }
  std::string grey = header_only("grey.tga", 4, 4, 8);
  std::string missing = dir / "missing.tga";
  const std::string wide_message =
      wide + ": Image is 4096 pixels wide; the atlas is only 1024 pixels wide\n";
  const struct {
    std::vector<std::string> paths;
    std::string message;
  } cases[] = {
      {{good, wide}, wide_message},
      {{wide, tall}, wide_message},  // in input order
      {{good, tall},
       tall + ": Image is 13313 pixels tall; no arrangement of it fits the 13 pages SYSTEM.IDX "
              "holds (13312 rows)\n"},
      // The first file that fails, in input order, ends the run; one that
      // cannot be opened or is no 32-bit TGA file with the message of today.
      {{good, missing, wide}, missing + ": Error opening file\n"},
      {{grey, wide, missing}, grey + ": Not a 32-bit TGA file\n"},
      {{wide, missing}, wide_message},
      // Past the headers, the pixels are read: then a body that is too short
      // is found. One image as tall as the pages fits by its area (and is
      // read); a second one, even 0 x 0, no longer does.
      {{good, short_body}, short_body + ": Truncated TGA file\n"},
      // Once a header fails, the inputs before it are decoded: an earlier
      // body that is too short comes first, in input order, as in a run.
      {{short_body, good, wide}, short_body + ": Truncated TGA file\n"},
      {{good, wide, short_body}, wide_message},
      {{highest}, highest + ": Truncated TGA file\n"},
      // The set refused by its area is refused only once every input can
      // be used: a body too short is named first.
      {{highest, header_only("empty.tga", 0, 0)}, highest + ": Truncated TGA file\n"},
      {{whole_highest, header_only("empty.tga", 0, 0)},
       "The images need at least 13313 atlas rows by their area (13645826 pixels with their "
       "one-pixel gaps, over 1025 columns); the 13 pages SYSTEM.IDX holds have 13312 rows; --split "
       "writes such art as a collection of sets\n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& path : c.paths) what += fs::path(path).filename().string() + " ";
    for (int jobs : {1, 8}) EXPECT_EQ(load_error(c.paths, jobs), c.message) << what << jobs;
  }
}

TEST(CheckTgaHeader, TakesTheHeaderAlone) {
  tga_layout layout;
  layout.bottom_up = true;
  std::vector<uint8_t> bytes = encode_tga(3, 2, test_picture(3, 2), layout);
  // The first 18 bytes: the pixels are not the header's business.
  tga_header header = check_tga_header(std::span<const uint8_t>(bytes.data(), 18), "f.tga").value();
  EXPECT_EQ(header.width, 3);
  EXPECT_EQ(header.height, 2);
  EXPECT_EQ(header.bottom_up, 1);
  EXPECT_EQ(header.type, 2);
  EXPECT_EQ(header.data_offset, 18u);
  try {
    check_tga_header(std::span<const uint8_t>(bytes.data(), 17), "f.tga").value();
    ADD_FAILURE() << "a 17-byte header was taken";
  } catch (const fatal_error& error) {
    EXPECT_EQ(std::string(error.what()), "f.tga: Truncated TGA file\n");
  }
}

}  // namespace
}  // namespace texpage

namespace texpage {
namespace {

// Without content a row claims, the format is chosen by the path's suffix,
// in any case (content first: tests/formats_test.cc and each reader's
// tests); a name no row knows is read as TGA. A folder walk takes every
// suffix of every row, and the messages name them in the table's order.
TEST(ImageFormats, ChosenByTheContentThenTheSuffix) {
  const std::vector<uint8_t> png_start = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const struct {
    const char* path;
    const char* format;
    bool walked;
  } cases[] = {
      {"a.tga", "TGA", true},     {"a.TGA", "TGA", true},     {"a.png", "PNG", true},
      {"dir/A.PnG", "PNG", true}, {"a.bmp", "BMP", true},     {"png", "TGA", false},
      {"a.Gif", "GIF", true},     {"a.jpg", "JPEG", true},    {"gif", "TGA", false},
      {"a.png.tga", "TGA", true}, {"x.tga.png", "PNG", true}, {".png", "PNG", true},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(format_of(c.path).name, c.format) << c.path;
    EXPECT_STREQ(format_of(c.path, png_start).name, "PNG") << c.path;
    EXPECT_EQ(is_image_name(c.path), c.walked) << c.path;
  }
  EXPECT_TRUE(is_image_name("a.JPEG"));
  EXPECT_TRUE(is_image_name("a.webp"));
  std::string bad;
  std::optional<format_set> tga_png = parse_format_list("TGA,png", bad);
  ASSERT_TRUE(tga_png);
  EXPECT_FALSE(is_image_name("a.jpg", *tga_png));
  EXPECT_FALSE(is_image_name("a.gif", *tga_png));
  EXPECT_TRUE(is_image_name("a.PNG", *tga_png));
  EXPECT_EQ(image_suffixes(" or ", *tga_png), ".tga or .png");
  EXPECT_EQ(image_suffixes(" and ", *tga_png), ".tga and .png");
  std::optional<format_set> gif_bmp = parse_format_list("gif,BMP", bad);
  ASSERT_TRUE(gif_bmp);
  EXPECT_TRUE(is_image_name("a.GIF", *gif_bmp));
  EXPECT_FALSE(is_image_name("a.tga", *gif_bmp));
  EXPECT_EQ(image_suffixes(" or ", *gif_bmp), ".gif or .bmp");
  EXPECT_EQ(image_suffixes(), ".tga, .png, .jpg, .jpeg, .gif, .bmp or .webp");
  EXPECT_EQ(image_suffixes(" and "), ".tga, .png, .jpg, .jpeg, .gif, .bmp and .webp");
}

}  // namespace
}  // namespace texpage
