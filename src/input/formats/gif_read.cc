// GIF reader, through giflib's record-by-record API, on a file in memory.
//
// Only the first frame is decoded, line by line into one row buffer, so
// nothing is allocated from a frame's own size (a frame may claim 65535 x
// 65535 pixels on a small screen); the frames after it are walked to the
// trailer block by block without decoding their pixels, and counted.
//
// With every frame (--frames), each is drawn on the screen over what the
// frames before it left, as browsers show an animation: the screen starts
// transparent; a frame's transparent index leaves the pixel below it
// (the first frame's gives the index's colour with alpha 0, as a still
// image has it); after a frame is shown its disposal clears its rectangle
// to transparent (2, restore to background) or puts back the screen from
// before it (3, restore to previous). The delay of a graphics control
// extension is in hundredths of a second.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/frames.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

struct gif_source {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool ran_out = false;  // a read asked for more than was left
};

int on_read(GifFileType* gif, GifByteType* into, int length) {
  gif_source* source = static_cast<gif_source*>(gif->UserData);
  size_t wanted = length > 0 ? size_t(length) : 0;
  size_t got = std::min(wanted, source->bytes.size() - source->at);
  std::memcpy(into, source->bytes.data() + source->at, got);
  source->at += got;
  if (got < wanted) source->ran_out = true;
  return int(got);
}

struct gif_closer {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using gif_file = std::unique_ptr<GifFileType, gif_closer>;

read_failure bad_gif(const char* path, const char* reason, failure_kind kind = failure_kind::bad) {
  return failure(kind, "%s: Bad GIF file: %s\n", path, reason);
}

// What one file's reading needs to say why it failed.
struct gif_reading {
  gif_source source;
  const char* path;
  gif_file gif;

  // giflib's error `code`; a read past the end whatever giflib made of it.
  read_failure fail(int code) const {
    if (source.ran_out) return bad_gif(path, "file ends too early", failure_kind::truncated);
    const char* reason = GifErrorString(code);
    return bad_gif(path, reason ? reason : "unknown error");
  }
  maybe_failure check(int status) const {
    if (status == GIF_ERROR) return fail(gif->Error);
    return std::nullopt;
  }
};

// The colour of each index as pixel words: the colour map's, opaque, but
// the transparent index's with alpha 0; indices past the map, opaque black.
void colour_words(const ColorMapObject& map, int transparent, uint32_t (&words)[256]) {
  for (int k = 0; k < 256; ++k) {
    uint32_t word = 0xFF000000u;
    if (k < map.ColorCount) {
      const GifColorType& c = map.Colors[k];
      word |= uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
    }
    if (k == transparent) word &= 0x00FFFFFFu;
    words[k] = word;
  }
}

// The pixel data of the frame just described, read to its end and left.
maybe_failure skip_frame(const gif_reading& reading) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (maybe_failure failed = reading.check(DGifGetCode(reading.gif.get(), &code_size, &block)))
    return failed;
  while (block)
    if (maybe_failure failed = reading.check(DGifGetCodeNext(reading.gif.get(), &block)))
      return failed;
  return std::nullopt;
}

// The frame just described, drawn on `image` (the screen) where it lies on
// it; `over` an earlier frame: its transparent index leaves the pixel.
maybe_failure draw_frame(const gif_reading& reading, int transparent, bool over,
                         decoded_image& image) {
  GifFileType* gif = reading.gif.get();
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map)
    return bad_gif(reading.path,
                   over ? "a frame has no colour map" : "the first frame has no colour map");
  if (frame.Width <= 0 || frame.Height <= 0) return skip_frame(reading);
  uint32_t words[256];
  colour_words(*map, transparent, words);
  std::vector<GifPixelType> line(size_t(frame.Width));  // at most 65535
  const size_t left = size_t(frame.Left), top = size_t(frame.Top);
  auto read_line = [&](size_t y) -> maybe_failure {
    if (maybe_failure failed = reading.check(DGifGetLine(gif, line.data(), frame.Width)))
      return failed;
    if (top + y >= image.height || left >= image.width) return std::nullopt;
    size_t count = std::min(line.size(), image.width - left);
    uint32_t* out = &image.pixels[(top + y) * image.width + left];
    if (over) {
      for (size_t x = 0; x < count; ++x)
        if (line[x] != transparent) out[x] = words[line[x]];
    } else {
      for (size_t x = 0; x < count; ++x) out[x] = words[line[x]];
    }
    return std::nullopt;
  };
  const size_t height = size_t(frame.Height);
  // Interlaced, four passes: every 8th row from 0, every 8th from 4, every
  // 4th from 2, every 2nd from 1; else one pass of every row.
  static constexpr size_t interlaced_first[] = {0, 4, 2, 1}, interlaced_step[] = {8, 8, 4, 2};
  static constexpr size_t plain_first[] = {0}, plain_step[] = {1};
  std::span<const size_t> first = frame.Interlace ? std::span<const size_t>(interlaced_first)
                                                  : std::span<const size_t>(plain_first);
  std::span<const size_t> step = frame.Interlace ? std::span<const size_t>(interlaced_step)
                                                 : std::span<const size_t>(plain_step);
  for (size_t pass = 0; pass < first.size(); ++pass)
    for (size_t y = first[pass]; y < height; y += step[pass])
      if (maybe_failure failed = read_line(y)) return failed;
  return std::nullopt;
}

