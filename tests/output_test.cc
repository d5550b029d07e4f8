// The output files, through the real binary: golden bytes, a full run
// decoded back independently of the writers, and the failure paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>

#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "output/store.h"
#include "pages/pages.h"
#include "testing/inputs.h"
#include "testing/pixels.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_bytes;
using testing::read_tga;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

constexpr size_t page_file_size = gcz_file_size;

// Lowest byte first: D0 01 00 00 reads as 0x1D0, or 464. Each byte is widened to uint32_t before
// its shift, since a byte of 0x80 or more shifted by 24 doesn't fit an int. There is no bounds
// check, so callers first assert the size of the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// Byte b of the page image carried by a page file.
uint8_t page_byte(const std::vector<uint8_t>& file, size_t b) {
  // The page image isn't contiguous in the file, because a flag byte stands at every ninth offset
  // from 4. Page contents therefore have to be read through this mapping, never by adding a fixed
  // header size.
  return file[gcz_offset_of(b)];
}

// A solid RLE-encoded image (small on disk whatever its size).
void solid_image(const std::string& path, uint16_t width, uint16_t height,
                 uint32_t pixel = 0xFF8040C0) {
  // One factor is widened first, because two uint16_t values multiply as int, which 65535 x 65535
  // overflows. A side of zero gives an empty pixel list, which the tests on empty pages and on no
  // pages use.
  std::vector<uint32_t> pixels(size_t(width) * height, pixel);
  tga_layout layout;
  layout.rle = true;
  write_bytes(path, encode_tga(width, height, pixels, layout));
}

// A run in `dir` with outdir "out" (created unless told otherwise).
struct fixture {
  temp_dir dir;
  // Pass false when the test needs the directory to be missing or to have another name.
  fixture(bool make_out = true) {
    if (make_out) fs::create_directory(dir / "out");
  }
  // The working directory is set after copying the options, so a cwd passed in is overwritten,
  // while other settings such as the file-size limit stay in force.
  testing::run_result run(std::vector<std::string> args, const testing::run_options& extra = {}) {
    testing::run_options options = extra;
    options.cwd = dir.path().string();
    return run_texpage(args, options);
  }
  // a.tga and b.tga, 4 x 4 each: one page.
  void two_small_inputs() {
    solid_image(dir / "a.tga", 4, 4);
    solid_image(dir / "b.tga", 4, 4);
  }
  std::vector<uint8_t> file(const std::string& name) { return read_bytes(dir / name); }
  // A directory iterator has no defined order, so the names are sorted for comparison. The order
  // is by byte: digits, then capitals, then small letters, which puts SYSTEM.IDX between 9.gcz and
  // a.gcz. An empty sub lists the directory of the fixture itself.
  std::vector<std::string> listing(const std::string& sub) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / sub))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// These bytes are the same for each page file, whatever its contents. The flag bytes at offsets 4,
// 13, 22 and 31 are among them.
const std::vector<uint8_t> first_32 = {
    0x18, 0x00, 0x20, 0x00, 0xFF, 0x47, 0x43, 0x20, 0x00, 0x00, 0x20, 0x00, 0x18, 0xFF, 0x00, 0x00,
    0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0xFF};

// The size is asserted first because the checks after it index into the file. A failing ASSERT
// leaves only this function; the calling test records the failure but goes on.
void expect_page_file_frame(const std::vector<uint8_t>& file, const std::string& what) {
  ASSERT_EQ(file.size(), page_file_size) << what;
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 32), first_32) << what;
  // Each flag byte is followed by eight others, so flags stand at 4, 13, 22 and so on to the end
  // of the file.
  for (size_t flag = 4; flag < file.size(); flag += 9) ASSERT_EQ(file[flag], 0xFF) << what;
}

