// BMP reader on a file in memory. Every offset and size from the file is
// checked against the bytes there are before it is used, in 64-bit
// arithmetic; nothing is allocated before the atlas checks of the size.

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

constexpr size_t file_header_size = 14;

// Compression values of the info header.
constexpr uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_jpeg = 4, bi_png = 5,
                   bi_alphabitfields = 6;

bool known_info_size(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
         size == 124;
}

read_failure truncated(const char* path) {
  return failure(failure_kind::truncated, "%s: Truncated BMP file\n", path);
}

// One channel of a bit-field pixel, widened to 8 bits by repeating its bits
// (5 bits: v -> (v << 3) | (v >> 2), as the target widens its own), or cut
// to its top 8.
struct channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;  // bits; 0 without a mask

  explicit channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    width = std::popcount(m);
  }
  uint32_t operator()(uint32_t pixel, uint32_t none) const {
    if (width == 0) return none;
    uint64_t value = (pixel & mask) >> shift, wide = 0;
    int filled = 0;
    for (; filled < 8; filled += width) wide = wide << width | value;
    return uint32_t(wide >> (filled - 8)) & 0xFF;
  }
};

const char* channel_name(int k) {
  static const char* const names[] = {"red", "green", "blue", "alpha"};
  return names[k];
}

maybe_failure check_masks(const bmp_header& header, const char* path) {
  for (int k = 0; k < 4; ++k) {
    uint32_t mask = header.masks[k];
    if (mask == 0) continue;
    uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0)
      return failure(failure_kind::bad,
                     "%s: Bad BMP file: the %s mask 0x%08X is not one run of bits\n", path,
                     channel_name(k), unsigned(mask));
    if (header.bits == 16 && mask > 0xFFFF)
      return failure(failure_kind::bad,
                     "%s: Bad BMP file: the %s mask 0x%08X is wider than a 16-bit pixel\n", path,
                     channel_name(k), unsigned(mask));
  }
  return std::nullopt;
}

// The palette as pixel words: B, G, R from each entry, opaque; indices past
// its end opaque black.
maybe_failure palette_words(std::span<const uint8_t> bytes, const bmp_header& header,
                            const char* path, uint32_t (&words)[256]) {
  uint64_t end = uint64_t(header.palette_offset) +
                 uint64_t(header.palette_entries) * header.palette_entry_size;
  if (end > bytes.size()) return truncated(path);
  std::fill(std::begin(words), std::end(words), 0xFF000000u);
  for (uint32_t k = 0; k < header.palette_entries; ++k) {
    const uint8_t* e = bytes.data() + header.palette_offset + size_t(k) * header.palette_entry_size;
    words[k] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
  }
  return std::nullopt;
}

// Uncompressed rows, in the file's order.
maybe_failure read_rows(std::span<const uint8_t> bytes, const bmp_header& header,
                        const uint32_t* palette, decoded_image& image, const char* path) {
  const uint64_t width = header.width, bits = header.bits;
  const uint64_t row_bytes = (width * bits + 31) / 32 * 4;
  // The last row's padding may be left out.
  const uint64_t needed =
      header.data_offset + row_bytes * (header.height - 1) + (width * bits + 7) / 8;
  if (needed > bytes.size()) return truncated(path);
  const channel red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]),
      alpha(header.masks[3]);
  uint32_t alphas = 0;  // every alpha byte of a plain 32-bit file, or-ed
  for (size_t y = 0; y < header.height; ++y) {
    const uint8_t* row = bytes.data() + header.data_offset + y * row_bytes;
    uint32_t* out = &image.pixels[y * width];
    for (size_t x = 0; x < width; ++x) {
      switch (header.bits) {
        case 1:
          out[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1];
          break;
        case 4:
          out[x] = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15];
          break;
        case 8:
          out[x] = palette[row[x]];
          break;
        case 24: {
          const uint8_t* p = row + 3 * x;
          out[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
          break;
        }
        default: {
          uint32_t v = header.bits == 16 ? get_le16(row + 2 * x) : get_le32(row + 4 * x);
          if (header.plain_32) {
            out[x] = v;
            alphas |= v;
          } else {
            out[x] = alpha(v, 255) << 24 | red(v, 0) << 16 | green(v, 0) << 8 | blue(v, 0);
          }
        }
      }
    }
  }
  if (header.plain_32 && (alphas >> 24) == 0)
    for (uint32_t& word : image.pixels) word |= 0xFF000000u;
  return std::nullopt;
}

