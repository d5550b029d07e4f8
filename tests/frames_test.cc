// --frames: every frame of an animated GIF or WebP, composed on its canvas
// as a browser shows it, a subtexture of its own with its delay; without
// it the first frame and a warning.

#include <gtest/gtest.h>

#include <filesystem>

#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "testing/decoded.h"
#include "testing/encoders.h"
#include "testing/gif_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::gif_frame;
using testing::gif_picture;
using testing::gif_ramp;

// The frame's indices are drawn from 8 colours, the size of the gif_ramp(8) maps that gif_cases()
// pairs these frames with.
gif_frame frame_at(int left, int top, int width, int height, int seed) {
  return testing::indexed_frame(left, top, width, height, 8, seed);
}

// Takes the frame by value, so the changes go to a copy that is handed back. A transparent index
// of -1 means none; disposal is GIF's own code (1 leaves the frame, 2 clears its rectangle, 3 puts
// back what was there before); delay is in hundredths of a second.
gif_frame with(gif_frame frame, int transparent, int disposal, int delay) {
  frame.transparent = transparent;
  frame.disposal = disposal;
  frame.delay = delay;
  return frame;
}

// The name serves both as the file name given to the decoder and as the label on a failed check.
struct gif_case {
  const char* name;
  gif_picture picture;
};

// The order matters: the by-hand check below and OnTheCommandLine both take element 0 and rely on
// it being "disposals", with its 8 x 6 screen, five frames and exact rectangles. Add new cases at
// the end.
std::vector<gif_case> gif_cases() {
  gif_frame interlaced = with(frame_at(1, 0, 4, 9, 4), 2, 1, 3);
  interlaced.interlaced = true;
  gif_frame local = with(frame_at(3, 3, 5, 5, 6), -1, 2, 0);
  local.local = gif_ramp(8, 5);
  return {
      // Each disposal in turn, a transparent index over an earlier frame,
      // and a frame partly past the screen.
      {"disposals",
       {8,
        6,
        true,
        gif_ramp(8),
        {with(frame_at(0, 0, 8, 6, 0), -1, 1, 10), with(frame_at(2, 1, 4, 3, 1), 1, 2, 20),
         with(frame_at(1, 2, 5, 3, 2), 0, 3, 5), with(frame_at(0, 0, 3, 3, 3), 4, 0, 0),
         with(frame_at(6, 4, 4, 4, 4), -1, 1, 7)}}},
      // The first frame restores the empty screen; an interlaced frame and a
      // local colour map later.
      {"first_restores",
       {9, 9, true, gif_ramp(8), {with(frame_at(0, 0, 6, 6, 1), 3, 3, 2), interlaced, local}}},
      {"still", {5, 4, true, gif_ramp(8), {with(frame_at(1, 1, 3, 2, 0), 1, 2, 50)}}},
  };
}

