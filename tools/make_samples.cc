// Writes the bundled sample sprites: make_samples DIR
//
// Each is a small picture with real content (shapes, gradients and
// transparency) in one of the TGA layouts the tool reads, so that a run over
// the samples exercises raw and run-length encoded data, both row orders,
// right-to-left rows and an image ID field. They are the first files a new
// user opens, so each is one that common image tools read too: run-length
// packets end at row ends and no true-colour image carries a colour map.
// The tool reads those unusual forms as well; the tests make their own.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "input/formats/tga_write.h"

namespace {

using texpage::tga_layout;

uint32_t bgra(int r, int g, int b, int a) {
  auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(b) | (c(g) << 8) | (c(r) << 16) | (c(a) << 24);
}

using painter = std::function<uint32_t(int x, int y, int w, int h)>;

bool write_sample(const std::string& dir, const char* name, int w, int h, const painter& paint,
                  const tga_layout& layout) {
  std::vector<uint32_t> pixels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = paint(x, y, w, h);
  std::vector<uint8_t> bytes = texpage::encode_tga(uint16_t(w), uint16_t(h), pixels, layout);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// A shaded ball on a transparent background.
uint32_t ball(int x, int y, int w, int h) {
  double dx = (x + 0.5 - w / 2.0) / (w / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0);
  double d = dx * dx + dy * dy;
  if (d > 1) return bgra(0, 0, 0, 0);
  double light = 0.35 + 0.65 * std::sqrt(1 - d) * (1 - 0.4 * (dx + dy));
  return bgra(int(230 * light), int(60 * light), int(40 * light), 255);
}

// A rainbow ramp, left to right, with alpha fading top to bottom.
uint32_t ramp(int x, int y, int w, int h) {
  double t = double(x) / (w - 1) * 6;
  int seg = int(t) % 6;
  int f = int((t - int(t)) * 255);
  int r[] = {255, 255 - f, 0, 0, f, 255}, g[] = {f, 255, 255, 255 - f, 0, 0},
      b[] = {0, 0, f, 255, 255, 255 - f};
  return bgra(r[seg], g[seg], b[seg], 255 - 255 * y / h);
}

// A green ring: run-length encoding shines on its flat runs.
uint32_t ring(int x, int y, int w, int h) {
  double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
  double d = std::sqrt(dx * dx + dy * dy) / (w / 2.0);
  return d > 0.6 && d < 0.95 ? bgra(40, 200, 70, 255) : bgra(0, 0, 0, 0);
}

// A checkerboard with a diagonal stripe.
uint32_t checker(int x, int y, int, int) {
  if (x == y) return bgra(255, 255, 0, 255);
  return ((x / 8) + (y / 8)) % 2 ? bgra(240, 240, 240, 255) : bgra(30, 30, 90, 255);
}

// A five-pointed star, half transparent at its tips.
uint32_t star(int x, int y, int w, int h) {
  double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
  double angle = std::atan2(dy, dx), radius = std::sqrt(dx * dx + dy * dy) / (h / 2.0);
  double edge = 0.55 + 0.4 * std::cos(5 * angle);
  if (radius > edge) return bgra(0, 0, 0, 0);
  return bgra(250, 210, 40, radius > edge * 0.8 ? 140 : 255);
}

// A stone wall of bricks with mortar lines.
uint32_t wall(int x, int y, int, int) {
  int row = y / 12;
  int shifted = x + (row % 2) * 16;
  if (y % 12 == 0 || shifted % 32 == 0) return bgra(180, 180, 170, 255);
  int shade = ((shifted / 32) * 37 + row * 53) % 40;
  return bgra(150 + shade, 70 + shade / 2, 50, 255);
}

// A vertical banner: blue to white gradient top to bottom, with a border.
uint32_t banner(int x, int y, int w, int h) {
  if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) return bgra(20, 20, 20, 255);
  int t = 255 * y / h;
  return bgra(t, t, 255, 255);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_samples DIR\n", stderr);
    return 2;
  }
  std::string dir = argv[1];
  tga_layout raw_top;
  tga_layout raw_bottom;
  raw_bottom.bottom_up = true;
  tga_layout rle_top;
  rle_top.rle = true;
  tga_layout with_id;
  with_id.id = "texpage sample sprite";
  with_id.bottom_up = true;
  tga_layout rle_bottom;
  rle_bottom.rle = true;
  rle_bottom.bottom_up = true;
  tga_layout mirrored;
  mirrored.right_to_left = true;

  bool ok = write_sample(dir, "ball.tga", 64, 64, ball, raw_bottom) &&
            write_sample(dir, "ramp.tga", 300, 40, ramp, raw_top) &&
            write_sample(dir, "ring.tga", 48, 48, ring, rle_top) &&
            write_sample(dir, "checker.tga", 32, 32, checker, mirrored) &&
            write_sample(dir, "star.tga", 90, 90, star, with_id) &&
            write_sample(dir, "wall.tga", 700, 180, wall, rle_bottom) &&
            write_sample(dir, "banner.tga", 40, 260, banner, raw_top);
  if (!ok) {
    std::fprintf(stderr, "make_samples: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
