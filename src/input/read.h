// Reading input files: whole, or their start. Every read goes through one
// loop of positioned reads; anything that is not a regular file fails with
// "PATH: Error opening file", and a FIFO is never waited on. The failures
// are values (input/formats/decode.h): the caller decides what ends.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/memory.h"
#include "input/formats/decode.h"

namespace texpage {

// Reads a regular file no further than its first bytes say it needs: up to
// `first_read` bytes from its start, then on to the number of bytes
// `cap_for(those bytes)` gives or to the file's end, whichever comes first.
// `size` is the file's size then: the bytes read are the whole file unless
// cut(). Anything that cannot be opened or is not a regular file (a
// directory, a FIFO, a device) fails with "Error opening file" (unreadable),
// an error reading it with "Error reading file (REASON)", a buffer that cannot be had
// with "Not enough memory to read the file" (no_memory); an error `cap_for`
// throws closes the file.
struct input_read {
  size_t got = 0;
  uint64_t size = 0;
  bool cut() const { return got < size; }
};
outcome<input_read> read_input_capped(
    const char* path, read_buffer& into, size_t first_read,
    const std::function<uint64_t(std::span<const uint8_t>)>& cap_for);

// The start of a file, read with one open, one read and one close in the
// usual case: up to `first_read` bytes from offset 0, and when they fill
// that and the file fits `into`, on to its end. `whole` tells whether the
// bytes are the whole file; when not, `size` is the file's size then. A
// read that comes back short is the end of the file (the reads are
// positioned, so only regular files and devices are read at all). Anything
// that is not a regular file fails with "Error opening file", as
// read_input_capped does; the file's type is looked at only when the first
// read fails, gives nothing or fills `first_read`.
struct input_start {
  size_t got = 0;
  bool whole = false;
  uint64_t size = 0;
};
outcome<input_start> read_input_start(const char* path, std::span<uint8_t> into,
                                      size_t first_read = SIZE_MAX);

}  // namespace texpage
