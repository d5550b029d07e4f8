// Image input: the input lists and folders and the names they give, the TGA
// and PNG decoders (on bytes in memory), and the loading of every input into
// a subtexture, converted to pixel words as it is read. The files are read
// through read.h and read_ring.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "base/memory.h"
#include "base/pool.h"
#include "input/colour.h"

namespace texpage {

// One loaded image. `pixels` holds width x height words in the order the
// file stores its rows (bottom row first when bottom_up is 1). Each word is
// the file's blue, green, red, alpha bytes read as a little-endian number:
// blue in bits 0-7, green 8-15, red 16-23, alpha 24-31. Rows stored
// right-to-left in the file are turned so that each row reads left to right.
struct tga_image {
  int32_t bottom_up = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;
};

// One input image on the atlas. x and y are set by placement; the words are
// released by page building once they are stored. `path` points into the
// input_set the driver keeps for the whole run.
struct subtexture {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::string name;
  // The pixels as GC pixel words, top row first (the picture upright),
  // converted as the file is read: no 32-bit image outlives its reading.
  pixel_words words;
  const char* path = "";  // the input path as given, for messages after loading
  uint32_t input = 0;     // its place in input order
};

// Fills sub.words from `image` (of sub.width x sub.height pixels) with the
// chosen conversion. When `quality` is given it receives what the
// conversion cost, measured against the 8-bit source.
void convert_to_words(subtexture& sub, const tga_image& image, const colour_settings& colour = {},
                      sprite_quality* quality = nullptr);

// What the 18-byte header of a 32-bit TGA file says.
struct tga_header {
  int type = 0;  // 2 (uncompressed) or 10 (run-length encoded)
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t bottom_up = 0;
  bool right_to_left = false;
  size_t data_offset = 0;  // where the pixel data starts: after the ID field and colour map
};
constexpr size_t tga_header_size = 18;

// Checks the header at the start of `bytes` (the file or its first 18
// bytes) and returns it. Dies with "Truncated TGA file" (fewer than 18
// bytes), "Not a 32-bit TGA file" or "Unsupported TGA image type N", in
// that order; whether the rest of the file is there is decode_tga's to say.
tga_header check_tga_header(std::span<const uint8_t> bytes, const char* path);

// Refuses an image that no arrangement can hold: wider than the atlas, or
// taller than the rows of all the pages SYSTEM.IDX can name.
void check_fits_atlas(uint32_t width, uint32_t height, const char* path);

// Decodes a 32-bit TGA file (image type 2, uncompressed, or 10, run-length
// encoded) held in memory. `path` only names the file in messages. Dies with
// "Not a 32-bit TGA file", "Unsupported TGA image type" or "Truncated TGA
// file"; nothing is allocated from header values before they are checked
// against the size of `bytes`.
tga_image decode_tga(std::span<const uint8_t> bytes, const char* path);

// PNG input (png_read.cc), through libpng: every colour type and bit depth
// becomes 8-bit RGBA as libpng converts it (palette and grey to RGB, tRNS to
// alpha, low depths expanded, 16-bit channels cut to their top 8 bits, no
// gamma correction), stored top row first in the same words as a 32-bit TGA
// (blue in bits 0-7 ... alpha in bits 24-31), so equal pixels give equal
// pages. Errors die with "PATH: Bad PNG file (libpng's reason)".
struct png_size {
  uint32_t width = 0;
  uint32_t height = 0;
};
// Reads only the signature and IHDR; dies on a bad header or on a size the
// atlas cannot hold, before anything is allocated from it.
png_size check_png_header(std::span<const uint8_t> bytes, const char* path);
// The whole image, after the same header checks.
tga_image decode_png(std::span<const uint8_t> bytes, const char* path);
// Does the path end in ".png", in any case?
bool is_png_path(std::string_view path);

// The subtexture name of an input path: the file name without its last
// extension. See the table in the tests for the exact rule.
std::string stem(std::string_view path);

// ---------------------------------------------------------------------------
// Inputs (expand.cc): the command line's input arguments turned into the
// list of image files, each with its subtexture name.
//
// - "@FILE" reads FILE as a list, one path per line ("\n" or "\r\n" line
//   ends, empty lines skipped, no quoting, at most 4096 bytes a line: no
//   longer path opens); "@-" reads standard input. A listed line is always
//   a path, even when it starts with "@". A listed folder is walked as one
//   given as an argument, unless it is or holds the current directory ("/",
//   ".", "..", by any path or link): that line is an error, so that a stray
//   line never walks the whole file system.
// - A folder (on the command line or listed) stands for every file under it,
//   recursively, whose name ends in ".tga" or ".png" in any case, in byte
//   order of the paths. Names starting with "." are skipped, files and
//   folders alike; a symbolic link is taken when it does not lead to a folder
//   (a link to a file, or a dangling link, which then fails to open), and not
//   followed when it does. A folder that yields no file is an error.
// - Anything else is an image path as it stands; reading it later gives
//   "PATH: Error opening file" when it is not a readable file.
// - The expansion stops at the argument or list line that brings the count
//   past max_inputs (a folder counts whole): no run takes more, so the rest
//   of the arguments and of that list is not read, and the set holds the
//   count reached there.
struct input_file {
  std::string path;  // as given, or the folder argument + "/" + the path under it
  std::string name;  // the subtexture name, by the naming rule in force
};
// What the walk of one folder input took and left out: files (not names
// starting with ".") that are no .tga or .png file, and images the filters
// left out.
struct folder_walk {
  std::string folder;  // as given
  size_t taken = 0;
  size_t filtered_out = 0;
  size_t not_images = 0;
};
struct input_set {
  std::vector<input_file> files;     // every image, in order
  std::vector<std::string> walked;   // every list file and folder read, in order
  std::vector<folder_walk> folders;  // every folder input walked, in order
  size_t unverified = 0;             // plain paths taken for files without a look
  // What stopped the expansion, said as a fatal error would say it; empty
  // when every argument was expanded. The rest holds what came before it.
  std::string failure;
};

// --include and --exclude: which images of a folder walk are taken. An
// image is taken when it matches an include pattern (or there is none) and
// no exclude pattern; files given or listed are always taken.
struct path_filter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // `relative`: the path below the walked folder, parts joined by "/".
  bool takes(std::string_view relative) const;
};

