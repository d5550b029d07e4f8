// What each colour conversion costs on a set of real sprites, through the
// library's own conversion functions (the ones texpage runs per sprite):
//
//   quality_bench [--runs=N] [--alpha-only] FILE.png ...
//
// Every sprite is decoded with libpng and converted in every mode. Scored
// are the pixels that stay opaque (alpha above 127), with the target's
// widening of five bits to eight (repeating the top bits), against the 8-bit
// source:
//   PSNR          10 log10(255^2 / MSE), MSE over all opaque channels of the set
//   blurred PSNR  the same after a 3 x 3 mean over the opaque pixels around
//                 each opaque pixel (the same mask for source and result)
//   mean error    mean of (shown - source) over the opaque channels
//   ms / 13 pages one thread converting 13 x 1024 x 1024 pixels: the sprites
//                 are converted over and over until at least that many pixels
//                 are done; the time is scaled to exactly that many; median of
//                 the runs
// and the fringe: over every transparent pixel with an opaque pixel among
// its four neighbours, the mean absolute difference per channel (in 1/255)
// between the colour the target shows there and at that opaque neighbour,
// with and without --bleed.
//
// Then the opacity bit, on the sprites with partial alpha: per alpha rule
// (the default, a few thresholds, the ordered dither and the diffusion of
// the alpha) the blurred coverage error, the mean over those sprites' pixels
// of |blur(alpha / 255) - blur(bit)| with the 3 x 3 [1 2 1] x [1 2 1] / 16
// blur, edges clamped (as the report gives it per sprite), the pixels whose
// bit the rule moves from the default's side, and ms per 13 pages.
// --alpha-only prints that table alone, and fails when no sprite has
// partial alpha.

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "pages/colour.h"
#include "testing/inputs.h"

namespace {

using namespace texpage;

struct sprite {
  std::string path;
  size_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // upright, blue in bits 0-7 ... alpha 24-31
  sprite_pixels view() const { return {pixels.data(), width, height, false}; }
};

bool decode_png(const std::string& path, sprite& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;  // bytes blue, green, red, alpha
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  out.path = path;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(out.width * out.height);
  for (size_t k = 0; k < out.pixels.size(); ++k) out.pixels[k] = get_le32(&bytes[4 * k]);
  return true;
}

bool opaque(uint32_t p) {
  return (p >> 24) > 127;
}
int source_channel(uint32_t p, int c) {
  return int((p >> (8 * c)) & 0xFF);
}
int shown_channel(uint16_t w, int c) {
  return int(widen5((w >> (5 * c)) & 0x1F));
}

struct scores {
  double squared = 0, blurred_squared = 0, signed_error = 0;
  uint64_t channels = 0;
  double fringe = 0;
  uint64_t fringe_pairs = 0;
  double source_fringe = 0;

  static double psnr(double squared, uint64_t n) {
    return n == 0 || squared == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(n) / squared);
  }
};

void score(const sprite& s, const std::vector<uint16_t>& words, scores& total) {
  const size_t w = s.width, h = s.height;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      size_t at = y * w + x;
      if (!opaque(s.pixels[at])) continue;
      double blur_source[3] = {}, blur_shown[3] = {};
      int n = 0;
      for (size_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < h; ++ny)
        for (size_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < w; ++nx) {
          size_t b = ny * w + nx;
          if (!opaque(s.pixels[b])) continue;
          ++n;
          for (int c = 0; c < 3; ++c) {
            blur_source[c] += source_channel(s.pixels[b], c);
            blur_shown[c] += shown_channel(words[b], c);
          }
        }
      for (int c = 0; c < 3; ++c) {
        double d = shown_channel(words[at], c) - source_channel(s.pixels[at], c);
        total.squared += d * d;
        total.signed_error += d;
        double bd = (blur_shown[c] - blur_source[c]) / n;
        total.blurred_squared += bd * bd;
      }
      total.channels += 3;
    }
  // Fringe: transparent pixels beside an opaque one (four neighbours).
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      size_t at = y * w + x;
      if (opaque(s.pixels[at])) continue;
      const long dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
      for (int k = 0; k < 4; ++k) {
        long nx = long(x) + dx[k], ny = long(y) + dy[k];
        if (nx < 0 || ny < 0 || nx >= long(w) || ny >= long(h)) continue;
        size_t b = size_t(ny) * w + size_t(nx);
        if (!opaque(s.pixels[b])) continue;
        for (int c = 0; c < 3; ++c) {
          total.fringe += std::abs(shown_channel(words[at], c) - shown_channel(words[b], c));
          total.source_fringe +=
              std::abs(source_channel(s.pixels[at], c) - source_channel(s.pixels[b], c));
        }
        total.fringe_pairs += 3;
      }
    }
}

