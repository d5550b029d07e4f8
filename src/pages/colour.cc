#include "pages/colour.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "base/format.h"

namespace texpage {
namespace {

constexpr uint32_t levels = 1u << gc_channel_bits;  // 32
constexpr uint32_t top_level = levels - 1;
constexpr int channel_shift[3] = {0, 8, 16};  // blue, green, red in the source word
constexpr int word_shift[3] = {0, gc_green_shift, gc_red_shift};

bool opaque(uint32_t p) {
  return (p >> 24) > 127;
}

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

uint32_t nearest_level(uint32_t value) {
  return nearest16[value * sixteenths];
}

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
        for (size_t i = 0; i < s.width; ++i) out[i] = gc_pixel_word(row[i]);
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
// below right. Errors are kept in sixteenths of a source step, per channel.
// Every share but the last one given is rounded toward zero and the last
// takes the rest, so that no error is lost among opaque pixels.
//
// The error runs from pixel to pixel, so a pixel cannot start before its
// left neighbour is done; what makes this fast is doing little per pixel:
// every table is worked out at compile time, the three channels go through
// one pass together, the share to the right (the one the next pixel waits
// for) is a single load away from the value, what a pixel gives the row
// below is added in one register per channel, and pixels whose four
// neighbours to the right and below are all opaque (most pixels of most
// sprites) take a short path with no branch.
constexpr int32_t fs_weight[4] = {7, 3, 5, 1};  // right, below left, below, below right
constexpr unsigned all_four = 15;

// After the clamp a pixel's error is at most half the widest gap between
// levels (9 steps, so 72 sixteenths); each of the four pixels that pass
// error on to a pixel gives it at most its whole error, so values lie within
// 4 x 72 of 0 ... 4080.
constexpr int max_error16 = 9 * sixteenths / 2;
constexpr int error_count = 2 * max_error16 + 1;
constexpr int value_margin = 4 * max_error16;
constexpr int value_count = max_value16 + 1 + 2 * value_margin;

// What one pixel gives the row below, packed in one word: bits 0-15 the
// share below left, 16-31 below, 32-47 below right, each plus share_bias so
// that no lane is negative and the three add as one number. Each channel
// keeps a window on the row below, lane 0 the column below left of the
// pixel, lane 1 below, lane 2 below right: the pixel adds its word to the
// window, lane 0 is then complete (three shares, three biases), is stored
// and shifted out. The three biases together make the value margin, so a
// stored column plus the source value in sixteenths plus the share from the
// left is the index in the tables below.
using below_shares = uint64_t;
constexpr int32_t share_bias = value_margin / 3;
constexpr int32_t stored_bias = 3 * share_bias;
static_assert(stored_bias == value_margin);
static_assert(share_bias > max_error16, "a biased share is never negative");
static_assert(3 * (share_bias + max_error16) < 0x10000, "a lane never overflows");
// The window at the start of a row: column -1 as if it had been given its
// shares by two pixels further left, column 0 by one, all of them nothing.
constexpr uint64_t window_start = uint64_t(2 * share_bias) | uint64_t(share_bias) << 16;
constexpr below_shares nothing_below = uint64_t(share_bias) * (1 | 1 << 16 | uint64_t(1) << 32);

// Every table, in one object so that one register reaches them all.
struct diffusion_tables {
  // Per value with its error (index value + value_margin), clamp included:
  // its level, its error (plus max_error16), and the share of the error for
  // the right neighbour when all four neighbours take one.
  std::array<uint8_t, value_count> level;
  std::array<uint8_t, value_count> error;
  std::array<int8_t, value_count> right;
  // Per set of neighbours that take a share (bit k for fs_weight[k]) and per
  // error (plus max_error16): the shares for the row below and the share to
  // the right. Neighbours not in the set get nothing, the others share the
  // error in proportion to their weights.
  std::array<std::array<below_shares, error_count>, 16> below;
  std::array<std::array<int8_t, error_count>, 16> right_for;
};

constexpr diffusion_tables make_diffusion_tables() {
  diffusion_tables t{};
  for (unsigned mask = 0; mask < 16; ++mask)
    for (int32_t error = -max_error16; error <= max_error16; ++error) {
      int32_t shares[4] = {0, 0, 0, 0};
      int32_t total = 0;
      int last = -1;
      for (int k = 0; k < 4; ++k)
        if (mask >> k & 1) total += fs_weight[k], last = k;
      if (last >= 0) {
        int32_t left = error;
        for (int k = 0; k < last; ++k)
          if (mask >> k & 1) {
            shares[k] = error * fs_weight[k] / total;
            left -= shares[k];
          }
        shares[last] = left;
      }
      size_t at = size_t(error + max_error16);
      t.below[mask][at] = uint64_t(shares[1] + share_bias) |
                          uint64_t(shares[2] + share_bias) << 16 |
                          uint64_t(shares[3] + share_bias) << 32;
      t.right_for[mask][at] = int8_t(shares[0]);
    }
  for (int v = -value_margin; v <= max_value16 + value_margin; ++v) {
    int clamped = std::clamp(v, 0, max_value16);
    uint8_t level = nearest16[size_t(clamped)];
    int error = clamped - int(widen5(level)) * sixteenths;
    size_t at = size_t(v + value_margin);
    t.level[at] = level;
    t.error[at] = uint8_t(error + max_error16);
    t.right[at] = t.right_for[all_four][t.error[at]];
  }
  return t;
}
constexpr diffusion_tables diffusion = make_diffusion_tables();

// The bounds the value margin rests on: every error within max_error16, and
// so every share, which is never more than the whole error.
constexpr bool within_bounds() {
  auto magnitude = [](int v) { return v < 0 ? -v : v; };
  for (uint8_t error : diffusion.error)
    if (error >= error_count) return false;
  for (unsigned mask = 0; mask < 16; ++mask)
    for (int at = 0; at < error_count; ++at) {
      int error = at - max_error16, sum = diffusion.right_for[mask][size_t(at)];
      for (int lane = 0; lane < 3; ++lane)
        sum += int(diffusion.below[mask][size_t(at)] >> (16 * lane) & 0xFFFF) - share_bias;
      if (sum != (mask == 0 ? 0 : error)) return false;  // no error lost
      if (magnitude(diffusion.right_for[mask][size_t(at)]) > magnitude(error)) return false;
      for (int lane = 0; lane < 3; ++lane) {
        int share = int(diffusion.below[mask][size_t(at)] >> (16 * lane) & 0xFFFF) - share_bias;
        if (magnitude(share) > magnitude(error)) return false;
      }
    }
  return true;
}
static_assert(within_bounds());

// The errors of a row, four words a column: blue, green and red with their
// biases, and one unused so that a column is a power of two wide.
constexpr size_t cell = 4;

// One channel's run along a row: the share from the left and the window on
// the row below.
struct channel_run {
  ptrdiff_t carry = 0;
  uint64_t window = window_start;

