// Writes the seed corpora of the fuzz targets:
//   make_seeds TGA_DIR PIPELINE_DIR VIEW_DIR PNG_DIR JPEG_DIR WEBP_DIR GIF_DIR BMP_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "checks.h"

namespace {

// Fills eight existing folders with numbered seed files, one folder for each set, and stops with
// status 1 at the first file that fails. The sets come from the check functions' seed makers,
// except the second, which is spelled out in main. An older file of the same name is replaced, but
// higher-numbered leftovers stay.
bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream in its failed state, so this reports a missing folder too.
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Nine counts the program name and the eight folders.
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: make_seeds TGA_DIR PIPELINE_DIR VIEW_DIR PNG_DIR JPEG_DIR WEBP_DIR "
                 "GIF_DIR BMP_DIR\n");
    return 2;
  }
  // The number restarts at 0 for each set, so a first folder of "t" gets t/seed0.tga, t/seed1.tga
  // and so on.
  auto seeds = texpage::fuzz::tga_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[1]) + "/seed" + std::to_string(k) + ".tga", seeds[k])) return 1;
  std::vector<std::vector<uint8_t>> shapes = {
      {0, 5, 7, 0, 9, 3, 1, 1},
      {1, 0x80, 2, 4, 0, 0x41, 9, 3, 2, 7, 0, 5, 5, 4},
      {0, 0, 0, 0, 0, 0, 0, 3},
  };
  // These names have no suffix, and neither do the next set's, so giving both sets the same folder
  // would overwrite seeds.
  for (size_t k = 0; k < shapes.size(); ++k)
    if (!write(std::string(argv[2]) + "/seed" + std::to_string(k), shapes[k])) return 1;
  seeds = texpage::fuzz::view_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[3]) + "/seed" + std::to_string(k), seeds[k])) return 1;
  seeds = texpage::fuzz::png_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[4]) + "/seed" + std::to_string(k) + ".png", seeds[k])) return 1;
  seeds = texpage::fuzz::jpeg_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[5]) + "/seed" + std::to_string(k) + ".jpg", seeds[k])) return 1;
  seeds = texpage::fuzz::webp_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[6]) + "/seed" + std::to_string(k) + ".webp", seeds[k])) return 1;
  seeds = texpage::fuzz::gif_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[7]) + "/seed" + std::to_string(k) + ".gif", seeds[k])) return 1;
  seeds = texpage::fuzz::bmp_seeds();
  for (size_t k = 0; k < seeds.size(); ++k)
    if (!write(std::string(argv[8]) + "/seed" + std::to_string(k) + ".bmp", seeds[k])) return 1;
  return 0;
}
