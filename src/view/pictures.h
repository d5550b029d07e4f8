// Pictures of an output directory: a page as the target shows it, the
// atlas with every rectangle outlined, each encoded as PNG on the threads
// given (--png: the pages one a thread, the atlas in bands on all of them,
// png_bands.h); the subtextures cut out again as TGA or PNG
// files (--extract). Every picture and extract file of one option is stored
// as one batch (output/store.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/store.h"
#include "view/view.h"

namespace texpage::view {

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
// that lies inside them outlined in magenta (the pages made on `jobs`
// threads).
picture page_picture(const std::vector<uint8_t>& page);
picture atlas_picture(const output_dir& out, int jobs = 1);

// Writes DIR/page-K.png for every readable page (encode_png's) and
// DIR/atlas.png (encode_png_in_bands'), encoded on `jobs` threads. Returns false (with a message on
// err) when a file cannot be written.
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
enum class extract_format { tga, png };
// Writes every subtexture to DIR/extract_paths(): 32-bit TGA, top row first,
// or RGBA PNG through encode_png.
bool write_extracts(const output_dir& out, const std::string& extract_dir, extract_format format,
                    std::FILE* err);

}  // namespace texpage::view
