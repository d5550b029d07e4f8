#include "input/read.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/files.h"

namespace texpage {
namespace {

// "PATH: Error opening file" as it always was for what the path itself
// is or leads to (missing, not a file, not to be read by this user); with
// the system's reason after it for a failure of the system (an I/O error,
// no descriptors left).
read_failure not_opened(const char* path, int error) {
  if (error == 0 || error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
      error == ELOOP || error == ENAMETOOLONG || error == EISDIR || error == ENXIO)
    return failure(failure_kind::unreadable, "%s: Error opening file\n", path);
  return failure(failure_kind::unreadable, "%s: Error opening file (%s)\n", path,
                 error_text(error).c_str());
}

// "PATH: Error reading file (REASON)".
read_failure not_read(const char* path, int error) {
  return failure(failure_kind::unreadable, "%s: Error reading file (%s)\n", path,
                 error_text(error).c_str());
}

// The size of `file`, which must be a regular file.
outcome<uint64_t> regular_size(const file_handle& file, const char* path) {
  int error = 0;
  std::optional<file_status> status = status_of(file, &error);
  if (!status || !status->is_regular()) return not_opened(path, error);
  return status->size;
}

// Bytes [at, end) of `file` into data[at, end), up to the end of the file
// (the file may have shrunk since its size was taken). Where the bytes
// read end.
outcome<size_t> read_range(const file_handle& file, const char* path, uint8_t* data, size_t at,
                           size_t end) {
  io_result got = read_fully(file, {data + at, end - at}, at);
  if (got.error) return not_read(path, got.error);
  return at + got.count;
}

// Buffer for `size` bytes from `buffer`, or the failure for a file there is
// no memory for.
template <typename Buffer>
outcome<uint8_t*> room_for(const char* path, Buffer buffer, size_t size) {
  try {
    return buffer(size);
  } catch (const std::bad_alloc&) {
    return failure(failure_kind::no_memory, "%s: Not enough memory to read the file\n", path);
  }
}

}  // namespace

outcome<input_read> read_input_capped(
    const char* path, read_buffer& into, size_t first_read,
    const std::function<uint64_t(std::span<const uint8_t>)>& cap_for) {
  // Never waits for a FIFO's writer.
  file_result opened = open_to_read(path);
  if (!opened.file.is_open()) return not_opened(path, opened.error);
  file_handle file = std::move(opened.file);
  input_read read;
  outcome<uint64_t> size = regular_size(file, path);
  if (!size) return size.failure();
  read.size = *size;
  auto buffer = [&](size_t count) { return into.space_for(count); };
  size_t start = size_t(std::min<uint64_t>(read.size, first_read));
  outcome<uint8_t*> data = room_for(path, buffer, start);
  if (!data) return data.failure();
  outcome<size_t> got = read_range(file, path, *data, 0, start);
  if (!got) return got.failure();
  read.got = *got;
  uint64_t cap = cap_for(std::span<const uint8_t>(*data, read.got));
  size_t end = size_t(std::min(read.size, cap));
  if (read.got == start && end > start) {
    // The start moves to buffer for the rest.
    std::vector<uint8_t> first(*data, *data + start);
    data = room_for(path, buffer, end);
    if (!data) return data.failure();
    std::copy(first.begin(), first.end(), *data);
    got = read_range(file, path, *data, start, end);
    if (!got) return got.failure();
    read.got = *got;
  }
  file.close();
  into.size = read.got;
  return read;
}

outcome<input_start> read_input_start(const char* path, std::span<uint8_t> into,
                                      size_t first_read) {
  file_result opened = open_to_read(path);
  if (!opened.file.is_open()) return not_opened(path, opened.error);
  file_handle file = std::move(opened.file);
  // A positioned read: a FIFO, a pipe or a terminal refuses it (ESPIPE),
  // so nothing is taken from them and the outcome does not depend on
  // whether a writer has written yet; a directory refuses it too (EISDIR).
  first_read = std::min(first_read, into.size());
  io_result first = read_once(file, into.first(first_read), 0);
  input_start start;
  if (!first.error && first.count > 0 && first.count < first_read) {
    start.got = first.count;
    start.whole = true;
    start.size = start.got;
    return start;
  }
  outcome<uint64_t> size = regular_size(file, path);
  if (!size) return size.failure();
  start.size = *size;
  if (first.error) return not_read(path, first.error);
  start.got = first.count;
  // A file that fits `into` is read on to its end.
  if (start.got > 0 && start.size <= into.size()) {
    outcome<size_t> got = read_range(file, path, into.data(), start.got, size_t(start.size));
    if (!got) return got.failure();
    start.got = *got;
  }
  file.close();
  start.whole = start.got == 0 || start.got >= start.size;
  if (start.whole) start.size = start.got;
  return start;
}

}  // namespace texpage