// Composed frames have the canvas's full width and are stacked downwards, so laying their words
// end to end gives the tall image the decoder returns.
std::vector<uint32_t> joined(const std::vector<std::vector<uint32_t>>& frames) {
  std::vector<uint32_t> all;
  for (const std::vector<uint32_t>& frame : frames)
    all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

TEST(Frames, GifFramesComposedAsABrowserShowsThem) {
  for (const gif_case& c : gif_cases()) {
    std::vector<uint8_t> bytes = testing::encode_gif(c.picture);
    const size_t count = c.picture.frames.size();
    std::vector<std::vector<uint32_t>> shown = testing::gif_expected_frames(c.picture);
    size_limits every;
    every.all_frames = true;
    // With all_frames set the decoder returns one image holding the whole animation. The null last
    // argument is passed in these direct calls throughout.
    outcome<decoded_image> all = gif_row.decode(bytes, c.name, every, nullptr);
    // An ASSERT, since the lines after it read through the outcome and must not run on a failure.
    ASSERT_TRUE(all) << c.name << ": " << all.failure().message;
    EXPECT_EQ(all->frames, count) << c.name;
    EXPECT_EQ(all->width, c.picture.width) << c.name;
    // The "still" case has a delay of 50 in its file, yet a single frame is expected to give no
    // delays and an image of the canvas's own height.
    if (count == 1) {
      // A still image is what it is without --frames.
      EXPECT_EQ(all->height, c.picture.height) << c.name;
      EXPECT_TRUE(all->frame_delays.empty()) << c.name;
      EXPECT_TRUE(all->pixels == testing::gif_expected(c.picture)) << c.name;
    } else {
      // For "disposals" this is 6 * 5 = 30 rows, frame k starting at row 6 * k.
      EXPECT_EQ(all->height, c.picture.height * int(count)) << c.name;
      std::vector<uint32_t> delays;
      // GIF counts hundredths of a second and the decoder reports milliseconds: a delay of 20
      // becomes 200, and 0 stays 0.
      for (const gif_frame& frame : c.picture.frames) delays.push_back(uint32_t(frame.delay) * 10);
      EXPECT_EQ(all->frame_delays, delays) << c.name;
      EXPECT_TRUE(all->pixels == joined(shown)) << c.name;
    }
    // The first frame alone, as before, and how many there are.
    outcome<decoded_image> first = gif_row.decode(bytes, c.name, size_limits{}, nullptr);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->frames, count) << c.name;
    EXPECT_TRUE(first->frame_delays.empty()) << c.name;
    EXPECT_TRUE(first->pixels == testing::gif_expected(c.picture)) << c.name;
    // Disposal takes effect after a frame has been shown, so frame 0 looks the same whether or not
    // the rest of the animation is composed. This also holds the two reference functions to one
    // another.
    EXPECT_TRUE(first->pixels == shown[0]) << c.name;
  }
  // The reference itself, by hand at a few points of "disposals": frame 1's
  // transparent index shows frame 0; its rectangle is cleared for frame 2;
  // frame 3 sees the screen from before frame 2.
  const gif_picture p = gif_cases()[0].picture;
  std::vector<std::vector<uint32_t>> shown = testing::gif_expected_frames(p);
  // Looks up the colour a frame stores at a screen position, ignoring transparency. For frame 1,
  // placed at (2, 1) and 4 wide, screen point (3, 2) is index (2 - 1) * 4 + (3 - 2) = 5. The map
  // holds three bytes a colour, packed here as 0xAARRGGBB.
  auto colour = [&](const gif_frame& f, int x, int y) {
    uint8_t k = f.indices[size_t(y - f.top) * f.width + (x - f.left)];
    return 0xFF000000u | uint32_t(p.global[3 * k]) << 16 | uint32_t(p.global[3 * k + 1]) << 8 |
           p.global[3 * k + 2];
  };
  // These refer into p, which is a copy; binding them to the temporary vector from gif_cases()
  // would leave them dangling.
  const gif_frame &f0 = p.frames[0], &f1 = p.frames[1];
  // The bounds are frame 1's rectangle, columns 2 to 5 and rows 1 to 3, and its place, width and
  // transparent index are written out again below. Change the frame in gif_cases() and these
  // numbers must follow.
  for (int y = 1; y < 4; ++y)
    for (int x = 2; x < 6; ++x) {
      bool clear = f1.indices[size_t(y - 1) * 4 + size_t(x - 2)] == 1;
      EXPECT_EQ(shown[1][size_t(y) * 8 + x], clear ? colour(f0, x, y) : colour(f1, x, y));
      if (y == 1) {
        // Frame 3 covers columns 0 to 2, so in row 1 it supplies x = 2 and the rest, x = 3 to 5,
        // is the zero left by frame 1's disposal. Row 1 lies above frame 2, which starts at row 2.
        // The expected colour is opaque, so frame 3's index at (2, 1) must not be its transparent
        // 4.
        EXPECT_EQ(shown[3][size_t(y) * 8 + x], x < 3 ? colour(p.frames[3], x, y) : 0u);
      }
    }
}

