// Reading input files: whole files, file starts, and the batch reader.
// (Files are written through output/store.h.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/memory.h"

namespace texpage {

// Reads a whole regular file. Anything that cannot be opened or is not a
// regular file (a directory, a FIFO, a device) dies with "Error opening file";
// a FIFO is never waited on.
std::vector<uint8_t> read_file(const char* path);
// The same into `bytes`, reusing its storage from file to file.
void read_file(const char* path, std::vector<uint8_t>& bytes);
// The same into a page-aligned buffer: for large files, which the kernel
// copies several times faster there.
void read_file(const char* path, read_buffer& into);
// The first bytes of a regular file, at most into.size() of them; returns
// how many there are. Fails as read_file does.
size_t read_file_head(const char* path, std::span<uint8_t> into);

// The start of a file, read with one open, one read and one close in the
// usual case: up to `first_read` bytes from offset 0, and when they fill
// that and the file fits `into`, on to its end. `whole` tells whether the
// bytes are the whole file; when not, `size` is the file's size then. A
// read that comes back short is the end of the file (the reads are
// positioned, so only regular files and devices are read at all). Anything
// that is not a regular file dies with "Error opening file", as read_file
// does; the file's type is looked at only when the first read fails, gives
// nothing or fills `first_read`.
struct file_start {
  size_t got = 0;
  bool whole = false;
  uint64_t size = 0;
};
//
// With `folders`, the folder part of the path is opened once and kept, and
// the file opened relative to it, for as long as the paths that follow name
// the same folder: opening "a/b/c/f1.tga", "a/b/c/f2.tga", ... then walks
// "a/b/c" once rather than once a file. A folder that cannot be opened is
// not an error here: the file is then opened by its whole path, which fails
// as it would have.
struct folder_cache {
  std::string folder;  // the folder part of the last path, up to its last "/"
  int fd = -1;         // that folder, opened, or -1
  folder_cache() = default;
  folder_cache(const folder_cache&) = delete;
  folder_cache& operator=(const folder_cache&) = delete;
  ~folder_cache();
};
file_start read_file_start(const char* path, std::span<uint8_t> into,
                           size_t first_read = SIZE_MAX, folder_cache* folders = nullptr);

// The starts of a few files read at once, the usual case of read_file_start
// done in the kernel: each file is opened, read and closed by io_uring
// requests, two system calls for the whole batch where read_file_start
// makes three a file. Only what read_file_start would surely read as a
// whole file is taken: a regular file (or a device that reads like one)
// shorter than a slot, whose end a second read from where the first stopped
// confirms. A FIFO or pipe is refused before anything is read from it (the
// system refuses advice on it), and nothing waits: a page not in the page
// cache, or a terminal without input, leaves the file to the caller. For
// everything not taken, `whole` gives nothing and the caller reads the file
// with read_file_start, which reads or refuses it as it always does. Where
// the system has no io_uring, refuses one, or batches keep taking nothing,
// nothing is taken.
//
// One thread's: the ring serves only the thread that started it.
struct batch_ring;
struct batch_reader {
  static constexpr size_t slot_bytes = size_t(64) << 10;
  // Up to `slots` files a batch, once start() has set up the ring.
  explicit batch_reader(size_t slots);
  ~batch_reader();
  batch_reader(const batch_reader&) = delete;
  batch_reader& operator=(const batch_reader&) = delete;
  // Sets up the ring, the first time; false where there is none to be had.
  bool start();
  // Reads the starts of paths[k] into slot k (at most `slots` paths), and
  // waits for them all; `folders` as for read_file_start.
  void read(std::span<const char* const> paths, folder_cache* folders);
  // File k of the last read: its bytes, or nothing when it must be read
  // with read_file_start.
  std::optional<std::span<const uint8_t>> whole(size_t k) const;

  size_t slots;
  mapped_bytes storage;
  std::vector<int32_t> got;  // a slot's bytes, or -1 when not taken
  std::unique_ptr<batch_ring> ring;
  bool tried = false;
  int fruitless = 0;  // batches in a row that took nothing
};

}  // namespace texpage
