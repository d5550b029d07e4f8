// GIF input: the first frame on the logical screen, as giflib's encoder
// wrote it; the same output as a TGA of the same pixels; bad and cut files
// refused by name; real GIF files of a game read as giflib and ImageMagick
// read them.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/die.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/read.h"
#include "testing/decoded.h"
#include "testing/gif_write.h"
#include "testing/inputs.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::gif_frame;
using testing::gif_picture;
using testing::gif_ramp;
using testing::read_file;
using testing::temp_dir;
using testing::write_bytes;

gif_frame frame_of(int left, int top, int width, int height, int colours, int seed = 0) {
  return testing::indexed_frame(left, top, width, height, colours, seed);
}

struct gif_case {
  std::string name;
  gif_picture picture;
};

std::vector<gif_case> gif_cases() {
  std::vector<gif_case> cases;
  auto add = [&](std::string name, int width, int height, std::vector<uint8_t> global,
                 std::vector<gif_frame> frames, bool gif89 = true) {
    cases.push_back(
        {std::move(name), {width, height, gif89, std::move(global), std::move(frames)}});
  };
  add("whole_screen_87a", 6, 4, gif_ramp(4), {frame_of(0, 0, 6, 4, 4)}, false);
  gif_frame inset = frame_of(2, 1, 3, 3, 8);
  inset.transparent = 1;
  add("inset_transparent", 7, 5, gif_ramp(8), {inset});
  gif_frame interlaced = frame_of(0, 0, 5, 11, 16);
  interlaced.interlaced = true;
  add("interlaced", 5, 11, gif_ramp(16), {interlaced});
  gif_frame tall = frame_of(1, 2, 6, 17, 4, 1);
  tall.interlaced = true;
  tall.transparent = 0;
  add("interlaced_inset", 9, 20, gif_ramp(4), {tall});
  gif_frame local = frame_of(0, 0, 16, 3, 256, 5);
  local.local = gif_ramp(256, 3);
  local.comment_before = true;
  add("local_map_comment", 16, 3, gif_ramp(2), {local});
  add("no_global_map", 3, 2, {}, {[] {
        gif_frame f = frame_of(0, 0, 3, 2, 2);
        f.local = gif_ramp(2, 9);
        return f;
      }()});
  add("frame_past_the_screen", 4, 4, gif_ramp(4), {frame_of(2, 1, 5, 6, 4)});
  gif_frame later = frame_of(0, 0, 5, 5, 4, 2);
  later.transparent = 3;
  later.comment_before = true;
  add("second_frame_left_out", 5, 5, gif_ramp(4), {frame_of(1, 1, 3, 3, 4), later});
  // Larger than what the header pass reads of a file (1 MiB and more: LZW
  // gains nothing on these indices).
  gif_frame big = frame_of(0, 0, 1024, 1100, 256);
  for (size_t k = 0; k < big.indices.size(); ++k) big.indices[k] = uint8_t((k * 2654435761u) >> 13);
  add("large", 1024, 1100, gif_ramp(256), {big});
  return cases;
}

TEST(DecodeGif, TheFirstFrameOnTheLogicalScreen) {
  for (const gif_case& c : gif_cases()) {
    std::vector<uint8_t> bytes = testing::encode_gif(c.picture);
    EXPECT_STREQ(format_of("x", bytes).name, "GIF") << c.name;  // by the signature
    decoded_image image = decode_gif(bytes, "f.gif").value();
    EXPECT_EQ(image.bottom_up, 0) << c.name;
    EXPECT_EQ(image.width, c.picture.width) << c.name;
    EXPECT_EQ(image.height, c.picture.height) << c.name;
    EXPECT_TRUE(image.pixels == testing::gif_expected(c.picture)) << c.name;
    // The header check needs the signature and logical screen alone.
    image_size size = check_gif_header(std::span(bytes).first(gif_header_size), "f.gif").value();
    EXPECT_EQ(size.width, uint32_t(c.picture.width)) << c.name;
    EXPECT_EQ(size.height, uint32_t(c.picture.height)) << c.name;
  }
  EXPECT_STREQ(format_of("dir/A.GIF").name, "GIF");
}

// The same pixels as GIF and as 32-bit TGA give the same files, byte for
// byte, whether a folder is walked or the files are given (the run and its
// dry run).
TEST(DecodeGif, GivesTheOutputOfATgaOfItsPixels) {
  // Each set in a folder of the same name, which a dry run names.
  temp_dir dir, tga_dir;
  fs::create_directories(dir.path() / "art");
  fs::create_directories(tga_dir.path() / "art");
  std::vector<std::string> gifs, tgas;
  for (const gif_case& c : gif_cases()) {
    std::string name = c.name.size() % 2 ? c.name + ".GIF" : c.name + ".gif";
    write_bytes(dir.path() / "art" / name, testing::encode_gif(c.picture));
    write_bytes(tga_dir.path() / "art" / (c.name + ".tga"),
                encode_tga(uint16_t(c.picture.width), uint16_t(c.picture.height),
                           testing::gif_expected(c.picture)));
    gifs.push_back("art/" + name);
    tgas.push_back("art/" + c.name + ".tga");
  }
  EXPECT_EQ(testing::differences_from_tga(dir.path(), gifs, tga_dir.path(), tgas, "GIF"), "");
}

