// The PNG writer in bands: rows filtered and deflated on several threads.

#include "view/png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/pool.h"

namespace texpage::view {
namespace {

constexpr size_t bytes_per_pixel = 4;
constexpr int filter_count = 5;  // none, sub, up, average, Paeth

uint8_t paeth(int left, int above, int corner) {
  int estimate = left + above - corner;
  int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
      to_corner = std::abs(estimate - corner);
  if (to_left <= to_above && to_left <= to_corner) return uint8_t(left);
  return uint8_t(to_above <= to_corner ? above : corner);
}

// How far a filtered byte is from 0 taken as signed: what libpng sums to
// choose a row's filter.
unsigned weight(uint8_t value) {
  return value < 128 ? value : 256u - value;
}

// `row` (its bytes) filtered by `filter` into `out`, after the filter's
// byte; `above` is the row above (zeros for the first). Returns the sum of
// the weights of the filtered bytes.
uint64_t apply_filter(int filter, const uint8_t* row, const uint8_t* above, size_t bytes,
                      uint8_t* out) {
  out[0] = uint8_t(filter);
  uint8_t* to = out + 1;
  const size_t first = std::min(bytes, bytes_per_pixel);  // bytes with no pixel to their left
  switch (filter) {
    case 0:
      std::copy_n(row, bytes, to);
      break;
    case 1:
      std::copy_n(row, first, to);
      for (size_t k = first; k < bytes; ++k) to[k] = uint8_t(row[k] - row[k - bytes_per_pixel]);
      break;
    case 2:
      for (size_t k = 0; k < bytes; ++k) to[k] = uint8_t(row[k] - above[k]);
      break;
    case 3:
      for (size_t k = 0; k < first; ++k) to[k] = uint8_t(row[k] - above[k] / 2);
      for (size_t k = first; k < bytes; ++k)
        to[k] = uint8_t(row[k] - (row[k - bytes_per_pixel] + above[k]) / 2);
      break;
    default:
      for (size_t k = 0; k < first; ++k) to[k] = uint8_t(row[k] - above[k]);
      for (size_t k = first; k < bytes; ++k)
        to[k] =
            uint8_t(row[k] - paeth(row[k - bytes_per_pixel], above[k], above[k - bytes_per_pixel]));
      break;
  }
  uint64_t sum = 0;
  for (size_t k = 0; k < bytes; ++k) sum += weight(to[k]);
  return sum;
}

// What one thread keeps from band to band: its deflate stream and buffers.
struct band_coder {
  z_stream stream{};
  bool open = false;
  std::vector<uint8_t> row, above, trial;