// Animations ImageMagick writes, composed as ImageMagick's -coalesce
// composes them: the same opacity everywhere, and the same colour wherever
// a pixel shows (a disposed rectangle is transparent in both, but
// ImageMagick keeps its colour under alpha 0).
TEST(Frames, GifFramesAsImageMagickCoalescesThem) {
  if (!testing::have_imagemagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  testing::temp_dir dir;
  const struct {
    const char* name;
    std::string make;
    size_t frames;
  } cases[] = {
      {"previous.gif",
       "-size 40x30 xc:none -fill red -draw 'circle 10,10 10,2' \\( -size 40x30 xc:none -fill "
       "blue -draw 'rectangle 20,5 35,25' \\) \\( -size 40x30 xc:none -fill green -draw "
       "'circle 25,20 25,15' \\) -set dispose previous -delay 7",
       3},
      {"background.gif",
       "-size 40x30 xc:yellow \\( -size 16x10 xc:blue -set page +5+5 \\) \\( -size 10x10 "
       "xc:red -set page +20+12 -set dispose background \\) \\( -size 8x8 xc:green -set page "
       "+2+2 \\) -delay 12",
       4},
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name, raw = dir / "frames.rgba";
    ASSERT_TRUE(testing::shell("convert " + c.make + " '" + path + "' 2>/dev/null")) << c.name;
    // Raw RGBA has no header: the coalesced frames follow one another at four bytes a pixel, so
    // "previous.gif" gives 3 * 40 * 30 * 4 = 14400 bytes.
    ASSERT_TRUE(testing::shell("convert '" + path + "' -coalesce -depth 8 rgba:'" + raw + "'"));
    std::vector<uint8_t> rgba = testing::read_bytes(raw);
    size_limits every;
    every.all_frames = true;
    std::vector<uint8_t> bytes = testing::read_bytes(path);
    outcome<decoded_image> all = gif_row.decode(bytes, c.name, every, nullptr);
    ASSERT_TRUE(all) << c.name << ": " << all.failure().message;
    EXPECT_EQ(all->frames, c.frames) << c.name;
    // Stops the test on a size mismatch, because the loop below indexes rgba by the decoder's
    // pixel count.
    ASSERT_EQ(all->pixels.size() * 4, rgba.size()) << c.name;
    size_t differing = 0, shown = 0;
    for (size_t k = 0; k < all->pixels.size(); ++k) {
      uint32_t word = all->pixels[k];
      uint32_t alpha = word >> 24, theirs_alpha = rgba[4 * k + 3];
      // Brings ImageMagick's bytes into the order of the decoder's words: red, FF 00 00 in the
      // file, becomes 0xFF0000.
      uint32_t colour = word & 0xFFFFFFu, theirs = uint32_t(rgba[4 * k]) << 16 |
                                                   uint32_t(rgba[4 * k + 1]) << 8 | rgba[4 * k + 2];
      shown += alpha != 0;
      // Alpha must agree at each pixel, while colour counts only where the pixel is not wholly
      // transparent.
      differing += alpha != theirs_alpha || (alpha != 0 && colour != theirs);
    }
    EXPECT_EQ(differing, 0u) << c.name;
    // Two blank images would agree as well, so more than an eighth of the pixels must show: over
    // 450 of the 3600 in "previous.gif".
    EXPECT_GT(shown, all->pixels.size() / 8) << c.name;  // not an empty comparison
  }
}

TEST(Frames, WebPFramesAsLibwebpComposesThem) {
  std::vector<testing::words_image> frames;
  // Columns 0 to 2 are the same in the three frames and columns 3 to 5 change with k, so
  // successive frames differ in part of the canvas. Pixel 3 of frame 0 is 120 * 0x010203 =
  // 0x78F168. Larger products run into the top byte, which is already 0xFF, so the pixels stay
  // opaque.
  for (uint32_t k = 0; k < 3; ++k) {
    testing::words_image frame{6, 5, std::vector<uint32_t>(30)};
    for (size_t i = 0; i < 30; ++i)
      frame.words[i] = 0xFF000000u | uint32_t(i * 40 + (i % 6 < 3 ? 0 : k * 70)) * 0x010203u;
    frames.push_back(frame);
  }
  std::vector<uint8_t> bytes = testing::encode_webp_animation(frames);
  size_limits every;
  every.all_frames = true;
  outcome<decoded_image> all = webp_row.decode(bytes, "a.webp", every, nullptr);
  ASSERT_TRUE(all) << all.failure().message;
  EXPECT_EQ(all->frames, 3u);
  EXPECT_EQ(all->height, 15);
  // No delay is passed in above, so the 100 ms comes from encode_webp_animation; change it there
  // and this line and the fly_1 report check must follow.
  EXPECT_EQ(all->frame_delays, (std::vector<uint32_t>{100, 100, 100}));
  std::vector<uint32_t> expected;
  for (const auto& frame : frames)
    expected.insert(expected.end(), frame.words.begin(), frame.words.end());
  // An exact comparison, which holds only while the test encoder stores the colours losslessly.
  EXPECT_TRUE(all->pixels == expected);
  outcome<decoded_image> first = webp_row.decode(bytes, "a.webp", size_limits{}, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, 3u);
  EXPECT_TRUE(first->pixels == frames[0].words);
}

TEST(Frames, FramesTheAtlasCannotHoldAreRefused) {
  gif_picture p{1024, 1000, true, gif_ramp(2), {}};
  // The stored frames are single pixels, which keeps the file small, but each is composed on the
  // full canvas. Thirteen canvases of 1000 rows would take 13000 rows, within the 13312 available;
  // the fourteenth brings them to 14000.
  for (int k = 0; k < 14; ++k) p.frames.push_back(frame_at(k, 0, 1, 1, 0));
  std::vector<uint8_t> bytes = testing::encode_gif(p);
  size_limits every;
  every.all_frames = true;
  outcome<decoded_image> all = gif_row.decode(bytes, "big.gif", every, nullptr);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.failure().kind, failure_kind::unsupported);
  EXPECT_EQ(all.failure().message,
            "big.gif: 14 frames of 1024 x 1000 pixels need at least 14013 atlas rows by their "
            "area; the 13 pages SYSTEM.IDX holds have 13312 rows (--frames)\n");
  // Without --frames only the first is decoded.
  EXPECT_TRUE(gif_row.decode(bytes, "big.gif", size_limits{}, nullptr));
}

