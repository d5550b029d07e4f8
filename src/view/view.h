// texpage-view: reads back what texpage wrote into an output directory,
// checks it byte by byte, lists it, and turns it into pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
};

// Reads SYSTEM.IDX and every page file it names, checking everything: a
// journal or temporary files that an interrupted texpage run left; the
// index's lengths, fixed positions, zero areas, slots, terminator and name
// entries; each page file's length, size prefix, flag bytes and GC header;
// every rectangle inside the atlas and the pages, the one-pixel gap between
// rectangles, and the names in byte order.
output_dir read_output(const std::string& dir);

// The index as a table: name, number, x, y, width, height, page.
void write_table(const output_dir& out, std::FILE* file);
void write_json(const output_dir& out, std::FILE* file);

// The RGBA picture of a 16-bit page pixel: the opacity bit as alpha, five
// bits widened to eight by repeating their top bits.
uint32_t widen_pixel(uint16_t word);  // 0xAABBGGRR in memory order R, G, B, A

// An RGBA picture, one 32-bit word per pixel, R in the low byte.
struct picture {
  size_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// The picture as PNG file bytes; empty when libpng refuses it.
std::vector<uint8_t> encode_png(const picture& p);

// Writes DIR/page-K.png for every readable page and DIR/atlas.png, all pages
// stacked with every rectangle outlined. Returns false (with a message on
// err) when a file cannot be written.
bool write_pngs(const output_dir& out, const std::string& png_dir, std::FILE* err);

// Writes every subtexture as DIR/NAME.tga (32-bit, top row first). A name
// that is no plain file name (empty, ".", "..", or with a slash) and a name
// met before get "#NUMBER" instead or after it.
bool write_extracts(const output_dir& out, const std::string& extract_dir, std::FILE* err);

// Writes DIR/compare-K.png for every readable page: 2048 x 1024, the page as
// the target shows it on the left, the 8-bit source pixels of every
// subtexture on the right, at the same place. The sources are the input
// paths in the report that texpage --report=FILE wrote for this output;
// each is read again as texpage reads it (PNG by the extension, else TGA). A source that cannot be read, has
// another size now, or whose rectangle is not in the index, is left out with
// a message on err, and the result is false.
bool write_compare(const output_dir& out, const std::string& report_path,
                   const std::string& compare_dir, std::FILE* err);

// The command: texpage-view OUTDIR [--json] [--png DIR] [--extract DIR]
// [--compare DIR --report FILE].
int view_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace texpage::view
