// Each format's own header check and decoder, as its file (FORMAT_read.cc)
// builds its row of the table from them (formats.h): for that file, its
// tests and the fuzz checks. Everything else goes through the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "input/formats/decode.h"

namespace texpage {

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
                                  const size_limits& limits = {}, pixel_cache* cache = nullptr);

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
                                  const size_limits& limits = {}, pixel_cache* cache = nullptr);

// JPEG input (jpeg_read.cc), through libjpeg-turbo's default decode (slow
// integer DCT, fancy upsampling): colour and grey images become B, G, R
// bytes with alpha 255, top row first; CMYK and YCCK images are taken as
// libjpeg gives them in CMYK, each colour (255 - C) x (255 - K) / 255,
// where an Adobe marker (nearly every CMYK file) says they are stored
// inverted. Errors, and the warnings of data cut short or damaged, fail with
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
                                   const size_limits& limits = {}, pixel_cache* cache = nullptr);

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
                                   const size_limits& limits = {}, pixel_cache* cache = nullptr);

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
// file cut short anywhere is refused. Stored top row first. Errors fail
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
                                  const size_limits& limits = {}, pixel_cache* cache = nullptr);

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
                                  const size_limits& limits = {}, pixel_cache* cache = nullptr);
}  // namespace texpage
