// Paths on POSIX systems.

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/paths.h"

namespace texpage {

bool is_path_separator(char c) {
  return c == '/';
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  // The slash stays with the folder, so folder_of plus name_of rebuilds the path; "a/" has the
  // folder "a/" and an empty name.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  return path.substr(folder_of(path).size());
}

std::optional<std::string> real_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string current_folder() {
  std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
  return here ? std::string(here.get()) : std::string("/");
}

bool is_absolute_path(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string path_from(const std::string& folder, const std::string& path) {
  // An empty folder adds nothing: joining it with a slash would turn "x" into "/x", at the root.
  if (folder.empty() || is_absolute_path(path)) return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

}  // namespace texpage
