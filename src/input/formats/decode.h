// The decoders, on a file's bytes in memory (tga_read.cc, png_read.cc,
// jpeg_read.cc, webp_read.cc, gif_read.cc, bmp_read.cc), the atlas checks of
// a header's size, and the conversion of a decoded image to pixel words
// (load.cc). The table of formats (formats.h) names them.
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
  no_memory,    // no room for its image
};
struct read_failure {
  failure_kind kind = failure_kind::bad;
  std::string message;
};
// The failure with its message formatted as printf does.
read_failure failure(failure_kind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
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
// (--slice) the frames an image is cut into rather than the whole image.
struct frame_size {
  uint16_t width = 0;
  uint16_t height = 0;
};
struct size_limits {
  uint32_t width = uint32_t(atlas_width);
  uint32_t rows = uint32_t(max_atlas_rows_in_pages);
  std::optional<frame_size> frame = std::nullopt;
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
struct decoded_image {
  int32_t bottom_up = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;
};

// The storage of decoded images, kept from one image to the next by the
// one that decodes them (a thread of the loading): the largest given back
// and not taken again (pixel_room.cc).
struct pixel_room {
  std::vector<uint32_t> kept;
};

// Room for the width x height pixels of `image` (its size set), every one
// 0: the storage `room` keeps when it is large enough, else new (also
// without a room). Fails with no_memory_for when there is none. Every
// decoder allocates its image with it.
maybe_failure allocate_pixels(decoded_image& image, const char* path, pixel_room* room);
// Keeps the storage of an image done with in `room` for the next image, if
// it is larger than the one kept; `image` is left empty.
void give_back_pixels(decoded_image& image, pixel_room& room);

// The frame of `image` at (left, top) into `frame`, whose size is set: top
// row first, whichever way the image stores its rows (the frame must lie
// inside the image).
void cut_frame(const decoded_image& image, size_t left, size_t top, decoded_image& frame);

// Fills sub.words from `image` (of sub.width x sub.height pixels) with the
// chosen conversion. When `quality` is given it receives what the
// conversion cost, measured against the 8-bit source.
void convert_to_words(subtexture& sub, const decoded_image& image,
                      const colour_settings& colour = {}, sprite_quality* quality = nullptr);

// What the 18-byte header of a 32-bit TGA file says.
struct tga_header {
  int type = 0;  // 2 (uncompressed) or 10 (run-length encoded)
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t bottom_up = 0;
  bool right_to_left = false;
  size_t data_offset = 0;  // where the pixel data starts: after the ID field and colour map
};
constexpr size_t tga_header_size = 18;

// Checks the header at the start of `bytes` (the file or its first 18
// bytes) and returns it. Fails with "Truncated TGA file" (fewer than 18
// bytes), "Not a 32-bit TGA file" or "Unsupported TGA image type N", in
// that order; whether the rest of the file is there is decode_tga's to say.
outcome<tga_header> check_tga_header(std::span<const uint8_t> bytes, const char* path);

// The bytes of a file starting with `bytes` that decode_tga reads at most:
// the header, ID and colour map, then 4 bytes a pixel uncompressed, or at
// worst 5 run-length (a one-pixel run packet each); only the header when it
// is one decode_tga refuses. What follows the pixel data, such as the footer
// and extension area, is never looked at.
uint64_t tga_bytes_needed(std::span<const uint8_t> bytes);

// Decodes a 32-bit TGA file (image type 2, uncompressed, or 10, run-length
// encoded) held in memory. `path` only names the file in messages. Fails with
// "Not a 32-bit TGA file", "Unsupported TGA image type" or "Truncated TGA
// file"; nothing is allocated from header values before they are checked
// against the size of `bytes`.
outcome<decoded_image> decode_tga(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits = {}, pixel_room* room = nullptr);

// PNG input (png_read.cc), through libpng: every colour type and bit depth
// becomes 8-bit RGBA as libpng converts it (palette and grey to RGB, tRNS to
// alpha, low depths expanded, 16-bit channels cut to their top 8 bits, no
// gamma correction), stored top row first in the same words as a 32-bit TGA
// (blue in bits 0-7 ... alpha in bits 24-31), so equal pixels give equal
// pages. Errors fail with "PATH: Bad PNG file (libpng's reason)".
// Reads only the signature and IHDR: fails on a bad header or on a size the
// atlas cannot hold, before anything is allocated from it.
outcome<image_size> check_png_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits = {});
// An allowance for the bytes of a PNG file that starts with `header` (any
// bytes: UINT64_MAX when they cannot be a header) for an image of `width`
// x `height`: the signature, IHDR and IEND,
// the filtered rows at the depth and colour type IHDR gives, as deflate's
// stored blocks (its worst case), in IDAT chunks of 1 KiB or more, and 256
// KiB of ancillary chunks.
uint64_t png_allowance(std::span<const uint8_t> header, uint32_t width, uint32_t height);
// The whole image, after the same header checks.
outcome<decoded_image> decode_png(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits = {}, pixel_room* room = nullptr);

// JPEG input (jpeg_read.cc), through libjpeg-turbo's default decode (slow
// integer DCT, fancy upsampling): colour and grey images become B, G, R
// bytes with alpha 255, top row first; CMYK and YCCK images are taken as
// libjpeg gives them in CMYK, each colour (255 - C) x (255 - K) / 255,
// where an Adobe marker (nearly every CMYK file) says they are stored
// inverted. Errors, and the warnings of data cut short or damaged, die with
// "PATH: Bad JPEG file (libjpeg's reason)".
bool is_jpeg(std::span<const uint8_t> start);  // FF D8 FF
// The frame header, found by walking the marker segments from the start;
// fails on a bad one or on a size the atlas cannot hold.
outcome<image_size> check_jpeg_header(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits = {});
// How far into the file the walk to the frame header must read, as far as
// `start` shows (0 when it holds the frame header or shows the file bad).
size_t jpeg_header_needs(std::span<const uint8_t> start);
outcome<decoded_image> decode_jpeg(std::span<const uint8_t> bytes, const char* path,
                                   const size_limits& limits = {}, pixel_room* room = nullptr);

// WebP input (webp_read.cc), through libwebp: lossy and lossless, with
// alpha, as libwebp decodes them by default, top row first; of an animation
// the first frame on its canvas. Errors fail with "PATH: Bad WebP file
// (reason)".
bool is_webp(std::span<const uint8_t> start);  // "RIFF", 4 bytes, "WEBP"
// The size from the first bytes (the VP8X canvas, or the VP8 or VP8L
// header): fails on a bad header or on a size the atlas cannot hold.
outcome<image_size> check_webp_header(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits = {});
outcome<decoded_image> decode_webp(std::span<const uint8_t> bytes, const char* path,
                                   const size_limits& limits = {}, pixel_room* room = nullptr);

// Content texpage knows but does not read: "A TIFF image" for the start of
// a TIFF file, nullptr for anything else (unread_formats.cc).
const char* unread_format(std::span<const uint8_t> start);

// Does `start` hold a header check_tga_header takes?
bool is_tga_header(std::span<const uint8_t> start);
// GIF input (gif_read.cc), through giflib. The image is the logical screen
// (its size the header's), with the first frame drawn on it at its offset
// and cut to it. The frame's pixels take their colour map's colours with
// alpha 255, those of the transparent index (of the graphics control
// extension before the frame) their colour with alpha 0, those of indices
// past the map's end opaque black; the rest of the screen is 0, transparent
// black. Interlaced frames are put back in row order. The records after
// the first frame are walked to the trailer without being decoded, so a
// file cut short anywhere is refused. Stored top row first. Errors die
// with "PATH: Bad GIF file: REASON" (giflib's reason, or "file ends too
// early").
// The signature and the logical screen descriptor: all a header check reads.
constexpr size_t gif_header_size = 13;
// Does `start` begin with "GIF87a" or "GIF89a"?
bool has_gif_signature(std::span<const uint8_t> start);
// The logical screen's size from the first 13 bytes: fails on a bad header
// or on a size the atlas cannot hold.
outcome<image_size> check_gif_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits = {});
outcome<decoded_image> decode_gif(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits = {}, pixel_room* room = nullptr);

