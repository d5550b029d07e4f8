// Names below the --names-root folder.

#include "input/paths/names_root.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/escape.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// The rest of `path` below `folder` ("/" ends neither, but for the root
// folder itself), or nothing when it does not lie there.
std::optional<std::string> below(const std::string& path, const std::string& folder) {
  std::string prefix = folder == "/" ? folder : folder + "/";
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  return path.substr(prefix.size());
}

struct root_paths {
  std::string lexical;
  std::string real;
  std::string current;
  // The real path of each input folder looked at, by its normal path.
  std::unordered_map<std::string, std::optional<std::string>> real_folders;

  std::optional<std::string> relative(const std::string& path) {
    std::string normal = absolute_normal(path, current);
    if (std::optional<std::string> rest = below(normal, lexical)) return rest;
    if (std::optional<std::string> rest = below(normal, real)) return rest;
    size_t slash = normal.rfind('/');
    std::string folder = slash == 0 ? "/" : normal.substr(0, slash);
    auto [at, added] = real_folders.try_emplace(folder);
    if (added)
      if (std::optional<std::string> real_folder = real_path(folder))
        at->second = absolute_normal(*real_folder, current);
    if (!at->second) return std::nullopt;
    std::string real_file = *at->second == "/" ? "/" : *at->second + "/";
    return below(real_file + normal.substr(slash + 1), real);
  }
};

}  // namespace

std::string absolute_normal(const std::string& path, const std::string& current) {
  std::string whole = is_absolute_path(path) ? path : current + "/" + path;
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t end = next_separator(rest, 0);
    std::string_view part = rest.substr(0, end);
    rest = end == rest.size() ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (std::string_view part : parts) (normal += '/') += part;
  return normal.empty() ? "/" : normal;
}

bool check_names_root(const std::string& root, std::string* err) {
  int error = 0;
  std::optional<file_status> status = status_at(root, link_rule::follow, &error);
  if (!status) {
    *err = escaped_path(root) + ": Error opening the --names-root folder (" + error_text(error) +
           ")\n";
    return false;
  }
  if (!status->is_directory()) {
    *err = escaped_path(root) + ": The --names-root is no folder\n";
    return false;
  }
  return true;
}

bool name_below_root(input_set& inputs, const std::string& root, std::string* err) {
  if (!check_names_root(root, err)) return false;
  root_paths paths;
  paths.current = current_folder();
  paths.lexical = absolute_normal(root, paths.current);
  // The real paths in the same form as the lexical ones (a drive's one
  // "/C:/art" on Windows, as the system gives them "C:\art").
  paths.real = absolute_normal(real_path(root).value_or(paths.lexical), paths.current);
  for (input_file& file : inputs.files) {
    std::optional<std::string> relative = paths.relative(file.path);
    if (!relative) {
      *err = escaped_path(file.path) + ": Not below the --names-root folder " + escaped_path(root) +
             "\n";
      return false;
    }
    file.name = path_name(*relative);
  }
  return true;
}

}  // namespace texpage
