// Loading the inputs: every file's header read first, the set's area
// checked, then every image decoded, in input order on up to `jobs` threads.

#include "input/load.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "input/formats/formats.h"
#include "input/read.h"
#include "input/read_image.h"
#include "platform/read_ring.h"

namespace texpage {

void convert_to_words(subtexture& sub, const decoded_image& image, const colour_settings& colour,
                      sprite_quality* quality) {
  sub.words.resize(size_t(image.width) * image.height);
  sprite_pixels sprite{image.pixels.data(), image.width, image.height, image.bottom_up != 0};
  convert_sprite(sprite, colour, sub.words);
  if (quality) *quality = measure_sprite(sprite, sub.words);
}

namespace {

// Files of up to this many bytes are read whole by read_headers, with one
// read when they are at most `first_read` long: the bytes of nearly every
// sprite. A larger file has only its first `first_read` bytes read then (its
// header is among them): a set of large files claiming huge images costs
// each thread no more than that before their headers refuse them.
constexpr size_t small_file = size_t(1) << 20;
constexpr size_t first_read = header_read;
// Inputs a thread takes at a time, at most, and the batch reader's slots.
constexpr size_t max_batch = 64;
// Inputs a thread at least, for the batch reader.
constexpr size_t inputs_for_a_ring = 1000;

// Up to 64 inputs at a time, fewer when there are few inputs a thread, so
// that a few large files still spread over every thread.
size_t batch_for(size_t count, int jobs) {
  return std::clamp<size_t>(count / (8 * size_t(std::max(1, jobs))), 1, max_batch);
}

// The storage of decoded images, one cache a thread: lent to each thread of a
// pass as it first decodes and given back when the thread ends. Between the
// passes only the largest is kept, as the calling thread keeps its own (a
// pass's helper threads end with it), and it is freed when the loading ends.
struct pixel_caches {
  std::mutex lock;
  std::vector<std::unique_ptr<pixel_cache>> idle;

  // Keeps the cache with the most storage, frees the others.
  void keep_largest() {
    auto capacity = [](const std::unique_ptr<pixel_cache>& cache) {
      return cache->kept.capacity();
    };
    auto largest = std::max_element(idle.begin(), idle.end(),
                                    [&](auto& a, auto& b) { return capacity(a) < capacity(b); });
    if (largest == idle.end()) return;
    std::unique_ptr<pixel_cache> kept = std::move(*largest);
    idle.clear();
    idle.push_back(std::move(kept));
  }
};

// A thread's cache, taken from `caches` when first needed.
struct lent_cache {
  pixel_caches* from = nullptr;
  std::unique_ptr<pixel_cache> cache;

