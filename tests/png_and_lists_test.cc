// Inputs: PNG files, list files, folders, naming rules and the options that
// go with them.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "input/paths/list_texts.h"
#include "input/paths/names.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_bytes;
using testing::read_text;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;

// ---------------------------------------------------------------------------
// PNG

// A PNG image as libpng's writer is given it: rows of packed samples.
struct png_picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour = PNG_COLOR_TYPE_RGBA;
  // Bits per sample, not per pixel: RGBA at 16 takes 8 bytes a pixel.
  int depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;  // tRNS for a palette image
  bool grey_rgb_trns = false;           // tRNS with one grey / RGB value
  png_color_16 trns_value{};
  // Top row first. libpng is handed bare pointers to these, so each row has to be as long as
  // width, channels and depth demand.
  std::vector<std::vector<uint8_t>> rows;
};

// libpng's write callback. The io pointer is the vector that encode_png handed to
// png_set_write_fn; libpng delivers the file in many pieces, which are joined here in order.
void append(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Uses libpng's default error handling, so the picture has to be valid: a depth the colour type
// permits, a palette for palette images, and as many full rows as height says. Palette and
// transparency have to be set before png_write_info, which writes those chunks.
std::vector<uint8_t> encode_png(const png_picture& picture) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, append, nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, picture.depth, picture.colour,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!picture.palette.empty())
    png_set_PLTE(png, info, picture.palette.data(), int(picture.palette.size()));
  if (!picture.palette_alpha.empty())
    png_set_tRNS(png, info, picture.palette_alpha.data(), int(picture.palette_alpha.size()),
                 nullptr);
  // For grey and RGB the tRNS chunk holds one colour instead of a list of alphas, so the list is
  // null with length 0.
  if (picture.grey_rgb_trns) png_set_tRNS(png, info, nullptr, 0, &picture.trns_value);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& row : picture.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  // Takes whole rows for interlaced pictures too and makes the Adam7 passes itself, which is why
  // make_case builds the same rows either way.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

uint32_t bgra(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Blue is the lowest byte, as in a 32-bit TGA pixel: opaque red, bgra(255, 0, 0, 255), is
  // 0xFFFF0000.
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

// Puts sample `value` of `depth` bits at sample position `at` of a row.
void put_sample(std::vector<uint8_t>& row, size_t at, int depth, uint32_t value) {
  if (depth == 16) {
    // PNG stores 16-bit samples high byte first.
    row[2 * at] = uint8_t(value >> 8);
    row[2 * at + 1] = uint8_t(value);
  } else if (depth == 8) {
    row[at] = uint8_t(value);
  } else {
    size_t bit = at * size_t(depth);
    // Samples below 8 bits fill a byte from its high end. Sample 5 at depth 2 begins at bit 10, so
    // it goes into byte 1, shifted left by 8 - 2 - 2 = 4. The bits are ORed in, so the row has to
    // start as zeros.
    row[bit / 8] |= uint8_t(value << (8 - depth - bit % 8));
  }
}

// One colour type and depth, with the words that libpng's conversion to
// 8-bit RGBA must give (worked out here sample by sample, not by libpng).
struct png_case {
  std::string name;
  png_picture picture;
  std::vector<uint32_t> expected;  // top row first
};

// Builds a picture from a formula and, from the same samples, the word the decoder has to return
// for each pixel, so no reference file is needed. trns adds transparency for grey, RGB and palette
// pictures; interlaced changes only how the picture is encoded, not what is expected.
png_case make_case(const std::string& name, int colour, int depth, bool trns = false,
                   bool interlaced = false) {
  png_case c{name, {}, {}};
  png_picture& p = c.picture;
  p.width = 7;  // odd, so low-depth rows end inside a byte
  p.height = 5;
  p.colour = colour;
  p.depth = depth;
  p.interlaced = interlaced;
  int channels = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE ? 1
                 : colour == PNG_COLOR_TYPE_GRAY_ALPHA                             ? 2
                 : colour == PNG_COLOR_TYPE_RGB                                    ? 3
                                                                                   : 4;
  uint32_t top = (1u << depth) - 1;
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each index the depth can hold, so no sample points past the palette.
    // Components wrap at 256, which does no harm because the expected words are taken from this
    // same table.
    for (uint32_t i = 0; i <= top; ++i)
      p.palette.push_back({uint8_t(i * 40 + 3), uint8_t(255 - i * 20), uint8_t(i * 7)});
    // At most three alphas: 0, 100 and 200. From depth 2 up the palette is longer than this list,
    // and the entries beyond it count as opaque; at depth 1 both entries are covered.
    if (trns)
      for (uint32_t i = 0; i <= top && i < 3; ++i) p.palette_alpha.push_back(uint8_t(i * 100));
  }
  // A sample of 16 bits whose top byte differs from its low byte, so that a
  // rounding conversion instead of a cut would show.
  auto sample = [&](size_t k, int channel) -> uint32_t {
    // k is the pixel's number in row order. Pixel 3, channel 0 gives 3 * 53 + 11 = 170. At depth
    // 16 that becomes 170 * 251 + 128 = 42798, or 0xA72E; at lower depths the remainder keeps it
    // in range, so it is 2 at depth 2.
    uint32_t v = uint32_t(k * 53 + size_t(channel) * 97 + 11);
    return depth == 16 ? (v * 251 + 0x80) & 0xFFFF : v % (top + 1);
  };
  auto to8 = [&](uint32_t v) -> uint8_t {
    // 16 bits are cut to the high byte, 0xA72E to 0xA7. At the other depths 255 / top is whole
    // (255, 85, 17 or 1), so 2 at depth 2 gives exactly 170.
    if (depth == 16) return uint8_t(v >> 8);
    return uint8_t(v * 255 / top);  // 1, 2, 4 bits scale up exactly; 8 stays
  };
  // The transparent colour is taken from the picture itself, so it surely occurs. In the 8 and
  // 16-bit cases that use it, all 35 pixels differ in their first sample, so only this one turns
  // clear.
  uint32_t trns_grey = sample(3, 0);  // pixel 3 is the transparent one
  if (trns && colour == PNG_COLOR_TYPE_GRAY) {
    p.grey_rgb_trns = true;
    p.trns_value.gray = png_uint_16(trns_grey);
  }
  if (trns && colour == PNG_COLOR_TYPE_RGB) {
    p.grey_rgb_trns = true;
    p.trns_value.red = png_uint_16(sample(3, 0));
    p.trns_value.green = png_uint_16(sample(3, 1));
    p.trns_value.blue = png_uint_16(sample(3, 2));
  }
  // Rounded up to whole bytes: 7 samples of 2 bits are 14 bits and take 2 bytes, with the spare
  // bits left zero.
  size_t row_bytes = (size_t(p.width) * size_t(channels) * size_t(depth) + 7) / 8;
  for (uint32_t y = 0; y < p.height; ++y) {
    std::vector<uint8_t> row(row_bytes, 0);
    for (uint32_t x = 0; x < p.width; ++x) {
      size_t k = size_t(y) * p.width + x;
      uint32_t s[4];
      for (int ch = 0; ch < channels; ++ch) {
        s[ch] = sample(k, ch);
        put_sample(row, size_t(x) * size_t(channels) + size_t(ch), depth, s[ch]);
      }
      uint32_t word = 0;
      switch (colour) {
        case PNG_COLOR_TYPE_GRAY: {
          // The whole sample is compared, before any cut to 8 bits: at depth 16 a pixel that
          // shares only the high byte stays opaque.
          bool clear = trns && s[0] == trns_grey;
          word = bgra(to8(s[0]), to8(s[0]), to8(s[0]), clear ? 0 : 255);
          break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          word = bgra(to8(s[0]), to8(s[0]), to8(s[0]), to8(s[1]));
          break;
        case PNG_COLOR_TYPE_RGB: {
          bool clear = trns && s[0] == p.trns_value.red && s[1] == p.trns_value.green &&
                       s[2] == p.trns_value.blue;
          word = bgra(to8(s[0]), to8(s[1]), to8(s[2]), clear ? 0 : 255);
          break;
        }
        case PNG_COLOR_TYPE_RGBA:
          word = bgra(to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3]));
          break;
        case PNG_COLOR_TYPE_PALETTE: {
          const png_color& e = p.palette[s[0]];
          uint8_t a = s[0] < p.palette_alpha.size() ? p.palette_alpha[s[0]] : 255;
          word = bgra(e.red, e.green, e.blue, a);
          break;
        }
      }
      c.expected.push_back(word);
    }
    p.rows.push_back(std::move(row));
  }
  return c;
}

