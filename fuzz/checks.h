// Properties the fuzz targets check on arbitrary bytes. Each returns "" when
// the input was handled soundly (decoded and consistent, or refused with a
// fatal error) and a description of the fault otherwise. The fuzz targets
// abort on a fault; the replay test runs the same checks on kept inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace texpage::fuzz {

// The TGA decoder on one file's bytes: a decoded image holds exactly width x
// height pixels, and its raw and run-length encoded twins, in the same row
// order, decode to the same image.
std::string check_tga(std::span<const uint8_t> bytes);

// The whole pipeline in memory on two or three tiny images that the bytes
// describe: the arrangement equals the plain reference and keeps its gaps,
// every page pixel is the converted input pixel, and the page files and the
// index have their layout.
std::string check_pipeline(std::span<const uint8_t> bytes);

// A few small inputs of every kind the decoder takes, for the seed corpus.
std::vector<std::vector<uint8_t>> tga_seeds();

}  // namespace texpage::fuzz
