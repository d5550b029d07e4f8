// Properties the fuzz targets check on arbitrary bytes. Each returns "" when
// the input was handled soundly (decoded and consistent, or refused with a
// failure) and a description of the fault otherwise. The fuzz targets
// abort on a fault; the replay test runs the same checks on kept inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/formats/decode.h"
#include "input/formats/formats.h"

namespace texpage::fuzz {

// A copy of exactly the input's length, so that a sanitizer sees any read
// past its end.
struct exact_copy {
  explicit exact_copy(std::span<const uint8_t> bytes)
      : data(new uint8_t[bytes.size()]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  std::span<const uint8_t> bytes() const { return {data.get(), size}; }

  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

// How check_format takes a format's row.
struct format_check {
  const char* path;         // names the file; its suffix picks the format of a capped read
  bool capped = true;       // check a capped read too (check_capped_read)
  size_t start = 4096;      // what a header pass reads, then on as far as header_needs asks
  size_limits limits = {};  // what the header check and the decoder are held to
  bool top_first = true;    // the decoder stores every image top row first
  // The format's own properties of an image decoded from `file`: "" when sound.
  std::string (*also)(std::span<const uint8_t> file, const decoded_image& image) = nullptr;
};

// A format's header check and decoder on one file's bytes: a capped read
// comes out as the whole file decodes, the header check on the file's start
// agrees with the check on the whole (both refuse, or the same size), and a
// decoded image has the size the header check gave (which must not have
// refused it), exactly width x height pixels, and `with.also`'s properties.
std::string check_format(std::span<const uint8_t> bytes, const image_format& row,
                         const format_check& with);

// An animation's frames (--frames) against its first frame alone, `first`
// as `row` decodes `file` (`path` its name): where every frame decodes, the
// same number of frames on the same canvas, one under the other with a
// delay each when there are more than one, the first of them `first`; a
// still image the same as `first`.
std::string check_every_frame(std::span<const uint8_t> file, const decoded_image& first,
                              const image_format& row, const char* path);

// The TGA decoder on one file's bytes: as check_format, and its raw and
// run-length encoded twins, in the same row order, decode to the same image.
std::string check_tga(std::span<const uint8_t> bytes);

// The bytes, followed by a hole and other bytes in a file, read through the
// capped reader (read_image.h) and decoded from an allowance far too small,
// come out as the whole file decodes: the same image or the same message.
// `suffix` picks the format (".tga", ".png", ".gif", ".bmp").
std::string check_capped_read(std::span<const uint8_t> bytes, const char* suffix);

// The whole pipeline in memory on two or three tiny images that the bytes
// describe: the arrangement equals the plain reference and keeps its gaps,
// every page pixel is the converted input pixel, and the page files and the
// index have their layout.
std::string check_pipeline(std::span<const uint8_t> bytes);

// A few small inputs of every kind the decoder takes, for the seed corpus.
std::vector<std::vector<uint8_t>> tga_seeds();

}  // namespace texpage::fuzz

namespace texpage::view {
struct index_entry;
}

namespace texpage::fuzz {

// texpage-view's reader and picture paths on an output set made from the
// bytes: an index taken from them as it is, page 0 a valid page file with a
// pattern (a byte of it changed at a place the bytes give), page 1 a copy of
// it, a short file, a file of 4 GiB and more, or a directory, and a report
// from the rest of the bytes. The set is checked in memory (check_index,
// check_page_file) and, for some inputs, written to a folder and read back
// by read_output, which must find the same index and pages. The listing is
// JSON that parses and a table without control bytes; every extract path
// stays inside its folder, none taken twice; the --png, --extract and
// --compare pieces run without a fault of memory (the sanitizers look).
// The costly paths (the page file checked whole, the folder, the extracts
// written, whole pictures) run for every input with view_paths::every, and
// with view_paths::sampled (the fuzz target's) for a share of the inputs
// that a hash of the bytes picks, so that most inputs take microseconds.
enum class view_paths { sampled, every };
std::string check_view(std::span<const uint8_t> bytes, view_paths paths = view_paths::sampled);

// The PNG reader on one file's bytes: the header check and the decoder agree
// (both refuse, or both give the same size), and a decoded image holds
// exactly width x height pixels, top row first.
std::string check_png(std::span<const uint8_t> bytes);

// The JPEG and WebP readers on one file's bytes: as check_png, and the
// header check on the start a header pass reads (the first 4 KiB, read on
// as far as the format's header_needs asks) agrees with it on the whole.
std::string check_jpeg(std::span<const uint8_t> bytes);
std::string check_webp(std::span<const uint8_t> bytes);

// The GIF and BMP readers on one file's bytes: the header check and the
// decoder agree (both refuse, or both give the same size and row order),
// the header check gives the same on the file's first bytes alone (13 of a
// GIF file, 138 of a BMP file), a capped read comes out as the whole file
// decodes (check_capped_read), and a decoded image holds exactly width x
// height pixels.
std::string check_gif(std::span<const uint8_t> bytes);
std::string check_bmp(std::span<const uint8_t> bytes);

// SYSTEM.IDX for these entries (names, numbers and rectangles as given) and
// `page_count` slots naming /sys/OUTDIR/K.gcz: for seeds and test fixtures.
std::vector<uint8_t> index_bytes(const std::vector<view::index_entry>& entries, int page_count,
                                 const std::string& outdir = "out");

// Seeds: view inputs (flags, index length, index, report) and small PNGs of
// several colour types.
std::vector<std::vector<uint8_t>> view_seeds();
std::vector<std::vector<uint8_t>> png_seeds();
// Small JPEG files (colour, grey, progressive, CMYK, arithmetic) and WebP
// files (lossy, with alpha, lossless, an animation).
std::vector<std::vector<uint8_t>> jpeg_seeds();
std::vector<std::vector<uint8_t>> webp_seeds();
// Small GIF files (giflib's encoder) and BMP files of each kind the readers take.
std::vector<std::vector<uint8_t>> gif_seeds();
std::vector<std::vector<uint8_t>> bmp_seeds();

}  // namespace texpage::fuzz