// Uses only depths that PNG permits: 1 to 16 for grey, up to 8 for palettes, 8 and 16 for the
// rest. The names become file names in the comparison with TGA, so each has to be unique.
std::vector<png_case> png_cases() {
  using P = std::vector<png_case>;
  P cases;
  for (int depth : {1, 2, 4, 8, 16})
    cases.push_back(make_case("grey" + std::to_string(depth), PNG_COLOR_TYPE_GRAY, depth));
  for (int depth : {8, 16}) {
    std::string d = std::to_string(depth);
    cases.push_back(make_case("grey_trns" + d, PNG_COLOR_TYPE_GRAY, depth, true));
    cases.push_back(make_case("grey_alpha" + d, PNG_COLOR_TYPE_GRAY_ALPHA, depth));
    cases.push_back(make_case("rgb" + d, PNG_COLOR_TYPE_RGB, depth));
    cases.push_back(make_case("rgb_trns" + d, PNG_COLOR_TYPE_RGB, depth, true));
    cases.push_back(make_case("rgba" + d, PNG_COLOR_TYPE_RGBA, depth));
  }
  for (int depth : {1, 2, 4, 8}) {
    std::string d = std::to_string(depth);
    cases.push_back(make_case("palette" + d, PNG_COLOR_TYPE_PALETTE, depth));
    cases.push_back(make_case("palette_trns" + d, PNG_COLOR_TYPE_PALETTE, depth, true));
  }
  cases.push_back(make_case("rgba8_interlaced", PNG_COLOR_TYPE_RGBA, 8, false, true));
  // Interlacing below 8 bits a pixel, where the passes have to pick samples out of shared bytes.
  cases.push_back(make_case("grey2_interlaced", PNG_COLOR_TYPE_GRAY, 2, false, true));
  return cases;
}

TEST(DecodePng, EveryColourTypeAndDepthBecomesTgaWords) {
  for (const png_case& c : png_cases()) {
    // value() throws fatal_error for a refused file, so a failed decode fails the test without a
    // check of its own.
    decoded_image image = decode_png(encode_png(c.picture), "f.png").value();
    EXPECT_EQ(image.bottom_up, 0) << c.name;
    EXPECT_EQ(image.width, c.picture.width) << c.name;
    EXPECT_EQ(image.height, c.picture.height) << c.name;
    EXPECT_EQ(image.pixels, c.expected) << c.name;
  }
}

