// Writes N random sprites, sides 4 to 16 pixels, as 32-bit TGA files
// DIR/s00000.tga ... for the whole-run benchmark. With --size=WxH every image
// is W x H pixels instead (52 images of 500 x 500 fill the 13 pages). With
// --paths=FILE sprite i goes to DIR/(line i of FILE) instead, its folders
// created; the same seed gives the same sprites under any paths.
//   make_sprites [--size=WxH] [--paths=FILE] DIR N [SEED]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "input/formats/tga_write.h"

int main(int argc, char** argv) {
  int fixed_width = 0, fixed_height = 0;
  int at = 1;
  if (at < argc && std::strncmp(argv[at], "--size=", 7) == 0) {
    if (std::sscanf(argv[at] + 7, "%dx%d", &fixed_width, &fixed_height) != 2 || fixed_width < 1 ||
        fixed_width > 1024 || fixed_height < 1 || fixed_height > 65535) {
      std::fprintf(stderr, "make_sprites: --size needs WxH, W 1-1024, H 1-65535\n");
      return 2;
    }
    ++at;
  }
  std::vector<std::string> paths;
  if (at < argc && std::strncmp(argv[at], "--paths=", 8) == 0) {
    std::ifstream list(argv[at] + 8);
    for (std::string line; std::getline(list, line);) paths.push_back("/" + line);
    ++at;
  }
  if (argc - at < 2) {
    std::fprintf(stderr, "usage: make_sprites [--size=WxH] [--paths=FILE] DIR N [SEED]\n");
    return 2;
  }
  std::string dir = argv[at];
  long n = std::strtol(argv[at + 1], nullptr, 10);
  std::mt19937 random(argc - at > 2 ? unsigned(std::strtoul(argv[at + 2], nullptr, 10)) : 1u);
  std::uniform_int_distribution<int> side(4, 16);
  std::uniform_int_distribution<uint32_t> colour;
  for (long i = 0; i < n; ++i) {
    uint16_t width = uint16_t(fixed_width != 0 ? fixed_width : side(random));
    uint16_t height = uint16_t(fixed_height != 0 ? fixed_height : side(random));
    std::vector<uint32_t> pixels(size_t(width) * height);
    uint32_t base = colour(random);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = base + uint32_t(k) * 0x010203u;
    std::vector<uint8_t> bytes = texpage::encode_tga(width, height, pixels);
    char number[32];
    std::snprintf(number, sizeof number, "/s%05ld.tga", i);
    std::string name = number;
    if (!paths.empty()) {
      if (size_t(i) >= paths.size()) {
        std::fprintf(stderr, "make_sprites: fewer than %ld paths\n", n);
        return 2;
      }
      name = paths[size_t(i)];
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(dir + name).parent_path(), ignored);
    }
    std::ofstream out(dir + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_sprites: cannot write %s%s\n", dir.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}
