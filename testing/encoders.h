// JPEG and WebP files made in memory with the libraries' own encoders, and
// the libraries' own default decodes of them: the fixtures of the format
// tests and the fuzz targets' seeds.
#pragma once

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace texpage::testing {

// Words as the decoders give them: blue in bits 0-7 ... alpha in 24-31,
// top row first.
struct words_image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> words;
};

inline std::vector<uint8_t> bgra_bytes(const words_image& image) {
  std::vector<uint8_t> bytes(image.words.size() * 4);
  for (size_t k = 0; k < image.words.size(); ++k)
    for (int c = 0; c < 4; ++c) bytes[4 * k + size_t(c)] = uint8_t(image.words[k] >> (8 * c));
  return bytes;
}

inline words_image from_bgra(uint32_t width, uint32_t height, const uint8_t* bytes) {
  words_image image{width, height, std::vector<uint32_t>(size_t(width) * height)};
  for (size_t k = 0; k < image.words.size(); ++k)
    image.words[k] = uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 |
                     uint32_t(bytes[4 * k + 2]) << 16 | uint32_t(bytes[4 * k + 3]) << 24;
  return image;
}

// A picture with colour ramps, an edge and, with `alpha`, a transparent
// corner (words 0) and a half-transparent band.
inline words_image test_picture(uint32_t width, uint32_t height, bool alpha) {
  words_image image{width, height, std::vector<uint32_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t r = x * 255 / std::max(1u, width - 1), g = y * 255 / std::max(1u, height - 1);
      uint32_t b = x > width / 2 ? 200 : 30, a = 255;
      if (alpha && x < width / 4 && y < height / 4) r = g = b = a = 0;
      if (alpha && y == height / 2) a = 128;
      image.words[size_t(y) * width + x] = b | g << 8 | r << 16 | a << 24;
    }
  return image;
}

struct jpeg_options {
  int quality = 90;
  bool grey = false;
  bool progressive = false;
  bool cmyk = false;  // the words' bytes, blue first, are C, M, Y, K
  bool adobe = true;  // with cmyk: write the Adobe marker
  bool arithmetic = false;
  size_t metadata = 0;  // bytes of APP1 segments before the frame header
  // With grey: a progressive file of 568 scans (each AC coefficient in a
  // band of its own, refined bit by bit).
  bool many_scans = false;
};

inline std::vector<uint8_t> encode_jpeg(const words_image& image,
                                        const jpeg_options& options = {}) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  std::vector<uint8_t> bytes = bgra_bytes(image);
  if (options.grey) {
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    for (size_t k = 0; k < image.words.size(); ++k) bytes[k] = bytes[4 * k + 1];
  } else {
    info.input_components = 4;
    info.in_color_space = options.cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  }
  jpeg_set_defaults(&info);
  if (options.cmyk) jpeg_set_colorspace(&info, JCS_CMYK);
  if (options.cmyk) info.write_Adobe_marker = options.adobe;
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> scans;
  if (options.many_scans) {
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
      scans.push_back({1, {0}, k, k, 0, 8});
      for (int bit = 8; bit > 0; --bit) scans.push_back({1, {0}, k, k, bit, bit - 1});
    }
    info.scan_info = scans.data();
    info.num_scans = int(scans.size());
  }
  info.arith_code = options.arithmetic;
  jpeg_start_compress(&info, TRUE);
  std::vector<JOCTET> segment(60000, 'm');
  for (size_t left = options.metadata; left > 0;) {
    size_t part = std::min(left, segment.size());
    jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(), unsigned(part));
    left -= part;
  }
  size_t row_bytes = size_t(image.width) * size_t(info.input_components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &bytes[size_t(info.next_scanline) * row_bytes];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> file(out, out + size);
  std::free(out);
  return file;
}

// libjpeg's default decode of a colour or grey file, into words with alpha
// 255.
inline words_image libjpeg_decode(std::span<const uint8_t> file) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  std::vector<uint8_t> bytes(size_t(info.output_width) * info.output_height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &bytes[size_t(info.output_scanline) * info.output_width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  words_image image = from_bgra(info.output_width, info.output_height, bytes.data());
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

inline std::vector<uint8_t> webp_file(uint8_t* out, size_t size) {
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

inline std::vector<uint8_t> encode_webp(const words_image& image, bool lossless) {
  std::vector<uint8_t> bytes = bgra_bytes(image);
  uint8_t* out = nullptr;
  int stride = int(image.width * 4);
  size_t size =
      lossless
          ? WebPEncodeLosslessBGRA(bytes.data(), int(image.width), int(image.height), stride, &out)
          : WebPEncodeBGRA(bytes.data(), int(image.width), int(image.height), stride, 80, &out);
  return webp_file(out, size);
}

// An animation of the given frames (each of the canvas size), lossless.
inline std::vector<uint8_t> encode_webp_animation(const std::vector<words_image>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder =
      WebPAnimEncoderNew(int(frames[0].width), int(frames[0].height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const words_image& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = int(frame.width);
    picture.height = int(frame.height);
    std::vector<uint8_t> bytes = bgra_bytes(frame);
    WebPPictureImportBGRA(&picture, bytes.data(), int(frame.width * 4));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  std::vector<uint8_t> file(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return file;
}

// libwebp's default decode: a still image by WebPDecodeBGRA, an animation's
// first frame by its animation decoder.
inline words_image libwebp_decode(std::span<const uint8_t> file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) return {};
  if (!features.has_animation) {
    int width = 0, height = 0;
    uint8_t* bytes = WebPDecodeBGRA(file.data(), file.size(), &width, &height);
    if (!bytes) return {};
    words_image image = from_bgra(uint32_t(width), uint32_t(height), bytes);
    WebPFree(bytes);
    return image;
  }
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_BGRA;
  WebPData data{file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  uint8_t* frame = nullptr;
  int timestamp = 0;
  WebPAnimDecoderGetNext(decoder, &frame, &timestamp);
  words_image image = from_bgra(info.canvas_width, info.canvas_height, frame);
  WebPAnimDecoderDelete(decoder);
  return image;
}

}  // namespace texpage::testing
