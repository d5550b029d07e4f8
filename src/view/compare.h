// Each page beside its sources (--compare): the report that texpage
// --report=FILE wrote read back (its size checked before it is read) and
// matched against the index, every source read again as texpage reads it
// and placed at its rectangle, each page drawn beside what it was made from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/memory.h"
#include "input/formats/decode.h"
#include "view/pictures.h"
#include "view/view.h"

namespace texpage::view {

// One subtexture of a texpage --report=FILE.
struct report_entry {
  std::string name, path;  // exact bytes ("name_hex"/"path_hex" where given)
  // Where the viewer opens the source: `path` as reached from the folder
  // texpage ran in (load_report); "" for `path` itself.
  std::string source;
  uint16_t x = 0, y = 0, width = 0, height = 0;
  // A frame of an image texpage --slice cut: where it lies in the image at
  // `path`.
  std::optional<uint16_t> frame_x, frame_y;
  // What the conversion cost, where the report gives it.
  std::optional<double> psnr, mean_squared_error, partial_alpha, opaque;
};
// The subtextures of a report, or a message saying why it is not one:
// never throws.
struct report_read {
  std::vector<report_entry> entries;
  std::string error;   // "" when read
  std::string ran_in;  // the folder texpage ran in ("ran_in"), "" when not given
};
// A collection's report (texpage --split: {"sets": [{"dir": ..., ...}]})
// gives the entries of its set `set_dir`.
report_read parse_report(std::span<const uint8_t> text, std::string_view set_dir = {});
// The most a collection's report is read (1 GiB).
constexpr uint64_t max_collection_report_size = uint64_t(1) << 30;
// Reads and parses the report at `path` for `out`: its size checked before it
// is read, each entry's source found from the folder texpage ran in (as the
// report's paths are given relative to it) when that is not the current
// one. Nothing, with the message on err, when it is not a report.
std::optional<std::vector<report_entry>> load_report(const std::string& path, const output_dir& out,
                                                     std::FILE* err);
// The largest report texpage writes for this output set (file size).
uint64_t max_report_size(const output_dir& out);
// "" when the report was written for this output set (the same names and
// rectangles in the same order), else one line saying how it differs.
std::string report_mismatch(const std::vector<report_entry>& report, const output_dir& out);
// A source's pixels (TGA words, top row first) drawn at its rectangle on the
// source atlas (1024 wide, RGBA); a rectangle not inside it, or pixels not
// of its size, are never drawn.
void place_source(picture& sources, const report_entry& entry,
                  const std::vector<uint32_t>& upright);
// What reading sources reuses from one to the next: the buffer, and the
// last image that frames were cut from (the frames of a sheet come one
// after another in name order).
struct source_reader {
  read_buffer file;
  std::string sheet_path;
  decoded_image sheet;
};
// The source of a report's subtexture read again as texpage reads it (its
// format by its bytes, the read capped by what its rectangle needs, in
// `reader`'s buffer; a frame cut by --slice from its image as the loading
// cuts it, the image held as a sheet is, up to 65535 pixels each way): its
// pixels as TGA words, top row first. Nothing, with a message on err, when
// it cannot be read or has another size now than its rectangle.
std::optional<std::vector<uint32_t>> read_source(const report_entry& entry, source_reader& reader,
                                                 std::FILE* err);
// Page k beside its sources: 2048 x 1024.
picture compare_picture(const output_dir& out, const picture& sources, size_t k);

// Writes DIR/compare-K.png for every readable page: 2048 x 1024, the page as
// the target shows it on the left, the 8-bit source pixels of every
// subtexture on the right, at the same place. The sources are the input
// paths in the report that texpage --report=FILE wrote for this output;
// each is read again as texpage reads it (PNG by the extension, else TGA). A
// report that was not written for this output set is one message on err
// and nothing is written. A source that cannot be read or has another size
// now is left out with a message on err, and the result is false.
// The pages are encoded on `jobs` threads.
bool write_compare(const output_dir& out, const std::string& report_path,
                   const std::string& compare_dir, int jobs, std::FILE* err);

}  // namespace texpage::view
