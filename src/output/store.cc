#include "output/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/shown.h"

namespace texpage {

std::string temporary_file_name(const temporary_name& parts) {
  return temporary_file_prefix + parts.final_name + "." + parts.pid + "." + parts.attempt;
}

std::optional<temporary_name> split_temporary_file_name(const std::string& name) {
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!name.starts_with(temporary_file_prefix)) return std::nullopt;
  size_t last = name.rfind('.');
  size_t middle =
      last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
  size_t head = std::strlen(temporary_file_prefix);
  if (middle == std::string::npos || middle <= head) return std::nullopt;
  temporary_name parts{name.substr(head, middle - head), name.substr(middle + 1, last - middle - 1),
                       name.substr(last + 1)};
  if (!digits(parts.pid) || !digits(parts.attempt) ||
      parts.final_name.find('/') != std::string::npos)
    return std::nullopt;
  return parts;
}

bool is_temporary_file_name(const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  if (name.starts_with(temporary_file_prefix))
    return name.size() > std::strlen(temporary_file_prefix);
  static const std::regex earlier(R"(\.(.+)\.tmp-[0-9]+-[0-9]+)");
  std::smatch match;
  return std::regex_match(name, match, earlier) && is_output_file_name(match[1].str());
}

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

bool sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

void start_writeback(int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

std::string writing_error(const std::string& path, int error) {
  return said(path) + ": Error writing file (" + std::strerror(error) + ")\n";
}

void die_writing(const std::string& path, int error) {
  die("%s", writing_error(path, error).c_str());
}

void die_opening(const char* open_failure, const std::string& path, int error) {
  // The folder's own faults keep the message as it always was.
  if (error == 0 || error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
      error == EROFS)
    die(open_failure, said(path).c_str());
  std::string format = open_failure;
  if (format.ends_with("\n")) format.pop_back();
  format += " (%s)\n";
  die(format.c_str(), said(path).c_str(), std::strerror(error));
}

bool file_holds(const std::string& path, std::span<const uint8_t> bytes) {
  return file_holds_at(AT_FDCWD, path, bytes);
}

bool file_holds_at(int dir, const std::string& name, std::span<const uint8_t> bytes) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

bool file_may_hold_at(int dir, const std::string& name, uint64_t size) {
  struct stat info;
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         uint64_t(info.st_size) == size;
}

void write_whole(file_write& file, std::span<const uint8_t> bytes) {
  if (file.error) return;
  if (!write_all(file.fd, bytes)) {
    file.error = errno;
    return;
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0 || uint64_t(info.st_size) != bytes.size()) file.error = EIO;
}

void sync_and_close(file_write& file) {
  if (file.fd < 0) return;
  if (!file.error && !sync_fd(file.fd)) file.error = errno;
  if (::close(file.fd) != 0 && !file.error) file.error = errno;
  file.fd = -1;
}

namespace {

// `name`'s temporary file, created in `folder` ("" or ending in "/") within
// the directory `dir`.
temporary_file create_temporary_in(int dir, const std::string& folder, const std::string& name) {
  temporary_name parts{name, std::to_string(::getpid()), ""};
  temporary_file temporary;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    parts.attempt = std::to_string(attempt);
    std::string candidate = temporary_file_name(parts);
    int fd =
        ::openat(dir, (folder + candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temporary.name = candidate;
      temporary.write = {fd, 0};
      break;
    }
    temporary.write.error = errno;  // kept only when no attempt succeeds
    if (errno != EEXIST) break;
  }
  return temporary;
}

}  // namespace

temporary_file create_temporary(const std::string& folder, const std::string& name) {
  return create_temporary_in(AT_FDCWD, folder, name);
}

temporary_file create_temporary_at(int dir, const std::string& name) {
  return create_temporary_in(dir, "", name);
}

void store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure) {
  if (file_holds(path, bytes)) return;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  temporary_file temporary = create_temporary(folder, path.substr(folder.size()));
  if (temporary.name.empty()) die_opening(open_failure, path, temporary.write.error);
  std::string temporary_path = folder + temporary.name;
  file_write& file = temporary.write;
  write_whole(file, bytes);
  sync_and_close(file);
  if (!file.error && ::rename(temporary_path.c_str(), path.c_str()) != 0) file.error = errno;
  if (file.error) {
    ::unlink(temporary_path.c_str());
    die_writing(path, file.error);
  }
}

namespace {

// The folder part of a path: "" or ending in "/".
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The folders of the files, each once.
std::set<std::string> folders_of(const std::vector<file_batch::staged>& files) {
  std::set<std::string> folders;
  for (const file_batch::staged& file : files) folders.insert(folder_of(file.path));
  return folders;
}

// Syncs each folder (whole_file_system: the file systems that hold them,
// each once); the error of the first that fails, or 0.
int sync_folders(const std::vector<file_batch::staged>& files, bool whole_file_system) {
  std::set<dev_t> synced;
  int error = 0;
  for (const std::string& folder : folders_of(files)) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      if (!error) error = errno;
    } else if (!whole_file_system) {
      if (!sync_fd(fd) && !error) error = errno;
    } else if (synced.insert(info.st_dev).second) {
#if defined(__linux__)
      if (::syncfs(fd) != 0 && !error) error = errno;
#else
      ::sync();
#endif
    }
    if (fd >= 0) ::close(fd);
  }
  return error;
}

}  // namespace

file_batch::~file_batch() {
  for (const staged& file : files) {
    if (file.fd >= 0) ::close(file.fd);
    ::unlink(file.temporary_path.c_str());
  }
}

