/*
 * Turns arbitrary bytes into images or sprite records and compares what the library makes of them
 * with a second way to the same result, returning the first difference as text. check_format is
 * the common path for a reader: capped read, header check on the whole and on a prefix, decoding,
 * then the format's own callback, which for TGA encodes the image again and decodes that.
 * check_every_frame starts from an image already decoded and decodes the file again with all its
 * frames. check_pipeline builds records, places them, packs pages and writes the index, each stage
 * using the previous one's result.
 */
#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "arrange/arrange.h"
#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/formats/tga_write.h"
#include "input/load.h"
#include "output/output.h"
#include "pages/pages.h"
#include "testing/pages.h"
#include "testing/picture.h"
#include "testing/reference_arrange.h"
#include "testing/reference_sorts.h"

namespace texpage::fuzz {
namespace {

using testing::upright;

// A stream that swallows the progress and the sketch.
struct null_stream {
  std::FILE* file = std::fopen("/dev/null", "w");
  ~null_stream() { std::fclose(file); }
};

}  // namespace

std::string check_tga(std::span<const uint8_t> bytes) {
  auto twins = [](std::span<const uint8_t>, const decoded_image& image) -> std::string {
    // The encoder is given the picture upright and the original row order in the layout, so a
    // correct twin stores its rows as the first image does and the pixels compare directly.
    std::vector<uint32_t> picture = upright(image);
    for (bool rle : {false, true}) {
      tga_layout layout;
      layout.rle = rle;
      layout.bottom_up = image.bottom_up != 0;
      outcome<decoded_image> twin =
          decode_tga(encode_tga(image.width, image.height, picture, layout), "twin");
      if (!twin || twin->width != image.width || twin->height != image.height ||
          twin->bottom_up != image.bottom_up || twin->pixels != image.pixels)
        return rle ? "run-length twin differs" : "raw twin differs";
    }
    return "";
  };
  // The decoder leaves the atlas to the row's header check: held to what a
  // TGA header can give, the two agree on every size.
  return check_format(bytes, tga_row,
                      {.path = "fuzz.tga",
                       .limits = {.width = 0xFFFF, .rows = 0xFFFF},
                       .top_first = false,
                       .also = twins});
}

std::string check_pipeline(std::span<const uint8_t> bytes) {
  size_t at = 0;
  // Reads as 0 once the bytes run out, so an input of any length describes a complete set: an
  // empty one gives two records of 0 x 0, both named "a".
  auto next = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
  size_t count = 2 + next() % 2;
  std::vector<subtexture> subs(count);
  std::vector<std::vector<uint32_t>> pictures;
  // The names are chosen to strain the sort: "a" twice under different paths, an empty one, "b" as
  // a prefix of "bb", and "B" differing only in case.
  static const char* const names[] = {"a", "b", "a", "", "bb", "B"};
  static const char* const paths[] = {"a.tga", "b.tga", "c/a.tga", ".tga", "bb.tga", "B.tga"};
  for (subtexture& sub : subs) {
    uint8_t shape = next();
    // Small records, now and then one near the atlas width (up to exactly
    // 1024: the loading refuses wider images before anything is arranged)
    // or one that crosses a page border.
    sub.width = uint16_t(shape & 0x80 ? 1017 + next() % 8 : next() % 24);
    // Bit 7 of the shape makes a record wide (1017 to 1024) and rules out a tall one; bit 6 alone
    // makes it tall (1020 to 1027). Either way a dimension uses up one byte.
    sub.height = uint16_t(shape & 0x40 && !(shape & 0x80) ? 1020 + next() % 8 : next() % 24);
    size_t which = next() % 6;
    sub.name = names[which];
    sub.path = paths[which];
    decoded_image image{shape & 1, sub.width, sub.height, {}};
    image.pixels.resize(size_t(sub.width) * sub.height);
    // Mixing in the read position varies the pixels even where the input repeats a byte; past the
    // input's end the position stands still and the remaining pixels are equal.
    for (uint32_t& p : image.pixels)
      p = uint32_t(next()) * 0x01010101u ^ uint32_t(at) * 0x9E3779B9u;
    // The pictures, upright, by input; sub.input follows each record through
    // the sorts.
    pictures.push_back(upright(image));
    sub.input = uint32_t(pictures.size() - 1);
    convert_to_words(sub, image);
  }
  // The same records for the plain search.
  std::vector<subtexture> plain(count);
  // Copied before place_subs reorders subs, and without positions, so that the reference has to
  // find its own.
  for (size_t i = 0; i < count; ++i) {
    plain[i].width = subs[i].width;
    plain[i].height = subs[i].height;
    plain[i].name = subs[i].name;
    plain[i].path = subs[i].path;
  }

  null_stream sink;
  console con{sink.file, sink.file};
  int maxy;
  try {
    maxy = place_subs(subs, con);
  } catch (const fatal_error&) {
    return "placement refused a record that fits";
  }

  // The same layout as the plain search, from the same height order.
  testing::sort_stable(plain, testing::height_pred);
  if (testing::reference_arrange(plain, sink.file) != maxy) return "maxy differs from reference";
  // Both lists must end in the same order to be compared by index. The sort is stable, so two
  // records named "a" stay in the order the height sort gave them.
  testing::sort_stable(plain, testing::name_pred);
  for (size_t i = 0; i < count; ++i)
    if (plain[i].x != subs[i].x || plain[i].y != subs[i].y || plain[i].name != subs[i].name)
      return "position differs from reference";

  int page_count = page_count_for(maxy);
  // Too tall to pack; the placement itself has been checked by now.
  if (page_count > max_pages) return "";
  testing::page_buffer pages = testing::pack_gc_files(subs, page_count, con);
  testing::page_images images{pages};
  for (size_t i = 0; i < count; ++i) {
    const subtexture& sub = subs[i];
    // Capacity rather than size, since a vector that was merely cleared would still hold its
    // memory.
    if (sub.words.capacity() != 0) return "words not released";
    for (size_t row = 0; row < sub.height; ++row)
      for (size_t column = 0; column < sub.width; ++column) {
        // Where each pixel lands; the conversion has its own table of known values.
        uint16_t want = gc_pixel_word(pictures[sub.input][row * sub.width + column]);
        size_t atlas_row = sub.y + row;
        // The page's start plus the pixel's place within the page: with a page_side of 1024, atlas
        // row 1030 is row 6 of page 1. A pixel takes two bytes, low byte first, so b + 1 must be
        // in range as well.
        size_t b = atlas_row / page_side * gc_page_size +
                   gc_pixel_offset(atlas_row % page_side, sub.x + column);
        if (b + 1 >= images.size() || uint16_t(images[b] | images[b + 1] << 8) != want)
          return "page pixel differs";
      }
  }
  for (int k = 0; k < page_count; ++k) {
    std::vector<uint8_t> file = testing::gcz_file_bytes(images.image(k));
    if (file.size() != gcz_file_size || file[gcz_flag_offset(0)] != gcz_plain_flag ||
        file[gcz_flag_offset(gcz_groups - 1)] != gcz_plain_flag)
      return "page file layout";
    // The file the packer built is compared with one made separately from the same page image.
    std::span<const uint8_t> built = pages.file(k);
    if (!std::equal(built.begin(), built.end(), file.begin(), file.end()))
      return "page file differs from its page image";
  }
  std::vector<uint8_t> index = system_idx_bytes("out", subs, page_count);
  size_t names_length = 0;
  for (const subtexture& sub : subs) names_length += sub.name.size() + idx_name_entry_extra;
  // The length has to be settled before the loop below takes pointers into the index.
  if (index.size() != idx_names_offset(count) + names_length) return "index length";
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rectangle = &index[idx_rectangles_offset + idx_rectangle_size * i];
    if (get_le16(rectangle) != subs[i].x || get_le16(rectangle + 2) != subs[i].y)
      return "index rectangle";
  }
  return "";
}

