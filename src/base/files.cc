/*
 * Compares files with bytes in memory and replaces them by way of a temporary file. store_file
 * returns early when file_holds finds the contents unchanged; otherwise it writes, syncs, closes
 * and renames, in that order, so the rename happens only after every byte is written. write_all
 * and sync_fd leave the reason for a failure in errno, which store_file passes to die_writing.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/die.h"
#include "base/memory.h"

namespace texpage {

bool file_holds(const std::string& path, std::span<const uint8_t> bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the S_ISREG test could
  // reject it.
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
    // A read of zero means the file ended before the size fstat gave, and counts as different.
    same = got > 0 && std::equal(room, room + got, bytes.begin() + long(done));
    if (got > 0) done += size_t(got);
  }
  ::close(fd);
  return same;
}

namespace {

// The temporary name beside `path`: the same directory, a leading dot.
std::string temporary_name(const std::string& path, unsigned attempt) {
  // For "out/a.png", process 42 and attempt 0, start is 4 and the result is "out/.a.png.tmp-42-0".
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".tmp-" + std::to_string(::getpid()) +
         "-" + std::to_string(attempt);
}

}  // namespace

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // A zero return sets no errno, so one is supplied here; retrying instead could loop forever.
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

void store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure) {
  if (file_holds(path, bytes)) return;

  std::string temporary;
  int fd = -1;
  // O_EXCL refuses a name already taken, so EEXIST moves on to the next of up to 100 names; any
  // other error ends the search.
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporary_name(path, attempt);
    // 0666 less the umask, as any newly created output file.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) die(open_failure, path.c_str());

  bool done = write_all(fd, bytes) && sync_fd(fd);
  // Saved at once, since close and unlink below may overwrite errno; a close error is recorded
  // only if nothing failed earlier.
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