// The same pixels as PNG and as 32-bit TGA give the same files, byte for byte.
TEST(DecodePng, PngAndTgaOfTheSamePixelsGiveTheSameOutput) {
  temp_dir dir;
  fs::create_directories(dir / "png");
  fs::create_directories(dir / "tga");
  for (const png_case& c : png_cases()) {
    // The folder walk has to accept the upper-case suffix as well. Both folders hold the same base
    // names, so the images come in the same order and under the same names, without which the
    // outputs could not match.
    write_bytes(dir / ("png/" + c.name + ".PNG"), encode_png(c.picture));
    tga_layout layout;
    layout.bottom_up = c.name.size() % 2 == 0;  // either row order gives the same pages
    write_bytes(
        dir / ("tga/" + c.name + ".tga"),
        encode_tga(uint16_t(c.picture.width), uint16_t(c.picture.height), c.expected, layout));
  }
  std::map<std::string, std::vector<uint8_t>> first;
  for (const char* folder : {"tga", "png"}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    auto result = run_texpage({"out", folder}, {.cwd = dir.path().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      files[entry.path().filename().string()] = read_bytes(entry.path());
    files["stdout"] = std::vector<uint8_t>(result.out.begin(), result.out.end());
    // The TGA run comes first and is the reference; the PNG run has to match its files and its
    // standard output. Standard error is not compared.
    if (first.empty())
      first = files;
    else
      EXPECT_TRUE(files == first) << "outputs differ";
  }
  EXPECT_EQ(first.size(), 3u);  // 0.gcz, SYSTEM.IDX, stdout
}

TEST(DecodePng, BadFilesAreRefusedWithLibpngsReason) {
  png_case c = make_case("rgba", PNG_COLOR_TYPE_RGBA, 8);
  std::vector<uint8_t> good = encode_png(c.picture);
  // Every prefix: a fatal error naming the file, never a crash or an over-read.
  for (size_t length = 0; length < good.size(); ++length) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length + 1]);
    std::copy(good.begin(), good.begin() + long(length), copy.get());
    try {
      decode_png(std::span<const uint8_t>(copy.get(), length), "f.png").value();
      ADD_FAILURE() << "prefix of " << length << " bytes decoded";
    } catch (const fatal_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("f.png: Bad PNG file: ")) << error.what();
    }
  }
  std::vector<uint8_t> bad_signature = good;
  bad_signature[1] = 'Q';
  EXPECT_THROW(decode_png(bad_signature, "f.png").value(), fatal_error);
  std::vector<uint8_t> bad_crc = good;
  bad_crc[40] ^= 1;  // inside the IDAT data
  try {
    decode_png(bad_crc, "f.png").value();
    ADD_FAILURE() << "a damaged IDAT decoded";
  } catch (const fatal_error& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("f.png: Bad PNG file: ")) << error.what();
  }
}

// ---------------------------------------------------------------------------
// Lists and folders

void small_tga(const fs::path& path) {
  // Makes the folders on the way and writes one opaque black pixel. The bytes are TGA whatever the
  // suffix, so the .png files of input_tree suit only tests that look at names and do not decode.
  fs::create_directories(path.parent_path());
  write_bytes(path, encode_tga(1, 1, std::vector<uint32_t>{0xFF000000}));
}

// Holds what a folder walk has to tell apart: suffixes in either case, hidden files and folders,
// files of other kinds, and links to a file, to a folder and to nothing. root is made from dir, so
// it has to stay declared after it.
struct input_tree {
  temp_dir dir;
  std::string root = dir.path().string();
  input_tree() {
    // x-1.tga, x.tga and the folder x are there for the order: '-', '.' and '/' follow one another
    // in ASCII, so sorting whole paths puts x/y.tga last, while sorting by entry name would put
    // the folder x first.
    for (const char* name : {"art/b.tga", "art/a.TGA", "art/Z.tga", "art/sub/c.png", "art/x.tga",
                             "art/x-1.tga", "art/x/y.tga", "art/.hidden.tga", "art/.hid/d.tga",
                             "other/e.tga", "other/f.png", "hidden_only/.g.tga"})
      small_tga(dir / name);
    write_bytes(dir / "art/readme.txt", {'h', 'i'});
    write_bytes(dir / "hidden_only/notes.txt", {'x'});
    fs::create_directory(dir / "empty");
    fs::create_directory_symlink(root + "/other", dir / "art/link_dir");
    fs::create_symlink(root + "/other/e.tga", dir / "art/link_file.tga");
    fs::create_symlink(root + "/nowhere.tga", dir / "art/m_dangling.tga");
    fs::create_directory_symlink(root + "/other", dir / "other_link");
  }
};

struct expansion {
  std::vector<std::string> paths;  // relative to the tree's root
  // Folders walked and list files read, in the order met; standard input is not among them.
  std::vector<std::string> walked;
  std::string error;
};

// Expands args with standard_input as the stream that @- reads. argv points into args, so these
// have to live until the call returns. The tree's root is known only at run time and is cut from
// paths and messages, so that the tables can hold plain literals.
expansion expand(const input_tree& tree, const std::vector<std::string>& args,
                 const std::string& standard_input = "") {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* in = testing::temporary_stream();
  std::fwrite(standard_input.data(), 1, standard_input.size(), in);
  std::rewind(in);
  expansion result;
  auto relative = [&](const std::string& path) {
    return path.starts_with(tree.root + "/") ? path.substr(tree.root.size() + 1) : path;
  };
  input_set set = expand_inputs(argv, naming::file_name, in);
  // A non-empty failure marks a refused expansion; paths and walked then stay empty and only the
  // message is handed back.
  if (set.failure.empty()) {
    for (const input_file& file : set.files) {
      result.paths.push_back(relative(file.path));
      EXPECT_EQ(file.name, stem(file.path));
    }
    for (const std::string& folder : set.walked) result.walked.push_back(relative(folder));
  } else {
    result.error = set.failure;
    if (result.error.starts_with(tree.root + "/")) result.error.erase(0, tree.root.size() + 1);
  }
  std::fclose(in);
  return result;
}

