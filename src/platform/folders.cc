// Making folders, on every system through the calls of files.h and
// directories.h. The calls are those of the C++ library's create_directories
// here, in its order: a stat of the path, a stat of each folder above it up
// to the first that is there, then a mkdir of each missing one from the top
// down.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"
#include "platform/paths.h"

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
  int error = 0;
  if (std::optional<file_status> status = status_at(path, link_rule::follow, &error))
    return {status->is_directory() ? path_kind::folder : path_kind::other, 0};
  if (error == ENOENT || error == ENOTDIR) return {path_kind::missing, error};
  if (error == EOVERFLOW) return {path_kind::other, error};
  return {path_kind::not_known, error};
}

bool is_there(path_kind kind) {
  return kind == path_kind::folder || kind == path_kind::other;
}

// A path's parts are separated by runs of separators; a leading one is the
// root and a trailing one ends the path with an empty name.
bool has_parts(std::string_view path) {
  for (char c : path)
    if (!is_path_separator(c)) return true;
  return false;
}

// The last separator at or before `before`, or npos.
size_t last_separator(std::string_view path, size_t before = std::string_view::npos) {
  for (size_t at = std::min(before, path.size() - 1) + 1; at-- > 0;)
    if (is_path_separator(path[at])) return at;
  return std::string_view::npos;
}

// The last character at or before `before` that separates nothing, or npos.
size_t last_in_part(std::string_view path, size_t before = std::string_view::npos) {
  for (size_t at = std::min(before, path.size() - 1) + 1; at-- > 0;)
    if (!is_path_separator(path[at])) return at;
  return std::string_view::npos;
}

// The last part of a path: "" for the root or a path that ends in a
// separator.
std::string_view last_part(std::string_view path) {
  if (!has_parts(path) || is_path_separator(path.back())) return {};
  size_t slash = last_separator(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path without its last part and the separators before it: "" for a
// single part, "/" for one part under the root, the path itself for the
// root alone.
std::string folder_above(const std::string& path) {
  if (!has_parts(path)) return path;
  if (is_path_separator(path.back())) return path.substr(0, last_in_part(path) + 1);
  size_t slash = last_separator(path);
  if (slash == std::string::npos) return "";
  size_t end = last_in_part(path, slash);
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
  if (has_parts(at) && is_path_separator(at.back())) at = folder_above(at);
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
    int error = make_folder(*folder);
    if (error == 0) continue;
    if (error != EEXIST || status_of_path(*folder).kind != path_kind::folder) return error;
  }
  return 0;
}

}  // namespace texpage
