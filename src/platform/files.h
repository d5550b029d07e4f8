// Files: opening, positioned and whole reads, the exclusive creation of a
// temporary, writing, flushing to the disk, renaming over, removing, and
// what is at a path (without following a link, when asked) and its
// identity. The reads and writes retry when a signal interrupts them.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace texpage {

// The system's words for an errno code ("No space left on device").
std::string error_text(int error);

// The system opens no path of this many bytes or more (its terminating
// zero counted). On Windows a long path is opened as "\\?\" and its whole
// path, so that the same paths open there as on Linux.
#ifdef _WIN32
inline constexpr size_t max_path_length = 4096;
#else
inline constexpr size_t max_path_length = PATH_MAX;
#endif

// An open file of the system, closed when destroyed.
struct file_handle {
#ifdef _WIN32
  using native = void*;
#else
  using native = int;
#endif
  file_handle() = default;
  explicit file_handle(native handle) : handle(handle) {}
  file_handle(file_handle&& other) noexcept;
  file_handle& operator=(file_handle&& other) noexcept;
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  ~file_handle();

  bool is_open() const;
  native get() const {
    return handle;
  }
  // Closes it now: the system's reason when closing failed (a delayed
  // write error, say), else 0. A closed handle stays closed.
  int close();

 private:
#ifdef _WIN32
  native handle = nullptr;
#else
  native handle = -1;
#endif
};

struct dir_handle;

// An open file, or the system's reason why there is none.
struct file_result {
  file_handle file;
  int error = 0;
};

// How a name is opened for reading.
enum class link_rule { follow, refuse };  // refuse: a symbolic link fails (ELOOP)

// Opens `path` (within `dir`, when given) for reading, never waiting for a
// FIFO's writer.
file_result open_to_read(const char* path, link_rule links = link_rule::follow);
inline file_result open_to_read(const std::string& path, link_rule links = link_rule::follow) {
  return open_to_read(path.c_str(), links);
}
file_result open_to_read(const dir_handle& dir, const std::string& name, link_rule links);
// Opens `path` for reading as a C stream of bytes, without any conversion of
// line ends; null when it cannot be opened.
std::FILE* open_stdio_to_read(const std::string& path);
// Creates `name` within `dir` (or the path, relative to the current
// folder) afresh, for writing, 0666 less the umask: EEXIST when something
// is there.
file_result create_exclusive(const std::string& path);
file_result create_exclusive(const dir_handle& dir, const std::string& name);
// Creates or empties the regular file `name` within `dir`, for writing; a
// symbolic link there fails.
file_result create_truncated(const dir_handle& dir, const std::string& name);
// Opens an existing file for writing without creating or emptying it (a
// device, a FIFO), and without making it the controlling terminal.
file_result open_existing_to_write(const std::string& path);

// Bytes moved, or the system's reason (count then 0).
struct io_result {
  size_t count = 0;
  int error = 0;
};
// One read: at `offset` when given, else where the file stands.
io_result read_once(const file_handle& file, std::span<uint8_t> into,
                    std::optional<uint64_t> offset);
// Reads until `into` is full, the file ends or a read fails: the bytes read
// (into[0, count)) and the reason of the failure, if one. Positioned from
// `offset` when given, else from where the file stands.
io_result read_fully(const file_handle& file, std::span<uint8_t> into,
                     std::optional<uint64_t> offset);
// Writes every byte where the file stands; 0, or the reason (ENOSPC for a
// write that takes nothing).
int write_all(const file_handle& file, std::span<const uint8_t> bytes);
// Flushes the file's data to the disk; 0 or the reason.
int sync_file(const file_handle& file);
// Asks the system to start writing the file's dirty pages now without
// waiting for them. Advice only: nothing where the system has no such call.
void start_writeback(const file_handle& file);

// The whole of an open file that is regular and at most `limit` bytes: its
// size is taken (fstat) before anything is allocated or read, so a larger
// file, or one that is no regular file, is not read at all. A file that
// grows meanwhile is cut at the size taken.
struct whole_file {
  enum kind_t { read, not_regular, too_large, failed } kind = failed;
  uint64_t size = 0;           // by its status, when it is regular
  std::vector<uint8_t> bytes;  // read: the file's bytes
  int error = 0;               // failed: the system's reason, or 0 for no memory
};
whole_file read_whole_file(const file_handle& file, uint64_t limit);

// What a name is, and its size; the identity tells two names of one file.
struct file_id {
  uint64_t device = 0, inode = 0;
  bool operator==(const file_id&) const = default;
};
struct file_status {
  enum kind { regular, directory, link, fifo, other } kind = other;
  uint64_t size = 0;
  file_id id;
  bool is_regular() const { return kind == regular; }
  bool is_directory() const { return kind == directory; }
};
// Of an open file; the reason in `error` when there is none.
std::optional<file_status> status_of(const file_handle& file, int* error = nullptr);
// Of a path (within `dir`), following a last symbolic link or not; the
// reason in `error` when there is none.
std::optional<file_status> status_at(const std::string& path, link_rule links,
                                     int* error = nullptr);
std::optional<file_status> status_at(const dir_handle& dir, const std::string& name,
                                     link_rule links, int* error = nullptr);

// Renames `from` over `to` (which may be refused where another handle holds
// `to` open); 0 or the reason.
int rename_over(const std::string& from, const std::string& to);
int rename_over(const dir_handle& dir, const std::string& from, const std::string& to);
// Removes a name (not a directory); 0 or the reason.
int remove_file(const std::string& path);
int remove_file(const dir_handle& dir, const std::string& name);
// Removes an empty folder within `dir`; 0 or the reason (ENOTEMPTY when
// it holds anything).
int remove_folder(const dir_handle& dir, const std::string& name);
// Makes a folder within `dir`; 0 or the reason (EEXIST when the name is
// taken).
int make_folder(const dir_handle& dir, const std::string& name);

}  // namespace texpage