// The rectangle of the frame just shown, cleared to transparent (disposal
// 2), as far as it lies on the screen.
void clear_frame(const GifImageDesc& frame, decoded_image& image) {
  const size_t left = size_t(std::max(frame.Left, 0)), top = size_t(std::max(frame.Top, 0));
  if (left >= image.width || top >= image.height || frame.Width <= 0 || frame.Height <= 0) return;
  const size_t right = std::min<size_t>(image.width, left + size_t(frame.Width));
  const size_t bottom = std::min<size_t>(image.height, top + size_t(frame.Height));
  for (size_t y = top; y < bottom; ++y)
    std::fill(&image.pixels[y * image.width + left], &image.pixels[y * image.width + right], 0u);
}

}  // namespace

bool has_gif_signature(std::span<const uint8_t> start) {
  return start.size() >= 6 && (std::memcmp(start.data(), "GIF87a", 6) == 0 ||
                               std::memcmp(start.data(), "GIF89a", 6) == 0);
}

// The signature and the logical screen descriptor a GIF file starts with:
//   0  6  "GIF87a" or "GIF89a"
//   6  2  screen width, little-endian   8  2  screen height
//   10 1  flags (global colour map, its size)   11 1 background   12 1 aspect
// The colour map, extensions and frames that follow are giflib's to read.
outcome<image_size> check_gif_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits) {
  if (!has_gif_signature(bytes)) return bad_gif(path, "no GIF signature");
  if (bytes.size() < gif_header_size)
    return bad_gif(path, "file ends too early", failure_kind::truncated);
  image_size size{get_le16(bytes.data() + 6), get_le16(bytes.data() + 8)};
  if (size.width == 0 || size.height == 0)
    return failure(failure_kind::bad, "%s: Bad GIF file: the logical screen is %u x %u pixels\n",
                   path, unsigned(size.width), unsigned(size.height));
  if (maybe_failure refused = check_fits_atlas(size.width, size.height, path, limits))
    return *refused;
  return size;
}

outcome<decoded_image> decode_gif(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits, pixel_cache* cache) {
  outcome<image_size> header = check_gif_header(bytes, path, limits);
  if (!header) return header.failure();
  const image_size size = *header;
  gif_reading reading{{bytes}, path, nullptr};
  int error = 0;
  reading.gif.reset(DGifOpen(&reading.source, on_read, &error));
  if (!reading.gif) return reading.fail(error);
  GifFileType* gif = reading.gif.get();
  if (uint32_t(gif->SWidth) != size.width || uint32_t(gif->SHeight) != size.height)
    return bad_gif(path, "the screen size changed");
  decoded_image image;
  image.bottom_up = 0;
  image.width = uint16_t(size.width);
  image.height = uint16_t(size.height);
  if (maybe_failure no_room = allocate_pixels(image, path, cache)) return *no_room;
  // The graphics control extension of the frame to come: the last one
  // before it (one that is not 4 bytes long is passed over).
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  uint32_t frames = 0;
  frame_stack stack;
  std::vector<uint32_t> before;  // the screen before a frame that restores it
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (maybe_failure failed = reading.check(DGifGetRecordType(gif, &type))) return *failed;
    if (type == TERMINATE_RECORD_TYPE) break;
    maybe_failure failed;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      failed = reading.check(DGifGetImageDesc(gif));
      const bool draw = frames == 0 || limits.all_frames;
      if (!failed && draw && frames > 0 && control.DisposalMode == DISPOSE_PREVIOUS)
        before = image.pixels;
      if (!failed)
        failed = draw ? draw_frame(reading, control.TransparentColor, frames > 0, image)
                      : skip_frame(reading);
      ++frames;
      if (!failed && limits.all_frames) {
        failed = add_frame(stack, image, uint32_t(std::max(control.DelayTime, 0)) * 10u, path);
        if (control.DisposalMode == DISPOSE_BACKGROUND) clear_frame(gif->Image, image);
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
          if (frames == 1)
            std::fill(image.pixels.begin(), image.pixels.end(), 0u);
          else
            image.pixels.swap(before);
        }
      }
      control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      failed = reading.check(DGifGetExtension(gif, &code, &block));
      GraphicsControlBlock read;
      if (!failed && code == GRAPHICS_EXT_FUNC_CODE && block &&
          DGifExtensionToGCB(block[0], block + 1, &read) == GIF_OK)
        control = read;
      while (!failed && block) failed = reading.check(DGifGetExtensionNext(gif, &block));
    } else {
      failed = bad_gif(path, "unknown record");
    }
    if (failed) return *failed;
  }
  if (frames == 0) return bad_gif(path, "no frame");
  if (limits.all_frames) {
    // The screen as the last frame left it is not a frame: the stack's
    // first is the first frame.
    if (frames == 1) image.pixels = std::move(stack.pixels);
    take_frames(stack, image);
  }
  image.frames = frames;
  return image;
}

namespace {

constexpr std::string_view gif_suffixes[] = {".gif"};

}  // namespace

// LZW data has no bound: the allowance from the size.
const image_format gif_row = {"GIF",
                              gif_suffixes,
                              has_gif_signature,
                              check_gif_header,
                              decode_gif,
                              "GIF (the first frame on its logical screen;\n"
                              "with --frames every frame)"};

}  // namespace texpage