// RLE8 or RLE4 data, from the data offset to the end-of-bitmap escape.
// Pixels past a row's end are dropped; a delta or an end of line may leave
// pixels as they were (0).
maybe_failure read_rle(std::span<const uint8_t> bytes, const bmp_header& header,
                       const uint32_t* palette, decoded_image& image, const char* path) {
  const bool four = header.compression == bi_rle4;
  const uint8_t* data = bytes.data();
  const size_t end = bytes.size();
  size_t at = header.data_offset;
  uint64_t x = 0, y = 0;  // grow by at most 255 a step: never wrap
  auto put = [&](uint32_t index) {
    if (x < header.width && y < header.height) image.pixels[y * header.width + x] = palette[index];
    ++x;
  };
  for (;;) {
    if (at > end || end - at < 2) return truncated(path);
    const uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {  // a run of `count` pixels: one index, or two nibbles in turn
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return std::nullopt;
    } else if (value == 2) {  // delta: right and on by the next two bytes
      if (end - at < 2) return truncated(path);
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // `value` pixels as they are, padded to an even number of bytes
      size_t length = four ? (size_t(value) + 1) / 2 : value;
      if (end - at < length) return truncated(path);
      for (unsigned k = 0; k < value; ++k)
        put(four ? (data[at + k / 2] >> (k % 2 ? 0 : 4)) & 15 : data[at + k]);
      at += length + (length & 1);
    }
  }
}

}  // namespace

bool has_bmp_signature(std::span<const uint8_t> start) {
  return start.size() >= 18 && start[0] == 'B' && start[1] == 'M' &&
         known_info_size(get_le32(start.data() + 14));
}

// The file header and the info header that follows it:
//   0  2  "BM"   2 4 file size (not used)   6 4 reserved   10 4 pixel data offset
//   14 4  info header size: 12 (core), 40, 52, 56, 108 or 124
// The core header (12): 18 2 width, 20 2 height, 22 2 planes, 24 2 bits.
// The others (40 and up): 18 4 width, 22 4 height (below 0: rows top-down),
//   26 2 planes, 28 2 bits, 30 4 compression, 34 4 image size, 38 8 pixels
//   a metre, 46 4 palette entries used, 50 4 entries important; from 52 on
//   (headers of 52 bytes and up) the red, green and blue masks, from 56 on
//   (56 and up) the alpha mask. A 40-byte header with bit fields is followed
//   by three masks (compression 3) or four (6).
// The palette follows the headers and masks, in 4-byte entries (3 in a
// core-header file).
outcome<bmp_header> check_bmp_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
    return failure(failure_kind::bad, "%s: Bad BMP file: no BM signature\n", path);
  if (bytes.size() < file_header_size + 4) return truncated(path);
  const uint8_t* b = bytes.data();
  const uint32_t info_size = get_le32(b + 14);
  if (info_size == 64)
    return failure(failure_kind::unsupported, "%s: Unsupported BMP file: an OS/2 2.x header\n",
                   path);
  if (!known_info_size(info_size))
    return failure(failure_kind::bad, "%s: Bad BMP file: an info header of %u bytes\n", path,
                   unsigned(info_size));
  if (bytes.size() < file_header_size + info_size) return truncated(path);
  bmp_header header;
  int64_t width = 0, height = 0;
  uint32_t palette_used = 0;
  if (info_size == 12) {
    width = get_le16(b + 18);
    height = get_le16(b + 20);
    header.bits = get_le16(b + 24);
    header.palette_entry_size = 3;
  } else {
    width = int32_t(get_le32(b + 18));
    height = int32_t(get_le32(b + 22));
    header.bits = get_le16(b + 28);
    header.compression = get_le32(b + 30);
    palette_used = get_le32(b + 46);
  }
  if (width <= 0 || height == 0)
    return failure(failure_kind::bad, "%s: Bad BMP file: the image is %lld x %lld pixels\n", path,
                   (long long)width, (long long)height);
  header.bottom_up = height > 0;
  header.width = uint32_t(width);
  header.height = uint32_t(height > 0 ? height : -height);  // at most 2^31
  const uint32_t bits = header.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return failure(failure_kind::unsupported, "%s: Unsupported BMP file: %u bits per pixel\n", path,
                   unsigned(bits));
  switch (header.compression) {
    case bi_rgb:
      break;
    case bi_rle8:
    case bi_rle4:
      if (bits != (header.compression == bi_rle8 ? 8u : 4u))
        return failure(failure_kind::bad, "%s: Bad BMP file: RLE%d data of %u bits per pixel\n",
                       path, header.compression == bi_rle8 ? 8 : 4, unsigned(bits));
      break;
    case bi_bitfields:
    case bi_alphabitfields:
      if (bits != 16 && bits != 32)
        return failure(failure_kind::bad, "%s: Bad BMP file: bit fields of %u bits per pixel\n",
                       path, unsigned(bits));
      break;
    case bi_jpeg:
      return failure(failure_kind::unsupported, "%s: Unsupported BMP file: JPEG data\n", path);
    case bi_png:
      return failure(failure_kind::unsupported, "%s: Unsupported BMP file: PNG data\n", path);
    default:
      return failure(failure_kind::unsupported, "%s: Unsupported BMP file: compression %u\n", path,
                     unsigned(header.compression));
  }
  size_t headers_end = file_header_size + info_size;
  if (header.compression == bi_bitfields || header.compression == bi_alphabitfields) {
    // In the header from 52 bytes on (the alpha mask from 56 on), else after
    // it: three, or four with alpha.
    size_t count = info_size >= 56   ? 4
                   : info_size == 52 ? 3
                                     : (header.compression == bi_alphabitfields ? 4 : 3);
    size_t at = info_size >= 52 ? file_header_size + 40 : headers_end;
    if (info_size < 52) headers_end += 4 * count;
    if (bytes.size() < at + 4 * count) return truncated(path);
    for (size_t k = 0; k < count; ++k) header.masks[k] = get_le32(b + at + 4 * k);
    header.compression = bi_bitfields;
    if (maybe_failure bad = check_masks(header, path)) return *bad;
  } else if (bits == 16) {
    header.masks[0] = 0x7C00;
    header.masks[1] = 0x03E0;
    header.masks[2] = 0x001F;
  } else if (bits == 32) {
    header.plain_32 = true;
  }
  header.palette_offset = headers_end;
  const size_t offset = get_le32(b + 10);
  if (bits <= 8) {
    uint32_t full = uint32_t(1) << bits;
    header.palette_entries = palette_used == 0 ? full : std::min(palette_used, full);
    // A palette cut short by the pixel data keeps the entries before it.
    if (offset > headers_end)
      header.palette_entries = uint32_t(std::min<size_t>(
          header.palette_entries, (offset - headers_end) / header.palette_entry_size));
  }
  header.data_offset =
      offset != 0 ? offset
                  : headers_end + size_t(header.palette_entries) * header.palette_entry_size;
  if (header.data_offset < headers_end)
    return failure(failure_kind::bad,
                   "%s: Bad BMP file: pixel data at byte %zu, inside the headers\n", path,
                   header.data_offset);
  if (maybe_failure refused = check_fits_atlas(header.width, header.height, path, limits))
    return *refused;
  return header;
}

