// The record of one input image that every stage after loading passes on.
#pragma once

#include <cstdint>
#include <string>

#include "base/memory.h"

namespace texpage {

// One input image on the atlas. x and y are set by placement; page building
// takes the words (pages/pages.h). `path` points into the
// input_set the driver keeps for the whole run.
struct subtexture {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::string name;
  // The pixels as GC pixel words, top row first (the picture upright),
  // converted as the file is read: no 32-bit image outlives its reading.
  pixel_words words;
  const char* path = "";  // the input path as given, for messages after loading
  uint32_t input = 0;     // its place in input order
  // A frame of a sliced image (--slice): the image's name; else nullptr.
  const std::string* sliced_from = nullptr;
  uint16_t frame_x = 0;  // and where the frame lies in the image
  uint16_t frame_y = 0;
  // A frame of an animation (--frames): the animation's name, and how long
  // the frame is shown; else nullptr.
  const std::string* frame_of = nullptr;
  uint32_t delay_ms = 0;
  // --alias: the name of the first subtexture (in the index's order) whose
  // rectangle this one shares, when it is not that first one; else empty.
  std::string alias_of;
};

}  // namespace texpage
