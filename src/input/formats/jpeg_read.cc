// JPEG reader, through libjpeg-turbo: its default decode (slow-integer DCT,
// fancy upsampling), the pixels every tool built on it gives.
//
// libjpeg reports an error by calling error_exit, which must not return;
// ours keeps the message and jumps back to the setjmp in read_jpeg, whose
// frame holds no C++ objects, so nothing is skipped by the jump. Warnings
// that mean the data is cut short or damaged (libjpeg would fill the rest
// with grey) jump back the same way; the others (an unknown JFIF revision,
// stray bytes between segments) are ignored, as libjpeg's tools ignore
// them. The failure is given back after libjpeg's structures are freed.

#include <csetjmp>
#include <cstdio>
#include <new>

// After <cstdio>, which jpeglib.h needs; jerror.h after jpeglib.h, whose
// configuration chooses its messages.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

// A progressive file may hold many scans, each a pass over the whole image:
// more than this is refused, as libjpeg-turbo's own tools may refuse them.
constexpr int max_scans = 500;

// Where the walk of the marker segments got to.
struct frame_search {
  enum { found, needs_more, bad } outcome = bad;
  size_t reach = 0;  // needs_more: the bytes of the file the walk needs next
  image_size size;   // found
  const char* reason = "";
};

frame_search needs(size_t reach) {
  frame_search s;
  s.outcome = frame_search::needs_more;
  s.reach = reach;
  return s;
}

frame_search bad(const char* reason) {
  frame_search s;
  s.reason = reason;
  return s;
}

// Walks the marker segments from SOI to the first frame header (SOFn), as
// libjpeg reads them: each marker is 0xFF, fill bytes 0xFF and a code; every
// code but RSTn and TEM is followed by a two-byte big-endian length that
// counts itself; bytes between segments that are no marker are passed over.
// The frame header: length, precision, height and width (two bytes each
// but the precision), then the components.
frame_search find_frame(std::span<const uint8_t> b) {
  frame_search s;
  if (b.size() < 2) return needs(2);
  if (b[0] != 0xFF || b[1] != 0xD8) return bad("no JPEG signature");
  size_t at = 2;
  for (;;) {
    while (at < b.size() && b[at] != 0xFF) ++at;
    while (at < b.size() && b[at] == 0xFF) ++at;
    if (at >= b.size()) return needs(at + 1);
    uint8_t code = b[at++];
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD8) return bad("two start of image markers");
    if (code == 0xD9) return bad("no frame header before the end");
    if (code == 0xDA) return bad("a scan before the frame header");
    if (b.size() - at < 2) return needs(at + 2);
    size_t length = get_be16(&b[at]);
    if (length < 2) return bad("a marker segment shorter than its length");
    bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      if (b.size() - at < 7) return needs(at + 7);
      s.outcome = frame_search::found;
      s.size = {get_be16(&b[at + 5]), get_be16(&b[at + 3])};
      return s;
    }
    at += length;
  }
}

struct jpeg_job {
  std::span<const uint8_t> bytes;
  image_size size;
  std::vector<uint8_t> rows;  // 4 bytes a pixel, top row first: B, G, R, A or C, M, Y, K
  bool cmyk = false;
  bool inverted = false;  // CMYK stored inverted (an Adobe marker)
  char message[JMSG_LENGTH_MAX] = {};
};

struct error_manager {
  jpeg_error_mgr base;  // first: libjpeg sees only this
  std::jmp_buf jump;
  jpeg_job* job;
  jpeg_progress_mgr progress;
};

[[noreturn]] void fail(j_common_ptr info, const char* text) {
  error_manager* errors = reinterpret_cast<error_manager*>(info->err);
  std::snprintf(errors->job->message, sizeof errors->job->message, "%s", text);
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void jump_back(j_common_ptr info) {
  error_manager* errors = reinterpret_cast<error_manager*>(info->err);
  info->err->format_message(info, errors->job->message);
  std::longjmp(errors->jump, 1);
}

void on_error(j_common_ptr info) {
  jump_back(info);
}

// level -1 is a warning, higher levels are traces.
void on_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      jump_back(info);
    default:
      return;
  }
}

void on_progress(j_common_ptr info) {
  j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
  static_assert(max_scans == 500);
  if (decompress->input_scan_number > max_scans) fail(info, "more than 500 scans");
}

enum class jpeg_outcome { ok, libjpeg_error, no_memory };

