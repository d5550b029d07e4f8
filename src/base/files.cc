#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/die.h"

namespace texpage {

bool file_holds(const std::string& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              uint64_t(info.st_size) == uint64_t(bytes.size());
  // Compared a piece at a time: this may run while the memory of a run is
  // at its peak.
  const size_t chunk_size = same ? std::min<size_t>(bytes.size(), size_t(128) << 10) : 0;
  read_buffer chunk;
  uint8_t* room = chunk_size > 0 ? chunk.room(chunk_size) : nullptr;
  size_t done = 0;
  while (same && done < bytes.size()) {
    ssize_t got = ::read(fd, room, std::min(chunk_size, bytes.size() - done));
    if (got < 0 && errno == EINTR) continue;
    same = got > 0 && std::equal(room, room + got, bytes.begin() + long(done));
    if (got > 0) done += size_t(got);
  }
  ::close(fd);
  return same;
}

namespace {

// The temporary name beside `path`: the same directory, a leading dot.
std::string temporary_name(const std::string& path, unsigned attempt) {
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".tmp-" + std::to_string(::getpid()) +
         "-" + std::to_string(attempt);
}

// Opens a regular file for reading; dies with "Error opening file" for
// anything else. O_NONBLOCK: opening a FIFO must not wait for a writer. The
// descriptor is only read after fstat has shown a regular file.
int open_regular(const char* path, struct stat& info) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) die("%s: Error opening file\n", path);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    die("%s: Error opening file\n", path);
  }
  return fd;
}

}  // namespace

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += size_t(put);
  }
  return true;
}

// A build with TEXPAGE_NO_FSYNC (a CMake option, only for measuring what the
// durability points cost) leaves them out.
bool sync_fd(int fd) {
#ifdef TEXPAGE_NO_FSYNC
  (void)fd;
  return true;
#else
  while (::fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
#endif
}

void start_writeback(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE) && !defined(TEXPAGE_NO_FSYNC)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

void die_writing(const std::string& path, int error) {
  die("%s: Error writing file (%s)\n", path.c_str(), std::strerror(error));
}

namespace {

// Reads up to `size` bytes of the open file `fd` into `data`, from its
// start; returns how many there were (fewer when the file shrank while it
// was read). Closes `fd`.
size_t read_to_end(int fd, const char* path, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;  // the file shrank while we read it
    done += size_t(got);
  }
  ::close(fd);
  return done;
}

[[noreturn]] void die_out_of_memory(int fd, const char* path) {
  ::close(fd);
  die("%s: Not enough memory to read the file\n", path);
}

}  // namespace

void read_file(const char* path, std::vector<uint8_t>& bytes) {
  struct stat info;
  int fd = open_regular(path, info);
  try {
    bytes.resize(size_t(info.st_size));
  } catch (const std::bad_alloc&) {
    die_out_of_memory(fd, path);
  }
  bytes.resize(read_to_end(fd, path, bytes.data(), bytes.size()));
}

void read_file(const char* path, read_buffer& into) {
  struct stat info;
  int fd = open_regular(path, info);
  uint8_t* room = nullptr;
  try {
    room = into.room(size_t(info.st_size));
  } catch (const std::bad_alloc&) {
    die_out_of_memory(fd, path);
  }
  into.size = read_to_end(fd, path, room, size_t(info.st_size));
}

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> bytes;
  read_file(path, bytes);
  return bytes;
}

size_t read_file_head(const char* path, std::span<uint8_t> into) {
  struct stat info;
  int fd = open_regular(path, info);
  size_t done = 0;
  while (done < into.size()) {
    ssize_t got = ::pread(fd, into.data() + done, into.size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;
    done += size_t(got);
  }
  ::close(fd);
  return done;
}

folder_cache::~folder_cache() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Opens `path` for reading as open(2) would, through `folders` when given.
int open_for_reading(const char* path, folder_cache* folders) {
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  const char* slash = folders ? std::strrchr(path, '/') : nullptr;
  if (!slash || slash[1] == '\0') return ::open(path, flags);
  std::string_view folder(path, size_t(slash - path) + 1);
  if (folder != folders->folder) {
    if (folders->fd >= 0) ::close(folders->fd);
    folders->folder.assign(folder);
    folders->fd = ::open(folders->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folders->fd < 0) return ::open(path, flags);
  return ::openat(folders->fd, slash + 1, flags);
}

}  // namespace

file_start read_file_start(const char* path, std::span<uint8_t> into, size_t first_read,
                           folder_cache* folders) {
  int fd = open_for_reading(path, folders);
  if (fd < 0) die("%s: Error opening file\n", path);
  // pread, not read: a FIFO, a pipe or a terminal refuses it (ESPIPE), so
  // nothing is taken from them and the outcome does not depend on whether a
  // writer has written yet; a directory refuses it too (EISDIR).
  auto read_at = [&](size_t at, size_t count) {
    ssize_t got;
    do got = ::pread(fd, into.data() + at, count, off_t(at));
    while (got < 0 && errno == EINTR);
    return got;
  };
  first_read = std::min(first_read, into.size());
  ssize_t got = read_at(0, first_read);
  file_start start;
  if (got > 0 && size_t(got) < first_read) {
    start.got = size_t(got);
    start.whole = true;
    start.size = start.got;
    ::close(fd);
    return start;
  }
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || got < 0) {
    ::close(fd);
    die(regular ? "%s: Error reading file\n" : "%s: Error opening file\n", path);
  }
  start.got = size_t(got);
  start.size = uint64_t(info.st_size);
  // A file that fits `into` is read on to its end.
  while (start.got > 0 && start.got < into.size() && start.size <= into.size() &&
         start.got < start.size) {
    got = read_at(start.got, into.size() - start.got);
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;
    start.got += size_t(got);
  }
  ::close(fd);
  start.whole = start.got == 0 || start.got >= start.size;
  if (start.whole) start.size = start.got;
  return start;
}

void store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure) {
  if (file_holds(path, bytes)) return;

  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporary_name(path, attempt);
    // 0666 less the umask, as any newly created output file.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) die(open_failure, path.c_str());

  bool done = write_all(fd, bytes) && sync_fd(fd);
  int error = errno;
  if (::close(fd) != 0 && done) {
    done = false;
    error = errno;
  }
  if (done && ::rename(temporary.c_str(), path.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    ::unlink(temporary.c_str());
    die_writing(path, error);
  }
}

}  // namespace texpage
