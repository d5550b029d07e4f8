// What every system's files share: reads until full and a whole file read,
// through the calls of files.h.

#include "platform/files.h"

#include <new>

namespace texpage {

// Gathers short reads into full ones: read_fully repeats read_once until the span is full, and
// read_whole_file sizes its buffer from status_of before filling it that way.
io_result read_fully(const file_handle& file, std::span<uint8_t> into,
                     std::optional<uint64_t> offset) {
  io_result done;
  while (done.count < into.size()) {
    std::optional<uint64_t> at;
    // With offset 100 and 30 bytes already in, the next read is at 130.
    if (offset) at = *offset + done.count;
    io_result got = read_once(file, into.subspan(done.count), at);
    if (got.error) {
      done.error = got.error;
      break;
    }
    // End of file: without this break a file shorter than `into` would loop forever.
    if (got.count == 0) break;
    done.count += got.count;
  }
  return done;
}

whole_file read_whole_file(const file_handle& file, uint64_t limit) {
  whole_file whole;
  std::optional<file_status> status = status_of(file);
  if (!status || !status->is_regular()) {
    whole.kind = whole_file::not_regular;
    return whole;
  }
  whole.size = status->size;
  if (whole.size > limit) {
    whole.kind = whole_file::too_large;
    return whole;
  }
  try {
    whole.bytes.resize(size_t(whole.size));
  } catch (const std::bad_alloc&) {
    return whole;  // failed, error 0: no memory
  }
  // Reads from where the file stands, so a handle already read from yields only the rest.
  io_result got = read_fully(file, whole.bytes, std::nullopt);
  if (got.error) {
    whole.error = got.error;
    whole.bytes = {};
    return whole;
  }
  // Drops the zeroed tail if the file shrank: sized 100, read 80, `bytes` holds 80 while `size`
  // stays 100.
  whole.bytes.resize(got.count);
  whole.kind = whole_file::read;
  return whole;
}

}  // namespace texpage