TEST(Frames, OnTheCommandLine) {
  testing::temp_dir dir;
  const gif_picture walk = gif_cases()[0].picture;
  testing::write_bytes(dir / "walk.gif", testing::encode_gif(walk));
  std::vector<testing::words_image> flight;
  // Two opaque plain frames, 0xFF102030 and 0xFF507090, so the second differs from the first.
  for (uint32_t k = 0; k < 2; ++k)
    flight.push_back({4, 3, std::vector<uint32_t>(12, 0xFF102030u + k * 0x00405060u)});
  testing::write_bytes(dir / "fly.webp", testing::encode_webp_animation(flight));
  std::vector<uint32_t> grey(12, 0xFF808080u);
  testing::write_bytes(dir / "still.tga", encode_tga(4, 3, grey));

  // Each frame is what a TGA of the composed frame gives, named NAME_K.
  std::vector<std::vector<uint32_t>> shown = testing::gif_expected_frames(walk);
  // still.tga comes first here but last in the framed run, so the comparison also expects the
  // order of the arguments to make no difference.
  std::vector<std::string> by_hand = {"still.tga"};
  for (size_t k = 0; k < shown.size(); ++k) {
    // The names must match those --frames gives, the file's stem and the frame's number from 0,
    // for the two sets of outputs to be equal.
    std::string name = "walk_" + std::to_string(k) + ".tga";
    testing::write_bytes(dir / name, encode_tga(8, 6, shown[k]));
    by_hand.push_back(name);
  }
  testing::run_outputs framed =
      testing::outputs_of(dir.path(), {"--frames", "--quiet", "walk.gif", "still.tga"});
  ASSERT_EQ(framed.status, 0) << framed.err;
  EXPECT_EQ(framed.err, "");
  testing::run_outputs cut = testing::outputs_of(dir.path(), by_hand);
  EXPECT_EQ(testing::differing(framed, cut), "");

  // Without --frames: the first frames, and a warning for each animation.
  auto plain = testing::run_texpage({"out", "walk.gif", "fly.webp", "still.tga"},
                                    {.cwd = dir.path().string()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Compares just the text before the arranging step. If that word is absent, find gives npos and
  // the whole of stderr is compared.
  EXPECT_EQ(plain.err.substr(0, plain.err.find("Arranging")),
            "Reading TGA files ... 3 read\n"
            "texpage: warning: walk.gif holds 5 frames; only the first is taken (--frames takes "
            "each)\n"
            "texpage: warning: fly.webp holds 2 frames; only the first is taken (--frames takes "
            "each)\n");

  // The report gives each frame's animation and delay.
  auto reported = testing::run_texpage(
      {"--frames", "--quiet", "--report=r.json", "out", "walk.gif", "fly.webp", "still.tga"},
      {.cwd = dir.path().string()});
  ASSERT_EQ(reported.status, 0) << reported.err;
  std::string report = testing::read_text(dir / "r.json");
  // Frame 1 of walk.gif has a delay of 20 hundredths, hence 200 ms.
  EXPECT_NE(report.find("{\"name\": \"walk_1\", \"path\": \"walk.gif\", \"frame_of\": \"walk\", "
                        "\"delay_ms\": 200,"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("{\"name\": \"fly_1\", \"path\": \"fly.webp\", \"frame_of\": \"fly\", "
                        "\"delay_ms\": 100,"),
            std::string::npos);

  auto dry =
      testing::run_texpage({"--frames", "--dry-run", "out", "walk.gif", "fly.webp", "still.tga"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Inputs are counted as files, subtextures as frames: 5 from walk.gif, 2 from fly.webp and 1
  // from still.tga make 8.
  EXPECT_NE(dry.out.find("Inputs taken: 3\nSubtextures with the frames --frames takes: 8\n"),
            std::string::npos)
      << dry.out;
  // A --slice rule cuts the first frame, and the others are warned of.
  auto sliced = testing::run_texpage(
      {"--frames", "--slice=4x3:walk.gif", "--dry-run", "out", "walk.gif", "still.tga"},
      {.cwd = dir.path().string()});
  EXPECT_EQ(sliced.status, 0) << sliced.err;
  // Cells of 4 x 3 cut the 8 x 6 first frame into four pieces, and still.tga is the fifth
  // subtexture.
  EXPECT_NE(sliced.out.find("Subtextures with the frames --slice cuts and --frames takes: 5\n"),
            std::string::npos)
      << sliced.out;
  EXPECT_NE(sliced.err.find("texpage: warning: walk.gif holds 5 frames"), std::string::npos)
      << sliced.err;
  auto split =
      testing::run_texpage({"--frames", "--split", "--dry-run", "out", "walk.gif", "still.tga"},
                           {.cwd = dir.path().string()});
  // --split plans the frames, and a collection of them is written.
  EXPECT_EQ(split.status, 0) << split.err;
  // Five frames and still.tga, planned together in one set.
  EXPECT_NE(split.out.find("Set 0: out0, 6 subtextures, "), std::string::npos) << split.out;
  std::filesystem::create_directory(dir.path() / "coll");
  auto written = testing::run_texpage({"--frames", "--split", "coll", "walk.gif", "still.tga"},
                                      {.cwd = dir.path().string()});
  EXPECT_EQ(written.status, 0) << written.err;
  // walk_4 is the last of the five frames, so finding it shows that the written collection reaches
  // the animation's end.
  EXPECT_NE(testing::read_text(dir.path() / "coll" / "sets.json").find("\"name\": \"walk_4\""),
            std::string::npos);
}

}  // namespace
}  // namespace texpage