TEST(Output, IndexWorkedExampleByteForByte) {
  fixture f;
  solid_image(f.dir / "a.tga", 100, 8);
  solid_image(f.dir / "bb.tga", 1000, 32);
  auto result = f.run({"out", "a.tga", "bb.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "Reading TGA files ... 2 read\nArranging subtextures ...\nmaxy = 41\n"
            "Allocating a huge amount of memory and generating GC files ... Done\n"
            "Writing out GCZ files ... Done\nCreating SYSTEM.IDX ... Done\n");

  // 481 is 472 bytes up to the first name plus 4 for "a" and 5 for "bb", as each entry is the
  // name, a NUL and a two-byte number. The buffer starts as zeros, so an offset not set below is
  // asserted to be zero.
  std::vector<uint8_t> expected(481, 0);
  auto put = [&](size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + long(at));
  };
  // The stored positions are 4 less than the offsets in the file: 0x1B8 is 440 for the rectangles
  // at 444, and 0x1D0 is 464 for the length of the names at 468.
  put(0, {0xD0, 0x01, 0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0xB8, 0x01, 0x00, 0x00, 0xD0, 0x01, 0x00,
          0x00});
  put(24, {0x2F, 0x73, 0x79, 0x73, 0x2F, 0x6F, 0x75, 0x74, 0x2F, 0x30, 0x2E, 0x67, 0x63, 0x7A});
  // A rectangle is x, y, width and height, two bytes each. a.tga lies at row 0x21, or 33: below
  // the 32 rows of bb.tga with one row left between. Its 8 rows end at 41, the maxy printed above.
  put(444, {0x00, 0x00, 0x21, 0x00, 0x64, 0x00, 0x08, 0x00});
  put(452, {0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x20, 0x00});
  put(468, {0x09, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x62, 0x62, 0x00, 0x01, 0x00});
  EXPECT_EQ(f.file("out/SYSTEM.IDX"), expected);
  EXPECT_EQ(f.listing("out"), (std::vector<std::string>{"0.gcz", "SYSTEM.IDX"}));
  expect_page_file_frame(f.file("out/0.gcz"), "0.gcz");
}

