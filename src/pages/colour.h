// Colour conversion of one sprite to 16-bit pixel words, with a choice of
// how the 8-bit colours are brought down to five bits, an optional bleed of
// colour into transparent pixels, and the figures that say what a
// conversion cost.
//
// The target widens five bits back to eight by repeating the top bits:
// v -> (v << 3) | (v >> 2), so the 32 levels are 0, 8, 16, 24, 33, 41, ...,
// 247, 255. Every mode below aims at those levels, not at multiples of 8.
//
// The opacity bit is one bit: by default it is set exactly when the source
// alpha is above 127 (128 and up). An alpha rule can move that threshold or
// dither the bit so that a soft edge or a translucent area keeps its coverage
// on average (see alpha_rule). Whatever the rule, a pixel keeps its own
// colour bits, and the colour modes and the bleed see as opaque exactly the
// pixels whose bit ends up set.
//
// Every mode works inside one sprite: a sprite's words depend on its own
// pixels only, never on its place on the atlas, its neighbours or the number
// of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace texpage {

enum class colour_mode {
  // The top five bits of each colour, the three low bits dropped. The default.
  top_bits,
  // The five-bit value whose widened value lies nearest the source value; a
  // value half-way between two levels takes the upper one.
  round,
  // 4 x 4 Bayer dithering between the two levels around the source value,
  // the threshold matrix anchored at the sprite's top-left pixel.
  ordered,
  // Floyd-Steinberg error diffusion, rows left to right, top row first. The
  // error is spread only among pixels that stay opaque (a share meant for a
  // transparent or outside neighbour goes to the opaque ones among the four,
  // in proportion to their weights, or is dropped when there are none), and
  // the value with its error is clamped to 0-255 before it is quantised, so
  // that it cannot run away in areas near white or black. Transparent pixels
  // take the nearest level, as with `round`.
  diffuse,
};

enum class alpha_mode {
  // Opaque when the alpha is at least the threshold (1 to 255).
  threshold,
  // 4 x 4 Bayer dithering of the alpha, the matrix anchored at the sprite's
  // top-left pixel: opaque when alpha / 255 is above (m + 1/2) / 16 for the
  // matrix value m (0 to 15) at the pixel. So a flat alpha a shows
  // round(16 a / 255) opaque pixels of each 4 x 4 block (never half-way);
  // alpha 0 is never opaque and alpha 255 always.
  dither,
  // Floyd-Steinberg error diffusion of the alpha, rows left to right, top row
  // first: a pixel is opaque when its alpha with the error it was given is
  // above 127.5. Only pixels of partial alpha take and give error (a share
  // meant for another pixel goes to the partial ones among the four, in
  // proportion to their weights, or is dropped when there are none), so
  // alpha 0 stays transparent and 255 opaque.
  diffuse,
};

// How the opacity bit is chosen, when a rule is given on the command line.
struct alpha_rule {
  alpha_mode mode = alpha_mode::threshold;
  uint32_t threshold = 128;  // for alpha_mode::threshold
};

struct colour_settings {
  colour_mode mode = colour_mode::top_bits;
  // Every pixel that ends up transparent takes the colour of its nearest
  // opaque pixels: pass by pass, each transparent pixel not yet filled that
  // has opaque or filled pixels among its eight neighbours takes their mean
  // colour (each channel rounded to the nearest integer, half up), until no
  // pixel is left or none can be reached. Filled pixels are then converted
  // like the others; opaque pixels and every opacity bit come out as without
  // the bleed. A sprite with no opaque pixel is left as it is.
  bool bleed = false;
  // The opacity rule; nothing for the default (alpha above 127). A rule that
  // gives the same bits as the default (threshold 128) still goes the general
  // way, and the report then gives its figures.
  std::optional<alpha_rule> alpha = std::nullopt;
};

// The mode named on the command line ("top-bits", "round", "ordered",
// "diffuse"), or nothing for any other text.
std::optional<colour_mode> parse_colour_mode(std::string_view name);
const char* colour_mode_name(colour_mode mode);
// "threshold" or "dither", and back.
std::optional<alpha_mode> parse_alpha_mode(std::string_view name);
const char* alpha_mode_name(alpha_mode mode);

// One sprite's source pixels as the image holds them: width x height words
// (blue in bits 0-7, green 8-15, red 16-23, alpha 24-31), stored bottom row
// first when bottom_up is set. row(j) is the j-th row of the upright picture.
struct sprite_pixels {
  const uint32_t* pixels = nullptr;
  size_t width = 0;
  size_t height = 0;
  bool bottom_up = false;

  const uint32_t* row(size_t j) const { return pixels + (bottom_up ? height - 1 - j : j) * width; }
};

// The `width` x `height` piece of `sprite` at (left, top), which lies inside
// it, into `out` (width x height words) upright, top row first: a frame cut
// from a sheet, or the whole sprite turned upright.
void copy_upright(const sprite_pixels& sprite, size_t left, size_t top, size_t width, size_t height,
                  std::span<uint32_t> out);

// Five bits widened to eight as the target does.
constexpr uint32_t widen5(uint32_t five) {
  return (five << 3) | (five >> 2);
}

// Converts one sprite: `words` gets width x height pixel words, upright, top
// row first. Allocates only working rows (and, with bleed, one copy of the
// sprite's pixels).
void convert_sprite(const sprite_pixels& sprite, const colour_settings& settings,
                    std::span<uint16_t> words);

// The alpha rule alone, on upright pixels in place: each alpha byte becomes
// 255 for a pixel the rule makes opaque and 0 for the others; the colour
// bytes stay.
void apply_alpha_rule(std::span<uint32_t> pixels, size_t width, size_t height,
                      const alpha_rule& rule);

// The bleed alone, on upright pixels in place: transparent pixels get new
// colour bits, their alpha byte and every opaque pixel stay as they are.
void bleed_colours(std::span<uint32_t> pixels, size_t width, size_t height);

// What the conversion of one sprite cost, from its source pixels and its
// converted words (the colour error on the pixels they show opaque).
struct sprite_quality {
  uint64_t pixels = 0;
  uint64_t partial_alpha = 0;  // pixels whose alpha was neither 0 nor 255
  uint64_t opaque = 0;         // pixels whose opacity bit is set
  // Pixels whose opacity bit differs from the default rule's (alpha 128 and
  // up opaque): those an alpha rule moved to the other side. 0 without one.
  uint64_t opacity_changed = 0;
  // The coverage error, summed over the pixels in units of 1 / (255 x 16):
  // the difference d = alpha - 255 x bit at each pixel, blurred with the
  // 3 x 3 kernel [1 2 1] x [1 2 1] / 16 (a pixel outside the sprite taking
  // the value of the nearest one inside), and |16 x blurred d| added up. So
  // coverage_error() is the mean of |blur(alpha / 255) - blur(bit)|.
  uint64_t coverage_error_sum = 0;
  // Sum over the opaque pixels and their three channels of the squared
  // difference between the source value and the widened converted value.
  uint64_t squared_error = 0;

  // Mean squared error per channel of the opaque pixels; nothing when there
  // is no opaque pixel.
  std::optional<double> mean_squared_error() const;
  // 10 log10(255^2 / mean squared error) in dB; nothing when there is no
  // opaque pixel or the conversion is exact on them.
  std::optional<double> psnr() const;
  // The mean blurred coverage error over the sprite's pixels, 0 to 1; 0 for
  // an empty sprite.
  double coverage_error() const;
};

sprite_quality measure_sprite(const sprite_pixels& sprite, std::span<const uint16_t> words);

}  // namespace texpage
