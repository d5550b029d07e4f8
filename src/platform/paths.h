// Paths: the folder part and the name of a path, with this system's
// separators; the real path of a file and the current folder.
#pragma once

#include <optional>
#include <string>

namespace texpage {

// Does `c` separate the parts of a path here ('/'; also '\\' on Windows)?
bool is_path_separator(char c);
// The folder part of a path: "" or ending in a separator ("dir/" for
// "dir/name"); on Windows "C:" too.
std::string folder_of(const std::string& path);
// The path without its folder part.
std::string name_of(const std::string& path);

// The path with every link, "." and ".." resolved; nothing when it does not
// lead anywhere.
std::optional<std::string> real_path(const std::string& path);
// The current folder as an absolute path ("/" when it cannot be told).
std::string current_folder();
// Does `path` lead to the same file from any current folder?
bool is_absolute_path(const std::string& path);
// `path` as it is reached from `folder`: the path itself when it is
// absolute, else the two joined by a separator.
std::string path_from(const std::string& folder, const std::string& path);

}  // namespace texpage