std::vector<std::vector<uint8_t>> tga_seeds() {
  std::vector<uint32_t> picture(5 * 3);
  // Gives the run-length encoder both repeats and single pixels: pixels 2 and 3 are both
  // 0x22446688, while 0 and 1 differ.
  for (size_t k = 0; k < picture.size(); ++k)
    picture[k] = k % 4 == 0 ? 0x80FF0000u : uint32_t(0x11223344u * (k / 2 + 1));
  std::vector<std::vector<uint8_t>> seeds;
  // One layout is changed step by step, so settings add up: the last seed is also run-length
  // encoded, bottom-up and right-to-left.
  tga_layout layout;
  seeds.push_back(encode_tga(5, 3, picture, layout));  // raw, top-down
  layout.rle = true;
  seeds.push_back(encode_tga(5, 3, picture, layout));  // run-length encoded
  layout.bottom_up = true;
  seeds.push_back(encode_tga(5, 3, picture, layout));  // bottom-up
  layout.right_to_left = true;
  seeds.push_back(encode_tga(5, 3, picture, layout));  // right-to-left
  layout.id = "seed";
  layout.map_length = 3;
  layout.map_entry_bits = 24;
  seeds.push_back(encode_tga(5, 3, picture, layout));  // ID field and colour map
  return seeds;
}

