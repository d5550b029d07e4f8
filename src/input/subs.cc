// The subtexture array and the name derivation.

#include <algorithm>
#include <atomic>
#include <memory>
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

void check_fits_atlas(uint32_t width, uint32_t height, const char* path) {
  if (width > uint32_t(atlas_width))
    die("%s: Image is %u pixels wide; the atlas is only %d pixels wide\n", path, unsigned(width),
        atlas_width);
  if (height > uint32_t(max_atlas_rows_in_pages))
    die("%s: Image is %u pixels tall; no arrangement of it fits the %d pages SYSTEM.IDX holds "
        "(%d rows)\n",
        path, unsigned(height), max_pages, max_atlas_rows_in_pages);
}

void convert_to_words(subtexture& sub, const tga_image& image, const colour_settings& colour,
                      sprite_quality* quality) {
  size_t width = image.width, height = image.height;
  sub.words.resize(width * height);
  sprite_pixels sprite{image.pixels.data(), width, height, image.bottom_up != 0};
  if (colour.plain()) {
    // The default conversion, pixel by pixel with nothing else to look at.
    for (size_t j = 0; j < height; ++j) {
      const uint32_t* source = sprite.row(j);
      uint16_t* target = sub.words.data() + j * width;
      for (size_t i = 0; i < width; ++i) target[i] = gc_pixel_word(source[i]);
    }
  } else {
    convert_sprite(sprite, colour, sub.words);
  }
  if (quality) *quality = measure_sprite(sprite, sub.words);
}

namespace {

struct image_size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The checked header of an image file, TGA or PNG by its path, from its
// first bytes or the whole file: both passes take it from here.
image_size check_image_header(std::span<const uint8_t> bytes, const char* path) {
  if (is_png_path(path)) {
    png_size size = check_png_header(bytes, path);
    return {size.width, size.height};
  }
  tga_header header = check_tga_header(bytes, path);
  image_size size{header.width, header.height};
  check_fits_atlas(size.width, size.height, path);
  return size;
}

// Files of up to this many bytes are read whole in pass 1, with one read
// when they are at most `first_read` long: the bytes of nearly every sprite.
// A larger file has only its first `first_read` bytes read then (its header
// is among them): a set of large files claiming huge images costs each
// thread no more than that before their headers refuse them.
constexpr size_t small_file = size_t(1) << 20;
constexpr size_t first_read = size_t(128) << 10;
// Inputs a thread takes at a time, at most.
constexpr size_t max_batch = 64;

// The reading buffers of one thread, reused from file to file, both on
// memory pages (base/memory.h).
struct scratch {
  read_buffer file;  // a large file, whole
  // The start of a file: allocated when first needed and never filled in
  // advance, so that only the memory pages reads touch are ever held.
  read_buffer start;
  std::span<uint8_t> start_bytes() { return {start.room(small_file), small_file}; }
  // The folder of the last file read: inputs come in order, a few at a
  // time, so neighbours mostly share it.
  folder_cache folders;
  // The inputs of the batch at hand, read at once when a pass asks for it.
  batch_reader batch{max_batch};
  size_t batch_first = 0;
};

// Runs work(i, buffers) for every i below `count` on up to `jobs` threads,
// each with its own scratch. Workers take the inputs in order, a few
// at a time, and call begin(first, end, buffers) as they take each batch.
// A worker that fails notes the input and its message and stops; the
// others stop at inputs past the first failure noted so far but finish
// every input before it, so the failure reported is the first in input
// order, whatever the timing.
template <typename Work, typename Begin>
void for_each_input(size_t count, int jobs, Work work, Begin begin) {
  // Up to 64 inputs at a time, fewer when there are few inputs a thread, so
  // that a few large files still spread over every thread.
  const size_t threads_wanted = size_t(std::max(1, jobs));
  const size_t batch = std::clamp<size_t>(count / (8 * threads_wanted), 1, max_batch);
  std::atomic<size_t> next{0};
  std::mutex failure_lock;
  size_t first_failure = count;
  std::atomic<size_t> failure_bound{count};
  std::string failure_message;
  auto worker = [&] {
    scratch buffer;
    for (;;) {
      size_t start = next.fetch_add(batch);
      if (start >= count) return;
      size_t end = std::min(start + batch, count);
      if (start > failure_bound.load(std::memory_order_relaxed)) return;
      begin(start, end, buffer);
      for (size_t i = start; i < end; ++i) {
        if (i > failure_bound.load(std::memory_order_relaxed)) return;
        try {
          work(i, buffer);
        } catch (const fatal_error& error) {
          std::lock_guard<std::mutex> hold(failure_lock);
          if (i < first_failure) {
            first_failure = i;
            failure_message = error.what();
            failure_bound.store(i, std::memory_order_relaxed);
          }
          return;
        }
      }
    }
  };
  int threads = int(std::min(threads_wanted, (count + batch - 1) / batch));
  {
    std::vector<std::jthread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
  }
  if (first_failure < count) throw fatal_error(failure_message);
}

template <typename Work>
void for_each_input(size_t count, int jobs, Work work) {
  for_each_input(count, jobs, work, [](size_t, size_t, scratch&) {});
}

}  // namespace

