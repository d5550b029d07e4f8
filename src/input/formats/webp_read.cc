// WebP reader, through libwebp: lossy and lossless images, with alpha, in
// libwebp's default decode (fancy upsampling), straight into B, G, R, A
// bytes, which are our words. Of an animation, the first frame as libwebp's
// animation decoder composes it on the canvas (transparent where the frame
// does not cover it), and with --frames every frame so composed (its
// disposal and blending applied), each shown until the next one's
// timestamp.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/format.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"
#include "input/formats/frames.h"
#include "input/formats/readers.h"

namespace texpage {
namespace {

// Serves both the header check and the pixel decode. The words go inside the parentheses of "Bad
// WebP file (...)", so they stay lower case with no full stop. Statuses without a case of their
// own, a broken bitstream among them, fall to "damaged data".
const char* reason_for(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends too early";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "a feature libwebp does not support";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "not enough memory";
    default:
      return "damaged data";
  }
}

struct webp_header {
  image_size size;
  bool animated = false;
};

// check_webp_header and decode_webp both go through here, so a decode repeats each header check on
// the bytes it is given and never relies on an earlier call.
outcome<webp_header> read_webp_header(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA)
    return failure(failure_kind::truncated,
                   "%s: Bad WebP file (the file ends before its image header)\n", path);
  if (status != VP8_STATUS_OK)
    return failure(failure_kind::bad, "%s: Bad WebP file (%s in its header)\n", path,
                   reason_for(status));
  // libwebp gives sizes from 1 to 16384 (2^24 for a VP8X canvas).
  if (features.width <= 0 || features.height <= 0)
    return failure(failure_kind::bad, "%s: Bad WebP file (the image is %d x %d pixels)\n", path,
                   features.width, features.height);
  // The casts to unsigned rely on the test above: a width of -1 would turn into 4294967295.
  webp_header header{{uint32_t(features.width), uint32_t(features.height)},
                     features.has_animation != 0};
  // Comes before any pixel storage is allocated, and allocate() depends on it: a VP8X canvas 65537
  // wide would be cut to 1 in its uint16_t.
  if (maybe_failure refused = check_fits_atlas(header.size.width, header.size.height, path, limits))
    return *refused;
  return header;
}

read_failure bad_webp(const char* path, const char* reason) {
  return failure(failure_kind::bad, "%s: Bad WebP file (%s)\n", path, reason);
}

maybe_failure allocate(decoded_image& image, image_size size, const char* path,
                       pixel_cache* cache) {
  image.width = uint16_t(size.width);
  image.height = uint16_t(size.height);
  return allocate_pixels(image, path, cache);
}

// The first frame of an animation composed on its canvas, or with
// `all_frames` every frame (frames.h).
maybe_failure decode_animation(std::span<const uint8_t> bytes, image_size size,
                               decoded_image& image, const char* path, pixel_cache* cache,
                               bool all_frames) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return bad_webp(path, "libwebp too old");
  // Blue first in memory, with alpha not multiplied into the colours (MODE_bgrA would do that).
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  // Borrows the file's bytes without copying them, so they must stay in place until the decoder is
  // deleted.
  WebPData data{bytes.data(), bytes.size()};
  // Frees the decoder on every way out.
  struct decoder_owner {
    WebPAnimDecoder* decoder;
    ~decoder_owner() { WebPAnimDecoderDelete(decoder); }
  } owner{WebPAnimDecoderNew(&data, &options)};
  WebPAnimInfo info;
  if (!owner.decoder || !WebPAnimDecoderGetInfo(owner.decoder, &info))
    return bad_webp(path, "an animation libwebp cannot read");
  // The copy loop below reads one word of libwebp's canvas for each pixel of `image`, so a canvas
  // smaller than the header's size would be read past its end.
  if (info.canvas_width != size.width || info.canvas_height != size.height)
    return bad_webp(path, "the canvas size changed");
  if (maybe_failure no_room = allocate(image, size, path, cache)) return no_room;
  frame_stack stack;
  int shown_from = 0;
  // The body runs at least once, so an animation that yields no frame fails in GetNext instead of
  // returning unfilled pixels.
  do {
    // Points into the decoder's own canvas, which the next GetNext call overwrites; hence the copy
    // into `image`.
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(owner.decoder, &frame, &timestamp))
      return bad_webp(path, stack.delays.empty() ? "its first frame cannot be decoded"
                                                 : "a frame cannot be decoded");
    for (size_t k = 0; k < image.pixels.size(); ++k) image.pixels[k] = get_le32(frame + 4 * k);
    // Later frames are not decoded in this case, so damage in their pixel data does not refuse the
    // file.
    if (!all_frames) break;
    // Timestamps count from the animation's start, so a delay is the step from the one before:
    // 100, 250, 300 give 100, 150, 50. A backward step counts as 0, since a negative one would
    // wrap to a huge unsigned delay.
    uint32_t delay = uint32_t(std::max(timestamp - shown_from, 0));
    shown_from = timestamp;
    if (maybe_failure failed = add_frame(stack, image, delay, path)) return failed;
  } while (WebPAnimDecoderHasMoreFrames(owner.decoder));
  if (all_frames) take_frames(stack, image);
  // The file's whole count, even when only the first frame was decoded.
  image.frames = std::max<uint32_t>(info.frame_count, 1);
  return std::nullopt;
}

}  // namespace

