// Writes N random sprites, sides 4 to 16 pixels, as 32-bit TGA files
// DIR/s00000.tga ... for the whole-run benchmark.
//   make_sprites DIR N [SEED]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "input/tga_write.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_sprites DIR N [SEED]\n");
    return 2;
  }
  std::string dir = argv[1];
  long n = std::strtol(argv[2], nullptr, 10);
  std::mt19937 random(argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 1u);
  std::uniform_int_distribution<int> side(4, 16);
  std::uniform_int_distribution<uint32_t> colour;
  for (long i = 0; i < n; ++i) {
    uint16_t width = uint16_t(side(random)), height = uint16_t(side(random));
    std::vector<uint32_t> pixels(size_t(width) * height);
    uint32_t base = colour(random);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = base + uint32_t(k) * 0x010203u;
    std::vector<uint8_t> bytes = texpage::encode_tga(width, height, pixels);
    char name[32];
    std::snprintf(name, sizeof name, "/s%05ld.tga", i);
    std::ofstream out(dir + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_sprites: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