// Does a glob pattern match the path below a walked folder? A pattern with
// no "/" is matched against the file name alone, at any depth; one with a
// "/" against the whole path, part by part, where "*", "?" and "[...]" stay
// within a part (fnmatch(3)) and a part "**" stands for any number of parts,
// none included. A leading "/" changes nothing ("/x.png" is "x.png" at the
// top only, as any pattern with a "/"); a trailing "/" stands for all that
// lies below ("backup/" is "backup/**").
bool glob_matches(std::string_view pattern, std::string_view relative);

enum class naming {
  file_name,  // the file name without its last extension (stem)
  // --names=path: a file found under a folder is named by its path below that
  // folder; a file given or listed by a relative path by that path; both
  // without the last extension, with leading "./" and repeated "/" dropped.
  // A file given by an absolute path keeps the file-name rule.
  path,
};

// The lists an expansion read, in argument order, each as far as it was
// read: a later expansion of the same arguments takes the lines from here
// and reads on from the file only past them, so no byte of a list is read
// twice (standard input or a pipe could not be). Only the non-empty lines
// are kept, and no more of the file than the line being read and one chunk.
struct closes_file {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct list_line {
  size_t end;     // where the line ends in list_text::paths
  size_t number;  // its line number in the list, for messages
};
struct list_text {
  std::string paths;             // the non-empty lines read, one after the other
  std::vector<list_line> lines;  // where each ends
  std::string buffer;            // bytes read past them from `at` on
  size_t at = 0;
  size_t lines_read = 0;                         // empty ones too
  std::unique_ptr<std::FILE, closes_file> file;  // a list file, until read to its end
  std::FILE* rest = nullptr;                     // what the rest is read from; null at the end
  std::string failure;  // what reading on met, said again when an expansion gets there
};
struct list_texts {
  std::vector<list_text> read;
  size_t next = 0;
};

// `list_input` is what "@-" reads. With `look_at_paths` false, a plain path
// (given or listed) is taken for an image file without looking whether it
// is a folder, and counted in `unverified`: reading its header shows it is a
// file, and a run that fails or ends before that must expand the arguments
// again looking at every path (see run.cc). `lists`, when given, keeps what
// was read of the lists across expansions.
// `filter` chooses among the images of folder inputs.
input_set expand_inputs(std::span<const char* const> args, naming rule, std::FILE* list_input,
                        bool look_at_paths = true, list_texts* lists = nullptr,
                        const path_filter& filter = path_filter{});

// The name of a relative path under --names=path: "./hero//walk/0001.tga"
// is "hero/walk/0001".
std::string path_name(std::string_view relative);

// --unique-names: the refusal naming both paths of the first two files that
// share a name; empty when every name is unique.
std::string shared_name(const input_set& inputs);

// ---------------------------------------------------------------------------
// Loading (load.cc): every input into one subtexture, in three steps that
// the driver runs in turn, so that an image or a set that no arrangement can
// hold is refused before its pixels are allocated.
//
// load_inputs runs them in turn, for a run that stops at the first failure
// in input order or one that goes on (--keep-going) to find every failure:
//
// - read_headers opens every input and reads it whole when it is at most
//   1 MiB (nearly every sprite), else its first 128 KiB, and checks its
//   header. A small file whose pixels at 4 bytes are no more than its bytes
//   (any complete uncompressed TGA file) is decoded and converted at once;
//   any other small file keeps its bytes; a large file keeps only its size.
//   With more than one thread and a thousand inputs a thread or more, the
//   files of each batch a thread takes are read at once where they can be
//   (read_ring.h).
// - check_area refuses a set that by its area fits no pages, before any
//   pixel of a file that compresses (or is large) is decoded.
// - decode_rest decodes what read_headers left, reading large files again.
//
// Both passes run on up to `jobs` threads. With on_failure::stop the
// failure given back is the first in input order, as one thread meets it:
// the messages are those of a run that checks every header first (a file
// that fails to decode during read_headers fails again in decode_rest, at
// its turn), and once read_headers has failed at input k, the inputs before
// k are decoded to find any that fails there, which comes first. With
// on_failure::go_on every input's failure is given back, in input order: a
// file whose header fails is left out of decode_rest; the area is checked
// only when every header passed, and its refusal ends the loading.
//
// With `sizes_only` (a dry run), read_headers reads only the first 4 KiB of
// each file (the batch reader a small file whole, at most 64 KiB), checks
// its header and fills in each record's size, name, path and input number,
// with no pixel words; load_inputs then does nothing more.
struct input_size {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct pending_input {
  input_size size;
  bool large = false;          // only its start was read
  std::vector<uint8_t> bytes;  // a small file not decoded yet
};
struct loading {
  // `measure`: keep what each conversion cost, in `quality`.
  loading(std::span<const input_file> files, const colour_settings& colour, bool measure);

  std::span<const input_file> files;  // the records' `path` points into them
  colour_settings colour;
  bool measure = false;
  bool sizes_only = false;              // read the headers only, decode nothing
  std::vector<pending_input> pending;   // one per input
  std::vector<subtexture> subs;         // one per input, in input order
  std::vector<sprite_quality> quality;  // one per input when measured
};
// What stopped the loading, if anything: the inputs' failures (with `stop`
// the first only), or the refusal of the set by its area.
struct load_failures {
  std::vector<indexed_failure> inputs;
  std::string area;

  bool empty() const { return inputs.empty() && area.empty(); }
};
load_failures load_inputs(loading& load, int jobs, on_failure mode);

}  // namespace texpage
