// PNG reader, through libpng's sequential API.
//
// libpng reports errors by calling an error function that must not return;
// ours keeps the message and jumps back to the setjmp in read_png, which
// holds no C++ objects of its own, so nothing is skipped by the jump. The
// failure is given back after libpng's structures are freed.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

struct png_source {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

enum class png_outcome { ok, libpng_error, no_memory };

// What read_png fills in; it lives in the caller's frame, outside the jump.
struct png_job {
  png_source source;
  image_size header;  // as check_png_header read it
  image_size size;
  std::vector<uint8_t> rows;  // B, G, R, A bytes, top row first
  std::vector<png_bytep> row_pointers;
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  png_job* job = static_cast<png_job*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // warnings are not errors: ignored

// An ancillary chunk is skipped whole (ask_for_bgra keeps only tRNS of
// them), so one whose data and CRC would reach past the end of the bytes is
// refused at its header, the message the same as its read would give: no
// length it declares is ever allocated. The critical ones are left to
// libpng, which allocates nothing by their length (IDAT is read as it is
// inflated) and judges their lengths first.
bool ancillary_past_end(const png_source& source, const uint8_t* header) {
  uint32_t length = get_be32(header);
  bool ancillary = (header[4] & 0x20) != 0;
  return ancillary && length <= PNG_UINT_31_MAX &&
         uint64_t(length) + 4 > source.bytes.size() - source.at;
}

void on_read(png_structp png, png_bytep data, size_t length) {
  png_source* source = static_cast<png_source*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->at < length) png_error(png, "file ends too early");
  std::memcpy(data, source->bytes.data() + source->at, length);
  source->at += length;
  if (length == 8 && (png_get_io_state(png) & PNG_IO_CHUNK_HDR) &&
      ancillary_past_end(*source, data))
    png_error(png, "file ends too early");
}

// Sets the transforms that turn every colour type and depth into 8-bit
// B, G, R, A bytes.
void ask_for_bgra(png_structp png, png_infop info) {
  int colour = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  bool has_alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    has_alpha = true;
  }
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (depth == 16) png_set_strip_16(png);
  if (!has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Runs libpng over job.source; only trivially destructible locals here.
png_outcome read_png(png_structp png, png_infop info, png_job& job) {
  if (setjmp(png_jmpbuf(png))) return png_outcome::libpng_error;
  png_set_read_fn(png, &job.source, on_read);
  // Every ancillary chunk but tRNS (which the pixels need) is skipped
  // unread: its CRC checked as it is passed over, as for any chunk libpng
  // does not know, nothing inflated or kept. No chunk libpng still reads
  // holds more than a palette, so none may allocate more than the file.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(png, job.source.bytes.size());
  png_read_info(png, info);
  job.size.width = png_get_image_width(png, info);
  job.size.height = png_get_image_height(png, info);
  // check_png_header has seen these sizes; libpng read them from the same bytes.
  if (job.size.width != job.header.width || job.size.height != job.header.height)
    png_error(png, "image size changed");
  ask_for_bgra(png, info);
  size_t row_bytes = size_t(job.size.width) * 4;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row size");
  try {
    job.rows.resize(row_bytes * job.size.height);
    job.row_pointers.resize(job.size.height);
  } catch (const std::bad_alloc&) {
    return png_outcome::no_memory;
  }
  for (size_t y = 0; y < job.size.height; ++y) job.row_pointers[y] = &job.rows[y * row_bytes];
  png_read_image(png, job.row_pointers.data());
  png_read_end(png, nullptr);
  return png_outcome::ok;
}

maybe_failure run_job(png_job& job, const char* path) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return failure(failure_kind::no_memory, "%s: Not enough memory to read a PNG file\n", path);
  }
  png_outcome outcome = read_png(png, info, job);
  png_destroy_read_struct(&png, &info, nullptr);
  switch (outcome) {
    case png_outcome::ok:
      break;
    case png_outcome::libpng_error:
      return failure(failure_kind::bad, "%s: Bad PNG file: %s\n", path, job.message);
    case png_outcome::no_memory:
      return no_memory_for(path, job.size.width, job.size.height);
  }
  return std::nullopt;
}

}  // namespace

