#include "pages/colour.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "base/format.h"
#include "pages/pages.h"

namespace texpage {
namespace {

constexpr uint32_t levels = 1u << gc_channel_bits;  // 32
constexpr uint32_t top_level = levels - 1;
constexpr int channel_shift[3] = {0, 8, 16};          // blue, green, red in the source word
constexpr int word_shift[3] = {0, gc_green_shift, gc_red_shift};

bool opaque(uint32_t p) { return (p >> 24) > 127; }

uint16_t assemble(uint32_t p, const uint32_t (&five)[3]) {
  return uint16_t((opaque(p) ? gc_opaque_bit : 0) | five[2] << word_shift[2] |
                  five[1] << word_shift[1] | five[0]);
}

// Values in sixteenths of a source step: 0 ... 255 * 16.
constexpr int sixteenths = 16;
constexpr int max_value16 = 255 * sixteenths;

// The level nearest to v / 16, half-way going up.
constexpr std::array<uint8_t, max_value16 + 1> nearest16_table() {
  std::array<uint8_t, max_value16 + 1> t{};
  uint32_t level = 0;
  for (int v = 0; v <= max_value16; ++v) {
    // Move up while the next level is at least as near.
    while (level < top_level &&
           int(widen5(level + 1)) * sixteenths - v <= v - int(widen5(level)) * sixteenths)
      ++level;
    t[size_t(v)] = uint8_t(level);
  }
  return t;
}
constexpr auto nearest16 = nearest16_table();

uint32_t nearest_level(uint32_t value) { return nearest16[value * sixteenths]; }

// The 4 x 4 Bayer matrix: thresholds 0-15, row by row.
constexpr uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// For each of the 16 thresholds and each source value: the lower of the two
// levels around the value, or the upper one when the value's place between
// them, (value - low) / (high - low), is above (threshold + 1/2) / 16. So
// over a 4 x 4 block of one value the widened levels average to the value.
constexpr std::array<std::array<uint8_t, 256>, 16> ordered_table() {
  std::array<std::array<uint8_t, 256>, 16> t{};
  for (uint32_t m = 0; m < 16; ++m) {
    uint32_t low = 0;
    for (uint32_t value = 0; value < 256; ++value) {
      while (low < top_level && widen5(low + 1) <= value) ++low;
      uint32_t level = low;
      if (low < top_level) {
        uint32_t gap = widen5(low + 1) - widen5(low);
        if (32 * (value - widen5(low)) > (2 * m + 1) * gap) level = low + 1;
      }
      t[m][value] = uint8_t(level);
    }
  }
  return t;
}
constexpr auto ordered_levels = ordered_table();

void convert_per_pixel(const sprite_pixels& s, colour_mode mode, std::span<uint16_t> words) {
  for (size_t j = 0; j < s.height; ++j) {
    const uint32_t* row = s.row(j);
    uint16_t* out = words.data() + j * s.width;
    switch (mode) {
      case colour_mode::top_bits:
        for (size_t i = 0; i < s.width; ++i) out[i] = gc_pixel(row[i]);
        break;
      case colour_mode::round:
        for (size_t i = 0; i < s.width; ++i) {
          uint32_t p = row[i], five[3];
          for (int c = 0; c < 3; ++c) five[c] = nearest_level((p >> channel_shift[c]) & 0xFF);
          out[i] = assemble(p, five);
        }
        break;
      case colour_mode::ordered:
        for (size_t i = 0; i < s.width; ++i) {
          const auto& table = ordered_levels[bayer[j % 4][i % 4]];
          uint32_t p = row[i], five[3];
          for (int c = 0; c < 3; ++c) five[c] = table[(p >> channel_shift[c]) & 0xFF];
          out[i] = assemble(p, five);
        }
        break;
      case colour_mode::diffuse:
        assert(false);
        break;
    }
  }
}

// Floyd-Steinberg: 7/16 to the right, 3/16 below left, 5/16 below, 1/16
// below right. Errors are kept in sixteenths of a source step, per channel,
// for the current and the next row, with a guard cell at each end. Every
// share but the last one given is rounded toward zero and the last takes
// the rest, so that no error is lost among opaque pixels.
constexpr int32_t fs_weight[4] = {7, 3, 5, 1};  // right, below left, below, below right

// The quantiser for a value with its error, clamp included: for every value
// a pixel can reach, its level, its error and the share for the right
// neighbour. After the clamp a pixel's error is at most half the widest gap
// between levels (9 steps, so 72 sixteenths); each of the four pixels that
// pass error on to a pixel gives it at most its whole error, so values lie
// within 4 x 72 of 0 ... 4080.
constexpr int max_error16 = 9 * sixteenths / 2;
constexpr int value_margin = 4 * max_error16;
static_assert(max_error16 <= 127, "an error fits a signed byte");
struct quantised {
  uint8_t level;
  int8_t error;
  // The four shares when all four neighbours take one: 7, 3 and 5
  // sixteenths rounded toward zero, the rest below right.
  int8_t right, below_left, below, below_right;
};
constexpr std::array<quantised, max_value16 + 1 + 2 * value_margin> quantiser_table() {
  std::array<quantised, max_value16 + 1 + 2 * value_margin> t{};
  for (int v = -value_margin; v <= max_value16 + value_margin; ++v) {
    int clamped = std::clamp(v, 0, max_value16);
    uint8_t level = nearest16[size_t(clamped)];
    int error = clamped - int(widen5(level)) * sixteenths;
    int right = error * 7 / 16, below_left = error * 3 / 16, below = error * 5 / 16;
    t[size_t(v + value_margin)] = {level, int8_t(error), int8_t(right), int8_t(below_left),
                                   int8_t(below), int8_t(error - right - below_left - below)};
  }
  return t;
}
constexpr auto quantiser = quantiser_table();

// The four shares of an error for the neighbours in `mask` (bit k for
// fs_weight[k]), the general case where some of them are not opaque.
void split_error(int32_t error, unsigned mask, int32_t (&shares)[4]) {
  shares[0] = shares[1] = shares[2] = shares[3] = 0;
  if (mask == 0) return;
  int32_t total = 0;
  int last = 0;
  for (int k = 0; k < 4; ++k)
    if (mask >> k & 1) total += fs_weight[k], last = k;
  int32_t left = error;
  for (int k = 0; k < last; ++k)
    if (mask >> k & 1) {
      shares[k] = error * fs_weight[k] / total;
      left -= shares[k];
    }
  shares[last] = left;
}

// One channel of one row: the share for the right neighbour (the chain
// from pixel to pixel) and what the next row's columns i and i + 1 have been
// given so far. Column i - 1 of the next row is complete once pixel i has
// given its share below left, and is stored then.
struct channel_run {
  int32_t carry = 0, pending = 0, pending_right = 0;
};

inline uint32_t diffuse_channel(uint32_t source, int32_t from_above, unsigned mask,
                                channel_run& run, int32_t& finished) {
  int32_t value = int32_t(source) * sixteenths + from_above + run.carry;
  assert(value >= -value_margin && value <= max_value16 + value_margin);
  const quantised& q = quantiser[size_t(value + value_margin)];
  int32_t right, below_left, below, below_right;
  if (mask == 15) {
    right = q.right, below_left = q.below_left, below = q.below, below_right = q.below_right;
  } else {
    int32_t shares[4];
    split_error(q.error, mask, shares);
    right = shares[0], below_left = shares[1], below = shares[2], below_right = shares[3];
  }
  run.carry = right;
  finished = run.pending + below_left;
  run.pending = run.pending_right + below;
  run.pending_right = below_right;
  return q.level;
}

void convert_diffused(const sprite_pixels& s, std::span<uint16_t> words) {
  const size_t w = s.width;
  // The errors that the row above passed on to this row and that this row
  // passes on to the next, per channel; column i is cell i + 1.
  std::vector<int32_t> current(3 * (w + 2)), next(3 * (w + 2));
  std::vector<uint8_t> here(w + 2), below(w + 2);  // opacity, 0 in the guard cells
  auto opacity_of = [&](size_t j, std::vector<uint8_t>& flags) {
    const uint32_t* row = s.row(j);
    for (size_t i = 0; i < w; ++i) flags[i + 1] = opaque(row[i]);
  };
  if (s.height > 0) opacity_of(0, below);
  for (size_t j = 0; j < s.height; ++j) {
    const uint32_t* row = s.row(j);
    std::swap(here, below);
    if (j + 1 < s.height)
      opacity_of(j + 1, below);
    else
      std::fill(below.begin(), below.end(), 0);
    uint16_t* out = words.data() + j * w;
    const uint8_t* flags = here.data();
    const uint8_t* flags_below = below.data();
    const int32_t* above = current.data();
    int32_t* given = next.data();
    channel_run blue, green, red;
    for (size_t i = 0; i < w; ++i) {
      uint32_t p = row[i];
      int32_t* finished = given + 3 * i;  // column i - 1
      if (!flags[i + 1]) {
        finished[0] = blue.pending, finished[1] = green.pending, finished[2] = red.pending;
        for (channel_run* run : {&blue, &green, &red}) {
          run->pending = run->pending_right;
          run->pending_right = run->carry = 0;
        }
        uint32_t five[3] = {nearest_level(p & 0xFF), nearest_level((p >> 8) & 0xFF),
                            nearest_level((p >> 16) & 0xFF)};
        out[i] = assemble(p, five);
        continue;
      }
      unsigned mask = unsigned(flags[i + 2]) | unsigned(flags_below[i]) << 1 |
                      unsigned(flags_below[i + 1]) << 2 | unsigned(flags_below[i + 2]) << 3;
      const int32_t* from_above = above + 3 * (i + 1);
      uint32_t b = diffuse_channel(p & 0xFF, from_above[0], mask, blue, finished[0]);
      uint32_t g = diffuse_channel((p >> 8) & 0xFF, from_above[1], mask, green, finished[1]);
      uint32_t r = diffuse_channel((p >> 16) & 0xFF, from_above[2], mask, red, finished[2]);
      out[i] = uint16_t(gc_opaque_bit | r << gc_red_shift | g << gc_green_shift | b);
    }
    int32_t* last = given + 3 * w;  // column w - 1
    last[0] = blue.pending, last[1] = green.pending, last[2] = red.pending;
    std::swap(current, next);
  }
}

}  // namespace

std::optional<colour_mode> parse_colour_mode(std::string_view name) {
  for (colour_mode mode :
       {colour_mode::top_bits, colour_mode::round, colour_mode::ordered, colour_mode::diffuse})
    if (name == colour_mode_name(mode)) return mode;
  return std::nullopt;
}

const char* colour_mode_name(colour_mode mode) {
  switch (mode) {
    case colour_mode::top_bits: return "top-bits";
    case colour_mode::round: return "round";
    case colour_mode::ordered: return "ordered";
    case colour_mode::diffuse: return "diffuse";
  }
  return "?";
}

void bleed_colours(std::span<uint32_t> pixels, size_t width, size_t height) {
  assert(pixels.size() == width * height);
  // known: opaque or filled. The frontier of each pass is every unknown
  // pixel next to a pixel that became known in the pass before.
  std::vector<uint8_t> known(pixels.size());
  std::vector<size_t> frontier, next;
  std::vector<uint8_t> queued(pixels.size());
  auto for_neighbours = [&](size_t at, auto&& f) {
    size_t x = at % width, y = at / width;
    for (size_t ny = y > 0 ? y - 1 : 0; ny <= y + 1 && ny < height; ++ny)
      for (size_t nx = x > 0 ? x - 1 : 0; nx <= x + 1 && nx < width; ++nx)
        if (nx != x || ny != y) f(ny * width + nx);
  };
  size_t known_count = 0;
  for (size_t at = 0; at < pixels.size(); ++at) known_count += known[at] = opaque(pixels[at]);
  if (known_count == 0 || known_count == pixels.size()) return;
  for (size_t at = 0; at < pixels.size(); ++at) {
    if (known[at]) continue;
    bool beside = false;
    for_neighbours(at, [&](size_t n) { beside = beside || known[n]; });
    if (beside) {
      queued[at] = 1;
      frontier.push_back(at);
    }
  }
  std::vector<uint32_t> filled;
  while (!frontier.empty()) {
    filled.resize(frontier.size());
    for (size_t k = 0; k < frontier.size(); ++k) {
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for_neighbours(frontier[k], [&](size_t at) {
        if (!known[at]) return;
        for (int c = 0; c < 3; ++c) sum[c] += (pixels[at] >> channel_shift[c]) & 0xFF;
        ++n;
      });
      uint32_t colour = pixels[frontier[k]] & 0xFF000000u;
      for (int c = 0; c < 3; ++c) colour |= ((sum[c] + n / 2) / n) << channel_shift[c];
      filled[k] = colour;
    }
    next.clear();
    for (size_t k = 0; k < frontier.size(); ++k) {
      pixels[frontier[k]] = filled[k];
      known[frontier[k]] = 1;
    }
    for (size_t at : frontier)
      for_neighbours(at, [&](size_t n) {
        if (!known[n] && !queued[n]) {
          queued[n] = 1;
          next.push_back(n);
        }
      });
    std::swap(frontier, next);
  }
}

void convert_sprite(const sprite_pixels& sprite, const colour_settings& settings,
                    std::span<uint16_t> words) {
  assert(words.size() == sprite.width * sprite.height);
  if (settings.bleed) {
    std::vector<uint32_t> upright(sprite.width * sprite.height);
    for (size_t j = 0; j < sprite.height; ++j)
      std::copy_n(sprite.row(j), sprite.width, upright.begin() + std::ptrdiff_t(j * sprite.width));
    bleed_colours(upright, sprite.width, sprite.height);
    colour_settings plain = settings;
    plain.bleed = false;
    convert_sprite(sprite_pixels{upright.data(), sprite.width, sprite.height, false}, plain, words);
    return;
  }
  if (settings.mode == colour_mode::diffuse)
    convert_diffused(sprite, words);
  else
    convert_per_pixel(sprite, settings.mode, words);
}

std::vector<uint16_t> convert_sprite(const sprite_pixels& sprite, const colour_settings& settings) {
  std::vector<uint16_t> words(sprite.width * sprite.height);
  convert_sprite(sprite, settings, words);
  return words;
}

std::optional<double> sprite_quality::mean_squared_error() const {
  if (opaque == 0) return std::nullopt;
  return double(squared_error) / (3.0 * double(opaque));
}

std::optional<double> sprite_quality::psnr() const {
  std::optional<double> mse = mean_squared_error();
  if (!mse || squared_error == 0) return std::nullopt;
  return 10.0 * std::log10(255.0 * 255.0 / *mse);
}

sprite_quality measure_sprite(const sprite_pixels& sprite, std::span<const uint16_t> words) {
  assert(words.size() == sprite.width * sprite.height);
  sprite_quality q;
  for (size_t j = 0; j < sprite.height; ++j) {
    const uint32_t* row = sprite.row(j);
    for (size_t i = 0; i < sprite.width; ++i) {
      uint32_t p = row[i], alpha = p >> 24;
      if (alpha != 0 && alpha != 255) ++q.partial_alpha;
      if (!opaque(p)) continue;
      ++q.opaque;
      uint16_t word = words[j * sprite.width + i];
      for (int c = 0; c < 3; ++c) {
        int32_t source = int32_t((p >> channel_shift[c]) & 0xFF);
        int32_t shown = int32_t(widen5((word >> word_shift[c]) & top_level));
        q.squared_error += uint64_t((source - shown) * (source - shown));
      }
    }
  }
  return q;
}

}  // namespace texpage