namespace {

// Two refusals count as the same whatever their messages; a refusal never matches a size.
bool same(const outcome<image_size>& a, const outcome<image_size>& b) {
  if (!a || !b) return !a && !b;
  return a->width == b->width && a->height == b->height;
}

}  // namespace

std::string check_format(std::span<const uint8_t> bytes, const image_format& row,
                         const format_check& with) {
  exact_copy copy(bytes);
  std::span<const uint8_t> file = copy.bytes();
  if (with.capped) {
    std::string_view path = with.path;
    // Without a dot rfind gives npos, which substr would answer with an exception; the minimum
    // turns that into an empty suffix. "fuzz.bmp" gives ".bmp".
    std::string suffix(path.substr(std::min(path.rfind('.'), path.size())));
    if (std::string fault = check_capped_read(bytes, suffix.c_str()); !fault.empty()) return fault;
  }
  outcome<image_size> size = row.check_header(file, with.path, with.limits);
  std::span<const uint8_t> start = file.first(std::min(file.size(), with.start));
  // Grows the prefix as a header pass would, at least doubling it: if 5000 bytes are asked for,
  // 4096 becomes 8192, and the next step stops at the end of a 10000-byte file. The loop ends once
  // no more is asked for than is already there.
  while (row.header_needs && start.size() < file.size()) {
    size_t more = row.header_needs(start);
    if (more <= start.size()) break;
    start = file.first(std::min(file.size(), std::max(more, 2 * start.size())));
  }
  if (!same(row.check_header(start, with.path, with.limits), size))
    return "the start's header differs from the file's";
  outcome<decoded_image> image = row.decode(file, with.path, with.limits, nullptr);
  if (!image) return "";  // refused; the header may still be sound
  // The reverse, a sound header on an image that fails to decode, is allowed above.
  if (!size) return "decoded what the header check refused";
  if (image->width != size->width || image->height != size->height)
    return "size differs from header";
  if (image->pixels.size() != size_t(image->width) * image->height) return "pixel count";
  if (with.top_first && image->bottom_up) return "not top row first";
  return with.also ? with.also(file, *image) : "";
}

std::string check_every_frame(std::span<const uint8_t> file, const decoded_image& first,
                              const image_format& row, const char* path) {
  size_limits every;
  every.all_frames = true;
  outcome<decoded_image> all = row.decode(file, path, every, nullptr);
  if (!all) return "";  // a later frame may be bad, or the frames too many
  if (all->frames != first.frames) return "a different number of frames";
  if (all->width != first.width || all->bottom_up) return "frames on another canvas";
  const size_t canvas = size_t(first.width) * first.height;
  // No delays means the result is a single image, which must then equal the first decoding in
  // full.
  if (all->frame_delays.empty()) {
    if (first.frames > 1) return "the frames of an animation not given";
    return all->pixels == first.pixels && all->height == first.height ? ""
                                                                      : "a still image changed";
  }
  if (all->frame_delays.size() != first.frames || first.frames < 2) return "delays per frame";
  // Three frames of 10 x 4 must come out as height 12 with 120 pixels. Checking this first also
  // ensures that the comparison below has a whole canvas to read.
  if (all->height != size_t(first.height) * first.frames ||
      all->pixels.size() != canvas * first.frames)
    return "frames not one under the other";
  if (!std::equal(first.pixels.begin(), first.pixels.end(), all->pixels.begin()))
    return "the first of the frames is not the first frame";
  return "";
}

}  // namespace texpage::fuzz
