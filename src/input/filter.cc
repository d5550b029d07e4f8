// The --include and --exclude filters of folder walks: glob patterns on the
// path below the walked folder, each part matched by fnmatch(3), with "**"
// for any number of parts.

#include <fnmatch.h>

#include <string>
#include <vector>

#include "input/expand.h"

namespace texpage {
namespace {

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    size_t end = path.find('/', at);
    parts.push_back(path.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool part_matches(std::string_view pattern, std::string_view part) {
  // fnmatch wants strings with an end: the parts are short.
  return ::fnmatch(std::string(pattern).c_str(), std::string(part).c_str(), 0) == 0;
}

// Do the pattern's parts from `p` on match the path's parts from `q` on? A
// "**" part takes any number of path parts, none included.
bool parts_match(const std::vector<std::string_view>& pattern, size_t p,
                 const std::vector<std::string_view>& path, size_t q) {
  for (; p < pattern.size(); ++p, ++q) {
    if (pattern[p] == "**") {
      // Repeated "**" parts are one.
      while (p + 1 < pattern.size() && pattern[p + 1] == "**") ++p;
      if (p + 1 == pattern.size()) return true;
      for (size_t skip = q; skip < path.size(); ++skip)
        if (parts_match(pattern, p + 1, path, skip)) return true;
      return false;
    }
    if (q == path.size() || !part_matches(pattern[p], path[q])) return false;
  }
  return q == path.size();
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view relative) {
  for (const std::string& pattern : patterns)
    if (glob_matches(pattern, relative)) return true;
  return false;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view relative) {
  if (pattern.find('/') == std::string_view::npos) {
    size_t slash = relative.rfind('/');
    std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return part_matches(pattern, name);
  }
  // "/x.png" is x.png at the top only; "backup/" all that lies below backup.
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::string whole(pattern);
  if (whole.ends_with('/')) whole += "**";
  return parts_match(split_parts(whole), 0, split_parts(relative), 0);
}

bool path_filter::takes(std::string_view relative) const {
  return (include.empty() || any_matches(include, relative)) && !any_matches(exclude, relative);
}

}  // namespace texpage