TEST(ExpandInputs, ListsAndFolders) {
  TEXPAGE_POSIX_ONLY("symbolic links");
  input_tree tree;
  const std::string& r = tree.root;
  // Holds paths ended by CRLF and by LF, empty lines of both kinds, a folder, and a missing file
  // with no line end after it. Empty lines are skipped, @ has no special meaning inside a list,
  // and the unended last line counts.
  write_bytes(tree.dir / "crlf.txt", [&] {
    std::string text = r + "/other/e.tga\r\n\r\n\n" + r + "/art/b.tga\n\n@x.tga\r\n" + r +
                       "/other\n" + r + "/missing.tga";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  write_bytes(tree.dir / "empty.txt", {});
  // Upper case sorts before lower in byte order, so Z.tga comes first. The dangling link stays in,
  // as a link is left out only when it leads to a folder.
  const std::vector<std::string> art = {"art/Z.tga",         "art/a.TGA",          "art/b.tga",
                                        "art/link_file.tga", "art/m_dangling.tga", "art/sub/c.png",
                                        "art/x-1.tga",       "art/x.tga",          "art/x/y.tga"};
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string standard_input;
    expansion expected;
  } cases[] = {
      {"a folder: byte order of the whole paths, hidden names and links to folders skipped",
       {r + "/art"},
       "",
       {art, {"art", "art/sub", "art/x"}, ""}},
      {"a trailing slash changes nothing",
       {r + "/art/"},
       "",
       {art, {"art", "art/sub", "art/x"}, ""}},
      {"a link to a folder, given itself, is walked",
       {r + "/other_link"},
       "",
       {{"other_link/e.tga", "other_link/f.png"}, {"other_link"}, ""}},
      {"plain paths stay as they are, missing or not",
       {r + "/other/f.png", "missing.tga"},
       "",
       {{"other/f.png", "missing.tga"}, {}, ""}},
      {"a list: CRLF and empty lines, @ lines are paths, folders, missing files",
       {"@" + r + "/crlf.txt", r + "/other/e.tga"},
       "",
       {{"other/e.tga", "art/b.tga", "@x.tga", "other/e.tga", "other/f.png", "missing.tga",
         "other/e.tga"},
        {"crlf.txt", "other"},
        ""}},
      {"@- reads standard input",
       {"@-", r + "/art/b.tga"},
       r + "/other/f.png\n" + r + "/art/x\n",
       {{"other/f.png", "art/x/y.tga", "art/b.tga"}, {"art/x"}, ""}},
      {"an empty list adds nothing", {"@" + r + "/empty.txt"}, "", {{}, {"empty.txt"}, ""}},
      {"an empty folder",
       {r + "/art/b.tga", r + "/empty"},
       "",
       {{}, {}, "empty: No " + image_suffixes() + " file in this folder\n"}},
      {"a folder with only hidden files and others",
       {r + "/hidden_only"},
       "",
       {{}, {}, "hidden_only: No " + image_suffixes() + " file in this folder\n"}},
      {"a missing list file",
       {r + "/art/b.tga", "@" + r + "/nope.txt"},
       "",
       {{}, {}, "nope.txt: Error opening list file\n"}},
  };
  for (const auto& c : cases) {
    expansion got = expand(tree, c.args, c.standard_input);
    EXPECT_EQ(got.error, c.expected.error) << c.what;
    if (!c.expected.error.empty()) continue;
    EXPECT_EQ(got.paths, c.expected.paths) << c.what;
    EXPECT_EQ(got.walked, c.expected.walked) << c.what;
  }
}

TEST(ExpandInputs, NamesByPath) {
  TEXPAGE_POSIX_ONLY("symbolic links");
  // "./" and doubled slashes drop out while ".." stays. Only the last suffix after the last slash
  // goes: wall.old.png keeps .old, and the dot in a.b/wall is left alone.
  struct {
    std::string relative, name;
  } names[] = {
      {"hero/walk/0001.tga", "hero/walk/0001"},
      {"./hero//walk/./0001.tga", "hero/walk/0001"},
      {"a.b/wall", "a.b/wall"},
      {"../art/wall.old.png", "../art/wall.old"},
      {"wall", "wall"},
      {"dir/.tga", "dir/"},
  };
  for (const auto& n : names) EXPECT_EQ(path_name(n.relative), n.name) << n.relative;

  input_tree tree;
  std::string list = tree.root + "/list.txt";
  std::string text = tree.root + "/other/e.tga\n";
  write_bytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  std::vector<const char*> args = {"art/sub", "art/../other//f.png", "@", nullptr};
  std::string at_list = "@" + list;
  args[2] = at_list.c_str();
  args.pop_back();
  // Relative paths work from the tree's root.
  std::string here = fs::current_path().string();
  // The current directory belongs to the whole process, so it is put back right after the call,
  // before any check; later tests must not start in a deleted tree.
  fs::current_path(tree.root);
  input_set set = expand_inputs(args, naming::path, nullptr);
  fs::current_path(here);
  std::vector<std::string> got;
  for (const input_file& file : set.files) got.push_back(file.path + " " + file.name);
  // A file found by walking art/sub is named from that folder on, so c and not art/sub/c. A
  // relative path given itself keeps its folders, and the absolute path from the list keeps only
  // its stem.
  EXPECT_EQ(got, (std::vector<std::string>{"art/sub/c.png c", "art/../other//f.png art/../other/f",
                                           tree.root + "/other/e.tga e"}));
}

TEST(ExpandInputs, UniqueNamesNameBothPaths) {
  input_set set;
  // The two files named x are not neighbours, so comparing each name only with the one before it
  // would miss them. Without the last file the names are unique and the message stays empty.
  set.files = {{"a/x.tga", "x"}, {"b/y.png", "y"}, {"c/x.png", "x"}};
  std::string refused;
  EXPECT_FALSE(names_unique(set, &refused));
  EXPECT_EQ(refused, "a/x.tga and c/x.png: Both are named \"x\" (--unique-names)\n");
  set.files.pop_back();
  refused.clear();
  EXPECT_TRUE(names_unique(set, &refused));
  EXPECT_EQ(refused, "");
}

// A list of `count` paths of 31 bytes a line, the first of them line `from`.
std::string numbered_list(size_t count, size_t from = 0) {
  std::string text;
  char line[64];
  // snprintf returns the length without the closing zero byte, 12 + 6 + 8 + 4 + 1 = 31, so append
  // takes just the line. Lines keep that length while the number has at most 8 digits.
  for (size_t i = from; i < from + count; ++i)
    text.append(line, size_t(std::snprintf(line, sizeof line, "art/sprites/frame-%08zu.tga\n", i)));
  return text;
}

// A file holding `text`, as standard input is given to an expansion.
struct input_stream {
  // The stream is closed here and not by the expansion, so position() can still tell afterwards
  // how far it was read.
  std::FILE* file = testing::temporary_stream();
  explicit input_stream(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
  }
  ~input_stream() { std::fclose(file); }
  long position() const { return std::ftell(file); }
};

// The expansion stops at the line that brings the count past 65535: the
// rest of the list is not read (one chunk of 64 KiB past that line at most),
// nor any later argument; a second expansion with what the first read goes
// over the same lines without reading on.
TEST(ExpandInputs, ListsStopAtTheFirstInputPastTheLimit) {
  // 65536 lines of 31 bytes, 2031616 in all. The last of them is the first input over the limit,
  // so reading has to get at least this far.
  std::string head = numbered_list(65536);
  input_stream in(head + numbered_list(4464, 65536));  // 138 KB past the limit
  std::vector<const char*> args = {"@-", "after.tga"};
  kept_lists lists = keep_lists();
  // Without a look at the paths first, then with one, both through the same lists. By the second
  // round the stream has been read, so the lines can only come from what was kept, and the
  // position must not have moved past the bound.
  for (bool look : {false, true}) {
    input_set set = expand_inputs(args, naming::file_name, in.file, look, lists.get());
    // One more than the limit, so that a caller can tell too many inputs from exactly as many as
    // are permitted.
    ASSERT_EQ(set.files.size(), 65536u) << look;
    EXPECT_EQ(set.files.back().path, "art/sprites/frame-00065535.tga");
    EXPECT_LE(in.position(), long(head.size() + 65536)) << look;
    EXPECT_GE(in.position(), long(head.size())) << look;
  }
  ASSERT_EQ(lists->read.size(), 1u);
  EXPECT_EQ(lists->read[0].paths.size(), 65536u * 30);  // the lines, not the list
  // The read buffer stays near the size of one chunk, however long the list is.
  EXPECT_LE(lists->read[0].buffer.size(), size_t(65536 + 4097));

  // On the command line too.
  std::vector<std::string> many(70000, "x.tga");
  std::vector<const char*> many_args;
  for (const std::string& arg : many) many_args.push_back(arg.c_str());
  EXPECT_EQ(expand_inputs(many_args, naming::file_name, nullptr, false).files.size(), 65536u);
}

// A later expansion takes every line, and every fault, from what the first
// read: the list file is not opened again.
TEST(ExpandInputs, ASecondExpansionReadsNoListAgain) {
  temp_dir dir;
  struct {
    std::string text, error;
  } cases[] = {
      {"a.tga\n\n\r\nb/c.png\r\nlast.tga", ""},
      {"a.tga\n\nb\0c.tga\nd.tga\n"s, "list.txt:3: Zero byte in list file\n"},
      {"a.tga\n" + std::string(5000, 'x') + "\n",
       "list.txt:2: Line longer than 4096 bytes in list file\n"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "list.txt", std::vector<uint8_t>(c.text.begin(), c.text.end()));
    std::string here = fs::current_path().string();
    fs::current_path(dir.path());
    std::vector<const char*> args = {"@list.txt", "z.tga"};
    kept_lists lists = keep_lists();
    std::vector<std::string> first, second;
    // The first pass goes without a look, the second with one. The list is deleted after the
    // first, so opening it again would give an error and the results would differ. A failure is
    // recorded as the only entry, so faults are compared just as paths are.
    for (std::vector<std::string>* got : {&first, &second}) {
      input_set set = expand_inputs(args, naming::path, nullptr, got == &second, lists.get());
      if (!set.failure.empty())
        got->push_back(set.failure);
      else
        for (const input_file& file : set.files) got->push_back(file.path + " " + file.name);
      fs::remove(dir / "list.txt");
    }
    fs::current_path(here);
    if (c.error.empty())
      EXPECT_EQ(first,
                (std::vector<std::string>{"a.tga a", "b/c.png b/c", "last.tga last", "z.tga z"}));
    else
      EXPECT_EQ(first, std::vector<std::string>{c.error});
    EXPECT_EQ(second, first);
  }
}

// A line is at most 4096 bytes (with "\r\n" or "\n" after it): a longer one
// is refused once 4098 of its bytes are read, so a list without line ends is
// not read whole; a zero byte among them is named first.
TEST(ExpandInputs, ListLinesAreAtMost4096Bytes) {
  std::string longest(4096, 'x');
  // Either side of the limit: 4096 bytes pass, both before CRLF and at the end of the file, while
  // 4097 and 4098 are refused. In the last text the zero byte is byte 4097 of its line, still
  // among the bytes read before the refusal, so it is reported in place of the length.
  struct {
    std::string text, error;
  } cases[] = {
      {"a.tga\n" + longest + "\r\nb.tga\n", ""},
      {"a.tga\n" + longest, ""},
      {"a.tga\n" + longest + "x\nb.tga\n", "-:2: Line longer than 4096 bytes in list file\n"},
      {"a.tga\n" + longest + "xx", "-:2: Line longer than 4096 bytes in list file\n"},
      {"a.tga\n" + std::string(1 << 20, 'x'), "-:2: Line longer than 4096 bytes in list file\n"},
      {"a.tga\n" + longest + '\0' + std::string(1 << 20, 'x'), "-:2: Zero byte in list file\n"},
  };
  for (const auto& c : cases) {
    input_stream in(c.text);
    std::vector<const char*> args = {"@-"};
    std::string error;
    size_t count = 0;
    input_set set = expand_inputs(args, naming::file_name, in.file);
    error = set.failure;
    count = set.files.size();
    EXPECT_EQ(error, c.error) << c.text.size();
    if (error.empty()) {
      // The longest line counts as a path itself: with a.tga and b.tga it makes 3, and 2 where the
      // text ends with it.
      EXPECT_EQ(count, c.text.ends_with("b.tga\n") ? 3u : 2u);
    }
    // Two chunks of 64 KiB at most, well short of the 1 MiB lines.
    EXPECT_LE(in.position(), 65536 * 2) << c.text.size();
  }
}

// A listed folder is walked unless it is, or holds, the current directory,
// however the line names it; given as an argument, such a folder is walked.
TEST(ExpandInputs, ListedFoldersThatHoldTheCurrentDirectoryAreRefused) {
  TEXPAGE_POSIX_ONLY("symbolic links");
  input_tree tree;
  const std::string& r = tree.root;
  fs::create_directory_symlink(r + "/art", tree.dir / "art_link");
  std::string here = fs::current_path().string();
  // Seen from art/x, the refused lines are the folder itself, the folders above it up to the file
  // system's root, and art_link, which holds it only once the link is resolved. ../sub and other
  // do not contain it and are walked; y.tga is a plain file.
  fs::current_path(tree.dir / "art/x");
  struct {
    std::string line, walked;  // walked: the first file, or "" for refused
  } cases[] = {
      {".", ""},
      {"./", ""},
      {"../x/", ""},
      {"..", ""},
      {"../..", ""},
      {"/", ""},
      {"//", ""},
      {r, ""},
      {r + "/art_link", ""},
      {"../sub", "../sub/c.png"},
      {r + "/other", r + "/other/e.tga"},
      {"y.tga", "y.tga"},
  };
  for (const auto& c : cases) {
    input_stream in("\n\r\n" + c.line + "\n");
    std::vector<const char*> args = {"@-"};
    std::string error, first;
    input_set set = expand_inputs(args, naming::file_name, in.file);
    error = set.failure;
    if (error.empty()) first = set.files.at(0).path;
    if (c.walked.empty())
      EXPECT_EQ(error, "-:3: " + c.line +
                           ": A folder that is or holds the current directory is not walked from "
                           "a list\n");
    else
      EXPECT_EQ(first, c.walked) << c.line << ": " << error;
  }
  // Without a look (the run's first expansion) a line is not refused, and
  // given as an argument the folder is walked.
  input_stream in("..\n");
  std::vector<const char*> listed = {"@-"};
  EXPECT_EQ(expand_inputs(listed, naming::file_name, in.file, false).files.size(), 1u);
  std::vector<const char*> given = {"."};
  EXPECT_EQ(expand_inputs(given, naming::file_name, nullptr).files.at(0).path, "./y.tga");
  fs::current_path(here);
}

// ---------------------------------------------------------------------------
// The binary with the new inputs and options

struct run_dir {
  temp_dir dir;
  // walk exists under both hero and foe, so names clash unless they are taken from the path. The
  // folder one holds a single image, for runs with too few inputs.
  run_dir() {
    fs::create_directory(dir / "out");
    small_tga(dir / "art/hero/walk.tga");
    small_tga(dir / "art/hero/run.tga");
    small_tga(dir / "art/foe/walk.tga");
    small_tga(dir / "one/only.tga");
  }
  // Text for standard input goes through stdin.txt in the run's folder; for an empty text no file
  // is made and stdin_path stays empty. The program runs inside the folder, so arguments and
  // messages hold short relative paths.
  testing::run_result run(const std::vector<std::string>& args, const std::string& in = "") {
    std::string in_path;
    if (!in.empty()) {
      in_path = dir / "stdin.txt";
      write_bytes(in_path, std::vector<uint8_t>(in.begin(), in.end()));
    }
    return run_texpage(args, {.cwd = dir.path().string(), .stdin_path = in_path});
  }
};

TEST(CliInputs, CountsErrorsAndOptions) {
  run_dir d;
  write_bytes(d.dir / "@odd.tga", encode_tga(1, 1, std::vector<uint32_t>{0xFF000000}));
  const std::string reading = "Reading TGA files ... ";
  // out_start is matched against the start of standard output, err against all of standard error
  // except after a complete run. Too few inputs still give status 0, a bad input gives 1 and a bad
  // option value 2. A file whose name starts with @ has to be given as ./@odd.tga, or it would be
  // taken for a list.
  struct {
    std::vector<std::string> args;
    std::string in;
    int status;
    std::string out_start, err;
  } cases[] = {
      {{"out", "one"}, "", 0, "current version needs more than one .tga", ""},
      {{"out", "@-"}, "", 0, "usage: [outdir] [infiles...]\n", ""},
      {{"out", "@-"}, "one\r\n", 0, "current version needs more than one .tga", ""},
      {{"out", "@-", "missing.tga"},
       "art/hero/walk.tga\n",
       1,
       "",
       reading + "missing.tga: Error opening file\n"},
      {{"out", "@nope.txt", "one"}, "", 1, "", "nope.txt: Error opening list file\n"},
      {{"out", "./@odd.tga", "one"}, "", 0, "<", ""},
      {{"--quiet", "out", "one", "missing.tga"}, "", 1, "", "missing.tga: Error opening file\n"},
      {{"--unique-names", "out", "art"},
       "",
       1,
       "",
       "art/foe/walk.tga and art/hero/walk.tga: Both are named \"walk\" (--unique-names)\n"},
      {{"--unique-names", "--names=path", "out", "art"}, "", 0, "<", ""},
      {{"--names=dir", "out", "art"},
       "",
       2,
       "",
       "texpage: option --names takes file or path, not \"dir\"\n"},
      {{"--version"}, "", 0, "texpage ", ""},
  };
  for (const auto& c : cases) {
    auto result = d.run(c.args, c.in);
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(result.status, c.status) << what;
    EXPECT_TRUE(result.out.starts_with(c.out_start)) << what << ": " << result.out;
    if (c.out_start != "<") {  // "<": a complete run
      EXPECT_EQ(result.err, c.err) << what;
    }
  }
}

// Plain paths are first taken for files without a look; a folder among
// them, or anything that ends the run before every input is read, starts
// the run again looking at each path. What it says is what that run says,
// once, with lists from standard input read only once.
TEST(CliInputs, FoldersAmongPlainPathsGiveTheMessagesOfAFullLook) {
  run_dir d;
  fs::create_directory(d.dir / "empty");
  write_bytes(d.dir / "grey.tga", std::vector<uint8_t>(18, 0));  // depth 0: not 32-bit
  write_bytes(d.dir / "list.txt", std::vector<uint8_t>{'e', 'm', 'p', 't', 'y', '\n'});
  const std::string reading = "Reading TGA files ... ";
  const std::string empty = "empty: No " + image_suffixes() + " file in this folder\n";
  // Where a folder is involved, all arguments are expanded before any file is read, so the empty
  // folder is reported instead of grey.tga, even when that comes first, and without the reading
  // text. Where expansion succeeds, the reading text appears once although the run was started
  // again.
  struct {
    std::vector<std::string> args;
    std::string in;
    int status;
    std::string err_start;
    size_t names;  // in SYSTEM.IDX after a complete run
  } cases[] = {
      {{"out", "art"}, "", 0, reading + "3 read\n", 3},
      {{"out", "one/only.tga", "art"}, "", 0, reading + "4 read\n", 4},
      {{"out", "@-"}, "one/only.tga\nart\n", 0, reading + "4 read\n", 4},
      {{"out", "grey.tga", "empty"}, "", 1, empty, 0},
      {{"out", "one/only.tga", "@list.txt", "grey.tga"}, "", 1, empty, 0},
      {{"out", "@-", "missing.tga"}, "art\n", 1, reading + "missing.tga: Error opening file\n", 0},
      {{"out", "grey.tga", "art"}, "", 1, reading + "grey.tga: Not a 32-bit TGA file\n", 0},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that the index read below can only come from this run.
    fs::remove_all(d.dir / "out");
    fs::create_directory(d.dir / "out");
    auto result = d.run(c.args, c.in);
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(result.status, c.status) << what << result.err;
    if (c.status != 0) {
      // For a failed run err_start is the whole text, so progress printed twice would show.
      EXPECT_EQ(result.err, c.err_start) << what;
      continue;
    }
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << what << result.err;
    std::string index = read_text(d.dir / "out/SYSTEM.IDX");
    EXPECT_NE(index.find("walk"), std::string::npos) << what;
    size_t found = 0;
    // Counts every occurrence, not just whether a name is there: art alone has walk twice and run
    // once, which makes 3.
    for (const char* name : {"walk", "run", "only"})
      for (size_t at = index.find(name); at != std::string::npos; at = index.find(name, at + 1))
        ++found;
    EXPECT_EQ(found, c.names) << what;
  }
}

// Past 65535 inputs the run stops at once with the count reached: neither a
// zero byte further down the list nor the lines after it are read. What
// stops it first is what a run looking at each path says.
TEST(CliInputs, ListsStopAtTheLimitAndStrayFolderLinesAreRefused) {
  run_dir d;
  fs::create_directory(d.dir / "empty");
  std::string list = numbered_list(68999) + "zero\0byte.tga\n"s + numbered_list(1001, 69000);
  write_bytes(d.dir / "list.txt", std::vector<uint8_t>(list.begin(), list.end()));
  write_bytes(d.dir / "root.txt", std::vector<uint8_t>{'o', 'n', 'e', '\n', '/', '\n'});
  const std::string too_many =
      "Too many input files: 65536 (SYSTEM.IDX numbers at most 65535 subtextures); --split writes "
      "such art as a collection of sets\n";
  // The limit applies to the command line as well. None of these files exists, so trying to open
  // even one would give a different message.
  std::vector<std::string> many(70000, "missing.tga");
  many.insert(many.begin(), "out");
  // nope.txt stands after the long list and must not be opened. Where the folder empty comes ahead
  // of the long list, its error is met before the limit and wins, although counting lines alone
  // would end at the limit.
  struct {
    std::vector<std::string> args;
    std::string in, err;
  } cases[] = {
      {{"out", "@list.txt"}, "", too_many},
      {{"out", "@-", "@nope.txt"}, list, too_many},
#ifndef _WIN32  // a Windows command line holds at most 32767 characters
      {many, "", too_many},
#endif
      {{"out", "@-"},
       "one/only.tga\nempty\n" + list,
       "empty: No " + image_suffixes() + " file in this folder\n"},
      {{"out", "art", "@root.txt"},
       "",
       "root.txt:2: /: A folder that is or holds the current directory is not walked from a "
       "list\n"},
      {{"out", "@-"},
       "art\n./\n",
       "-:2: ./: A folder that is or holds the current directory is "
       "not walked from a list\n"},
  };
  for (const auto& c : cases) {
    auto result = d.run(c.args, c.in);
    EXPECT_EQ(result.status, 1) << c.args[1];
    EXPECT_EQ(result.out, "") << c.args[1];
    EXPECT_EQ(result.err, c.err) << c.args[1];
  }
}

TEST(CliInputs, NamesByPathReachTheIndex) {
  run_dir d;
  auto result = d.run({"--names=path", "out", "art", "one/only.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string index = read_text(d.dir / "out/SYSTEM.IDX");
  // The zero byte after the name keeps a longer name with the same start from matching. Files
  // walked from art are named from there on, while one/only.tga, given itself, keeps its folder.
  for (const char* name : {"foe/walk", "hero/run", "hero/walk", "one/only"})
    EXPECT_NE(index.find(std::string(name) + '\0'), std::string::npos) << name;
}

TEST(CliInputs, QuietDropsOnlyProgress) {
  run_dir d;
  auto loud = d.run({"out", "art"});
  ASSERT_EQ(loud.status, 0);
  EXPECT_EQ(loud.err,
            "Reading TGA files ... 3 read\nArranging subtextures ...\nmaxy = 1\n"
            "Allocating a huge amount of memory and generating GC files ... Done\n"
            "Writing out GCZ files ... Done\nCreating SYSTEM.IDX ... Done\n");
  std::string loud_index = read_text(d.dir / "out/SYSTEM.IDX");
  fs::remove_all(d.dir / "out");
  fs::create_directory(d.dir / "out");
  auto quiet = d.run({"--quiet", "out", "art"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_EQ(read_text(d.dir / "out/SYSTEM.IDX"), loud_index);
  // A fatal error later in the run still reaches standard error, alone: it
  // is the end of the loud run's standard error, without the progress.
  auto loud_failure = d.run({"missing_dir", "art"});
  auto quiet_failure = d.run({"--quiet", "missing_dir", "art"});
  EXPECT_EQ(quiet_failure.status, 1);
  EXPECT_EQ(loud_failure.status, 1);
  // An empty text would pass the last check below and prove nothing about the message.
  EXPECT_NE(quiet_failure.err, "");
  EXPECT_TRUE(loud_failure.err.ends_with(" ... " + quiet_failure.err)) << loud_failure.err;
  EXPECT_EQ(quiet_failure.err.find(" ... "), std::string::npos) << quiet_failure.err;
}

TEST(CliInputs, HelpCoversOptionsInputsOutputsAndStatus) {
  auto result = run_texpage({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  for (const char* part : {"--help", "--version", "--quiet", "--names=file|path", "--unique-names",
                           "@LIST", "FOLDER", ".png", "SYSTEM.IDX", "Exit status", "--keep-going",
                           "--include=GLOB", "--exclude=GLOB", "--dry-run", "Examples:"})
    EXPECT_NE(result.out.find(part), std::string::npos) << part;
  // end - at is a line's length in bytes without its line end, so 80 is the most a line may hold.
  for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LE(end - at, 80u) << result.out.substr(at, end - at);
}

// ---------------------------------------------------------------------------
// Long paths: the same images under ~53-character paths, through a list
// file, through standard input and through a folder, give the same bytes as
// under short paths in the same order.

TEST(CliInputs, LongPathsGiveTheSameBytesAsShortOnes) {
  temp_dir dir;
  const char* characters[] = {"hero", "goblin", "knight", "wizard"};
  const char* actions[] = {"walk", "attack", "idle_long"};
  struct sprite {
    std::string long_path, short_path;
  };
  std::vector<sprite> sprites;
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    // Runs through all 12 pairs of character and action: number 5 is goblin and attack. The number
    // in the file name keeps the short paths apart, which all lie in one folder.
    std::string character = characters[i % 4], action = actions[(i / 4) % 3];
    char file[32];
    std::snprintf(file, sizeof file, "%s_%s_%04d", character.c_str(), action.c_str(), i);
    // Both paths end in the same file name, because subtextures are named after it; different
    // names would change the index and the comparison would fail.
    sprites.push_back({"assets/characters/" + character + "/" + action + "/" + file + ".tga",
                       std::string("s/") + file + ".tga"});
  }
  size_t total = 0;
  for (const sprite& s : sprites) total += s.long_path.size();
  // Guards the premise of the test: with shorter paths here, long ones would no longer be covered.
  EXPECT_GE(total / sprites.size(), 45u);
  for (size_t i = 0; i < sprites.size(); ++i) {
    // Widths run from 2 to 14 and heights from 1 to 11, and the colour changes with i, so images
    // in the wrong place would show. Each image has a single colour with the top alpha bit set.
    uint16_t w = uint16_t(2 + i % 13), h = uint16_t(1 + (i * 7) % 11);
    std::vector<uint32_t> pixels(size_t(w) * h, uint32_t(0x80000000u | (i * 2654435761u >> 8)));
    std::vector<uint8_t> bytes = encode_tga(w, h, pixels);
    for (const std::string* path : {&sprites[i].long_path, &sprites[i].short_path}) {
      fs::create_directories((dir.path() / *path).parent_path());
      write_bytes(dir / *path, bytes);
    }
  }
  // The seed is fixed so that a failure can be repeated. Both lists are written after the shuffle
  // and so share one unsorted order.
  std::mt19937 shuffle_with(7);
  std::shuffle(sprites.begin(), sprites.end(), shuffle_with);
  std::string long_list, short_list;
  for (const sprite& s : sprites) {
    long_list += s.long_path + "\n";
    short_list += s.short_path + "\n";
  }
  write_bytes(dir / "long.txt", std::vector<uint8_t>(long_list.begin(), long_list.end()));
  write_bytes(dir / "short.txt", std::vector<uint8_t>(short_list.begin(), short_list.end()));

  // Empties the output folder, runs the program and collects what could differ: each file,
  // standard output and standard error, the last two under keys beside the file names. The
  // progress text therefore must not depend on how the inputs were given either.
  auto outputs = [&](const std::vector<std::string>& args, const std::string& in_path = "") {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    auto result = run_texpage(args, {.cwd = dir.path().string(), .stdin_path = in_path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      files[entry.path().filename().string()] = read_bytes(entry.path());
    files["stdout"] = std::vector<uint8_t>(result.out.begin(), result.out.end());
    files["stderr"] = std::vector<uint8_t>(result.err.begin(), result.err.end());
    return files;
  };
  auto listed = outputs({"out", "@short.txt"});
  // At least one GCZ file, SYSTEM.IDX and the two streams; without this, two runs that wrote
  // nothing would count as equal.
  EXPECT_GT(listed.size(), 3u);
  EXPECT_TRUE(outputs({"out", "@long.txt"}) == listed);
  EXPECT_TRUE(outputs({"out", "@-"}, dir / "long.txt") == listed);
  // The folder gives byte order: the same as the short names' byte order?
  // Not in general, so the short run is given in the long paths' order.
  std::sort(sprites.begin(), sprites.end(),
            [](const sprite& a, const sprite& b) { return a.long_path < b.long_path; });
  std::string in_order;
  for (const sprite& s : sprites) in_order += s.short_path + "\n";
  write_bytes(dir / "ordered.txt", std::vector<uint8_t>(in_order.begin(), in_order.end()));
  auto walked = outputs({"out", "@ordered.txt"});
  // If both orders gave the same bytes, the folder check that follows could not show that a walk
  // keeps to byte order.
  EXPECT_FALSE(walked == listed);  // the order matters to the arrangement
  EXPECT_TRUE(outputs({"out", "assets"}) == walked);
}

}  // namespace
}  // namespace texpage