std::vector<subtexture> get_subs(std::span<const input_file> files, const console& con, int jobs,
                                 const colour_settings& colour,
                                 std::vector<sprite_quality>* quality, bool unverified) {
  // With plain paths not yet looked at, nothing is said until every input
  // has been opened and read as a file: any failure before that may be a
  // folder's, so it becomes unverified_inputs and the run starts again.
  if (!unverified) progress(con, "Reading TGA files ... ");
  // Two passes, one open and one read for most files; with enough inputs,
  // those of each batch a thread takes are read at once (batch_reader).
  //
  // Pass 1 opens every input and reads it whole when it is at most
  // `small_file` bytes (nearly every sprite), else its first `first_read`.
  // Its header is checked from them, so that images too large for any
  // arrangement are refused before anything is allocated from their header. A small file whose pixels at 4 bytes
  // are no more than the bytes read (any complete uncompressed TGA file) is
  // decoded and converted right away: what that allocates is bounded by what
  // was actually read, never by what an unchecked header claims. Any other
  // small file keeps its bytes for pass 2 (bounded the same way); a large
  // file keeps only its size and is read again in pass 2.
  //
  // Between the passes, the set's total area is checked against the pages,
  // before any pixel of a file that compresses (or is large) is decoded: a
  // set of small files that claim huge images is refused having held no
  // more than its own bytes.
  //
  // Messages stay those of a run that checks every header first: a failure
  // in decoding during pass 1 is only noted, and reported in pass 2 at its
  // input's turn, after every header and the area have passed.
  struct pending {
    image_size size;
    bool large = false;
    std::vector<uint8_t> bytes;  // a small file not decoded yet
    std::string failure;         // a small file that failed to decode
  };
  std::vector<pending> state(files.size());
  std::vector<subtexture> subs(files.size());
  if (quality) quality->assign(files.size(), {});
  auto finish = [&](size_t i, std::span<const uint8_t> bytes) {
    subtexture& sub = subs[i];
    const char* path = files[i].path.c_str();
    // The default path: an uncompressed file goes to words directly.
    bool direct = colour.plain() && !quality && !is_png_path(path) &&
                  decode_tga_words(bytes, path, sub);
    if (!direct) {
      tga_image image = is_png_path(path) ? decode_png(bytes, path) : decode_tga(bytes, path);
      sub.width = image.width;
      sub.height = image.height;
      convert_to_words(sub, image, colour, quality ? &(*quality)[i] : nullptr);
    }
    sub.name = files[i].name;
    sub.path = path;
    sub.input = uint32_t(i);
  };

  auto first_pass = [&](size_t i, scratch& buffers) {
    const char* path = files[i].path.c_str();
    pending& p = state[i];
    std::span<const uint8_t> bytes;
    file_start start;
    if (auto read = buffers.batch.whole(i - buffers.batch_first)) {
      bytes = *read;
      start.got = bytes.size();
      start.whole = true;
    } else {
      std::span<uint8_t> room = buffers.start_bytes();
      start = read_file_start(path, room, first_read, &buffers.folders);
      bytes = std::span<const uint8_t>(room.data(), start.got);
    }
    p.size = check_image_header(bytes, path);
    if (!start.whole) {
      p.large = true;
      return;
    }
    if (uint64_t(p.size.width) * p.size.height * 4 > start.got) {
      p.bytes.assign(bytes.begin(), bytes.end());
      return;
    }
    try {
      finish(i, bytes);
    } catch (const fatal_error& error) {
      p.failure = error.what();
      subs[i] = subtexture();
    }
  };
  // Each batch of pass 1 is read at once, where there are enough inputs to
  // be worth a ring a thread.
  const bool batched = files.size() >= max_batch;
  auto read_batch = [&](size_t first, size_t end, scratch& buffers) {
    buffers.batch_first = first;
    if (!batched) return;
    const char* paths[max_batch];
    for (size_t i = first; i < end; ++i) paths[i - first] = files[i].path.c_str();
    buffers.batch.read(std::span<const char* const>(paths, end - first), &buffers.folders);
  };
  if (unverified) {
    try {
      for_each_input(files.size(), jobs, first_pass, read_batch);
    } catch (const fatal_error&) {
      throw unverified_inputs();
    }
    progress(con, "Reading TGA files ... ");
  } else {
    for_each_input(files.size(), jobs, first_pass, read_batch);
  }
  uint64_t area = 0;  // at most 65535 x 1025 x 13313
  for (const pending& p : state) area += gapped_area(p.size.width, p.size.height);
  uint64_t rows = min_atlas_rows_for_area(area);
  if (rows > uint64_t(max_atlas_rows_in_pages))
    die("The images need at least %llu atlas rows by their area (%llu pixels with their "
        "one-pixel gaps, over %d columns); the %d pages SYSTEM.IDX holds have %d rows\n",
        (unsigned long long)rows, (unsigned long long)area, atlas_width + 1, max_pages,
        max_atlas_rows_in_pages);

  // Pass 2: what pass 1 left, each image converted to words as it is read
  // and its 32-bit pixels released at once.
  for_each_input(files.size(), jobs, [&](size_t i, scratch& buffers) {
    pending& p = state[i];
    if (!p.failure.empty()) throw fatal_error(p.failure);
    if (!p.bytes.empty()) {
      finish(i, p.bytes);
      p.bytes = std::vector<uint8_t>();
    } else if (p.large) {
      const char* path = files[i].path.c_str();
      read_file(path, buffers.file);
      image_size now = check_image_header(buffers.file.bytes(), path);
      if (now.width != p.size.width || now.height != p.size.height)
        die("%s: The file changed while it was being read\n", path);
      finish(i, buffers.file.bytes());
    }
  });
  progress(con, "%d read\n", int(subs.size()));
  return subs;
}

}  // namespace texpage
