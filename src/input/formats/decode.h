// What every decoder shares: the decoded image and its storage, the
// failures a header check or a decoder gives, the limits a size is held to
// (decode.cc, pixel_cache.cc), and the conversion of a decoded image to
// pixel words (load.cc). The decoders themselves are the rows of the table
// of formats (formats.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "input/subtexture.h"
#include "pages/colour.h"

namespace texpage {

// A size a header gives, checked against the atlas.
struct image_size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The most of a file's start that a header check is given (formats.h,
// header_needs): a JPEG's frame header may follow metadata segments.
constexpr size_t header_reach_cap = size_t(1) << 20;

// Why a file was not read, with the message that names it ("PATH: ...\n").
enum class failure_kind {
  bad,          // values that make no file of its format
  unsupported,  // a file of a kind not read, or one the atlas cannot hold
  truncated,    // the file ends before its image
  no_memory,    // no cache for its image
  unreadable,   // the file cannot be opened or read, or is no regular file
};
struct read_failure {
  failure_kind kind = failure_kind::bad;
  std::string message;
};
// The failure with its message formatted as printf does.
read_failure failure(failure_kind kind, const char* format, ...)
    __attribute__((format(TEXPAGE_PRINTF, 2, 3)));
// "PATH: Not enough memory for a W x H image".
read_failure no_memory_for(const char* path, uint32_t width, uint32_t height);

// What a header check or a decoder gives: its value, or why it failed.
template <typename T>
class outcome {
 public:
  outcome(T value) : held_(std::move(value)) {}
  outcome(read_failure failed) : held_(std::move(failed)) {}
  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(held_); }
  const T& operator*() const { return std::get<0>(held_); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }
  const read_failure& failure() const { return std::get<1>(held_); }
  // The value, or the failure's message thrown as a fatal_error (die.h):
  // for the callers that end a run on it.
  T& value() & {
    if (!ok()) throw fatal_error(failure().message);
    return **this;
  }
  T value() && { return std::move(value()); }

 private:
  std::variant<T, read_failure> held_;
};
using maybe_failure = std::optional<read_failure>;

// What a header check holds a size against: the atlas, and with a frame
// (--slice) the frames an image is cut into rather than the whole image:
// `width` x `height` each, `margin` pixels in from the image's top and left
// edges, `spacing` between them; `count` of them in reading order, those
// that reach past the image's edge cut there, or (0) every whole frame.
struct frame_size {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t margin = 0;
  uint16_t spacing = 0;
  uint16_t count = 0;
};

// What keeps an image of `width` x `height` pixels from being cut into
// such frames, as a header check says it after "Image is W x H pixels, ";
// empty when nothing does (input/slice.cc).
std::string frames_fault(const frame_size& frame, uint32_t width, uint32_t height);
struct size_limits {
  uint32_t width = uint32_t(atlas_width);
  uint32_t rows = uint32_t(max_atlas_rows_in_pages);
  std::optional<frame_size> frame = std::nullopt;
  // --frames: a decoder of animations gives every frame (frames.h); the
  // header checks are the same.
  bool all_frames = false;
};

// Refuses an image that no arrangement can hold: wider than the atlas, or
// taller than the rows of all the pages SYSTEM.IDX can name; with a frame,
// one that is not a whole number of frames (or more than 65535 pixels
// either way, what a decoded image holds), or whose frame does not fit.
// Every format's header check ends with it.
maybe_failure check_fits_atlas(uint32_t width, uint32_t height, const char* path,
                               const size_limits& limits);

// One decoded image, whatever its format. `pixels` holds width x height words in the order the
// file stores its rows (bottom row first when bottom_up is 1). Each word is
// the file's blue, green, red, alpha bytes read as a little-endian number:
// blue in bits 0-7, green 8-15, red 16-23, alpha 24-31. Rows stored
// right-to-left in the file are turned so that each row reads left to right.
//
// An animation (GIF, WebP) gives its first frame on its canvas, and in
// `frames` how many the file holds. With size_limits::all_frames and more
// than one frame it gives them all, each composed on the canvas as the
// format shows it, one under the other (height is the canvas's times the
// frames), with each one's delay in `frame_delays`.
struct decoded_image {
  decoded_image() = default;
  decoded_image(int32_t bottom_up_, uint16_t width_, uint16_t height_,
                std::vector<uint32_t> pixels_ = {})
      : bottom_up(bottom_up_), width(width_), height(height_), pixels(std::move(pixels_)) {}

  int32_t bottom_up = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t frames = 1;
  std::vector<uint32_t> frame_delays;  // milliseconds, one per frame when they are stacked
};

// The storage of decoded images, kept from one image to the next by the
// one that decodes them (a thread of the loading): the largest given back
// and not taken again (pixel_cache.cc).
struct pixel_cache {
  std::vector<uint32_t> kept;
};

// Cache for the width x height pixels of `image` (its size set), every one
// 0: the storage `cache` keeps when it is large enough, else new (also
// without a cache). Fails with no_memory_for when there is none. Every
// decoder allocates its image with it.
maybe_failure allocate_pixels(decoded_image& image, const char* path, pixel_cache* cache);
// Keeps the storage of an image done with in `cache` for the next image, if
// it is larger than the one kept; `image` is left empty.
void give_back_pixels(decoded_image& image, pixel_cache& cache);

// The frame of `image` at (left, top) into `frame`, whose size is set: top
// row first, whichever way the image stores its rows (the frame must lie
// inside the image).
void cut_frame(const decoded_image& image, size_t left, size_t top, decoded_image& frame);

// Fills sub.words from `image` (of sub.width x sub.height pixels) with the
// chosen conversion. When `quality` is given it receives what the
// conversion cost, measured against the 8-bit source.
void convert_to_words(subtexture& sub, const decoded_image& image,
                      const colour_settings& colour = {}, sprite_quality* quality = nullptr);

}  // namespace texpage
