#include "input/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/die.h"

namespace texpage {
namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer.
int open_for_reading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) die("%s: Error opening file\n", path);
  return fd;
}

// Dies with "PATH: Error opening file" unless `fd` is a regular file, whose
// size `info` then holds.
void check_regular(int fd, const char* path, struct stat& info) {
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    die("%s: Error opening file\n", path);
  }
}

// One positioned read, retried when interrupted.
ssize_t read_at(int fd, uint8_t* data, size_t count, size_t at) {
  ssize_t got;
  do got = ::pread(fd, data, count, off_t(at));
  while (got < 0 && errno == EINTR);
  return got;
}

// The read loop: bytes [at, end) of `fd` into data[at, end), up to the end
// of the file (the file may have shrunk since its size was taken). Returns
// where the bytes read end; closes `fd` and dies on an error.
size_t read_range(int fd, const char* path, uint8_t* data, size_t at, size_t end) {
  while (at < end) {
    ssize_t got = read_at(fd, data + at, end - at, at);
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;
    at += size_t(got);
  }
  return at;
}

// Room for `size` bytes from `room`, or death with the message for a file
// there is no memory for (after closing `fd`).
template <typename Room>
uint8_t* room_for(int fd, const char* path, Room room, size_t size) {
  try {
    return room(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    die("%s: Not enough memory to read the file\n", path);
  }
}

// Opens a regular file and gives its size to `room`, which returns where its
// bytes go; reads them there and returns how many there were.
template <typename Room>
size_t read_whole(const char* path, Room room) {
  int fd = open_for_reading(path);
  struct stat info;
  check_regular(fd, path, info);
  size_t size = size_t(info.st_size);
  uint8_t* data = room_for(fd, path, room, size);
  size_t got = read_range(fd, path, data, 0, size);
  ::close(fd);
  return got;
}

}  // namespace

void read_file(const char* path, std::vector<uint8_t>& bytes) {
  bytes.resize(read_whole(path, [&](size_t size) {
    bytes.resize(size);
    return bytes.data();
  }));
}

void read_file(const char* path, read_buffer& into) {
  into.size = read_whole(path, [&](size_t size) { return into.room(size); });
}

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> bytes;
  read_file(path, bytes);
  return bytes;
}

capped_read read_file_capped(const char* path, read_buffer& into, size_t first_read,
                             const std::function<uint64_t(std::span<const uint8_t>)>& cap_for) {
  int fd = open_for_reading(path);
  struct stat info;
  check_regular(fd, path, info);
  capped_read read;
  read.size = uint64_t(info.st_size);
  auto room = [&](size_t count) { return into.room(count); };
  size_t start = size_t(std::min<uint64_t>(read.size, first_read));
  uint8_t* data = room_for(fd, path, room, start);
  read.got = read_range(fd, path, data, 0, start);
  uint64_t cap;
  try {
    cap = cap_for(std::span<const uint8_t>(data, read.got));
  } catch (...) {
    ::close(fd);
    throw;
  }
  size_t end = size_t(std::min(read.size, cap));
  if (read.got == start && end > start) {
    // The start moves to room for the rest.
    std::vector<uint8_t> first(data, data + start);
    data = room_for(fd, path, room, end);
    std::copy(first.begin(), first.end(), data);
    read.got = read_range(fd, path, data, start, end);
  }
  ::close(fd);
  into.size = read.got;
  return read;
}

file_start read_file_start(const char* path, std::span<uint8_t> into, size_t first_read) {
  int fd = open_for_reading(path);
  // pread, not read: a FIFO, a pipe or a terminal refuses it (ESPIPE), so
  // nothing is taken from them and the outcome does not depend on whether a
  // writer has written yet; a directory refuses it too (EISDIR).
  first_read = std::min(first_read, into.size());
  ssize_t got = read_at(fd, into.data(), first_read, 0);
  file_start start;
  if (got > 0 && size_t(got) < first_read) {
    start.got = size_t(got);
    start.whole = true;
    start.size = start.got;
    ::close(fd);
    return start;
  }
  struct stat info;
  check_regular(fd, path, info);
  if (got < 0) {
    ::close(fd);
    die("%s: Error reading file\n", path);
  }
  start.got = size_t(got);
  start.size = uint64_t(info.st_size);
  // A file that fits `into` is read on to its end.
  if (start.got > 0 && start.size <= into.size())
    start.got = read_range(fd, path, into.data(), start.got, size_t(start.size));
  ::close(fd);
  start.whole = start.got == 0 || start.got >= start.size;
  if (start.whole) start.size = start.got;
  return start;
}

}  // namespace texpage