  lent_cache() = default;
  lent_cache(const lent_cache&) = delete;
  lent_cache& operator=(const lent_cache&) = delete;
  ~lent_cache() {
    if (!cache) return;
    std::lock_guard<std::mutex> hold(from->lock);
    from->idle.push_back(std::move(cache));
  }
  pixel_cache& take(pixel_caches& caches) {
    if (cache) return *cache;
    from = &caches;
    std::lock_guard<std::mutex> hold(caches.lock);
    if (caches.idle.empty()) {
      cache = std::make_unique<pixel_cache>();
    } else {
      cache = std::move(caches.idle.back());
      caches.idle.pop_back();
    }
    return *cache;
  }
};

// The loading's edge: a failure ends the work on this input with its message.
[[noreturn]] void refuse(const read_failure& failed) {
  throw fatal_error(failed.message);
}

// What a header check of an input it cuts into frames holds them to, and
// whether an animation gives every frame.
size_limits limits_for(const loading& load, size_t i) {
  size_limits limits;
  if (const slice_rule* slice = load.pending[i].slice) limits.frame = *slice;
  // A sheet that a --slice rule cuts is cut from its first frame.
  limits.all_frames = load.all_frames && !load.pending[i].slice;
  return limits;
}

// The frames of an animation, each as an image of its own, named NAME_K as
// cut frames are, with its delay.
cut_image animation_frames(const decoded_image& image, const input_file& file, uint32_t input,
                           const colour_settings& colour, bool measure) {
  const uint16_t height = uint16_t(image.height / image.frame_delays.size());
  slice_rule rule;
  rule.width = image.width;
  rule.height = height;
  cut_image cut = cut_frames(image, rule, file, input, colour, measure);
  for (size_t k = 0; k < cut.frames.size(); ++k) {
    subtexture& frame = cut.frames[k];
    frame.sliced_from = nullptr;
    frame.frame_x = frame.frame_y = 0;
    frame.frame_of = &file.name;
    frame.delay_ms = image.frame_delays[k];
  }
  return cut;
}

// Input i from its decoded image into load.subs[i], converted to words.
void take_input(loading& load, size_t i, const decoded_image& image) {
  subtexture& sub = load.subs[i];
  const char* path = load.files[i].path.c_str();
  const slice_rule* slice = load.pending[i].slice;
  load.pending[i].frames = image.frames;
  sub.width = image.width;
  sub.height = image.height;
  if (slice)
    load.cut[i] = cut_frames(image, *slice, load.files[i], uint32_t(i), load.colour, load.measure);
  else if (image.frame_delays.size() > 1) {
    load.cut[i] = animation_frames(image, load.files[i], uint32_t(i), load.colour, load.measure);
    sub.height = uint16_t(load.pending[i].size.height);  // the canvas's
  } else
    convert_to_words(sub, image, load.colour, load.measure ? &load.quality[i] : nullptr);
  sub.name = load.files[i].name;
  sub.path = path;
  sub.input = uint32_t(i);
}

// Input i decoded from its file's bytes, all it needs of them.
outcome<decoded_image> decode_bytes(const loading& load, size_t i, std::span<const uint8_t> bytes,
                                    pixel_cache& cache) {
  const char* path = load.files[i].path.c_str();
  return format_of(path, bytes).decode(bytes, path, limits_for(load, i), &cache);
}

// Decodes input i from its file's bytes into load.subs[i]; its failure, if
// it fails.
maybe_failure decode_input(loading& load, size_t i, std::span<const uint8_t> bytes,
                           pixel_cache& cache) {
  outcome<decoded_image> image = decode_bytes(load, i, bytes, cache);
  if (!image) return image.failure();
  take_input(load, i, *image);
  give_back_pixels(*image, cache);
  return std::nullopt;
}

// What one thread of read_headers reuses from file to file.
struct header_reader {
  // Allocated when first needed and never filled in advance, so that only
  // the memory pages reads touch are ever held.
  read_buffer start;
  batch_reader batch{max_batch};
  bool batched = false;  // the inputs from `first` on are in `batch`
  size_t first = 0;
  lent_cache cache;
};

// What a dry run reads of a file not in a batch: enough for any header
// a format's check_header reads (18 bytes of a TGA file, 33 of a PNG file), and
// the whole of a small sprite, with one read and no look at its size.
constexpr size_t header_bytes = 4096;

// The first bytes of a file as far as its format's header check needs them
// (formats.h, header_needs): when `bytes`, the start read so far, fall
// short and are not the whole file, the start is read again into `buffer`,
// each time twice as far at least, up to the buffer's size.
outcome<std::span<const uint8_t>> reach_header(const image_format& format, const char* path,
                                               std::span<const uint8_t> bytes, input_start& start,
                                               std::span<uint8_t> buffer) {
  while (!start.whole && format.header_needs && bytes.size() < buffer.size()) {
    size_t needs = format.header_needs(bytes);
    if (needs <= bytes.size()) break;
    outcome<input_start> again =
        read_input_start(path, buffer, std::min(buffer.size(), std::max(needs, 2 * bytes.size())));
    if (!again) return again.failure();
    start = *again;
    bytes = buffer.first(start.got);
  }
  return bytes;
}

// The buffer reach_header reads into: the reader's buffer for a file's start.
std::span<uint8_t> header_buffer(header_reader& reader) {
  static_assert(header_reach_cap <= small_file);
  return {reader.start.space_for(small_file), header_reach_cap};
}

// Input i's start, its format and its header checked: the whole file where
// the batch reader read it, else the file's first `first` bytes read into
// the buffer `buffer()` gives, and on as far as the header needs.
struct checked_start {
  std::span<const uint8_t> bytes;
  input_start start;
  const image_format* format = nullptr;
  image_size size;
};
template <typename Buffer>
checked_start check_start(const loading& load, size_t i, header_reader& reader, Buffer buffer,
                          size_t first) {
  const char* path = load.files[i].path.c_str();
  checked_start got;
  if (auto read = reader.batched ? reader.batch.whole(i - reader.first) : std::nullopt) {
    got.bytes = *read;
    got.start = {got.bytes.size(), true, got.bytes.size()};
  } else {
    std::span<uint8_t> into = buffer();
    outcome<input_start> start = read_input_start(path, into, first);
    if (!start) refuse(start.failure());
    got.start = *start;
    got.bytes = into.first(got.start.got);
  }
  got.format = &format_of(path, got.bytes);
  outcome<std::span<const uint8_t>> header =
      reach_header(*got.format, path, got.bytes, got.start, header_buffer(reader));
  if (!header) refuse(header.failure());
  got.bytes = *header;
  outcome<image_size> checked = got.format->check_header(got.bytes, path, limits_for(load, i));
  if (!checked) refuse(checked.failure());
  got.size = *checked;
  return got;
}

// What the arrangement needs of input i, from its first bytes only (or the
// whole file, where the batch reader has read it).
void read_size_only(loading& load, size_t i, header_reader& reader) {
  uint8_t head[header_bytes];
  image_size size = check_start(
                        load, i, reader, [&] { return std::span<uint8_t>(head); }, sizeof head)
                        .size;
  load.pending[i].size = size;
  subtexture& sub = load.subs[i];
  sub.width = uint16_t(size.width);  // checked against the atlas by check_header
  sub.height = uint16_t(size.height);
  sub.name = load.files[i].name;
  sub.path = load.files[i].path.c_str();
  sub.input = uint32_t(i);
}

void read_header(loading& load, size_t i, header_reader& reader, pixel_caches& caches) {
  if (load.sizes_only) return read_size_only(load, i, reader);
  pending_input& p = load.pending[i];
  auto buffer = [&] { return std::span<uint8_t>(reader.start.space_for(small_file), small_file); };
  auto [bytes, start, format, size] = check_start(load, i, reader, buffer, first_read);
  p.size = size;
  // Nothing past what the image can need is kept: a large file whose image
  // is all in its start is as good as a small one.
  read_cap cap = cap_of(*format, bytes, p.size);
  if (cap.bound && cap.bytes < bytes.size()) {
    bytes = bytes.first(size_t(cap.bytes));
    start.whole = true;
  }
  p.large = !start.whole;
  // A file whose pixels at 4 bytes are no more than the bytes read is
  // decoded now: what that allocates is bounded by what was read. Any other
  // small file keeps its bytes for decode_rest, and so does one that fails
  // to decode: it fails again there, at its turn.
  if (p.large) return;
  if (uint64_t(p.size.width) * p.size.height * 4 <= bytes.size() &&
      !decode_input(load, i, bytes, reader.cache.take(caches)))
    return;
  p.bytes.assign(bytes.begin(), bytes.end());
}

std::vector<indexed_failure> read_headers(loading& load, int jobs, on_failure mode,
                                          pixel_caches& caches) {
  // Each batch a thread takes is read at once (read_ring.h) only where that
  // pays (bench/ring_cost.sh): not on one thread, where a ring costs about
  // 10% more than plain reads, and not with fewer than about a thousand
  // inputs a thread, which do not make up for setting up a ring each.
  const bool batched = jobs > 1 && load.files.size() >= inputs_for_a_ring * size_t(jobs);
  return for_each_index<header_reader>(
      load.files.size(), jobs, batch_for(load.files.size(), jobs), mode,
      [&](size_t i, header_reader& reader) { read_header(load, i, reader, caches); },
      [&](size_t first, size_t end, header_reader& reader) {
        reader.first = first;
        reader.batched = batched;
        if (!batched) return;
        const char* paths[max_batch];
        for (size_t i = first; i < end; ++i) paths[i - first] = load.files[i].path.c_str();
        reader.batch.read(std::span<const char* const>(paths, end - first));
      });
}

std::string check_area(const loading& load) {
  // At most 65535 x 1025 x 13313, or with frames 65535 x 65536 x 65536 x 4:
  // a frame's gapped area is at most four times its area.
  uint64_t area = 0;
  uint64_t count = 0;
  for (size_t i = 0; i < load.pending.size(); ++i) {
    const pending_input& p = load.pending[i];
    // The frames of an animation, once decoded (--frames): no slice rule
    // cuts it, and its record keeps the canvas's size.
    if (!p.slice && load.all_frames && !load.cut[i].frames.empty()) {
      area += load.cut[i].frames.size() * gapped_area(p.size.width, p.size.height);
      count += load.cut[i].frames.size();
      continue;
    }
    if (!p.slice) {
      area += gapped_area(p.size.width, p.size.height);
      ++count;
      continue;
    }
    area += frames_gapped_area(*p.slice, p.size.width, p.size.height);
    count += frame_count(*p.slice, p.size.width, p.size.height);
  }
  if (std::string refused; !check_frame_count(count, &refused)) return refused;
  uint64_t rows = min_atlas_rows_for_area(area);
  if (rows <= uint64_t(max_atlas_rows_in_pages)) return {};
  char text[384];
  std::snprintf(text, sizeof text,
                "The images need at least %llu atlas rows by their area (%llu pixels with their "
                "one-pixel gaps, over %d columns); the %d pages SYSTEM.IDX holds have %d rows%s\n",
                (unsigned long long)rows, (unsigned long long)area, atlas_width + 1, max_pages,
                max_atlas_rows_in_pages, split_hint);
  return text;
}

// What decode_rest does with each body: converts it to the subtexture's
// words, or only decodes it to see that it can be, keeping nothing (a set
// that is refused all the same, whose words could be more than memory holds).
enum class bodies { kept, checked };

// What one thread of decode_rest reuses from input to input.
struct body_reader {
  read_buffer file;
  lent_cache cache;
};

// Input i from its file's bytes: decoded into load.subs[i], or checked.
maybe_failure take_body(loading& load, size_t i, std::span<const uint8_t> bytes, bodies use,
                        pixel_cache& cache) {
  if (use == bodies::kept) return decode_input(load, i, bytes, cache);
  outcome<decoded_image> image = decode_bytes(load, i, bytes, cache);
  if (!image) return image.failure();
  give_back_pixels(*image, cache);
  return std::nullopt;
}

// Decodes input i, which read_header left undecoded (its bytes kept, or a
// large file read again into the reader's buffer).
maybe_failure decode_pending(loading& load, size_t i, body_reader& reader, pixel_cache& cache,
                             bodies use) {
  pending_input& p = load.pending[i];
  if (!p.bytes.empty()) {
    maybe_failure failed = take_body(load, i, p.bytes, use, cache);
    p.bytes = std::vector<uint8_t>();
    return failed;
  }
  if (!p.large) return std::nullopt;
  // Read again, as far as its image can need, into the thread's buffer.
  const char* path = load.files[i].path.c_str();
  const size_limits limits = limits_for(load, i);
  auto header_size = [&](const image_format& format,
                         std::span<const uint8_t> start) -> outcome<image_size> {
    outcome<image_size> now = format.check_header(start, path, limits);
    if (now && (now->width != p.size.width || now->height != p.size.height))
      return failure(failure_kind::bad, "%s: The file changed while it was being read\n", path);
    return now;
  };
  outcome<decoded_image> image = read_image_file(path, reader.file, header_size, {limits, &cache});
  if (!image) return image.failure();
  if (use == bodies::kept) take_input(load, i, *image);
  give_back_pixels(*image, cache);
  return std::nullopt;
}

// The inputs below `count` that read_header left undecoded, largest first
// (by pixels; ties in input order): a large image taken last would be
// decoded alone on one thread while the others wait.
std::vector<uint32_t> largest_first(const loading& load, size_t count) {
  std::vector<uint32_t> order;
  for (size_t i = 0; i < count; ++i)
    if (!load.pending[i].bytes.empty() || load.pending[i].large) order.push_back(uint32_t(i));
  auto pixels = [&](uint32_t i) {
    return uint64_t(load.pending[i].size.width) * load.pending[i].size.height;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return pixels(a) > pixels(b); });
  return order;
}

// Decodes the first `count` inputs that are still undecoded, largest first,
// one input at a time a thread (each is a whole decode, worth taking
// alone). The failures are still those of input order: with `stop`, an
// input after the first failed one found so far is skipped, and of the
// inputs that fail the first in input order is returned, the one a thread
// decoding in input order meets first.
// Checked bodies are decoded on fewer threads when they are large: no more
// threads than the largest image's pixels fit this many bytes (one at
// least), each reusing its storage, so that checking a set of huge images
// that is refused all the same costs about one image, not one a thread.
constexpr uint64_t checking_budget = uint64_t(64) << 20;

std::vector<indexed_failure> decode_rest(loading& load, int jobs, on_failure mode, bodies use,
                                         pixel_caches& caches, size_t count = SIZE_MAX) {
  count = std::min(count, load.files.size());
  std::vector<uint32_t> order = largest_first(load, count);
  if (use == bodies::checked && !order.empty()) {
    const pending_input& largest = load.pending[order[0]];
    uint64_t bytes = uint64_t(largest.size.width) * largest.size.height * 4;
    jobs = int(std::clamp<uint64_t>(checking_budget / std::max<uint64_t>(bytes, 1), 1,
                                    uint64_t(std::max(1, jobs))));
  }
  std::atomic<size_t> first_failed{SIZE_MAX};
  std::vector<indexed_failure> failures = for_each_index<body_reader>(
      order.size(), jobs, 1, on_failure::go_on,
      [&](size_t k, body_reader& reader) {
        size_t i = order[k];
        if (mode == on_failure::stop && i > first_failed.load(std::memory_order_relaxed)) return;
        maybe_failure failed = decode_pending(load, i, reader, reader.cache.take(caches), use);
        if (!failed) return;
        for (size_t seen = first_failed.load();
             i < seen && !first_failed.compare_exchange_weak(seen, i);) {
        }
        refuse(*failed);
      },
      [](size_t, size_t, body_reader&) {});
  for (indexed_failure& failure : failures) failure.index = order[failure.index];
  std::sort(failures.begin(), failures.end(),
            [](const indexed_failure& a, const indexed_failure& b) { return a.index < b.index; });
  if (mode == on_failure::stop && failures.size() > 1) failures.resize(1);
  return failures;
}

}  // namespace

