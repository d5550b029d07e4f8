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
// for the current and the next row (one guard cell at each end).
void convert_diffused(const sprite_pixels& s, std::span<uint16_t> words) {
  const size_t w = s.width;
  std::vector<int32_t> current(3 * (w + 2)), next(3 * (w + 2));
  for (size_t j = 0; j < s.height; ++j) {
    const uint32_t* row = s.row(j);
    const uint32_t* below = j + 1 < s.height ? s.row(j + 1) : nullptr;
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i < w; ++i) {
      uint32_t p = row[i], five[3];
      if (!opaque(p)) {
        for (int c = 0; c < 3; ++c) five[c] = nearest_level((p >> channel_shift[c]) & 0xFF);
        words[j * w + i] = assemble(p, five);
        continue;
      }
      // The opaque neighbours that take a share: cell index in the error
      // rows (column + 1) and weight.
      struct share {
        int32_t* cell;
        int32_t weight;
      } shares[4];
      int count = 0;
      int32_t total = 0;
      auto take = [&](bool ok, int32_t* cell, int32_t weight) {
        if (!ok) return;
        shares[count++] = {cell, weight};
        total += weight;
      };
      take(i + 1 < w && opaque(row[i + 1]), &current[3 * (i + 2)], 7);
      if (below) {
        take(i > 0 && opaque(below[i - 1]), &next[3 * i], 3);
        take(opaque(below[i]), &next[3 * (i + 1)], 5);
        take(i + 1 < w && opaque(below[i + 1]), &next[3 * (i + 2)], 1);
      }
      for (int c = 0; c < 3; ++c) {
        int32_t value = int32_t((p >> channel_shift[c]) & 0xFF) * sixteenths +
                        current[3 * (i + 1) + size_t(c)];
        value = std::clamp(value, 0, max_value16);
        uint32_t level = nearest16[size_t(value)];
        five[c] = level;
        int32_t error = value - int32_t(widen5(level)) * sixteenths;
        // Every share but the last rounded toward zero; the last takes the
        // rest, so that no error is lost among opaque pixels.
        int32_t left = error;
        for (int k = 0; k + 1 < count; ++k) {
          int32_t part = error * shares[k].weight / total;
          shares[k].cell[c] += part;
          left -= part;
        }
        if (count > 0) shares[count - 1].cell[c] += left;
      }
      words[j * w + i] = assemble(p, five);
    }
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
  for (size_t at = 0; at < pixels.size(); ++at) known[at] = opaque(pixels[at]);
  for (size_t at = 0; at < pixels.size(); ++at) {
    if (!known[at]) continue;
    for_neighbours(at, [&](size_t n) {
      if (!known[n] && !queued[n]) {
        queued[n] = 1;
        frontier.push_back(n);
      }
    });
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
