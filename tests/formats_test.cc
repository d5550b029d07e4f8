// Input formats: JPEG and WebP through their libraries, files recognised by
// their content whatever their names, the formats texpage knows but does
// not read, and --formats on folder walks.

#include "input/formats/formats.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/die.h"
#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "testing/bmp_write.h"
#include "testing/decoded.h"
#include "testing/encoders.h"
#include "testing/gif_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::encode_jpeg;
using testing::encode_webp;
using testing::jpeg_options;
using testing::read_bytes;
using testing::run_texpage;
using testing::temp_dir;
using testing::test_picture;
using testing::words_image;
using testing::write_bytes;

struct fixture {
  std::string name;  // with its suffix
  std::vector<uint8_t> bytes;
};

std::vector<fixture> jpeg_fixtures() {
  words_image odd = test_picture(37, 23, false);  // not a whole number of blocks
  return {
      {"baseline.jpg", encode_jpeg(odd)},
      {"quality100.jpg", encode_jpeg(odd, {.quality = 100})},
      {"grey.jpg", encode_jpeg(odd, {.grey = true})},
      {"progressive.jpeg", encode_jpeg(odd, {.progressive = true})},
      {"arithmetic.jpg", encode_jpeg(odd, {.arithmetic = true})},
      {"metadata.jpg", encode_jpeg(test_picture(16, 9, false), {.metadata = 70000})},
  };
}

std::vector<fixture> webp_fixtures() {
  words_image picture = test_picture(29, 17, true);
  words_image second = test_picture(29, 17, false);
  return {
      {"lossy.webp", encode_webp(test_picture(29, 17, false), false)},
      {"lossy_alpha.webp", encode_webp(picture, false)},
      {"lossless_alpha.webp", encode_webp(picture, true)},
      {"animation.webp", testing::encode_webp_animation({picture, second})},
  };
}

// libjpeg's or libwebp's own decode of a fixture.
words_image library_decode(const fixture& f) {
  return f.name.ends_with(".webp") ? testing::libwebp_decode(f.bytes)
                                   : testing::libjpeg_decode(f.bytes);
}

TEST(JpegAndWebp, DecodeToTheLibrarysPixels) {
  for (const std::vector<fixture>& set : {jpeg_fixtures(), webp_fixtures()})
    for (const fixture& f : set) {
      words_image expected = library_decode(f);
      ASSERT_GT(expected.width, 0u) << f.name;
      decoded_image image =
          format_of(f.name, f.bytes).decode(f.bytes, f.name.c_str(), {}, nullptr).value();
      EXPECT_EQ(image.bottom_up, 0) << f.name;
      EXPECT_EQ(image.width, expected.width) << f.name;
      EXPECT_EQ(image.height, expected.height) << f.name;
      EXPECT_EQ(image.pixels, expected.words) << f.name;
      image_size size =
          format_of(f.name, f.bytes).check_header(f.bytes, f.name.c_str(), {}).value();
      EXPECT_EQ(size.width, expected.width) << f.name;
      EXPECT_EQ(size.height, expected.height) << f.name;
    }
}

// Not only the library agreeing with itself: what was encoded comes back.
TEST(JpegAndWebp, PixelsAreWhatWasEncoded) {
  words_image picture = test_picture(29, 17, true);
  EXPECT_EQ(decode_webp(encode_webp(picture, true), "f.webp").value().pixels, picture.words);
  // The first frame of an animation, not the last.
  std::vector<uint8_t> animation =
      testing::encode_webp_animation({picture, test_picture(29, 17, false)});
  EXPECT_EQ(decode_webp(animation, "f.webp").value().pixels, picture.words);
  words_image flat{16, 16, std::vector<uint32_t>(256, 0xFF3080C0)};
  for (uint32_t word : decode_jpeg(encode_jpeg(flat, {.quality = 100}), "f.jpg").value().pixels)
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int(word >> shift & 0xFF), int(0xFF3080C0u >> shift & 0xFF), 2);
}