void stage_file(file_batch& batch, const std::string& path, std::span<const uint8_t> bytes,
                const char* open_failure) {
  if (file_holds(path, bytes)) return;
  std::string folder = folder_of(path);
  temporary_file temporary = create_temporary(folder, path.substr(folder.size()));
  if (temporary.name.empty()) die_opening(open_failure, path, temporary.write.error);
  std::string temporary_path = folder + temporary.name;
  file_write& file = temporary.write;
  write_whole(file, bytes);
  if (!batch.whole_file_system && batch.files.size() >= file_batch::max_open) {
    // Too many to keep open: the file system synced as a whole instead.
    batch.whole_file_system = true;
    for (file_batch::staged& staged : batch.files) {
      ::close(staged.fd);
      staged.fd = -1;
    }
  }
  if (batch.whole_file_system || file.error) {
    if (::close(file.fd) != 0 && !file.error) file.error = errno;
    file.fd = -1;
  } else {
    start_writeback(file.fd);
  }
  if (file.error) {
    ::unlink(temporary_path.c_str());
    die_writing(path, file.error);
  }
  batch.files.push_back({temporary_path, path, file.fd});
}

std::vector<std::string> commit_files(file_batch& batch) {
  std::vector<std::string> failures;
  if (batch.files.empty()) return failures;
  // The data first: each file of a small batch, else the file systems.
  std::vector<int> errors(batch.files.size(), 0);
  for (size_t k = 0; k < batch.files.size(); ++k) {
    file_write file{batch.files[k].fd, 0};
    sync_and_close(file);  // nothing to do once closed
    batch.files[k].fd = -1;
    errors[k] = file.error;
  }
  int error = batch.whole_file_system ? sync_folders(batch.files, true) : 0;
  bool renamed = false;
  for (size_t k = 0; k < batch.files.size(); ++k) {
    const file_batch::staged& file = batch.files[k];
    int failed = errors[k] ? errors[k] : error;
    if (!failed && ::rename(file.temporary_path.c_str(), file.path.c_str()) != 0) failed = errno;
    if (failed) {
      ::unlink(file.temporary_path.c_str());
      failures.push_back(writing_error(file.path, failed));
    }
    renamed = renamed || !failed;
  }
  // The renames may not last: said of every file when their sync fails.
  if (renamed && (error = sync_folders(batch.files, batch.whole_file_system)) != 0) {
    failures.clear();
    for (const file_batch::staged& file : batch.files)
      failures.push_back(writing_error(file.path, error));
  }
  batch.files.clear();
  return failures;
}

namespace {

// The pieces in which a stream's bytes go to its file.
constexpr size_t stream_piece = size_t(1) << 20;

// Does `path` hold a regular file of the same bytes as the open file `fd`
// (of `length` bytes, read from its start)?
bool same_file_contents(int fd, uint64_t length, const std::string& path) {
  int other = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) return false;
  struct stat info;
  bool same =
      ::fstat(other, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) == length;
  std::vector<uint8_t> mine, theirs;
  if (same) {
    mine.resize(size_t(std::min<uint64_t>(length, 128 << 10)));
    theirs.resize(mine.size());
  }
  for (uint64_t at = 0; same && at < length;) {
    size_t want = size_t(std::min<uint64_t>(mine.size(), length - at));
    ssize_t a = ::pread(fd, mine.data(), want, off_t(at));
    ssize_t b = ::pread(other, theirs.data(), want, off_t(at));
    if ((a < 0 && errno == EINTR) || (b < 0 && errno == EINTR)) continue;
    same = a > 0 && a == b && std::equal(mine.begin(), mine.begin() + a, theirs.begin());
    at += uint64_t(std::max<ssize_t>(a, 0));
  }
  ::close(other);
  return same;
}

}  // namespace

file_stream::file_stream(const std::string& path, const char* open_failure) : path(path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  temporary_file temporary = create_temporary(folder, path.substr(folder.size()));
  if (temporary.name.empty()) die_opening(open_failure, path, temporary.write.error);
  temporary_path = folder + temporary.name;
  file = temporary.write;
}

file_stream::~file_stream() {
  if (finished) return;
  if (file.fd >= 0) ::close(file.fd);
  ::unlink(temporary_path.c_str());
}

void file_stream::write(std::string_view bytes) {
  if (file.error) return;
  pending.append(bytes);
  if (pending.size() < stream_piece) return;
  if (!write_all(file.fd,
                 std::span(reinterpret_cast<const uint8_t*>(pending.data()), pending.size())))
    file.error = errno;
  length += pending.size();
  pending.clear();
}

void file_stream::finish() {
  if (!file.error && !write_all(file.fd, std::span(reinterpret_cast<const uint8_t*>(pending.data()),
                                                   pending.size())))
    file.error = errno;
  length += pending.size();
  pending = {};
  struct stat info;
  if (!file.error && (::fstat(file.fd, &info) != 0 || uint64_t(info.st_size) != length))
    file.error = EIO;
  bool kept = !file.error && same_file_contents(file.fd, length, path);
  if (kept) {
    ::close(file.fd);
    file.fd = -1;
    ::unlink(temporary_path.c_str());
    finished = true;
    return;
  }
  sync_and_close(file);
  if (!file.error && ::rename(temporary_path.c_str(), path.c_str()) != 0) file.error = errno;
  if (file.error) {
    ::unlink(temporary_path.c_str());
    finished = true;  // removed here
    die_writing(path, file.error);
  }
  finished = true;
}

}  // namespace texpage
