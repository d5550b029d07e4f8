// Directories: opening one, locking it against other runs, listing it (its
// names, or its entries with what each is), flushing its entries (or its
// whole file system) to the disk, the free space of the file system it lies
// on, and making one with the folders it lies in (or below another,
// through no link).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace texpage {

// An open directory, closed (and unlocked) when destroyed.
struct dir_handle {
  file_handle handle;
#ifdef _WIN32
  mutable file_handle lock;  // the lock file lock_dir holds open
#endif
  bool is_open() const {
    return handle.is_open();
  }
  // The current folder: names within it are relative paths.
  static const dir_handle& current();
};

struct dir_result {
  dir_handle dir;
  int error = 0;
};
dir_result open_dir(const std::string& path);

// Takes the directory's exclusive lock, held until the handle goes: 0, or
// EWOULDBLOCK when another holds it and `wait` is false, or the reason. The
// lock may be a lock file on a system that cannot lock a directory.
int lock_dir(const dir_handle& dir, bool wait);

// The names in the directory (not "." and ".."), those `keep` keeps; none
// when it cannot be listed.
using name_filter = std::function<bool(const std::string&)>;
std::vector<std::string> list_dir(const dir_handle& dir, const name_filter& keep);
std::vector<std::string> list_dir(const std::string& path, const name_filter& keep);

// An entry of a folder: its name and what it is, a symbolic link not
// followed; for a link, whether it leads to a folder.
struct dir_entry {
  std::string name;
  enum file_status::kind kind = file_status::other;
  bool leads_to_folder = false;  // a link to a folder (a dangling one leads nowhere)
  int error = 0;                 // why what it is could not be told (kind then `other`)
};
// The entries `keep` keeps, by their names, in the order the system gives
// them; or the reason the folder could not be opened or read (then none).
struct dir_listing {
  std::vector<dir_entry> entries;
  int error = 0;
};
dir_listing list_entries(const std::string& path, const name_filter& keep);

// Flushes the directory's entries to the disk; 0 or the reason.
int sync_dir(const dir_handle& dir);
// Flushes the whole file system the directory lies on; 0 or the reason.
int sync_file_system(const dir_handle& dir);

// The free space of a file system, in blocks of `block` bytes and files.
struct file_system_space {
  uint64_t block = 0;
  uint64_t free_blocks = 0;  // for an ordinary user
  uint64_t files = 0;        // 0: it counts no inodes
  uint64_t free_files = 0;
};
std::optional<file_system_space> free_space_of(const dir_handle& dir);
std::optional<file_system_space> free_space_of(const std::string& path);

// Makes the folder at `path` and every folder above it that is missing,
// from the top down: 0 when it is a folder then (made or already there),
// else the reason (ENOTDIR when a part is something else, EINVAL for "").
// "." and ".." parts are passed over, not made; a folder that another
// makes meanwhile is there all the same.
int make_folders(const std::string& path);
// Makes the one folder at `path` (0777 less the umask), the folder above it
// there: 0 or the reason (EEXIST when something is there).
int make_folder(const std::string& path);

// Makes the folders `parts` (names without a separator, none "." or "..")
// one inside the other below the folder `root`, each opened within the
// one above it without following a symbolic link, and made there when it
// is missing: so nothing is reached outside `root` through a link its
// folders hold. `error` is 0 when they are all folders then, else the
// reason the part `failed_part` (an index into `parts`) could not be made
// or opened: ELOOP when it is a symbolic link.
struct beneath_result {
  int error = 0;
  size_t failed_part = 0;
};
beneath_result make_folders_beneath(const std::string& root, const std::vector<std::string>& parts);

}  // namespace texpage