// BMP input (bmp_read.cc), a decoder of our own: the Windows info headers
// of 40, 52, 56, 108 and 124 bytes and the old 12-byte core header; 1, 4
// and 8 bits through the palette, 16 bits (5-5-5 or bit fields), 24 bits,
// 32 bits (bit fields, or plain B, G, R and a fourth byte); uncompressed,
// RLE8 and RLE4; rows bottom-up or top-down, each padded to 4 bytes.
// Channels of bit fields are widened to 8 bits by repeating their bits, or
// cut to their top 8; a channel without a mask is 0, and alpha without one
// 255. The fourth byte of a plain 32-bit file is alpha when any pixel's is
// not 0, else every pixel is opaque (the byte is mostly left 0 by writers
// that mean no alpha). Pixels that RLE data
// skips (by a delta or an early end of line or bitmap) are 0, transparent
// black; palette indices past the palette's end are opaque black. Stored in
// the file's row order (bottom_up 1 for bottom-up files). Errors fail with
// "PATH: Bad BMP file: REASON" (values that make no BMP file),
// "PATH: Unsupported BMP file: REASON" (a BMP file of a kind not read) or
// "PATH: Truncated BMP file".
struct bmp_header {
  uint32_t width = 0;
  uint32_t height = 0;
  bool bottom_up = true;
  uint32_t bits = 0;          // per pixel: 1, 4, 8, 16, 24 or 32
  uint32_t compression = 0;   // 0 none, 1 RLE8, 2 RLE4, 3 bit fields (6 is read as 3)
  uint32_t masks[4] = {};     // red, green, blue, alpha: for 16 and 32 bits
  bool plain_32 = false;      // 32 bits without bit fields: the fourth byte's rule above
  size_t palette_offset = 0;  // for 1 to 8 bits
  uint32_t palette_entries = 0;
  uint32_t palette_entry_size = 4;  // 3 in the core header
  size_t data_offset = 0;
};
// The file header and info header of the largest kind, with its masks.
constexpr size_t bmp_header_size_max = 14 + 124;
// Does `start` begin with "BM" and the size of an info header this reader
// knows (64, an OS/2 2.x header, too: it is refused by name)?
bool has_bmp_signature(std::span<const uint8_t> start);
// The file header, info header and masks (at most the first 138 bytes);
// fails on a bad or unsupported header, one cut short, or a size the atlas
// cannot hold.
outcome<bmp_header> check_bmp_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits = {});
// What decode_bmp reads at most of a file that starts with `bytes` (any
// bytes): the headers alone when check_bmp_header refuses them, else the
// palette and the rows the header gives, each row padded. RLE data has no
// bound: then `bytes` is where it starts, and `bound` false.
struct bmp_extent {
  uint64_t bytes = 0;
  bool bound = true;
};
bmp_extent bmp_bytes_needed(std::span<const uint8_t> bytes);
outcome<decoded_image> decode_bmp(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits = {}, pixel_room* room = nullptr);
}  // namespace texpage