// Runs libjpeg over job.bytes; only trivially destructible locals here.
jpeg_outcome read_jpeg(jpeg_decompress_struct& info, error_manager& errors, jpeg_job& job) {
  if (setjmp(errors.jump)) return jpeg_outcome::libjpeg_error;
  jpeg_create_decompress(&info);
  info.progress = &errors.progress;
  jpeg_mem_src(&info, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_read_header(&info, TRUE);
  // check_jpeg_header has seen this size; libjpeg read it from the same bytes.
  if (info.image_width != job.size.width || info.image_height != job.size.height)
    fail(reinterpret_cast<j_common_ptr>(&info), "the image size changed");
  job.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  job.inverted = info.saw_Adobe_marker;
  info.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  if (info.output_components != 4 || info.output_width != job.size.width ||
      info.output_height != job.size.height)
    fail(reinterpret_cast<j_common_ptr>(&info), "unexpected output layout");
  size_t row_bytes = size_t(job.size.width) * 4;
  try {
    job.rows.resize(row_bytes * job.size.height);
  } catch (const std::bad_alloc&) {
    return jpeg_outcome::no_memory;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &job.rows[size_t(info.output_scanline) * row_bytes];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return jpeg_outcome::ok;
}

maybe_failure run_job(jpeg_job& job, const char* path) {
  jpeg_decompress_struct info = {};
  error_manager errors = {};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  errors.job = &job;
  errors.progress.progress_monitor = on_progress;
  jpeg_outcome outcome = read_jpeg(info, errors, job);
  jpeg_destroy_decompress(&info);
  switch (outcome) {
    case jpeg_outcome::ok:
      break;
    case jpeg_outcome::libjpeg_error:
      return failure(failure_kind::bad, "%s: Bad JPEG file (%s)\n", path, job.message);
    case jpeg_outcome::no_memory:
      return no_memory_for(path, job.size.width, job.size.height);
  }
  return std::nullopt;
}

// C, M, Y, K to B, G, R, A: each colour is (255 - C) x (255 - K) / 255,
// rounded, where an Adobe marker says the file stores 255 - C and 255 - K
// (as nearly every CMYK JPEG does).
uint32_t cmyk_word(const uint8_t* p, bool inverted) {
  auto channel = [&](uint8_t ink) {
    unsigned stays = inverted ? ink : 255u - ink, black = inverted ? p[3] : 255u - p[3];
    return (stays * black + 127) / 255;
  };
  return channel(p[2]) | channel(p[1]) << 8 | channel(p[0]) << 16 | 0xFF000000u;
}

}  // namespace

bool is_jpeg(std::span<const uint8_t> start) {
  return start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

size_t jpeg_header_needs(std::span<const uint8_t> start) {
  frame_search s = find_frame(start);
  return s.outcome == frame_search::needs_more ? s.reach : 0;
}

outcome<image_size> check_jpeg_header(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits) {
  frame_search s = find_frame(bytes);
  if (s.outcome == frame_search::needs_more) {
    if (bytes.size() >= header_reach_cap)
      return failure(failure_kind::bad,
                     "%s: Bad JPEG file (no frame header in its first %zu bytes)\n", path,
                     bytes.size());
    return failure(failure_kind::truncated,
                   "%s: Bad JPEG file (the file ends before its frame header)\n", path);
  }
  if (s.outcome == frame_search::bad)
    return failure(failure_kind::bad, "%s: Bad JPEG file (%s)\n", path, s.reason);
  if (s.size.width == 0 || s.size.height == 0)
    return failure(failure_kind::bad, "%s: Bad JPEG file (the image is %u x %u pixels)\n", path,
                   unsigned(s.size.width), unsigned(s.size.height));
  if (maybe_failure refused = check_fits_atlas(s.size.width, s.size.height, path, limits))
    return *refused;
  return s.size;
}

outcome<decoded_image> decode_jpeg(std::span<const uint8_t> bytes, const char* path,
                                   const size_limits& limits, pixel_cache* cache) {
  jpeg_job job;
  outcome<image_size> header = check_jpeg_header(bytes, path, limits);
  if (!header) return header.failure();
  job.size = *header;
  job.bytes = bytes;
  if (maybe_failure failed = run_job(job, path)) return *failed;
  decoded_image image;
  image.width = uint16_t(job.size.width);
  image.height = uint16_t(job.size.height);
  if (maybe_failure no_room = allocate_pixels(image, path, cache)) return *no_room;
  for (size_t k = 0; k < image.pixels.size(); ++k)
    image.pixels[k] =
        job.cmyk ? cmyk_word(&job.rows[4 * k], job.inverted) : get_le32(&job.rows[4 * k]);
  return image;
}

namespace {

constexpr std::string_view jpeg_suffixes[] = {".jpg", ".jpeg"};

}  // namespace

const image_format jpeg_row = {.name = "JPEG",
                               .suffixes = jpeg_suffixes,
                               .recognise = is_jpeg,
                               .check_header = check_jpeg_header,
                               .decode = decode_jpeg,
                               .help = "JPEG (baseline or progressive; colour, grey or\nCMYK)",
                               .header_needs = jpeg_header_needs};

}  // namespace texpage