void expect_refused(std::span<const uint8_t> bytes, const std::string& message,
                    const std::string& what) {
  // A copy of exactly that length, so that the sanitizers see a read past it.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  try {
    decode_gif(copy, "f.gif").value();
    ADD_FAILURE() << what << ": decoded";
  } catch (const fatal_error& error) {
    if (message.ends_with("\n"))
      EXPECT_EQ(error.what(), message) << what;
    else
      EXPECT_TRUE(std::string(error.what()).starts_with(message)) << what << ": " << error.what();
  }
}

TEST(DecodeGif, BadAndCutFilesAreRefusedWithAReason) {
  const gif_picture plain = gif_cases()[1].picture;
  const std::vector<uint8_t> good = testing::encode_gif(plain);
  auto changed = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = good;
    std::copy(bytes.begin(), bytes.end(), file.begin() + long(at));
    return file;
  };
  std::vector<uint8_t> no_frame(good.begin(), good.begin() + 13 + 24);  // the screen, its map
  no_frame.push_back(';');
  // giflib writes no frame without a colour map: the global one taken out.
  std::vector<uint8_t> no_map = good;
  no_map[10] &= 0x7F;
  no_map.erase(no_map.begin() + 13, no_map.begin() + 13 + 24);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"another signature", changed(0, {'G', 'I', 'F', '8', '8', 'a'}),
       "f.gif: Bad GIF file: no GIF signature\n"},
      {"no screen", changed(6, {0, 0}),
       "f.gif: Bad GIF file: the logical screen is 0 x 5 pixels\n"},
      {"wide", changed(6, {0x01, 0x04}),
       "f.gif: Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n"},
      {"tall", changed(8, {0x01, 0x34}),
       "f.gif: Image is 13313 pixels tall; no arrangement of it fits the 13 pages SYSTEM.IDX "
       "holds (13312 rows)\n"},
      {"no frame", no_frame, "f.gif: Bad GIF file: no frame\n"},
      {"no colour map", no_map, "f.gif: Bad GIF file: the first frame has no colour map\n"},
      {"an unknown record", changed(13 + 24, {'X'}), "f.gif: Bad GIF file: "},
      // After the screen, its map, the control extension and the frame's descriptor.
      {"an LZW code size past 8 bits", changed(13 + 24 + 8 + 10, {12}), "f.gif: Bad GIF file: "},
  };
  for (const auto& c : cases) expect_refused(c.bytes, c.message, c.what);
  // Every prefix of every case, down to nothing: refused by name, the
  // trailer included.
  for (const gif_case& c : gif_cases()) {
    if (c.name == "large") continue;
    std::vector<uint8_t> bytes = testing::encode_gif(c.picture);
    for (size_t length = 0; length < bytes.size(); ++length)
      expect_refused(std::span(bytes).first(length),
                     "f.gif: Bad GIF file: ", c.name + " cut to " + std::to_string(length));
  }
}

// The reader's pixels against giflib's own reading of the whole file
// (DGifSlurp, the frame placed here), and ImageMagick's where it is installed.
std::vector<uint32_t> slurped(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    ADD_FAILURE() << path << ": giflib cannot read it";
    if (gif) DGifCloseFile(gif, &error);
    return {};
  }
  const SavedImage& frame = gif->SavedImages[0];
  const GifImageDesc& desc = frame.ImageDesc;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  GraphicsControlBlock control = {};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &control);
  std::vector<uint32_t> words(size_t(gif->SWidth) * gif->SHeight, 0);
  // DGifSlurp leaves an interlaced frame's rows in the file's order.
  std::vector<int> rows = testing::gif_detail::stored_rows(desc.Height, desc.Interlace);
  for (int k = 0; k < desc.Height; ++k)
    for (int x = 0; x < desc.Width; ++x) {
      int sx = desc.Left + x, sy = desc.Top + rows[size_t(k)];
      if (sx >= gif->SWidth || sy >= gif->SHeight) continue;
      int index = frame.RasterBits[size_t(k) * desc.Width + x];
      uint32_t word = 0;
      if (index < map->ColorCount) {
        const GifColorType& c = map->Colors[index];
        word = uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
      }
      if (index != control.TransparentColor) word |= 0xFF000000u;
      words[size_t(sy) * gif->SWidth + sx] = word;
    }
  DGifCloseFile(gif, &error);
  return words;
}

// Equal, where a pixel wholly transparent in both counts as equal whatever
// its colour (ImageMagick gives such pixels its own).
bool same_seen(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k] && ((a[k] | b[k]) >> 24) != 0) return false;
  return true;
}

TEST(DecodeGif, RealGameFilesReadAsGiflibAndImageMagickReadThem) {
  const fs::path folder = "/usr/share/games/frozen-bubble/gfx";
  std::vector<std::string> files;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
  if (files.empty()) GTEST_SKIP() << "frozen-bubble-data is not installed";
  std::sort(files.begin(), files.end());
  const bool magick = testing::have_imagemagick();
  for (const std::string& path : files) {
    decoded_image image = decode_gif(read_file(path.c_str()), path.c_str()).value();
    EXPECT_TRUE(image.pixels == slurped(path)) << path;
    if (!magick) continue;
    std::optional<std::vector<uint32_t>> theirs = testing::imagemagick_words(path);
    ASSERT_TRUE(theirs) << path;
    EXPECT_TRUE(same_seen(image.pixels, *theirs)) << path;
  }
  // And they make a build that texpage-view checks.
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  std::vector<std::string> args = {"out"};
  args.insert(args.end(), files.begin(), files.end());
  testing::run_result run = testing::run_texpage(args, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  testing::run_result check =
      testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = dir.path().string()});
  EXPECT_EQ(check.status, 0) << check.err;
}

}  // namespace
}  // namespace texpage