  band_coder() = default;
  band_coder(const band_coder&) = delete;
  band_coder& operator=(const band_coder&) = delete;
  ~band_coder() {
    if (open) deflateEnd(&stream);
  }
};

// One band's part of the file: its IDAT chunk, and the Adler-32 and length
// of the data it deflated.
struct band_out {
  std::vector<uint8_t> chunk;
  uLong adler = 0;
  size_t raw_bytes = 0;
};

void put_be32_into(std::vector<uint8_t>& bytes, uint32_t value) {
  uint8_t four[4];
  put_be32(four, value);
  bytes.insert(bytes.end(), four, four + 4);
}

// A chunk of `type` around `data`: its length, type, data and CRC.
void append_chunk(std::vector<uint8_t>& file, const char* type, const uint8_t* data, size_t size) {
  put_be32_into(file, uint32_t(size));
  size_t type_at = file.size();
  file.insert(file.end(), type, type + 4);
  if (size > 0) file.insert(file.end(), data, data + size);
  uLong crc = crc32(0, file.data() + type_at, uInt(4));
  if (size > 0) crc = crc32_z(crc, data, size);
  put_be32_into(file, uint32_t(crc));
}

// The pixels of row y as R, G, B, A bytes.
void spell_row(const picture& p, size_t y, std::vector<uint8_t>& into) {
  into.resize(p.width * bytes_per_pixel);
  const uint32_t* words = p.pixels.data() + y * p.width;
  for (size_t x = 0; x < p.width; ++x) put_le32(&into[x * bytes_per_pixel], words[x]);
}

void encode_band(const picture& p, size_t band, size_t bands, band_coder& coder, band_out& out) {
  const size_t first = band * png_band_rows, end = std::min(p.height, first + png_band_rows);
  const size_t row_bytes = p.width * bytes_per_pixel, line = row_bytes + 1;
  std::vector<uint8_t> raw((end - first) * line);
  coder.trial.resize(line * filter_count);
  if (first == 0)
    coder.above.assign(row_bytes, 0);
  else
    spell_row(p, first - 1, coder.above);
  for (size_t y = first; y < end; ++y) {
    spell_row(p, y, coder.row);
    uint64_t least = UINT64_MAX;
    int chosen = 0;
    for (int filter = 0; filter < filter_count; ++filter) {
      uint64_t sum = apply_filter(filter, coder.row.data(), coder.above.data(), row_bytes,
                                  &coder.trial[size_t(filter) * line]);
      if (sum < least) {
        least = sum;
        chosen = filter;
      }
    }
    std::copy_n(&coder.trial[size_t(chosen) * line], line, &raw[(y - first) * line]);
    std::swap(coder.row, coder.above);
  }
  out.raw_bytes = raw.size();
  out.adler = adler32_z(adler32(0, nullptr, 0), raw.data(), raw.size());

  // A raw deflate stream (the zlib header and trailer are the file's, once),
  // with libpng's default level and strategy for filtered rows.
  z_stream& z = coder.stream;
  if (!coder.open) {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
      throw fatal_error("zlib cannot start a deflate stream");
    coder.open = true;
  } else if (deflateReset(&z) != Z_OK) {
    throw fatal_error("zlib cannot start a deflate stream");
  }
  // Room for the worst case, the sync flush's empty block and the header.
  std::vector<uint8_t> packed(deflateBound(&z, uLong(raw.size())) + 16);
  size_t at = 0;
  if (band == 0) {
    packed[0] = 0x78;  // deflate, 32 KiB window
    packed[1] = 0x9C;  // default level; header check
    at = 2;
  }
  z.next_in = raw.data();
  z.avail_in = uInt(raw.size());
  z.next_out = packed.data() + at;
  z.avail_out = uInt(packed.size() - at);
  const bool last = band + 1 == bands;
  int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if ((last ? status != Z_STREAM_END : status != Z_OK) || z.avail_in != 0)
    throw fatal_error("zlib could not deflate the rows");
  append_chunk(out.chunk, "IDAT", packed.data(), packed.size() - z.avail_out);
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_png_in_bands(const picture& p, int jobs,
                                                        std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<std::vector<uint8_t>> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // A row and a band's deflate input each within what zlib takes at once.
  if (p.width == 0 || p.height == 0 || p.width > 0x100000 || p.height > 0x7FFFFFFF)
    return fail("the picture is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                " pixels");
  const size_t bands = (p.height + png_band_rows - 1) / png_band_rows;
  std::vector<band_out> parts;
  try {
    parts.resize(bands);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
  std::vector<indexed_failure> failures = for_each_index<band_coder>(
      bands, jobs, 1, on_failure::stop,
      [&](size_t band, band_coder& coder) {
        try {
          encode_band(p, band, bands, coder, parts[band]);
        } catch (const std::bad_alloc&) {
          throw fatal_error("not enough memory");
        }
      },
      [](size_t, size_t, band_coder&) {});
  if (!failures.empty()) return fail(failures[0].message);
  try {
    size_t size = 8 + 25 + 13 + 16;
    for (const band_out& part : parts) size += part.chunk.size();
    std::vector<uint8_t> file;
    file.reserve(size);
    static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.insert(file.end(), signature, signature + 8);
    uint8_t header[13];
    put_be32(header, uint32_t(p.width));
    put_be32(header + 4, uint32_t(p.height));
    header[8] = 8;   // bits per channel
    header[9] = 6;   // RGBA
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters
    header[12] = 0;  // not interlaced
    append_chunk(file, "IHDR", header, sizeof header);
    const uint8_t perceptual = 0;
    append_chunk(file, "sRGB", &perceptual, 1);
    uLong adler = parts[0].adler;
    for (size_t k = 0; k < bands; ++k) {
      file.insert(file.end(), parts[k].chunk.begin(), parts[k].chunk.end());
      if (k > 0) adler = adler32_combine(adler, parts[k].adler, z_off_t(parts[k].raw_bytes));
      parts[k].chunk = std::vector<uint8_t>();
    }
    // The zlib trailer, the data's Adler-32, as a chunk of its own.
    uint8_t trailer[4];
    put_be32(trailer, uint32_t(adler));
    append_chunk(file, "IDAT", trailer, sizeof trailer);
    append_chunk(file, "IEND", nullptr, 0);
    return file;
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
}

}  // namespace texpage::view