loading::loading(std::span<const input_file> inputs, const colour_settings& colours, bool measured)
    : files(inputs),
      colour(colours),
      measure(measured),
      pending(inputs.size()),
      subs(inputs.size()),
      quality(measured ? inputs.size() : 0) {}

load_failures load_inputs(loading& load, int jobs, on_failure mode,
                          const headers_read_hook& headers_read) {
  // The storage the threads kept for decoding goes once the loading ends.
  pixel_caches caches;
  if (!load.slices.empty() || load.all_frames) load.cut.resize(load.files.size());
  if (!load.slices.empty()) {
    for (size_t i = 0; i < load.files.size(); ++i)
      load.pending[i].slice = slice_rule_for(load.slices, load.files[i]);
  }
  load_failures failed;
  failed.inputs = read_headers(load, jobs, mode, caches);
  caches.keep_largest();
  failed.stopped = !headers_read(failed.inputs);
  if (failed.stopped || load.sizes_only) return failed;
  // A set refused by its area is refused only once every input is known to
  // be usable: the bad inputs are named first, found by decoding every
  // body without keeping its words (so a set of huge images still costs no
  // more than a thread's image at a time). So are the bodies of a set that
  // a bad header already refuses.
  std::string area = failed.inputs.empty() && load.one_index ? check_area(load) : std::string();
  bodies use =
      (failed.inputs.empty() && area.empty()) || load.keep_usable ? bodies::kept : bodies::checked;
  if (mode == on_failure::stop) {
    // The first bad input in input order, whatever its fault: when the
    // header pass stopped at input k, an input before it whose pixel data
    // is bad comes first.
    size_t before = failed.inputs.empty() ? SIZE_MAX : failed.inputs[0].index;
    std::vector<indexed_failure> earlier =
        decode_rest(load, jobs, on_failure::stop, use, caches, before);
    if (!earlier.empty()) failed.inputs = std::move(earlier);
  } else {
    std::vector<indexed_failure> bodies = decode_rest(load, jobs, on_failure::go_on, use, caches);
    failed.inputs.insert(failed.inputs.end(), bodies.begin(), bodies.end());
    std::sort(failed.inputs.begin(), failed.inputs.end(),
              [](const indexed_failure& a, const indexed_failure& b) { return a.index < b.index; });
  }
  // With the frames of animations, which only decoding counts.
  if (failed.inputs.empty() && area.empty() && load.all_frames) area = check_area(load);
  if (failed.inputs.empty()) failed.area = std::move(area);
  return failed;
}