// CMYK files: the colours of nearly every such file (Adobe: stored
// inverted) and of one without the marker.
TEST(JpegAndWebp, CmykBecomesRgb) {
  struct cmyk_case {
    bool adobe;
    uint32_t stored;  // C, M, Y, K bytes from the lowest
    uint32_t rgb;     // what it shows: R, G, B from the highest
  } cases[] = {
      {true, 0x00000000, 0x000000},   // inverted: full ink everywhere
      {true, 0xFFFFFFFF, 0xFFFFFF},   // inverted: no ink
      {true, 0xFFFF00FF, 0xFF00FF},   // inverted: magenta ink alone
      {false, 0x00000000, 0xFFFFFF},  // plain: no ink
      {false, 0xFF000000, 0x000000},  // plain: black ink alone
      {false, 0x000000FF, 0x00FFFF},  // plain: cyan ink alone
  };
  for (const cmyk_case& c : cases) {
    words_image flat{16, 16, std::vector<uint32_t>(256, c.stored)};
    std::vector<uint8_t> file = encode_jpeg(flat, {.quality = 100, .cmyk = true, .adobe = c.adobe});
    for (uint32_t word : decode_jpeg(file, "f.jpg").value().pixels) {
      EXPECT_EQ(word >> 24, 0xFFu);
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(int(word >> shift & 0xFF), int(c.rgb >> shift & 0xFF), 3)
            << std::hex << c.stored << " adobe " << c.adobe;
    }
  }
}

// A folder of the fixtures and a folder of TGA files of the library's
// pixels give the same pages, index and sketch, byte for byte.
TEST(JpegAndWebp, OutputsEqualThoseOfTgaFilesOfTheSamePixels) {
  temp_dir dir;
  fs::create_directories(dir / "coded");
  fs::create_directories(dir / "tga");
  for (const std::vector<fixture>& set : {jpeg_fixtures(), webp_fixtures()})
    for (const fixture& f : set) {
      write_bytes(dir / ("coded/" + f.name), f.bytes);
      words_image pixels = library_decode(f);
      std::string stem = f.name.substr(0, f.name.find('.'));
      write_bytes(dir / ("tga/" + stem + ".tga"),
                  encode_tga(uint16_t(pixels.width), uint16_t(pixels.height), pixels.words));
    }
  testing::run_outputs first;
  for (const char* folder : {"tga", "coded"}) {
    testing::run_outputs got = testing::outputs_of(dir.path(), {folder});
    ASSERT_EQ(got.status, 0) << got.err;
    if (first.files.empty())
      first = std::move(got);
    else
      EXPECT_TRUE(got.files == first.files) << "outputs differ";
  }
  EXPECT_EQ(first.files.size(), 3u);  // 0.gcz, SYSTEM.IDX, stdout
}