TEST(Output, PagesThatNoSubtextureReachesAreHeaderAndZeros) {
  // A zero-wide image 3000 rows tall makes three pages and covers no pixel.
  fixture f;
  solid_image(f.dir / "post.tga", 0, 3000);
  solid_image(f.dir / "dot.tga", 1, 1, 0xFFFFFFFF);
  auto result = f.run({"out", "post.tga", "dot.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(f.listing("out"), (std::vector<std::string>{"0.gcz", "1.gcz", "2.gcz", "SYSTEM.IDX"}));
  for (const char* name : {"out/1.gcz", "out/2.gcz"}) {
    std::vector<uint8_t> file = f.file(name);
    expect_page_file_frame(file, name);
    // The first 32 bytes were compared by the helper and the flags are 0xFF, so both are left out.
    // Offset 40, for example, is skipped because 40 - 4 is a multiple of 9.
    for (size_t at = 32; at < file.size(); ++at)
      if ((at - 4) % 9 != 0) {
        ASSERT_EQ(file[at], 0) << name << " offset " << at;
      }
  }
  // The dot lands right of the post, at column 1 of row 0.
  std::vector<uint8_t> page0 = f.file("out/0.gcz");
  // The post has no width, yet the dot starts at column 1 and not 0, because one column is left
  // free after each neighbour just as one row is in the worked example. Both bytes of a white
  // pixel are 0xFF.
  EXPECT_EQ(page_byte(page0, 26), 0xFF);
  EXPECT_EQ(page_byte(page0, 27), 0xFF);
}

TEST(Output, NoPagesAtAll) {
  fixture f;
  solid_image(f.dir / "a.tga", 5, 0);
  solid_image(f.dir / "b.tga", 3, 0);
  auto result = f.run({"out", "a.tga", "b.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Writing out GCZ files ... Done\n"), std::string::npos);
  EXPECT_EQ(f.listing("out"), (std::vector<std::string>{"SYSTEM.IDX"}));
  std::vector<uint8_t> index = f.file("out/SYSTEM.IDX");
  // The names start at 8 * 2 + 456 = 472, and each one-letter name takes 4 bytes: the letter, a
  // NUL and its two-byte number. The inputs are still listed although there are no pages.
  ASSERT_EQ(index.size(), 8 * 2 + 456 + 4 + 4u);
  EXPECT_EQ(le16(index, 6), 0);
  // With a page count of 0 the slots for page paths must be blank up to the rectangles at 444.
  for (size_t at = 16; at < 444; ++at) ASSERT_EQ(index[at], 0) << at;
}

TEST(Output, ThirteenPagesNamedInHex) {
  fixture f;
  // 13312 is 13 x 1024, so the image fills 13 pages exactly. The dot fits beside it; placed below,
  // it would need a fourteenth page.
  solid_image(f.dir / "tall.tga", 1, 13312);
  solid_image(f.dir / "dot.tga", 1, 1);
  auto result = f.run({"out", "tall.tga", "dot.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected = {"0.gcz",      "1.gcz", "2.gcz", "3.gcz", "4.gcz",
                                       "5.gcz",      "6.gcz", "7.gcz", "8.gcz", "9.gcz",
                                       "SYSTEM.IDX", "a.gcz", "b.gcz", "c.gcz"};
  EXPECT_EQ(f.listing("out"), expected);
  for (const std::string& name : expected)
    if (name != "SYSTEM.IDX") {
      EXPECT_EQ(fs::file_size(f.dir / ("out/" + name)), page_file_size);
    }
  std::vector<uint8_t> index = f.file("out/SYSTEM.IDX");
  EXPECT_EQ(index[6], 13);
  for (int k = 0; k < 13; ++k) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "/sys/out/%x.gcz", k);
    // Each slot is 32 bytes, and building the string from a pointer stops at the first NUL. Slot
    // 12 starts at 24 + 32 * 12 = 408 and ends at 440, so the 13 slots leave just the four bytes
    // checked next.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&index[24 + 32 * size_t(k)])), text);
  }
  for (size_t at = 440; at < 444; ++at) EXPECT_EQ(index[at], 0);
  // The second rectangle starts 8 bytes after the first, and its height is 6 bytes in.
  EXPECT_EQ(le16(index, 444 + 8 + 6), 13312);  // tall is second in name order
}

TEST(Output, OutputDirectoryOfTwentyCharactersFitsTheSlots) {
  fixture f(false);
  std::string outdir = "abcdefghijklmnopqrst";
  fs::create_directory(f.dir / outdir);
  f.two_small_inputs();
  auto result = f.run({outdir, "a.tga", "b.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> index = f.file(outdir + "/SYSTEM.IDX");
  // Taking a fixed 32 characters brings the terminator into the comparison. "/sys/" is 5, the
  // directory 20 and "/0.gcz" 6, which makes 31, so the NUL takes the last byte of the slot.
  std::string slot(reinterpret_cast<const char*>(&index[24]), 32);
  EXPECT_EQ(slot, std::string("/sys/abcdefghijklmnopqrst/0.gcz") + '\0');
  EXPECT_TRUE(fs::exists(f.dir / (outdir + "/0.gcz")));
}

TEST(Output, LongerOutputDirectoryIsRefusedBeforeReading) {
  fixture f(false);
  std::string outdir = "abcdefghijklmnopqrstu";
  fs::create_directory(f.dir / outdir);
  // Neither input exists. A message about the directory, and not about a file, shows that the name
  // is checked before reading starts.
  auto result = f.run({outdir, "missing.tga", "also-missing.tga"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, outdir +
                            ": Output directory name is 21 characters long; the paths in "
                            "SYSTEM.IDX allow at most 20 (--target-dir=NAME gives the index a "
                            "shorter one)\n");
  EXPECT_TRUE(fs::is_empty(f.dir / outdir));
  // The command-line messages come first, whatever the directory.
  EXPECT_EQ(f.run({outdir, "missing.tga"}).status, 0);
}

// Every output file of a run on the bundled samples, checked against what the
// inputs say: the index read by its layout, every page pixel converted from
// the input by the 1-5-5-5 rule, every pixel outside the rectangles zero.
TEST(Output, SamplesDecodeBackToTheirInputs) {
  fixture f;
  std::vector<std::string> args = {"out"};
  // The index holds names without folder or extension, so this map leads from a name back to the
  // file to decode.
  std::map<std::string, std::string> path_of;
  for (const auto& entry : fs::directory_iterator(fs::path(TEXPAGE_SOURCE_DIR) / "samples")) {
    args.push_back(entry.path().string());
    path_of[entry.path().stem().string()] = entry.path().string();
  }
  ASSERT_GE(args.size(), 3u);
  auto result = f.run(args);
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<uint8_t> index = f.file("out/SYSTEM.IDX");
  size_t n = args.size() - 1;
  // Has to come before the reads below, which don't check bounds themselves.
  ASSERT_GE(index.size(), idx_names_offset(n));
  EXPECT_EQ(le32(index, idx_first_block_length_offset), idx_first_block_length(n));
  EXPECT_EQ(le32(index, idx_rectangles_position_offset), idx_rectangles_position);
  EXPECT_EQ(le32(index, idx_names_position_offset), idx_first_block_length(n));
  size_t pages = le16(index, idx_slot_count_offset);
  ASSERT_GE(pages, 1u);
  size_t names_length = le32(index, idx_names_length_offset(n));
  ASSERT_EQ(index.size(), idx_names_offset(n) + names_length);

  std::vector<std::vector<uint8_t>> page_files;
  for (size_t k = 0; k < pages; ++k) {
    std::string name = page_file_path("out", int(k));
    page_files.push_back(f.file(name));
    expect_page_file_frame(page_files.back(), name);
  }
  const size_t page_pixels = size_t(page_side) * page_side;
  // One flag for each pixel of all the pages, numbered row by row down the pages. It serves to
  // find overlaps first and to pick out the uncovered pixels afterwards.
  std::vector<bool> covered(pages * page_pixels);

  size_t entry = idx_names_offset(n);
  std::string previous;
  for (size_t i = 0; i < n; ++i) {
    std::string name(reinterpret_cast<const char*>(&index[entry]));
    // The number stored after a name is the number of its rectangle. Since it must equal i, names
    // and rectangles run in the same order.
    EXPECT_EQ(le16(index, entry + name.size() + 1), i);
    // Moves past the name, its NUL and its number to the next entry. After the last name this must
    // land exactly on the end of the file, which is checked after the loop.
    entry += name.size() + idx_name_entry_extra;
    EXPECT_LE(previous, name);
    previous = name;
    // The lookup with [] further down would quietly add an empty path for an unknown name, so the
    // name is asserted to exist first.
    ASSERT_EQ(path_of.count(name), 1u) << name;

    size_t rectangle = idx_rectangles_offset + idx_rectangle_size * i;
    size_t x = le16(index, rectangle), y = le16(index, rectangle + 2);
    size_t width = le16(index, rectangle + 4), height = le16(index, rectangle + 6);
    decoded_image image = read_tga(path_of[name].c_str());
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);
    ASSERT_LE(x + width, size_t(atlas_width));
    ASSERT_LE(y + height, pages * page_side);
    for (size_t row = 0; row < height; ++row)
      for (size_t column = 0; column < width; ++column) {
        // Pages run from the top down, while an image may store its lowest row first. With a
        // height of 4, row 0 on the page is then stored row 3.
        size_t stored = image.bottom_up ? height - 1 - row : row;
        // The rule worked out by hand, pinned by its literal examples.
        uint16_t want = testing::page_word_by_hand(image.pixels[stored * width + column]);
        // Rows count on through the pages, so an image may cross from one page to the next. With
        // 1024 rows a page, atlas row 1030 is row 6 of page 1.
        size_t atlas_row = y + row, page = atlas_row / page_side;
        size_t at = gc_pixel_offset(atlas_row % page_side, x + column);
        uint16_t got =
            uint16_t(page_byte(page_files[page], at) | page_byte(page_files[page], at + 1) << 8);
        ASSERT_EQ(got, want) << name << " at " << column << "," << row;
        ASSERT_FALSE(covered[atlas_row * atlas_width + x + column]) << name << " overlaps";
        covered[atlas_row * atlas_width + x + column] = true;
      }
  }
  EXPECT_EQ(entry, index.size());
  for (size_t pixel = 0; pixel < covered.size(); ++pixel)
    if (!covered[pixel]) {
      const std::vector<uint8_t>& file = page_files[pixel / page_pixels];
      // Turns the flag number back into row and column. The flags were set with atlas_width as the
      // row length and are read with page_side, so the two must stay equal.
      size_t at = gc_pixel_offset(pixel % page_pixels / page_side, pixel % page_side);
      ASSERT_EQ(page_byte(file, at) | page_byte(file, at + 1), 0) << "pixel " << pixel;
    }
}

// The worked examples of the pixel rule, one pixel each in a row, come out
// as their literal words on the page.
TEST(Output, ExamplePixelsAreTheirWorkedWordsOnThePage) {
  fixture f;
  std::vector<uint32_t> row;
  for (const auto& e : testing::pixel_examples) row.push_back(e.tga);
  write_bytes(f.dir / "row.tga", encode_tga(uint16_t(row.size()), 1, row));
  solid_image(f.dir / "z.tga", 4, 4);  // a run takes two inputs at least
  auto result = f.run({"out", "row.tga", "z.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> index = f.file("out/SYSTEM.IDX");
  ASSERT_GE(index.size(), idx_names_offset(2));
  size_t x = le16(index, idx_rectangles_offset), y = le16(index, idx_rectangles_offset + 2);
  // The pixels are read from 0.gcz alone, with y used directly as the row in that page.
  ASSERT_LT(y, size_t(page_side));
  std::vector<uint8_t> page = f.file("out/0.gcz");
  ASSERT_EQ(page.size(), page_file_size);
  for (size_t k = 0; k < row.size(); ++k) {
    size_t at = gc_pixel_offset(y, x + k);
    EXPECT_EQ(page_byte(page, at) | page_byte(page, at + 1) << 8, testing::pixel_examples[k].word)
        << std::hex << row[k];
  }
}

TEST(Output, MissingOutputDirectory) {
  fixture f(false);
  f.two_small_inputs();
  // The directory is touched only once the pages have been generated, so the progress lines come
  // first. The listing afterwards shows that the run doesn't create it.
  auto result = f.run({"out", "a.tga", "b.tga"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Reading TGA files ... 2 read\nArranging subtextures ...\nmaxy = 4\n"
            "Allocating a huge amount of memory and generating GC files ... Done\n"
            "Writing out GCZ files ... Error opening out/0.gcz for writing\n");
  EXPECT_EQ(f.listing(""), (std::vector<std::string>{"a.tga", "b.tga"}));
}

TEST(Output, FailedWriteKeepsTheOlderFile) {
  TEXPAGE_POSIX_ONLY("a file-size limit (RLIMIT_FSIZE)");
  fixture f;
  f.two_small_inputs();
  ASSERT_EQ(f.run({"out", "a.tga", "b.tga"}).status, 0);
  std::vector<uint8_t> older = f.file("out/0.gcz");

  // The contents have to change, because a run that would produce the same bytes leaves the file
  // alone and would never reach the failing write.
  solid_image(f.dir / "b.tga", 8, 8, 0xFF00FF00);  // new bytes for page 0
  // The limit of 1 MiB is smaller than a page file, so the write stops part of the way. The empty
  // cwd is replaced by the fixture.
  auto result = f.run({"out", "a.tga", "b.tga"}, {.cwd = "", .file_size_limit = 1 << 20});
  EXPECT_EQ(result.status, 1);
  // The signal of the limit is at its default: the tool itself must turn it
  // into a failed write, with the system's reason.
  const std::string message =
      "Writing out GCZ files ... out/0.gcz: Error writing file (File too large)";
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  // The first newline after the message must be the last character of the output, so nothing more,
  // such as progress on the index, may follow the error.
  EXPECT_TRUE(result.err.ends_with("\n") &&
              result.err.find('\n', result.err.find(message)) == result.err.size() - 1)
      << result.err;
  EXPECT_EQ(f.file("out/0.gcz"), older);
  EXPECT_EQ(f.listing("out"), (std::vector<std::string>{"0.gcz", "SYSTEM.IDX"}));
}

TEST(StoreFile, TakesTheNextTemporaryNameWhenOneIsTaken) {
  // store_file runs inside the test process, so getpid() gives the number it will use. The final 0
  // is the first attempt.
  temp_dir dir;
  // Someone else's file under the first temporary name this process would use.
  std::string taken = dir / (".texpage-tmp.x.bin." + std::to_string(::getpid()) + ".0");
  write_bytes(taken, {1, 2, 3});
  const std::vector<uint8_t> bytes = {9, 8, 7, 6};
  std::string err;
  EXPECT_TRUE(store_file(dir / "x.bin", bytes, "Error opening %s for writing\n", &err)) << err;
  EXPECT_EQ(read_bytes(dir / "x.bin"), bytes);
  EXPECT_EQ(read_bytes(taken), (std::vector<uint8_t>{1, 2, 3}));
  // Only x.bin and the file that was in the way remain: the temporary used for the write is gone,
  // and the other was neither overwritten nor removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The temporary names: made and taken apart again; recognised, with the
// names of earlier versions for output files only, and nothing with a
// slash.
TEST(StoreFile, TemporaryNamesAreMadeTakenApartAndRecognised) {
  temporary_name parts{"SYSTEM.IDX", "4711", "12"};
  std::string name = temporary_file_name(parts);
  EXPECT_EQ(name, ".texpage-tmp.SYSTEM.IDX.4711.12");
  std::optional<temporary_name> back = split_temporary_file_name(name);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->final_name, "SYSTEM.IDX");
  EXPECT_EQ(back->pid, "4711");
  EXPECT_EQ(back->attempt, "12");

  // Being recognised is the wider test: each name that splits is recognised, but not the reverse.
  // Splitting needs a final name, a process number and an attempt, read from the right, because
  // the final name may hold dots itself: rep.json.5.0 is rep.json, 5 and 0.
  struct {
    const char* name;
    bool splits, recognised;
  } cases[] = {
      {".texpage-tmp.rep.json.5.0", true, true},
      {".texpage-tmp.0.gcz.x.0", false, true},  // not made by texpage, still its prefix
      {".texpage-tmp.0.gcz.1", false, true},
      {".texpage-tmp..1.0", false, true},
      {".texpage-tmp.", false, false},
      {".texpage-tmp.a/b.1.0", false, false},
      {"texpage-tmp.0.gcz.1.0", false, false},
      {".0.gcz.tmp-12-0", false, true},  // an earlier version's
      {".SYSTEM.IDX.tmp-1-3", false, true},
      {".notes.tmp-1-0", false, false},  // only for output files
      {".d.gcz.tmp-1-0", false, false},  // page 13 is past the last
      {".texpage-journal", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_temporary_file_name(c.name).has_value(), c.splits) << c.name;
    EXPECT_EQ(is_temporary_file_name(c.name), c.recognised) << c.name;
  }
}

TEST(StoreFile, DirectoryAtTheFinalPathIsAWriteErrorAndLeavesNoTemporary) {
  temp_dir dir;
  fs::create_directory(dir / "x.bin");
  // With something inside, the directory can't be replaced as an empty one might be, and its
  // survival can be checked afterwards.
  fs::create_directory(dir / "x.bin/inside");
  std::string message;
  EXPECT_FALSE(store_file(dir / "x.bin", std::vector<uint8_t>{1}, "Error opening %s for writing\n",
                          &message));
  // The failure comes when the finished file is to take its final name, so the message is the one
  // for writing and not the opening text passed in.
  EXPECT_EQ(message, dir / "x.bin" + ": Error writing file (Is a directory)\n");
  EXPECT_TRUE(fs::is_directory(dir / "x.bin/inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Output, ChangedInputsReplaceTheFilesAndUnchangedOnesLeaveThemAlone) {
  fixture f;
  f.two_small_inputs();
  ASSERT_EQ(f.run({"out", "a.tga", "b.tga"}).status, 0);

  // Age the files, rerun unchanged: the times must stay.
  struct utimbuf old_time = {1000000000, 1000000000};
  for (const char* name : {"out/0.gcz", "out/SYSTEM.IDX"})
    ASSERT_EQ(::utime((f.dir / name).c_str(), &old_time), 0);
  std::vector<uint8_t> page = f.file("out/0.gcz"), index = f.file("out/SYSTEM.IDX");
  ASSERT_EQ(f.run({"out", "a.tga", "b.tga"}).status, 0);
  for (const char* name : {"out/0.gcz", "out/SYSTEM.IDX"}) {
    struct stat info;
    ASSERT_EQ(::stat((f.dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000) << name;
  }

  // Different inputs: both files are replaced, not appended to.
  solid_image(f.dir / "c.tga", 6, 6, 0xFF0000FF);
  ASSERT_EQ(f.run({"out", "a.tga", "c.tga"}).status, 0);
  std::vector<uint8_t> new_page = f.file("out/0.gcz"), new_index = f.file("out/SYSTEM.IDX");
  // The same size as before rules out appending. The index keeps its size too, since b and c are
  // names of equal length.
  EXPECT_EQ(new_page.size(), page_file_size);
  EXPECT_NE(new_page, page);
  EXPECT_EQ(new_index.size(), index.size());
  EXPECT_NE(new_index, index);
  // With two inputs the names start at 472, and the entry for "a" takes 4 bytes, so the second
  // begins at 476.
  EXPECT_EQ(new_index[472], 'a');
  EXPECT_EQ(new_index[476], 'c');
  EXPECT_EQ(f.listing("out"), (std::vector<std::string>{"0.gcz", "SYSTEM.IDX"}));
}

}  // namespace
}  // namespace texpage