subtexture_set take_subtextures(loading& load, std::span<const indexed_failure> skip) {
  subtexture_set set;
  const bool frames = !load.slices.empty() || load.all_frames;
  if (!frames && skip.empty()) {
    // Every record as it is: the vectors change hands.
    set.subs = std::move(load.subs);
    if (load.measure) set.quality = std::move(load.quality);
    load.subs = std::vector<subtexture>();
    return set;
  }
  set.subs.reserve(load.subs.size() - std::min(skip.size(), load.subs.size()));
  for (size_t i = 0, next = 0; i < load.subs.size(); ++i) {
    if (next < skip.size() && skip[next].index == i) {
      ++next;
      continue;
    }
    const slice_rule* slice = frames ? load.pending[i].slice : nullptr;
    if (!slice && load.all_frames && !load.cut[i].frames.empty()) {
      for (subtexture& frame : load.cut[i].frames) set.subs.push_back(std::move(frame));
      set.quality.insert(set.quality.end(), load.cut[i].quality.begin(), load.cut[i].quality.end());
      continue;
    }
    if (!slice) {
      set.subs.push_back(std::move(load.subs[i]));
      if (load.measure) set.quality.push_back(load.quality[i]);
      continue;
    }
    // A dry run has the sizes only.
    cut_image cut = load.sizes_only ? cut_sizes(*slice, load.files[i], uint32_t(i),
                                                load.subs[i].width, load.subs[i].height)
                                    : std::move(load.cut[i]);
    for (subtexture& frame : cut.frames) set.subs.push_back(std::move(frame));
    set.quality.insert(set.quality.end(), cut.quality.begin(), cut.quality.end());
  }
  if (frames)
    for (size_t k = 0; k < set.subs.size(); ++k) set.subs[k].input = uint32_t(k);
  load.subs = std::vector<subtexture>();
  return set;
}

}  // namespace texpage
