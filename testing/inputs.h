// Inputs read outside a run: a whole file, a TGA file decoded, a sprite converted into new
// words, and a list of files loaded as the driver loads them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "input/formats/decode.h"
#include "input/formats/readers.h"
#include "input/load.h"
#include "input/read.h"
#include "main/run.h"

namespace texpage::testing {

// A whole regular file, read as a run reads its inputs: anything that
// cannot be opened or is not a regular file dies with "Error opening file".
inline std::vector<uint8_t> read_file(const char* path) {
  read_buffer into;
  read_input_capped(path, into, SIZE_MAX, [](std::span<const uint8_t>) {
    return UINT64_MAX;
  }).value();
  return {into.bytes().begin(), into.bytes().end()};
}

inline decoded_image read_tga(const char* path) {
  return decode_tga(read_file(path), path).value();
}

// One sprite converted into new words.
inline std::vector<uint16_t> convert_sprite(const sprite_pixels& sprite,
                                            const colour_settings& settings) {
  std::vector<uint16_t> words(sprite.width * sprite.height);
  texpage::convert_sprite(sprite, settings, words);
  return words;
}

// The inputs loaded as a run loads them, with the driver's progress text on
// `con`; dies with the first failure.
inline std::vector<subtexture> load_inputs(std::span<const input_file> files, const console& con,
                                           int jobs = 1) {
  loading load(files, colour_settings{}, false);
  load_failures failed = read_inputs(load, jobs, on_failure::stop, false, path_filter{}, con);
  std::string err;
  if (!every_input_usable(load, failed, false, con, &err)) die("%s", err.c_str());
  return std::move(load.subs);
}

}  // namespace texpage::testing