// The contents behind the names: whatever a file is called, its content
// says how it is read; what no format claims is read as TGA.
TEST(Recognition, ContentDecidesWhateverTheName) {
  words_image picture = test_picture(12, 7, true);
  std::vector<uint8_t> tga = encode_tga(12, 7, picture.words);
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = 12;
  png.height = 7;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t png_size = 0;
  std::vector<uint8_t> rgba = testing::bgra_bytes(picture);
  ASSERT_TRUE(png_image_write_get_memory_size(png, png_size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> png_bytes(png_size);
  ASSERT_TRUE(
      png_image_write_to_memory(&png, png_bytes.data(), &png_size, 0, rgba.data(), 0, nullptr));
  png_bytes.resize(png_size);
  std::vector<uint8_t> jpeg = encode_jpeg(test_picture(12, 7, false));
  std::vector<uint8_t> webp = encode_webp(picture, true);
  testing::gif_frame frame;
  frame.width = 12;
  frame.height = 7;
  frame.indices.assign(84, 1);
  std::vector<uint8_t> gif = testing::encode_gif({12, 7, true, testing::gif_ramp(4), {frame}});
  testing::bmp_picture bmp_picture;
  bmp_picture.width = 12;
  bmp_picture.height = 7;
  bmp_picture.bits = 24;
  bmp_picture.data = testing::rows_of(12, 24, std::vector<uint32_t>(84, 0x3080C0));
  std::vector<uint8_t> bmp = testing::encode_bmp(bmp_picture);
  struct named_as {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* format;
  } cases[] = {
      {"png.tga", png_bytes, "PNG"}, {"png", png_bytes, "PNG"},     {"jpeg.png", jpeg, "JPEG"},
      {"jpeg.TGA", jpeg, "JPEG"},    {"webp.jpg", webp, "WebP"},    {"webp.png", webp, "WebP"},
      {"tga.png", tga, "TGA"},       {"tga.jpg", tga, "TGA"},       {"tga.webp", tga, "TGA"},
      {"tga", tga, "TGA"},           {"jpeg.webp.x", jpeg, "JPEG"}, {"gif.tga", gif, "GIF"},
      {"gif.png", gif, "GIF"},       {"bmp.jpg", bmp, "BMP"},       {"bmp.TGA", bmp, "BMP"},
      {"tga.gif", tga, "TGA"},       {"tga.bmp", tga, "TGA"},       {"png.gif", png_bytes, "PNG"},
  };
  temp_dir dir;
  std::vector<std::string> args = {"out"};
  for (const named_as& c : cases) {
    EXPECT_STREQ(format_of(c.name, c.bytes).name, c.format) << c.name;
    write_bytes(dir / c.name, c.bytes);
    args.push_back(c.name);
  }
  fs::create_directory(dir / "out");
  auto result = run_texpage(args, {.cwd = dir.path().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  // Where the content is nothing a row claims, the name's row gives its
  // message (as a damaged .png did before), else TGA's.
  std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_STREQ(format_of("junk.png", junk).name, "PNG");
  EXPECT_STREQ(format_of("junk.JPEG", junk).name, "JPEG");
  EXPECT_STREQ(format_of("junk.webp", junk).name, "WebP");
  EXPECT_STREQ(format_of("junk.GIF", junk).name, "GIF");
  EXPECT_STREQ(format_of("junk.bmp", junk).name, "BMP");
  EXPECT_STREQ(format_of("junk.tga", junk).name, "TGA");
  EXPECT_STREQ(format_of("junk", junk).name, "TGA");
}

// Known formats texpage does not read are named; a TGA file stays a TGA
// file, with its messages as they were.
TEST(Recognition, KnownFormatsThatAreNotReadAreNamed) {
  const std::string reads = ", which texpage does not read (it reads " + format_names() + ")\n";
  auto padded = [](std::string start) {
    start.resize(40, '\0');
    return std::vector<uint8_t>(start.begin(), start.end());
  };
  struct unread_case {
    std::string start;
    const char* what;  // nullptr: read as TGA
  } cases[] = {
      {std::string("II*\0", 4), "A TIFF image"},
      {std::string("MM\0*", 4), "A TIFF image"},
      {"8BPS", "A PSD image"},
      {"gimp xcf v011", "An XCF image"},
      {std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\0\1\0\0\x16\0\0\0", 22), "An ICO image"},
      {std::string("\0\0\1\0\1\0", 6), nullptr},      // no more of an icon: TGA's message
      {std::string("\0\0\2\0\0\0\0\0", 8), nullptr},  // a TGA file's start, as a cursor's
      {"qoif", "A QOI image"},
      {"DDS |", "A DDS texture"},
      {"\xABKTX 11\xBB\r\n", "A KTX texture"},
      {"\x76\x2F\x31\x01", "An OpenEXR image"},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       "An AVIF image"},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       "A HEIF image"},
      {"\xFF\x0A\xFA", "A JPEG XL image"},
      {"\x0A\x05\x01\x08", "A PCX image"},
      {"P6\n12 7\n255\n", "A Netpbm image"},
      {std::string("FORM\0\0\0\x10ILBM", 12), "An IFF ILBM image"},
      {std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       nullptr},            // a video: not an image
      {"GIF89a", nullptr},  // no GIF row yet: TGA's message
  };
  temp_dir dir;
  fs::create_directory(dir / "out");
  for (const unread_case& c : cases) {
    std::vector<uint8_t> bytes = padded(c.start);
    for (const char* name : {"image.tga", "image.png", "image"}) {
      write_bytes(dir / name, bytes);
      auto result = run_texpage({"--quiet", "out", name, name}, {.cwd = dir.path().string()});
      EXPECT_EQ(result.status, 1);
      if (c.what)
        EXPECT_EQ(result.err, std::string(name) + ": " + c.what + reads) << c.start;
      else
        EXPECT_EQ(result.err.find("does not read"), std::string::npos) << result.err;
      fs::remove(dir / name);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  // No TGA file of any type, depth or colour map is taken for another format,
  // so each keeps the TGA messages it had.
  for (int type : {0, 1, 2, 3, 9, 10, 11, 32, 33})
    for (int depth : {8, 15, 16, 24, 32})
      for (int map : {0, 1})
        for (int id : {0, 3})
          for (uint16_t map_length : {0, 1, 256}) {
            std::vector<uint8_t> header(tga_header_size + 8, 0);
            header[0] = uint8_t(id), header[1] = uint8_t(map), header[2] = uint8_t(type);
            header[5] = uint8_t(map_length), header[6] = uint8_t(map_length >> 8);
            header[7] = map ? 24 : 0;
            header[12] = 2, header[14] = 2, header[16] = uint8_t(depth);
            EXPECT_EQ(unread_format(header), nullptr) << type << " " << depth << " " << map;
            EXPECT_STREQ(format_of("x.tga", header).name, "TGA") << type << " " << depth;
          }
  // A TGA header that check_tga_header takes wins over any signature.
  std::vector<uint8_t> tga = encode_tga(2, 2, std::vector<uint32_t>(4, 0xFF102030));
  EXPECT_STREQ(format_of("x.tga", tga).name, "TGA");
  tga.resize(30);
  tga[0] = 'P', tga[1] = '6', tga[2] = '\n';  // type 10 (run-length) after "P6"
  tga[16] = 32;
  EXPECT_STREQ(format_of("x.tga", tga).name, "TGA");
}

// Every prefix of every fixture, and damaged bytes, give the format's own
// message and never a crash (the sanitizer builds look at the reads).
TEST(JpegAndWebp, BadAndTruncatedFilesAreRefusedWithTheirReason) {
  for (const std::vector<fixture>& set : {jpeg_fixtures(), webp_fixtures()})
    for (const fixture& f : set) {
      const char* kind = f.name.ends_with(".webp") ? ": Bad WebP file (" : ": Bad JPEG file (";
      const std::string expected = f.name + kind;
      size_t step = f.bytes.size() > 4000 ? 97 : 1;
      for (size_t length = 0; length < f.bytes.size(); length += step) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
        std::copy(f.bytes.begin(), f.bytes.begin() + long(length), copy.get());
        std::span<const uint8_t> prefix(copy.get(), length);
        outcome<decoded_image> image =
            format_of(f.name, prefix).decode(prefix, f.name.c_str(), {}, nullptr);
        ASSERT_FALSE(image) << f.name << ": a prefix of " << length << " bytes decoded";
        EXPECT_TRUE(image.failure().message.starts_with(expected))
            << length << ": " << image.failure().message;
      }
    }
  // A damaged scan and a damaged header.
  std::vector<uint8_t> jpeg = jpeg_fixtures()[0].bytes;
  jpeg.resize(jpeg.size() - 2);  // no end of image: libjpeg would say so and fill in grey
  EXPECT_THROW(decode_jpeg(jpeg, "f.jpg").value(), fatal_error);
  std::vector<uint8_t> two_images = jpeg_fixtures()[0].bytes;
  two_images[3] = 0xD8;  // a second start of image where the first segment begins
  try {
    check_jpeg_header(two_images, "f.jpg").value();
    ADD_FAILURE();
  } catch (const fatal_error& error) {
    EXPECT_STREQ(error.what(), "f.jpg: Bad JPEG file (two start of image markers)\n");
  }
  // More than 500 scans, each a pass over the image, are refused.
  std::vector<uint8_t> scans =
      encode_jpeg(test_picture(16, 16, false), {.quality = 100, .grey = true, .many_scans = true});
  try {
    decode_jpeg(scans, "f.jpg").value();
    ADD_FAILURE() << "568 scans decoded";
  } catch (const fatal_error& error) {
    EXPECT_STREQ(error.what(), "f.jpg: Bad JPEG file (more than 500 scans)\n");
  }
  std::vector<uint8_t> webp = webp_fixtures()[2].bytes;
  for (size_t k = 30; k < webp.size(); k += 3) webp[k] ^= 0x5A;
  EXPECT_THROW(decode_webp(webp, "f.webp").value(), fatal_error);
}

// Through the binary: a file cut short or damaged, in any thread count and
// with --keep-going, is named with its reason, and nothing is written.
TEST(JpegAndWebp, ACutAnimationWritesNothing) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  words_image picture = test_picture(8, 8, false);
  write_bytes(dir / "good.tga", encode_tga(8, 8, picture.words));
  struct bad_file {
    fixture file;
    const char* message;
  } cases[] = {
      {{"cut_animation.webp", webp_fixtures()[3].bytes},
       "cut_animation.webp: Bad WebP file (an animation libwebp cannot read)\n"},
  };
  for (bad_file& c : cases) {
    c.file.bytes.resize(c.file.bytes.size() * 2 / 3);
    write_bytes(dir / c.file.name, c.file.bytes);
    for (const char* jobs : {"--jobs=1", "--jobs=3"})
      for (const char* keep_going : {"--quiet", "--keep-going"}) {
        auto result = run_texpage({jobs, keep_going, "--quiet", "out", "good.tga", c.file.name},
                                  {.cwd = dir.path().string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        EXPECT_TRUE(fs::is_empty(dir / "out"));
      }
  }
}

// The frame header of a JPEG file may lie past the first bytes a header
// pass reads (a dry run reads 4 KiB, a large file's first read is 128 KiB):
// the reading goes on as far as the segments need, up to 1 MiB.
TEST(JpegAndWebp, AFrameHeaderAfterLargeMetadataIsFound) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  words_image picture = test_picture(40, 30, false);
  write_bytes(dir / "small.jpg", encode_jpeg(picture));
  write_bytes(dir / "tagged.jpg", encode_jpeg(picture, {.metadata = 300000}));
  // A file over 1 MiB: its start is all the first read takes.
  std::vector<uint8_t> large = encode_jpeg(picture, {.metadata = 200000});
  large.resize(large.size() + (size_t(3) << 20), 0);
  write_bytes(dir / "large.jpg", large);
  for (const char* flag : {"--dry-run", "--quiet"}) {
    auto result = run_texpage({flag, "--jobs=1", "out", "small.jpg", "tagged.jpg", "large.jpg"},
                              {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 0) << flag << result.err;
  }
  std::vector<uint8_t> buried = encode_jpeg(picture, {.metadata = 1100000});
  write_bytes(dir / "buried.jpg", buried);
  for (const char* flag : {"--dry-run", "--quiet"}) {
    auto result =
        run_texpage({flag, "out", "small.jpg", "buried.jpg"}, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with(
        "buried.jpg: Bad JPEG file (no frame header in its first 1048576 bytes)\n"))
        << result.err;
  }
}

// --formats narrows the walk; the messages and the dry run's folder line
// name the suffixes taken.
TEST(FormatsOption, NarrowsWhatFolderWalksTake) {
  temp_dir dir;
  fs::create_directories(dir / "art/sub");
  fs::create_directory(dir / "out");
  words_image picture = test_picture(8, 8, false);
  write_bytes(dir / "art/a.tga", encode_tga(8, 8, picture.words));
  write_bytes(dir / "art/sub/e.TGA", encode_tga(8, 8, picture.words));
  write_bytes(dir / "art/b.jpg", encode_jpeg(picture));
  write_bytes(dir / "art/sub/c.JPEG", encode_jpeg(picture));
  write_bytes(dir / "art/d.webp", encode_webp(picture, false));
  write_bytes(dir / "art/notes.txt", {'x'});
  struct {
    std::vector<std::string> options;
    std::string folder_line;
  } cases[] = {
      {{},
       "Folder art: 5 found; left out: 0 by --include/--exclude, 1 not " + image_suffixes() + "\n"},
      {{"--formats=tga,png"},
       "Folder art: 2 found; left out: 0 by --include/--exclude, 4 not .tga or .png\n"},
      {{"--formats=JPG"},
       "Folder art: 2 found; left out: 0 by --include/--exclude, 4 not .jpg or .jpeg\n"},
      {{"--formats=webp", "--formats", "jpeg"},
       "Folder art: 3 found; left out: 0 by --include/--exclude, 3 not .jpg, .jpeg or .webp\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* arg : {"--dry-run", "out", "art"}) args.push_back(arg);
    auto result = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.folder_line), std::string::npos) << result.out;
  }
  EXPECT_EQ(image_suffixes(), ".tga, .png, .jpg, .jpeg, .gif, .bmp or .webp");
  auto none =
      run_texpage({"--formats=png", "out", "art", "art/a.tga"}, {.cwd = dir.path().string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "art: No .png file in this folder\n");
  // A file given is read whatever --formats says.
  auto given = run_texpage({"--quiet", "--formats=png", "out", "art/a.tga", "art/b.jpg"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(given.status, 0) << given.err;
  struct {
    const char* option;
    const char* message;
  } mistakes[] = {
      {"--formats=tga,pgn",
       "texpage: option --formats takes a list of tga, png, jpeg, gif, bmp, webp (separated by "
       "\",\"), "
       "not \"pgn\": did you mean png?\n"},
      {"--formats=tiff",
       "texpage: option --formats takes a list of tga, png, jpeg, gif, bmp, webp (separated by "
       "\",\"), "
       "not \"tiff\"\n"},
      {"--formats=tga,",
       "texpage: option --formats takes a list of tga, png, jpeg, gif, bmp, webp (separated by "
       "\",\"), "
       "not \"\"\n"},
  };
  for (const auto& m : mistakes) {
    auto result = run_texpage({m.option, "out", "art"}, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, m.message);
  }
}

// A file of `row`'s format holding `picture`, written by the format's own
// encoder (or byte by byte).
std::vector<uint8_t> file_of(const image_format& row, const words_image& picture) {
  const std::string name = row.name;
  const uint16_t width = uint16_t(picture.width), height = uint16_t(picture.height);
  if (name == "PNG") {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> bgra = testing::bgra_bytes(picture);
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, bgra.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
  }
  if (name == "JPEG") return encode_jpeg(picture);
  if (name == "WebP") return encode_webp(picture, true);
  if (name == "GIF") {
    testing::gif_frame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.assign(size_t(width) * height, 1);
    return testing::encode_gif({width, height, true, testing::gif_ramp(2), {frame}});
  }
  if (name == "BMP") {
    testing::bmp_picture p = testing::bmp_shape(width, height, 32);
    p.data = testing::bgra_bytes(picture);
    return testing::encode_bmp(p);
  }
  return encode_tga(width, height, picture.words);
}

// Every row's header check holds the size to the limits it is given, from
// the file's first bytes alone, with the same messages; what it takes, its
// decoder decodes at that size.
TEST(EveryFormat, HeaderChecksHoldTheSizeToTheLimitsGiven) {
  const size_limits atlas;
  size_limits frames;
  frames.frame = frame_size{10, 6};
  const struct {
    uint32_t width, height;
    const size_limits& limits;
    std::string refusal;  // after "PATH: "; "" when taken
  } cases[] = {
      {1024, 2, atlas, ""},
      {1025, 2, atlas, "Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n"},
      {2, 13312, atlas, ""},
      {2, 13313, atlas,
       "Image is 13313 pixels tall; no arrangement of it fits the 13 pages SYSTEM.IDX holds "
       "(13312 rows)\n"},
      {2050, 12, frames, ""},
      {25, 6, frames, "Image is 25 x 6 pixels, not a whole number of 10 x 6 frames (--slice)\n"},
  };
  size_limits wide_frames;
  wide_frames.frame = frame_size{1025, 1};
  for (const image_format& row : image_formats()) {
    const std::string path = std::string("f.") + std::string(row.suffixes[0].substr(1));
    auto refused = [&](const outcome<image_size>& size) {
      return size ? std::string() : size.failure().message;
    };
    for (const auto& c : cases) {
      std::vector<uint8_t> file = file_of(row, test_picture(c.width, c.height, false));
      std::span<const uint8_t> start = std::span(file).first(std::min<size_t>(file.size(), 4096));
      outcome<image_size> size = row.check_header(start, path.c_str(), c.limits);
      const std::string what =
          path + " " + std::to_string(c.width) + " x " + std::to_string(c.height);
      ASSERT_EQ(refused(size), c.refusal.empty() ? "" : path + ": " + c.refusal) << what;
      if (!size) {
        EXPECT_EQ(size.failure().kind, failure_kind::unsupported) << what;
        continue;
      }
      EXPECT_EQ(size->width, c.width) << what;
      EXPECT_EQ(size->height, c.height) << what;
      outcome<decoded_image> image = row.decode(file, path.c_str(), c.limits, nullptr);
      ASSERT_TRUE(image) << what << ": " << image.failure().message;
      EXPECT_EQ(image->pixels.size(), size_t(c.width) * c.height) << what;
    }
    // The frame, not the image, is held to the atlas.
    std::vector<uint8_t> file = file_of(row, test_picture(2050, 1, false));
    EXPECT_EQ(refused(row.check_header(file, path.c_str(), wide_frames)),
              path + ": Each frame is 1025 pixels wide; the atlas is only 1024 pixels wide\n");
  }
}

// A file of any format cut short among good inputs ends the run with its
// format's message, on one thread or several, with --keep-going too, and
// nothing is written.
TEST(EveryFormat, ACutFileStopsTheRunBeforeAnyOutput) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  words_image picture = test_picture(8, 8, false);
  write_bytes(dir / "good.tga", encode_tga(8, 8, picture.words));
  const std::map<std::string, std::string> messages = {
      {"TGA", "Truncated TGA file\n"},
      {"PNG", "Bad PNG file: file ends too early\n"},
      {"JPEG", "Bad JPEG file (Premature end of JPEG file)\n"},
      {"GIF", "Bad GIF file: file ends too early\n"},
      {"BMP", "Truncated BMP file\n"},
      {"WebP", "Bad WebP file (the file ends too early)\n"},
  };
  ASSERT_EQ(messages.size(), image_formats().size());
  for (const image_format& row : image_formats()) {
    std::vector<uint8_t> bytes = file_of(row, test_picture(30, 20, false));
    bytes.resize(bytes.size() * 2 / 3);
    const std::string name = std::string("cut") + std::string(row.suffixes[0]);
    write_bytes(dir / name, bytes);
    for (const char* jobs : {"--jobs=1", "--jobs=3"})
      for (const char* keep_going : {"--quiet", "--keep-going"}) {
        auto result = run_texpage({jobs, keep_going, "--quiet", "out", "good.tga", name},
                                  {.cwd = dir.path().string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with(name + ": " + messages.at(row.name))) << result.err;
        EXPECT_TRUE(fs::is_empty(dir / "out"));
      }
  }
}

// Each decoder's failure says what kind it is, with the message a run shows.
TEST(EveryFormat, FailuresSayTheirKind) {
  const std::vector<uint8_t> empty;
  std::vector<uint8_t> grey_tga(18, 0);
  grey_tga[2] = 2;
  grey_tga[16] = 8;
  std::vector<uint8_t> cut_bmp = file_of(bmp_row, test_picture(4, 4, false));
  cut_bmp.resize(cut_bmp.size() - 4);
  std::vector<uint8_t> cut_webp = file_of(webp_row, test_picture(4, 4, false));
  cut_webp.resize(16);
  const struct {
    const image_format& row;
    std::span<const uint8_t> bytes;
    failure_kind kind;
    std::string message;
  } cases[] = {
      {tga_row, empty, failure_kind::truncated, "f: Truncated TGA file\n"},
      {tga_row, grey_tga, failure_kind::unsupported, "f: Not a 32-bit TGA file\n"},
      {png_row, empty, failure_kind::bad, "f: Bad PNG file: no PNG signature and header\n"},
      {jpeg_row, empty, failure_kind::truncated,
       "f: Bad JPEG file (the file ends before its frame header)\n"},
      {gif_row, empty, failure_kind::bad, "f: Bad GIF file: no GIF signature\n"},
      {bmp_row, cut_bmp, failure_kind::truncated, "f: Truncated BMP file\n"},
      {webp_row, cut_webp, failure_kind::truncated,
       "f: Bad WebP file (the file ends before its image header)\n"},
  };
  for (const auto& c : cases) {
    outcome<decoded_image> image = c.row.decode(c.bytes, "f", {}, nullptr);
    ASSERT_FALSE(image) << c.message;
    EXPECT_EQ(image.failure().kind, c.kind) << c.message;
    EXPECT_EQ(image.failure().message, c.message);
  }
}

}  // namespace
}  // namespace texpage