// Bytes 4 to 7 hold the RIFF size and are not looked at. "RIFF" alone is not enough, as WAV and
// AVI files start with it too.
bool is_webp(std::span<const uint8_t> start) {
  return start.size() >= 12 && std::memcmp(start.data(), "RIFF", 4) == 0 &&
         std::memcmp(start.data() + 8, "WEBP", 4) == 0;
}

outcome<image_size> check_webp_header(std::span<const uint8_t> bytes, const char* path,
                                      const size_limits& limits) {
  outcome<webp_header> header = read_webp_header(bytes, path, limits);
  if (!header) return header.failure();
  return header->size;
}

outcome<decoded_image> decode_webp(std::span<const uint8_t> bytes, const char* path,
                                   const size_limits& limits, pixel_cache* cache) {
  outcome<webp_header> checked = read_webp_header(bytes, path, limits);
  if (!checked) return checked.failure();
  const webp_header& header = *checked;
  decoded_image image;
  // WebPDecode refuses animated files as an unsupported feature, so they need the animation
  // decoder.
  if (header.animated) {
    if (maybe_failure failed =
            decode_animation(bytes, header.size, image, path, cache, limits.all_frames))
      return *failed;
    return image;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return bad_webp(path, "libwebp too old");
  size_t row_bytes = size_t(header.size.width) * 4;
  std::vector<uint8_t> rows;
  try {
    rows.resize(row_bytes * header.size.height);
  } catch (const std::bad_alloc&) {
    return no_memory_for(path, header.size.width, header.size.height);
  }
  config.output.colorspace = MODE_BGRA;
  // libwebp writes straight into `rows` and does not free it; the vector keeps ownership.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rows.data();
  config.output.u.RGBA.stride = int(row_bytes);
  config.output.u.RGBA.size = rows.size();
  VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  bool same_size = config.output.width == int(header.size.width) &&
                   config.output.height == int(header.size.height);
  // Called before the status is tested, so that failed decodes release libwebp's memory too.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return bad_webp(path, reason_for(status));
  if (!same_size) return bad_webp(path, "the image size changed");
  if (maybe_failure no_room = allocate(image, header.size, path, cache)) return *no_room;
  // Bytes 10 20 30 FF (hex) become the word 0xFF302010, blue in the low bits, whatever the
  // machine's byte order.
  for (size_t k = 0; k < image.pixels.size(); ++k) image.pixels[k] = get_le32(&rows[4 * k]);
  return image;
}

namespace {

constexpr std::string_view webp_suffixes[] = {".webp"};

}  // namespace

const image_format webp_row = {"WebP",
                               webp_suffixes,
                               is_webp,
                               check_webp_header,
                               decode_webp,
                               "WebP (lossy or lossless, with alpha; of an\n"
                               "animation the first frame, with --frames\n"
                               "every frame)"};

}  // namespace texpage
