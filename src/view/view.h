// texpage-view: reads back what texpage wrote into an output directory,
// checks it byte by byte, lists it, and turns it into pictures.
//   view.cc       reads the index and the page files (each file's size checked
//                 before it is read) and checks every byte
//   listing.cc    the index as a table or as JSON, names escaped
//   pictures.cc   pictures (one PNG writer), PNG pages and atlas, extracts
//                 (TGA or PNG)
//   compare.cc    the report of a run read back, each page beside its sources
//   main.cc       the command line
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/shown.h"
#include "output/store.h"

namespace texpage::view {

// One fault in the output: the file, the byte offset it concerns (or -1 for
// the file as a whole) and what is wrong.
struct fault {
  std::string file;
  long long offset;
  std::string message;
};

struct index_entry {
  std::string name;
  uint16_t number = 0;
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

// What an output directory holds, as far as it could be read.
struct output_dir {
  std::string dir;
  bool index_read = false;         // the index's structure could be followed
  int page_count = 0;              // P, from the index
  std::vector<std::string> slots;  // the page-name texts
  std::vector<index_entry> entries;
  std::vector<std::vector<uint8_t>> pages;  // page images; empty where unreadable
  std::vector<fault> faults;
  // What is harmless to the target and still worth a line: page files that
  // the index does not name, directories under a temporary file's name.
  // They leave the status as it is.
  std::vector<fault> warnings;
};

// ---------------------------------------------------------------------------
// Reading files (view.cc)

// A name comes from a path the system opened: a folder path shorter than
// PATH_MAX (4096) and a file name shorter than NAME_MAX (256). So no index
// texpage writes is larger than max_index_size: 65535 rectangles and 65535
// name entries of at most that length.
constexpr size_t max_name_length = 4096 + 256;
extern const uint64_t max_index_size;

// A regular file of at most `limit` bytes, read whole. Its size is taken
// (fstat) before anything is read or allocated: a larger file is not read
// at all. Nothing waits on a FIFO.
struct file_read {
  std::vector<uint8_t> bytes;  // the file's bytes, when read
  uint64_t size = 0;           // its size by fstat, when it could be opened
  bool too_large = false;      // size > limit: nothing was read
  std::string error;           // why it could not be read, or ""
};
file_read read_capped(const std::string& path, uint64_t limit);

// Reads SYSTEM.IDX and every page file it names, checking everything: a
// journal or temporary files that an interrupted texpage run left; the
// index's lengths, fixed positions, zero areas, slots, terminator and name
// entries; each page file's length, size prefix, flag bytes and GC header;
// every rectangle inside the atlas and the pages, the one-pixel gap between
// rectangles, and the names in byte order. Warns of page files beyond the
// index's last page (an earlier, taller set's; texpage --prune removes them).
output_dir read_output(const std::string& dir);

// The same checks on bytes already read: the index (fills page_count,
// slots, entries, index_read) and one page file (its page image, or nothing
// when it cannot be followed). check_rectangles runs on the entries.
void check_index(std::span<const uint8_t> index, output_dir& out);
std::vector<uint8_t> check_page_file(std::span<const uint8_t> file, const std::string& path,
                                     std::vector<fault>& faults);
void check_rectangles(output_dir& out);

// Does the rectangle lie inside the atlas width and inside `page_count`
// pages? Only then may its pixels be read or drawn.
bool inside_pages(const index_entry& e, size_t page_count);

// The pages a rectangle touches, first to last (an empty rectangle touches
// the page of its top row).
struct page_range {
  unsigned first = 0, last = 0;
};
page_range pages_of(const index_entry& e);

// ---------------------------------------------------------------------------
// Listing (listing.cc)

// The index as a table: name, number, x, y, width, height, the pages it
// touches and its top row on its first page.
// For each entry, the first entry in index order whose rectangle is exactly
// the same (texpage --alias places identical images once), or -1 for an
// entry that shares with no earlier one.
std::vector<long> alias_firsts(std::span<const index_entry> entries);

void write_table(const output_dir& out, std::FILE* file);
void write_json(const output_dir& out, std::FILE* file);

// A fatal error's message (one line) on err, escaped as shown() does.
void put_error(const std::exception& error, std::FILE* err);

// ---------------------------------------------------------------------------
// Pictures (pictures.cc)

// A picture of RGBA words: R in bits 0-7, G 8-15, B 16-23, A 24-31.
struct picture {
  size_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// The RGBA word of a 16-bit page pixel: the opacity bit as alpha, five bits
// widened to eight by repeating their top bits.
uint32_t widen_pixel(uint16_t word);
// An RGBA word as a TGA pixel word (B in bits 0-7, G, R, A), and back: red
// and blue change places.
uint32_t swap_red_blue(uint32_t word);

// The PNG file of a picture, in memory, encoded once (libpng's default
// settings); nothing when libpng refuses it (`why` then says why).
std::optional<std::vector<uint8_t>> encode_png(const picture& p, std::string* why = nullptr);

// Pictures encoded on `jobs` threads (base/pool.h): picture k is what
// make(k) gives (nothing: no picture), made and encoded on one thread, the
// work taken in order of k. Whatever the threads, each PNG is encode_png's.
struct encoded_png {
  std::optional<std::vector<uint8_t>> bytes;  // the PNG file
  std::string why;                            // else why not, when made
};
std::vector<encoded_png> encode_pngs(size_t count, int jobs,
                                     const std::function<std::optional<picture>(size_t)>& make);

// Picture and extract files are stored as one batch (output/store.h): each
// staged as it comes, all synced at once in commit_batch. stage_bytes and
// stage_png return false, with the message on err, when the file cannot be
// staged (or the PNG was not encoded: "PATH: cannot write PNG: WHY").
bool stage_bytes(file_batch& batch, const std::string& path, std::span<const uint8_t> bytes,
                 std::FILE* err);
bool stage_png(file_batch& batch, const encoded_png& png, const std::string& path, std::FILE* err);
// Commits the batch: each file that could not be put in place is a line on
// err; returns how many.
size_t commit_batch(file_batch& batch, std::FILE* err);

// Page k as the target shows it, and all pages stacked with every rectangle
// that lies inside them outlined in magenta.
picture page_picture(const std::vector<uint8_t>& page);
picture atlas_picture(const output_dir& out);

// Writes DIR/page-K.png for every readable page and DIR/atlas.png, encoded
// on `jobs` threads. Returns false (with a message on err) when a file
// cannot be written.
bool write_pngs(const output_dir& out, const std::string& png_dir, int jobs, std::FILE* err);

// Where each subtexture goes under the extract folder, relative to it: its
// name with ".tga", a name holding "/" in sub-folders. A name with a part
// that is empty, "." or "..", or holding a backslash (so an absolute name
// too), gets "#NUMBER.tga" instead; a path met before, or one that a folder
// of another takes (or the other way round), gets "#NUMBER" after the name,
// and when that is taken too, "#NUMBER.tga" (or "#NUMBER-K.tga", K from 2,
// when a broken index numbers two entries alike): every path is another.
// With `extension` ".png" the same rules give ".png" paths.
std::vector<std::string> extract_paths(const output_dir& out,
                                       const std::string& extension = ".tga");
// The subtexture's pixels as TGA words, top row first; nothing when its
// rectangle is not inside the pages or a page it needs could not be read
// (checked before anything is allocated).
std::optional<std::vector<uint32_t>> extract_pixels(const output_dir& out, const index_entry& e);
// The file format of the extracts.
enum class image_format { tga, png };
// Writes every subtexture to DIR/extract_paths(): 32-bit TGA, top row first,
// or RGBA PNG through encode_png.
bool write_extracts(const output_dir& out, const std::string& extract_dir, image_format format,
                    std::FILE* err);

// ---------------------------------------------------------------------------
// Compare (compare.cc)

// One subtexture of a texpage --report=FILE.
struct report_entry {
  std::string name, path;  // exact bytes ("name_hex"/"path_hex" where given)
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
  std::string error;  // "" when read
};
report_read parse_report(std::span<const uint8_t> text);
// Reads and parses the report at `path` for `out`: its size checked before it
// is read. Nothing, with the message on err, when it is not a report.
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
// The source of a report's subtexture read again as texpage reads it (its
// format by its bytes, the read capped by what its rectangle needs, in
// `file`'s room): its pixels as TGA words, top row first. Nothing, with a
// message on err, when it cannot be read or has another size now than its
// rectangle.
std::optional<std::vector<uint32_t>> read_source(const report_entry& entry, read_buffer& file,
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