double time_13_pages(const std::vector<sprite>& sprites, const colour_settings& settings,
                     int runs) {
  const double page_pixels = 13.0 * 1024 * 1024;
  size_t largest = 0;
  for (const sprite& s : sprites) largest = std::max(largest, s.pixels.size());
  std::vector<uint16_t> words(largest);
  std::vector<double> times;
  uint64_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    size_t done = 0;
    auto start = std::chrono::steady_clock::now();
    while (double(done) < page_pixels)
      for (const sprite& s : sprites) {
        std::span<uint16_t> out(words.data(), s.pixels.size());
        convert_sprite(s.view(), settings, out);
        sink += out.empty() ? 0 : out[out.size() / 2];
        done += s.pixels.size();
      }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count() * page_pixels / double(done));
  }
  std::sort(times.begin(), times.end());
  if (sink == 1) std::fputs("", stderr);  // keeps the work observable
  return times[times.size() / 2];
}

// The sprites with partial alpha: each rule's coverage error against the
// default's (target: at most half). Returns whether the target is met.
bool alpha_table(const std::vector<sprite>& sprites, int runs, std::string& verdicts) {
  std::vector<sprite> soft;
  for (const sprite& s : sprites)
    if (std::any_of(s.pixels.begin(), s.pixels.end(),
                    [](uint32_t p) { return (p >> 24) != 0 && (p >> 24) != 255; }))
      soft.push_back(s);
  if (soft.empty()) {
    std::printf("no sprite with partial alpha\n");
    return true;
  }
  struct rule_row {
    std::string what;
    std::optional<alpha_rule> rule;
  };
  std::vector<rule_row> rows = {{"default (alpha 128 and up)", std::nullopt}};
  for (uint32_t t : {32u, 64u, 96u, 160u, 192u})
    rows.push_back({"threshold " + std::to_string(t), alpha_rule{alpha_mode::threshold, t}});
  rows.push_back({"dither (4 x 4 ordered)", alpha_rule{alpha_mode::dither}});
  rows.push_back({"diffuse (Floyd-Steinberg)", alpha_rule{alpha_mode::diffuse}});
  uint64_t pixels = 0, partial = 0;
  for (const sprite& s : soft) {
    pixels += s.pixels.size();
    for (uint32_t p : s.pixels) partial += (p >> 24) != 0 && (p >> 24) != 255;
  }
  std::printf("%zu sprites with partial alpha, %llu pixels, %llu of them partial\n\n", soft.size(),
              (unsigned long long)pixels, (unsigned long long)partial);
  std::printf(
      "| alpha rule | coverage error after a 3x3 blur | against the default | "
      "pixels moved from the default's side | ms / 13 pages |\n|---|---|---|---|---|\n");
  double base = 0, dither = 0, diffuse = 0;
  for (const rule_row& row : rows) {
    colour_settings settings;
    settings.alpha = row.rule;
    uint64_t sum = 0, moved = 0;
    for (const sprite& s : soft) {
      sprite_quality q = measure_sprite(s.view(), testing::convert_sprite(s.view(), settings));
      sum += q.coverage_error_sum;
      moved += q.opacity_changed;
    }
    double error = double(sum) / (255.0 * 16.0 * double(pixels));
    if (!row.rule) base = error;
    if (row.rule && row.rule->mode == alpha_mode::dither) dither = error;
    if (row.rule && row.rule->mode == alpha_mode::diffuse) diffuse = error;
    std::printf("| %s | %.4f | %.2f | %llu | %.1f |\n", row.what.c_str(), error,
                base > 0 ? error / base : 1.0, (unsigned long long)moved,
                time_13_pages(soft, settings, runs));
  }
  char line[200];
  bool ok = dither <= base / 2;
  std::snprintf(line, sizeof line,
                "alpha dither: coverage error %.4f -> %.4f (at most half: %s); diffuse %.4f\n",
                base, dither, ok ? "met" : "MISSED", diffuse);
  verdicts += line;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool alpha_only = false;
  std::vector<sprite> sprites;
  size_t refused = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
      continue;
    }
    if (std::strcmp(argv[i], "--alpha-only") == 0) {
      alpha_only = true;
      continue;
    }
    sprite s;
    if (decode_png(argv[i], s) && s.width > 0 && s.height > 0)
      sprites.push_back(std::move(s));
    else
      ++refused;
  }
  if (sprites.empty()) {
    std::fputs("usage: quality_bench [--runs=N] [--alpha-only] FILE.png ...\n", stderr);
    return 1;
  }
  size_t pixels = 0, opaque_pixels = 0, partial = 0;
  for (const sprite& s : sprites)
    for (uint32_t p : s.pixels) {
      ++pixels;
      opaque_pixels += opaque(p);
      partial += (p >> 24) != 0 && (p >> 24) != 255;
    }
  std::printf(
      "%zu sprites (%zu files not decoded), %zu pixels, %zu opaque, %zu with partial alpha\n\n",
      sprites.size(), refused, pixels, opaque_pixels, partial);
  std::string verdicts;
  if (alpha_only) {
    if (partial == 0) {
      std::fputs("no sprite with partial alpha\n", stderr);
      return 1;
    }
    bool met = alpha_table(sprites, runs, verdicts);
    std::printf("\n%s", verdicts.c_str());
    return met ? 0 : 2;
  }

  const colour_mode modes[] = {colour_mode::top_bits, colour_mode::round, colour_mode::ordered,
                               colour_mode::diffuse};
  std::printf(
      "| conversion | PSNR (dB) | PSNR after a 3x3 blur (dB) | mean error | ms / 13 pages "
      "| fringe (/255) | fringe with --bleed (/255) | ms / 13 pages with --bleed |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  double base_psnr = 0, base_blur = 0, base_fringe = 0, source_fringe = 0;
  bool ok = true;
  for (colour_mode mode : modes) {
    scores plain, bled;
    for (const sprite& s : sprites) {
      score(s, testing::convert_sprite(s.view(), {mode, false}), plain);
      score(s, testing::convert_sprite(s.view(), {mode, true}), bled);
    }
    double psnr = scores::psnr(plain.squared, plain.channels);
    double blur = scores::psnr(plain.blurred_squared, plain.channels);
    double mean = plain.signed_error / double(plain.channels);
    double fringe = plain.fringe / double(std::max<uint64_t>(plain.fringe_pairs, 1));
    double fringe_bled = bled.fringe / double(std::max<uint64_t>(bled.fringe_pairs, 1));
    double ms = time_13_pages(sprites, {mode, false}, runs);
    double ms_bled = time_13_pages(sprites, {mode, true}, runs);
    std::printf("| %s | %.2f | %.2f | %+.3f | %.1f | %.2f | %.2f | %.1f |\n",
                colour_mode_name(mode), psnr, blur, mean, ms, fringe, fringe_bled, ms_bled);
    char line[200];
    if (mode == colour_mode::top_bits) {
      base_psnr = psnr;
      base_blur = blur;
      base_fringe = fringe;
      source_fringe = plain.source_fringe / double(std::max<uint64_t>(plain.fringe_pairs, 1));
      std::snprintf(line, sizeof line, "bleed: fringe %.2f -> %.2f (at most a quarter: %s)\n",
                    fringe, fringe_bled, fringe_bled <= fringe / 4 ? "met" : "MISSED");
      ok = ok && fringe_bled <= fringe / 4;
      verdicts += line;
    }
    if (mode == colour_mode::round) {
      std::snprintf(line, sizeof line, "round: PSNR %+.2f dB over top-bits (at least +2: %s)\n",
                    psnr - base_psnr, psnr - base_psnr >= 2 ? "met" : "MISSED");
      ok = ok && psnr - base_psnr >= 2;
      verdicts += line;
    }
    if (mode == colour_mode::diffuse) {
      std::snprintf(line, sizeof line,
                    "diffuse: blurred PSNR %+.2f dB over top-bits (at least +10: %s)\n",
                    blur - base_blur, blur - base_blur >= 10 ? "met" : "MISSED");
      ok = ok && blur - base_blur >= 10;
      verdicts += line;
    }
    std::snprintf(line, sizeof line, "%s: %.1f ms per 13 pages on one thread (at most 100: %s)\n",
                  colour_mode_name(mode), ms, ms <= 100 ? "met" : "MISSED");
    ok = ok && ms <= 100;
    verdicts += line;
  }
  std::printf(
      "\nfringe of the source pixels themselves: %.2f /255 a channel (%.2f shown, top-bits)\n\n",
      source_fringe, base_fringe);
  ok = alpha_table(sprites, runs, verdicts) && ok;
  std::printf("\n%s", verdicts.c_str());
  return ok ? 0 : 2;
}