bmp_extent bmp_bytes_needed(std::span<const uint8_t> bytes) {
  outcome<bmp_header> checked = check_bmp_header(bytes, "");
  if (!checked) return {bmp_header_size_max, true};  // all that a refusal reads
  const bmp_header& header = *checked;
  if (header.compression == bi_rle8 || header.compression == bi_rle4)
    return {header.data_offset, false};
  const uint64_t row_bytes = (uint64_t(header.width) * header.bits + 31) / 32 * 4;
  const uint64_t palette_end = uint64_t(header.palette_offset) +
                               uint64_t(header.palette_entries) * header.palette_entry_size;
  return {std::max(palette_end, header.data_offset + row_bytes * header.height), true};
}

outcome<decoded_image> decode_bmp(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits, pixel_cache* cache) {
  outcome<bmp_header> checked = check_bmp_header(bytes, path, limits);
  if (!checked) return checked.failure();
  const bmp_header& header = *checked;
  uint32_t palette[256];
  if (header.bits <= 8)
    if (maybe_failure cut = palette_words(bytes, header, path, palette)) return *cut;
  decoded_image image;
  image.bottom_up = header.bottom_up ? 1 : 0;
  image.width = uint16_t(header.width);
  image.height = uint16_t(header.height);
  if (maybe_failure no_room = allocate_pixels(image, path, cache)) return *no_room;
  const bool rle = header.compression == bi_rle8 || header.compression == bi_rle4;
  maybe_failure failed = rle ? read_rle(bytes, header, palette, image, path)
                             : read_rows(bytes, header, palette, image, path);
  if (failed) return *failed;
  return image;
}

namespace {

constexpr std::string_view bmp_suffixes[] = {".bmp"};

outcome<image_size> bmp_size(std::span<const uint8_t> bytes, const char* path,
                             const size_limits& limits) {
  outcome<bmp_header> header = check_bmp_header(bytes, path, limits);  // with the atlas checks
  if (!header) return header.failure();
  return image_size{header->width, header->height};
}

read_cap bmp_cap(std::span<const uint8_t> bytes, image_size size) {
  bmp_extent extent = bmp_bytes_needed(bytes);
  if (extent.bound) return {extent.bytes, true};
  // RLE data has no bound: an allowance from the size past its start.
  return {extent.bytes + allowance_for_size(size).bytes, false};
}

}  // namespace

const image_format bmp_row = {"BMP",
                              bmp_suffixes,
                              has_bmp_signature,
                              bmp_size,
                              decode_bmp,
                              "BMP of 1 to 32 bits (uncompressed, bit fields or\n"
                              "run-length)",
                              bmp_cap};

}  // namespace texpage
