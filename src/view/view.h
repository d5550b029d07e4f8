// src/view: texpage-view, which reads back what texpage wrote into an
// output directory (or each of a collection), checks it byte by byte, lists
// it and turns it into pictures. One header for each of its files:
//   view.h        reading an output directory and checking every byte (view.cc)
//   listing.h     the index as a table or as JSON, names escaped (listing.cc)
//   pictures.h    pictures (one PNG writer), PNG pages and atlas, extracts
//                 (TGA or PNG) (pictures.cc)
//   compare.h     the report of a run read back, each page beside its sources
//                 (compare.cc)
//   html.h        the page for a browser (html.cc), a collection's with a
//                 choice of set (sets.js)
//   collection.h  a collection folder (texpage --split): its manifest and
//                 each set checked against it (collection.cc)
//   main.cc       the command line
//
// This header: what an output directory holds (output_dir, its index_entry
// rectangles and the faults found) and the reading that fills it. Every
// file is read whole, its size checked before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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
  // What is harmless to the target and still worth a line: page files that
  // the index does not name, directories under a temporary file's name.
  // They leave the status as it is.
  std::vector<fault> warnings;
};

// A name comes from a path the system opened: a folder path shorter than
// PATH_MAX (4096) and a file name shorter than NAME_MAX (256). So no index
// texpage writes is larger than max_index_size: 65535 rectangles and 65535
// name entries of at most that length.
constexpr size_t max_name_length = 4096 + 256;
extern const uint64_t max_index_size;

// A regular file of at most `limit` bytes, read whole. Its size is taken
// (fstat) before anything is read or allocated: a larger file is not read
// at all. Nothing waits on a FIFO.
struct whole_read {
  std::vector<uint8_t> bytes;  // the file's bytes, when read
  uint64_t size = 0;           // its size by fstat, when it could be opened
  bool too_large = false;      // size > limit: nothing was read
  std::string error;           // why it could not be read, or ""
};
whole_read read_whole_capped(const std::string& path, uint64_t limit);

// Reads SYSTEM.IDX and every page file it names, checking everything: a
// journal or temporary files that an interrupted texpage run left; the
// index's lengths, fixed positions, zero areas, slots, terminator and name
// entries; each page file's length, size prefix, flag bytes and GC header;
// every rectangle inside the atlas and the pages, the one-pixel gap between
// rectangles, and the names in byte order. Warns of page files beyond the
// index's last page (an earlier, taller set's; texpage --prune removes them).
output_dir read_output(const std::string& dir);

// What a run that did not finish leaves in `dir`: its journal, the file
// `journal_name` (killed while renaming its files into place: what it
// changes is mixed until texpage runs again), and its temporary files,
// each a fault; a directory under a temporary file's name is no file of
// texpage's: a warning only.
void check_unfinished_runs(const std::string& dir, const char* journal_name,
                           std::vector<fault>& faults, std::vector<fault>& warnings);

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

}  // namespace texpage::view
