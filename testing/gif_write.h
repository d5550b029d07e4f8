// GIF files for tests and fuzz seeds, written with giflib's encoder from
// frames of colour indices, and the pixel words such a file stands for,
// worked out here from the frames (not by the reader under test).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace texpage::testing {

struct gif_frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<uint8_t> indices;  // width x height, top row first
  std::vector<uint8_t> local;    // a local colour map (R, G, B triples), or none
  int transparent = -1;          // a graphics control extension naming it, when not -1
  bool comment_before = false;   // a comment extension before the frame
  // Also in the graphics control extension (written when either is given):
  int disposal = -1;  // 0 to 3, or -1 for none given
  int delay = 0;      // hundredths of a second
};

struct gif_picture {
  int width = 0, height = 0;
  bool gif89 = true;
  std::vector<uint8_t> global;  // R, G, B triples (2, 4, ... 256 of them), or none
  std::vector<gif_frame> frames;
};

// A frame at (left, top) of width x height indices below `colours`, a
// pattern that `seed` shifts.
inline gif_frame indexed_frame(int left, int top, int width, int height, int colours,
                               int seed = 0) {
  gif_frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.indices.resize(size_t(width) * height);
  for (size_t k = 0; k < frame.indices.size(); ++k)
    frame.indices[k] = uint8_t((k * 7 + k / size_t(width) * 3 + size_t(seed)) % size_t(colours));
  return frame;
}

// A colour map of `count` entries (a power of two), each a different colour.
inline std::vector<uint8_t> gif_ramp(int count, int seed = 0) {
  std::vector<uint8_t> map(size_t(count) * 3);
  for (size_t k = 0; k < map.size(); ++k) map[k] = uint8_t(k * 53 + seed * 17 + k / 3 * 7);
  return map;
}

namespace gif_detail {

inline int write_to(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// giflib keeps its own copy of a map it is given.
struct map_object {
  ColorMapObject* map = nullptr;
  explicit map_object(const std::vector<uint8_t>& rgb) {
    if (rgb.empty()) return;
    std::vector<GifColorType> colours(rgb.size() / 3);
    for (size_t k = 0; k < colours.size(); ++k)
      colours[k] = {rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]};
    map = GifMakeMapObject(int(colours.size()), colours.data());
    if (!map) std::abort();
  }
  ~map_object() { GifFreeMapObject(map); }
  map_object(const map_object&) = delete;
  map_object& operator=(const map_object&) = delete;
};

// The order in which an interlaced frame stores its rows: by pass (rows
// 0 mod 8, then 4 mod 8, then 2 mod 4, then odd rows), top down in each.
inline std::vector<int> stored_rows(int height, bool interlaced) {
  std::vector<int> rows(static_cast<size_t>(height));
  std::iota(rows.begin(), rows.end(), 0);
  if (!interlaced) return rows;
  auto pass = [](int y) { return y % 8 == 0 ? 0 : y % 8 == 4 ? 1 : y % 4 == 2 ? 2 : 3; };
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return pass(a) < pass(b); });
  return rows;
}

}  // namespace gif_detail

inline std::vector<uint8_t> encode_gif(const gif_picture& picture) {
  using namespace gif_detail;
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, write_to, &error);
  if (!gif) std::abort();
  EGifSetGifVersion(gif, picture.gif89);
  map_object global(picture.global);
  int ok = EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, global.map);
  for (const gif_frame& frame : picture.frames) {
    if (frame.comment_before) ok &= EGifPutComment(gif, "made for a test");
    if (frame.transparent >= 0 || frame.disposal >= 0 || frame.delay > 0) {
      GraphicsControlBlock control = {};
      control.DisposalMode = frame.disposal >= 0 ? frame.disposal : DISPOSAL_UNSPECIFIED;
      control.TransparentColor = frame.transparent;
      control.DelayTime = frame.delay;
      GifByteType extension[4];
      size_t length = EGifGCBToExtension(&control, extension);
      ok &= EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
    }
    map_object local(frame.local);
    ok &= EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                           local.map);
    std::vector<GifPixelType> line(size_t(frame.width));
    for (int y : stored_rows(frame.height, frame.interlaced)) {
      std::copy_n(frame.indices.begin() + long(y) * frame.width, frame.width, line.begin());
      ok &= EGifPutLine(gif, line.data(), frame.width);
    }
  }
  if (EGifCloseFile(gif, &error) != GIF_OK || ok != GIF_OK) std::abort();
  return bytes;
}

// The screen the reader should give: the first frame's pixels at its offset,
// cut to the screen, in its colour map's colours (alpha 0 for its
// transparent index), the rest 0.
inline std::vector<uint32_t> gif_expected(const gif_picture& picture) {
  std::vector<uint32_t> words(size_t(picture.width) * picture.height, 0);
  const gif_frame& frame = picture.frames.at(0);
  const std::vector<uint8_t>& map = frame.local.empty() ? picture.global : frame.local;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      int sx = frame.left + x, sy = frame.top + y;
      if (sx >= picture.width || sy >= picture.height) continue;
      uint8_t k = frame.indices[size_t(y) * frame.width + x];
      uint32_t word = uint32_t(map[3 * k]) << 16 | uint32_t(map[3 * k + 1]) << 8 | map[3 * k + 2];
      if (k != frame.transparent) word |= 0xFF000000u;
      words[size_t(sy) * picture.width + sx] = word;
    }
  return words;
}

// Every frame of an animation as a browser shows it, worked out from the
// frames: the screen starts transparent (0); frame k's pixels are drawn at
// its offset, cut to the screen, except where it has its transparent index
// (the first frame draws those too, with alpha 0); once shown, disposal 2
// clears its rectangle to 0 and disposal 3 puts back the screen from
// before it.
inline std::vector<std::vector<uint32_t>> gif_expected_frames(const gif_picture& picture) {
  std::vector<uint32_t> screen(size_t(picture.width) * picture.height, 0);
  std::vector<std::vector<uint32_t>> shown;
  for (size_t n = 0; n < picture.frames.size(); ++n) {
    const gif_frame& frame = picture.frames[n];
    const std::vector<uint8_t>& map = frame.local.empty() ? picture.global : frame.local;
    const std::vector<uint32_t> before = screen;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        int sx = frame.left + x, sy = frame.top + y;
        if (sx >= picture.width || sy >= picture.height) continue;
        uint8_t k = frame.indices[size_t(y) * frame.width + x];
        if (n > 0 && k == frame.transparent) continue;
        uint32_t word = uint32_t(map[3 * k]) << 16 | uint32_t(map[3 * k + 1]) << 8 | map[3 * k + 2];
        if (k != frame.transparent) word |= 0xFF000000u;
        screen[size_t(sy) * picture.width + sx] = word;
      }
    shown.push_back(screen);
    if (frame.disposal == 2)
      for (int y = frame.top; y < std::min(picture.height, frame.top + frame.height); ++y)
        for (int x = frame.left; x < std::min(picture.width, frame.left + frame.width); ++x)
          screen[size_t(y) * picture.width + x] = 0;
    if (frame.disposal == 3) screen = before;
  }
  return shown;
}

}  // namespace texpage::testing
