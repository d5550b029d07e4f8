// The floors that bench/view_speed.sh times texpage-view against, each
// printing the microseconds of its timed part alone (what it reads first is
// not timed):
//
//   png_floor --threads=N FILE.png...
//     decodes the PNG files to RGBA, then encodes them all again with
//     libpng at its default settings on N threads (one picture a thread at
//     a time, taken in turn), each into a buffer large enough for one pass.
//   png_floor --write=TO FROM
//     reads every regular file under FROM, then writes each under TO at the
//     same relative path (folders made as needed) and closes it, syncing
//     nothing.

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct rgba_picture {
  png_uint_32 width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

rgba_picture decode(const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  rgba_picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::fprintf(stderr, "png_floor: %s: %s\n", path.c_str(), image.message);
    std::exit(1);
  }
  image.format = PNG_FORMAT_RGBA;
  p.width = image.width;
  p.height = image.height;
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png_floor: %s: %s\n", path.c_str(), image.message);
    std::exit(1);
  }
  return p;
}

size_t encode(const rgba_picture& p) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::unique_ptr<uint8_t[]> room(new uint8_t[size]);
  if (!png_image_write_to_memory(&image, room.get(), &size, 0, p.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png_floor: cannot encode: %s\n", image.message);
    std::exit(1);
  }
  return size;
}

double microseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

int encode_floor(int threads, const std::vector<std::string>& paths) {
  std::vector<rgba_picture> pictures;
  for (const std::string& path : paths) pictures.push_back(decode(path));
  std::atomic<size_t> next{0}, bytes{0};
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (size_t k; (k = next.fetch_add(1)) < pictures.size();) bytes += encode(pictures[k]);
      });
  }
  double us = microseconds_since(start);
  std::printf("%.0f\n", us);
  std::fprintf(stderr, "png_floor: %zu pictures, %zu PNG bytes\n", pictures.size(), bytes.load());
  return 0;
}

int write_floor(const fs::path& to, const fs::path& from) {
  struct file {
    fs::path relative;
    std::vector<char> bytes;
  };
  std::vector<file> files;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({fs::relative(entry.path(), from),
                     std::vector<char>(std::istreambuf_iterator<char>(in), {})});
  }
  auto start = std::chrono::steady_clock::now();
  for (const file& f : files) {
    fs::path path = to / f.relative;
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, f.bytes.data(), f.bytes.size()) != ssize_t(f.bytes.size()) ||
        ::close(fd) != 0) {
      std::fprintf(stderr, "png_floor: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("%.0f\n", microseconds_since(start));
  std::fprintf(stderr, "png_floor: %zu files written\n", files.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first.starts_with("--threads=") && argc > 2) {
    int threads = std::atoi(first.c_str() + 10);
    if (threads < 1) threads = 1;
    return encode_floor(threads, std::vector<std::string>(argv + 2, argv + argc));
  }
  if (first.starts_with("--write=") && argc == 3) return write_floor(first.substr(8), argv[2]);
  std::fputs("usage: png_floor --threads=N FILE.png... | png_floor --write=TO FROM\n", stderr);
  return 2;
}