  // Quantises the source value `source` with `from_above` (a stored
  // column) when the neighbours in `mask` take a share; stores column i - 1
  // of the row below, now complete, in `done` and returns the level.
  uint32_t quantise(uint32_t source, uint16_t from_above, unsigned mask, uint16_t& done) {
    size_t at = size_t(ptrdiff_t(source) * sixteenths + from_above + carry);
    assert(at < size_t(value_count));
    uint8_t error = diffusion.error[at];
    carry = diffusion.right_for[mask][error];
    give(diffusion.below[mask][error], done);
    return diffusion.level[at];
  }
  // A transparent pixel: it takes nothing and gives nothing.
  void skip(uint16_t& done) {
    carry = 0;
    give(nothing_below, done);
  }
  void give(below_shares shares, uint16_t& done) {
    window += shares;
    done = uint16_t(window);
    window >>= 16;
  }
};

// The short path: pixels i ... end - 1, each opaque with its four
// neighbours to the right and below. The same steps as channel_run::quantise
// with mask all_four, written out on local copies so that the whole state
// stays in registers.
void diffuse_full_run(const uint32_t* row, uint16_t* errors, uint16_t* out, size_t i, size_t end,
                      channel_run (&runs)[3]) {
  const diffusion_tables& t = diffusion;
  ptrdiff_t carry_b = runs[0].carry, carry_g = runs[1].carry, carry_r = runs[2].carry;
  uint64_t window_b = runs[0].window, window_g = runs[1].window, window_r = runs[2].window;
  for (; i < end; ++i) {
    uint32_t p = row[i];
    uint16_t* done = errors + cell * i;  // column i - 1
    const uint16_t* from_above = done + cell;
    size_t at_b = size_t(ptrdiff_t(p & 0xFF) * sixteenths + from_above[0] + carry_b);
    size_t at_g = size_t(ptrdiff_t((p >> 8) & 0xFF) * sixteenths + from_above[1] + carry_g);
    size_t at_r = size_t(ptrdiff_t((p >> 16) & 0xFF) * sixteenths + from_above[2] + carry_r);
    assert(at_b < size_t(value_count) && at_g < size_t(value_count) && at_r < size_t(value_count));
    carry_b = t.right[at_b], carry_g = t.right[at_g], carry_r = t.right[at_r];
    window_b += t.below[all_four][t.error[at_b]];
    window_g += t.below[all_four][t.error[at_g]];
    window_r += t.below[all_four][t.error[at_r]];
    done[0] = uint16_t(window_b), done[1] = uint16_t(window_g), done[2] = uint16_t(window_r);
    window_b >>= 16, window_g >>= 16, window_r >>= 16;
    out[i] = uint16_t(gc_opaque_bit | uint32_t(t.level[at_r]) << gc_red_shift |
                      uint32_t(t.level[at_g]) << gc_green_shift | t.level[at_b]);
  }
  runs[0] = {carry_b, window_b}, runs[1] = {carry_g, window_g}, runs[2] = {carry_r, window_r};
}

// Whether every pixel of a row stays opaque.
bool all_opaque(const uint32_t* row, size_t w) {
  uint32_t all = ~0u;
  for (size_t i = 0; i < w; ++i) all &= row[i];
  return opaque(all);  // opaque means the top bit set, so the AND of the words tells
}

void convert_diffused(const sprite_pixels& s, std::span<uint16_t> words) {
  const size_t w = s.width;
  if (w == 0 || s.height == 0) return;
  // What the row above gave this row, column i in cell i + 1. Once pixel i
  // has given its share below left, column i - 1 of the row below is
  // complete and takes the place of column i - 1 of this row, which is no
  // longer needed; so cell 0 takes the shares for column -1 (always
  // nothing). Nothing given is the bias alone.
  std::vector<uint16_t> cells(cell * (w + 2), uint16_t(stored_bias));
  uint16_t* errors = cells.data();
  bool row_opaque = all_opaque(s.row(0), w);
  for (size_t j = 0; j < s.height; ++j) {
    const uint32_t* row = s.row(j);
    const uint32_t* row_below = j + 1 < s.height ? s.row(j + 1) : nullptr;
    bool below_opaque = row_below && all_opaque(row_below, w);
    // The neighbours of pixel i that take a share (bit k for fs_weight[k]).
    auto takers = [&](size_t i) {
      unsigned mask = i + 1 < w && opaque(row[i + 1]);
      if (row_below)
        mask |= unsigned(i > 0 && opaque(row_below[i - 1])) << 1 |
                unsigned(opaque(row_below[i])) << 2 |
                unsigned(i + 1 < w && opaque(row_below[i + 1])) << 3;
      return mask;
    };
    uint16_t* out = words.data() + j * w;
    channel_run runs[3];  // blue, green, red
    size_t i = 0;
    while (i < w) {
      uint32_t p = row[i];
      uint16_t* done = errors + cell * i;  // column i - 1
      uint32_t five[3];
      if (!opaque(p)) {
        // Transparent: the nearest level.
        for (int c = 0; c < 3; ++c) {
          runs[c].skip(done[c]);
          five[c] = nearest_level((p >> channel_shift[c]) & 0xFF);
        }
      } else if (unsigned mask = takers(i); mask != all_four) {
        for (int c = 0; c < 3; ++c)
          five[c] = runs[c].quantise((p >> channel_shift[c]) & 0xFF, done[cell + c], mask, done[c]);
      } else {
        // The run of pixels like this one; it ends before the last column,
        // which has no right neighbour.
        size_t end = i + 1;
        if (row_opaque && below_opaque)
          end = w - 1;
        else
          while (end < w - 1 && opaque(row[end]) && takers(end) == all_four) ++end;
        diffuse_full_run(row, errors, out, i, end, runs);
        i = end;
        continue;
      }
      out[i] = assemble(p, five);
      ++i;
    }
    // Column w - 1 has had its shares from pixels w - 2 and w - 1; none
    // comes from column w.
    for (int c = 0; c < 3; ++c) runs[c].skip(errors[cell * w + c]);
    row_opaque = below_opaque;
  }
}

// The alpha's ordered dither: opaque when 32 x alpha > (2m + 1) x 255.
bool dithered_opaque(uint32_t alpha, size_t x, size_t y) {
  return 32 * alpha > (2 * uint32_t(bayer[y % 4][x % 4]) + 1) * 255;
}

// Floyd-Steinberg on the alpha among the pixels of partial alpha, errors in
// sixteenths. Every share but the last one given is rounded toward zero and
// the last takes the rest.
void diffuse_alpha(std::span<uint32_t> pixels, size_t width, size_t height) {
  auto partial = [](uint32_t p) { return (p >> 24) != 0 && (p >> 24) != 255; };
  // The error given to each pixel of this row and the next.
  std::vector<int32_t> here(width), below(width);
  for (size_t y = 0; y < height; ++y) {
    uint32_t* row = pixels.data() + y * width;
    const uint32_t* next = y + 1 < height ? row + width : nullptr;
    std::fill(below.begin(), below.end(), 0);
    for (size_t x = 0; x < width; ++x) {
      uint32_t alpha = row[x] >> 24;
      if (!partial(row[x])) continue;
      int32_t value = int32_t(alpha) * sixteenths + here[x];
      bool on = 2 * value > 255 * sixteenths;
      int32_t error = value - (on ? 255 * sixteenths : 0);
      row[x] = (row[x] & 0xFFFFFF) | (on ? 0xFF000000u : 0);
      // Right, below left, below, below right.
      int32_t* to[4] = {x + 1 < width && partial(row[x + 1]) ? &here[x + 1] : nullptr,
                        next && x > 0 && partial(next[x - 1]) ? &below[x - 1] : nullptr,
                        next && partial(next[x]) ? &below[x] : nullptr,
                        next && x + 1 < width && partial(next[x + 1]) ? &below[x + 1] : nullptr};
      int32_t total = 0;
      int last = -1;
      for (int k = 0; k < 4; ++k)
        if (to[k]) total += fs_weight[k], last = k;
      int32_t left = error;
      for (int k = 0; k < last; ++k)
        if (to[k]) {
          int32_t share = error * fs_weight[k] / total;
          *to[k] += share;
          left -= share;
        }
      if (last >= 0) *to[last] += left;
    }
    std::swap(here, below);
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
    case colour_mode::top_bits:
      return "top-bits";
    case colour_mode::round:
      return "round";
    case colour_mode::ordered:
      return "ordered";
    case colour_mode::diffuse:
      return "diffuse";
  }
  return "?";
}

std::optional<alpha_mode> parse_alpha_mode(std::string_view name) {
  for (alpha_mode mode : {alpha_mode::threshold, alpha_mode::dither, alpha_mode::diffuse})
    if (name == alpha_mode_name(mode)) return mode;
  return std::nullopt;
}

const char* alpha_mode_name(alpha_mode mode) {
  switch (mode) {
    case alpha_mode::threshold:
      return "threshold";
    case alpha_mode::dither:
      return "dither";
    case alpha_mode::diffuse:
      return "diffuse";
  }
  return "?";
}

void apply_alpha_rule(std::span<uint32_t> pixels, size_t width, size_t height,
                      const alpha_rule& rule) {
  assert(pixels.size() == width * height);
  assert(rule.threshold >= 1 && rule.threshold <= 255);
  auto set = [](uint32_t& p, bool on) { p = (p & 0xFFFFFF) | (on ? 0xFF000000u : 0); };
  switch (rule.mode) {
    case alpha_mode::threshold:
      for (uint32_t& p : pixels) set(p, (p >> 24) >= rule.threshold);
      break;
    case alpha_mode::dither:
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
          uint32_t& p = pixels[y * width + x];
          set(p, dithered_opaque(p >> 24, x, y));
        }
      break;
    case alpha_mode::diffuse:
      diffuse_alpha(pixels, width, height);
      break;
  }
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

void copy_upright(const sprite_pixels& sprite, size_t left, size_t top, size_t width, size_t height,
                  std::span<uint32_t> out) {
  assert(out.size() == width * height);
  for (size_t j = 0; j < height; ++j)
    std::copy_n(sprite.row(top + j) + left, width, out.begin() + std::ptrdiff_t(j * width));
}

void convert_sprite(const sprite_pixels& sprite, const colour_settings& settings,
                    std::span<uint16_t> words) {
  assert(words.size() == sprite.width * sprite.height);
  if (settings.bleed || settings.alpha) {
    // The opacity decided first, on a copy, so that the bleed and the colour
    // mode see the pixels as they will show.
    std::vector<uint32_t> upright(sprite.width * sprite.height);
    copy_upright(sprite, 0, 0, sprite.width, sprite.height, upright);
    if (settings.alpha) apply_alpha_rule(upright, sprite.width, sprite.height, *settings.alpha);
    if (settings.bleed) bleed_colours(upright, sprite.width, sprite.height);
    convert_sprite(sprite_pixels{upright.data(), sprite.width, sprite.height, false},
                   colour_settings{settings.mode}, words);
    return;
  }
  if (settings.mode == colour_mode::diffuse)
    convert_diffused(sprite, words);
  else
    convert_per_pixel(sprite, settings.mode, words);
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

double sprite_quality::coverage_error() const {
  return pixels == 0 ? 0.0 : double(coverage_error_sum) / (255.0 * 16.0 * double(pixels));
}

namespace {

// The sum of |[1 2 1] x [1 2 1] blur of (alpha - 255 x bit)| x 16, edges
// clamped: rows blurred across into a window of three, then down.
uint64_t coverage_error_sum(const sprite_pixels& sprite, std::span<const uint16_t> words) {
  const size_t w = sprite.width, h = sprite.height;
  if (w == 0 || h == 0) return 0;
  auto across = [&](size_t j, std::vector<int32_t>& out) {
    const uint32_t* row = sprite.row(j);
    const uint16_t* bits = words.data() + j * w;
    auto d = [&](size_t i) { return int32_t(row[i] >> 24) - (bits[i] & gc_opaque_bit ? 255 : 0); };
    for (size_t i = 0; i < w; ++i) out[i] = d(i ? i - 1 : 0) + 2 * d(i) + d(i + 1 < w ? i + 1 : i);
  };
  std::vector<int32_t> above(w), here(w), under(w);
  across(0, here);
  above = here;
  uint64_t sum = 0;
  for (size_t j = 0; j < h; ++j) {
    if (j + 1 < h)
      across(j + 1, under);
    else
      under = here;
    for (size_t i = 0; i < w; ++i) {
      int32_t v = above[i] + 2 * here[i] + under[i];
      sum += uint64_t(v < 0 ? -v : v);
    }
    std::swap(above, here);
    std::swap(here, under);
  }
  return sum;
}

}  // namespace

sprite_quality measure_sprite(const sprite_pixels& sprite, std::span<const uint16_t> words) {
  assert(words.size() == sprite.width * sprite.height);
  sprite_quality q;
  q.pixels = sprite.width * sprite.height;
  for (size_t j = 0; j < sprite.height; ++j) {
    const uint32_t* row = sprite.row(j);
    for (size_t i = 0; i < sprite.width; ++i) {
      uint32_t p = row[i], alpha = p >> 24;
      uint16_t word = words[j * sprite.width + i];
      bool shown = word & gc_opaque_bit;
      if (alpha != 0 && alpha != 255) ++q.partial_alpha;
      if (shown != opaque(p)) ++q.opacity_changed;
      if (!shown) continue;
      ++q.opaque;
      for (int c = 0; c < 3; ++c) {
        int32_t source = int32_t((p >> channel_shift[c]) & 0xFF);
        int32_t shown_value = int32_t(widen5((word >> word_shift[c]) & top_level));
        q.squared_error += uint64_t((source - shown_value) * (source - shown_value));
      }
    }
  }
  q.coverage_error_sum = coverage_error_sum(sprite, words);
  return q;
}

}  // namespace texpage
