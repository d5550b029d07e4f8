// Reading an image file for its pixels: no further than its format's cap for
// the header at its start (formats.h), and decoded; read again further, four
// times as far each time, only where an allowance fell short, so that the
// outcome is always what decoding the whole file gives.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/memory.h"
#include "input/formats/decode.h"
#include "input/formats/formats.h"

namespace texpage {

// What is read of a file before its cap is known: the header is among it.
constexpr size_t header_read = size_t(128) << 10;

// The size the cap is figured from, for a file of `format` that starts with
// `start`: what its header check gives (or its failure, which ends the
// reading there), or the size the caller expects.
using size_for_cap =
    std::function<outcome<image_size>(const image_format& format, std::span<const uint8_t> start)>;

// How a file's image is decoded: the limits its header is held to, and the
// storage it is decoded into (formats/decode.h).
struct decode_with {
  size_limits limits;
  pixel_cache* cache = nullptr;
};

// Decodes the image file at `path`, read into `file` no further than its cap.
// Errors reading the file fail as read.h says.
outcome<decoded_image> read_image_file(const char* path, read_buffer& file,
                                       const size_for_cap& size_for, const decode_with& with = {});

// Decodes `bytes`, the first bytes of the file at `path` read to `cap`
// (`cut`: the file goes on past them), read again into `file` and decoded
// again, as far as needed, where the cap is an allowance that fell short.
outcome<decoded_image> decode_capped(const image_format& format, std::span<const uint8_t> bytes,
                                     bool cut, const read_cap& cap, const char* path,
                                     read_buffer& file, const decode_with& with = {});

}  // namespace texpage
