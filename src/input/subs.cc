// The subtexture array and the name derivation.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "input/input.h"

namespace texpage {

// The name runs from just after the last "/" (or, in a path without any "/",
// the last "\") to just before the last "." of the whole path. A "." that
// lies only in a directory part ("dir.d/wall", "../wall") ends nothing: the
// name then runs to the end of the path.
std::string stem(std::string_view path) {
  size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) separator = path.rfind('\\');
  size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  size_t end = path.rfind('.');
  if (end == std::string_view::npos || end < start) end = path.size();
  return std::string(path.substr(start, end - start));
}

void convert_to_words(subtexture& sub) {
  const tga_image& image = sub.image;
  size_t width = image.width, height = image.height;
  sub.words.resize(width * height);
  for (size_t j = 0; j < height; ++j) {
    size_t source_row = image.bottom_up ? height - 1 - j : j;
    const uint32_t* source = image.pixels.data() + source_row * width;
    uint16_t* target = sub.words.data() + j * width;
    for (size_t i = 0; i < width; ++i) target[i] = gc_pixel_word(source[i]);
  }
  sub.image = tga_image();
}

namespace {

tga_image read_image(const char* path, std::vector<uint8_t>& buffer) {
  if (!is_png_path(path)) return read_tga(path, buffer);
  read_file(path, buffer);
  return decode_png(buffer, path);
}

}  // namespace

std::vector<subtexture> get_subs(std::span<const input_file> files, const console& con,
                                 int jobs) {
  progress(con, "Reading TGA files ... ");
  std::vector<subtexture> subs(files.size());
  // Workers take the inputs in order, a few at a time, each into its own
  // record; each reuses one file buffer, which grows to the largest file it
  // reads and goes at the end. A worker that fails notes the input and its
  // message and stops; the others stop at inputs past the first failure
  // noted so far but finish every input before it, so the failure reported
  // is the first in input order, whatever the timing.
  constexpr size_t batch = 16;
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  size_t first_failure = files.size();
  std::atomic<size_t> failure_bound{files.size()};
  std::string failure_message;
  auto work = [&] {
    std::vector<uint8_t> buffer;
    for (;;) {
      size_t start = next.fetch_add(batch);
      if (start >= files.size()) return;
      for (size_t i = start; i < std::min(start + batch, files.size()); ++i) {
        if (i > failure_bound.load(std::memory_order_relaxed)) return;
        subtexture& sub = subs[i];
        try {
          sub.image = read_image(files[i].path.c_str(), buffer);
        } catch (const fatal_error& error) {
          std::lock_guard<std::mutex> hold(failure_lock);
          if (i < first_failure) {
            first_failure = i;
            failure_message = error.what();
            failure_bound.store(i, std::memory_order_relaxed);
          }
          return;
        }
        sub.width = sub.image.width;
        sub.height = sub.image.height;
        // Two bytes a pixel from here on, and the picture upright.
        convert_to_words(sub);
        sub.name = files[i].name;
        sub.path = files[i].path.c_str();
      }
    }
  };
  int threads = std::max(1, std::min<int>(jobs, int((files.size() + batch - 1) / batch)));
  {
    std::vector<std::jthread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (first_failure < files.size()) throw fatal_error(failure_message);
  progress(con, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