// The signature and the IHDR chunk, which a PNG file must start with:
//   0  8  89 50 4E 47 0D 0A 1A 0A
//   8  4  13, big-endian: the IHDR data length
//   12 4  "IHDR"
//   16 4  width, big-endian        20 4  height, big-endian
//   24 5  depth, colour type, compression, filter, interlace; 29 4 CRC
// The rest of IHDR (depth and colour type pairs, the CRC) is libpng's to
// check when the file is decoded.
outcome<image_size> check_png_header(std::span<const uint8_t> bytes, const char* path,
                                     const size_limits& limits) {
  constexpr size_t header_size = 33;
  if (bytes.size() < header_size || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return failure(failure_kind::bad, "%s: Bad PNG file: no PNG signature and header\n", path);
  if (get_be32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return failure(failure_kind::bad, "%s: Bad PNG file: IHDR is not the first chunk\n", path);
  image_size size{get_be32(bytes.data() + 16), get_be32(bytes.data() + 20)};
  if (size.width == 0 || size.height == 0)
    return failure(failure_kind::bad, "%s: Bad PNG file: the image is %u x %u pixels\n", path,
                   unsigned(size.width), unsigned(size.height));
  if (maybe_failure refused = check_fits_atlas(size.width, size.height, path, limits))
    return *refused;
  return size;
}

uint64_t png_allowance(std::span<const uint8_t> header, uint32_t width, uint32_t height) {
  if (header.size() < 33) return UINT64_MAX;  // the file is shorter than its header
  // IHDR's depth and colour type; values libpng refuses count as the largest
  // pixel, 16-bit RGBA.
  uint64_t depth = header[24] >= 1 && header[24] <= 16 ? header[24] : 16;
  uint64_t channels = 4;
  switch (header[25]) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 4:
      channels = 2;
      break;
    case 2:
      channels = 3;
      break;
  }
  uint64_t row_bytes = (uint64_t(width) * channels * depth + 7) / 8;
  // Each row a filter byte; interlaced, the seven passes' rows at most 15
  // for every 8 rows (each with a filter byte and a part byte) and 7 more.
  uint64_t raw = uint64_t(height) * (row_bytes + 1);
  if (header[28] != 0) raw += 2 * (2 * uint64_t(height) + 7);
  uint64_t deflated = 2 + raw + 5 * (raw / 65535 + 1) + 4;  // zlib header, blocks, Adler-32
  uint64_t idat = deflated + 12 * (deflated / 1024 + 1);
  constexpr uint64_t signature_ihdr_iend = 8 + 25 + 12, ancillary = uint64_t(256) << 10;
  return signature_ihdr_iend + idat + ancillary;
}

outcome<decoded_image> decode_png(std::span<const uint8_t> bytes, const char* path,
                                  const size_limits& limits, pixel_cache* cache) {
  png_job job;
  outcome<image_size> header = check_png_header(bytes, path, limits);
  if (!header) return header.failure();
  job.header = *header;
  job.source.bytes = bytes;
  if (maybe_failure failed = run_job(job, path)) return *failed;
  decoded_image image;
  image.bottom_up = 0;
  image.width = uint16_t(job.size.width);
  image.height = uint16_t(job.size.height);
  if (maybe_failure no_room = allocate_pixels(image, path, cache)) return *no_room;
  for (size_t k = 0; k < image.pixels.size(); ++k) image.pixels[k] = get_le32(&job.rows[4 * k]);
  return image;
}

namespace {

constexpr std::string_view png_suffixes[] = {".png"};

read_cap png_cap(std::span<const uint8_t> bytes, image_size size) {
  return {png_allowance(bytes, size.width, size.height), false};
}

bool png_content(std::span<const uint8_t> start) {
  return start.size() >= 8 && png_sig_cmp(start.data(), 0, 8) == 0;
}

}  // namespace

const image_format png_row = {"PNG",       png_suffixes,
                              png_content, check_png_header,
                              decode_png,  "PNG of any colour type and depth",
                              png_cap};

}  // namespace texpage
