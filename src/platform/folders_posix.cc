// Making folders on POSIX systems. The calls of make_folders are those of
// the C++ library's create_directories, in its order: a stat of the path, a
// stat of each folder above it up to the first that is there, then a mkdir
// of each missing one from the top down. make_folders_beneath goes by
// openat and mkdirat from the folder above instead.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"

namespace texpage {
namespace {

// What a path leads to, by stat (links followed).
enum class path_kind {
  not_known,  // stat failed for another reason than a missing part
  missing,
  folder,
  other,  // something else, or something whose type cannot be told
};

struct path_status {
  path_kind kind = path_kind::not_known;
  int error = 0;  // why stat failed, or 0
};

path_status status_of_path(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0)
    return {S_ISDIR(info.st_mode) ? path_kind::folder : path_kind::other, 0};
  int error = errno;
  if (error == ENOENT || error == ENOTDIR) return {path_kind::missing, error};
  if (error == EOVERFLOW) return {path_kind::other, error};
  return {path_kind::not_known, error};
}

bool is_there(path_kind kind) {
  return kind == path_kind::folder || kind == path_kind::other;
}

// A path's parts are separated by runs of '/'; a leading '/' is the root
// and a trailing one ends the path with an empty name.
bool has_parts(std::string_view path) {
  return path.find_first_not_of('/') != std::string_view::npos;
}

// The last part of a path: "" for the root or a path that ends in '/'.
std::string_view last_part(std::string_view path) {
  if (!has_parts(path) || path.back() == '/') return {};
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path without its last part and the separators before it: "" for a
// single part, "/" for one part under the root, the path itself for the
// root alone.
std::string folder_above(const std::string& path) {
  if (!has_parts(path)) return path;
  if (path.back() == '/') return path.substr(0, path.find_last_not_of('/') + 1);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

// No path holds more parts than this; a longer one is refused.
constexpr size_t max_missing_folders = 1000;

}  // namespace

int make_folders(const std::string& path) {
  if (path.empty()) return EINVAL;
  path_status status = status_of_path(path);
  if (status.kind == path_kind::folder) return 0;
  if (status.kind == path_kind::not_known) return status.error;
  if (status.kind == path_kind::other) return status.error ? status.error : ENOTDIR;

  // The missing folders, the deepest first, up to the first folder that is
  // there (or cannot be looked at: then making them tells).
  std::vector<std::string> missing;
  std::string at = path;
  if (has_parts(at) && at.back() == '/') at = folder_above(at);
  do {
    std::string_view part = last_part(at);
    if (part == "." || part == "..") {
      at = folder_above(at);
    } else {
      missing.push_back(at);
      if (missing.size() > max_missing_folders) return ENAMETOOLONG;
      at = folder_above(missing.back());
    }
    if (at.empty()) break;
    status = status_of_path(at);
    if (is_there(status.kind)) {
      if (status.error) return status.error;
      if (status.kind != path_kind::folder) return ENOTDIR;
    }
  } while (status.kind == path_kind::missing);
  // Only a path of "." and ".." parts in a folder that is gone gets here
  // with nothing to make.
  if (missing.empty()) return ENOENT;

  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0777) == 0) continue;
    int error = errno;
    if (error != EEXIST || status_of_path(*folder).kind != path_kind::folder) return error;
  }
  return 0;
}

beneath_result make_folders_beneath(const std::string& root,
                                    const std::vector<std::string>& parts) {
  constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  file_handle at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.is_open()) return {errno, 0};
  for (size_t k = 0; k < parts.size(); ++k) {
    const char* name = parts[k].c_str();
    int fd = ::openat(at.get(), name, folder_flags);
    if (fd < 0 && errno == ENOENT && ::mkdirat(at.get(), name, 0777) != 0 && errno != EEXIST)
      return {errno, k};
    if (fd < 0) fd = ::openat(at.get(), name, folder_flags);
    if (fd < 0) {
      int error = errno;
      // O_NOFOLLOW on a link gives ELOOP, with O_DIRECTORY some systems
      // ENOTDIR: which it is, told by the entry itself.
      struct stat info;
      if (::fstatat(at.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        error = ELOOP;
      return {error, k};
    }
    at = file_handle(fd);
  }
  return {};
}

}  // namespace texpage
