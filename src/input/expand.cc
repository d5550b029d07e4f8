// Input arguments to image files: list files, folders, names.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "input/input.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
}

bool is_image_name(std::string_view name) {
  return ends_with_ignoring_case(name, ".tga") || ends_with_ignoring_case(name, ".png");
}

bool is_folder(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The relative paths of every image under `root` ("" for root itself is the
// prefix) that the filter takes, added to `found`; every folder read goes to
// `walked`, and what was left out to `counts`.
void walk(const std::string& root, const std::string& below, const path_filter& filter,
          std::vector<std::string>& found, std::vector<std::string>& walked,
          folder_walk& counts) {
  std::string folder = below.empty() ? root : root + "/" + below;
  walked.push_back(folder);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) die("%s: Error reading folder\n", folder.c_str());
  // Sorted, so that subfolders are read (and listed in `walked`) in the
  // same order everywhere.
  std::vector<fs::directory_entry> sorted;
  for (const fs::directory_entry& entry : entries)
    if (!entry.path().filename().string().starts_with('.')) sorted.push_back(entry);
  std::sort(sorted.begin(), sorted.end());
  for (const fs::directory_entry& entry : sorted) {
    std::string name = entry.path().filename().string();
    std::string relative = below.empty() ? name : below + "/" + name;
    fs::file_status own = entry.symlink_status(error);
    if (error) die("%s/%s: Error reading folder entry\n", folder.c_str(), name.c_str());
    if (fs::is_directory(own)) {
      walk(root, relative, filter, found, walked, counts);
      continue;
    }
    // A link is followed only far enough to see that it does not lead to a
    // folder; a dangling link counts as a file and fails when it is read.
    if (fs::is_symlink(own) && fs::is_directory(entry.status(error))) continue;
    if (!is_image_name(name))
      ++counts.not_images;
    else if (!filter.takes(relative))
      ++counts.filtered_out;
    else
      found.push_back(std::move(relative));
  }
}

std::string name_for(const std::string& path, std::string_view relative, naming rule) {
  return rule == naming::path ? path_name(relative) : stem(path);
}

// A folder argument: its files in byte order of their paths.
void add_folder(const std::string& folder, naming rule, const path_filter& filter,
                input_set& set) {
  // "art/" and "art" give the same paths.
  std::string root = folder;
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  std::vector<std::string> found;
  folder_walk counts{folder};
  walk(root, "", filter, found, set.walked, counts);
  if (found.empty() && counts.filtered_out > 0)
    die("%s: No .tga or .png file in this folder that --include and --exclude take (they left "
        "out %zu)\n",
        folder.c_str(), counts.filtered_out);
  if (found.empty()) die("%s: No .tga or .png file in this folder\n", folder.c_str());
  counts.taken = found.size();
  set.folders.push_back(std::move(counts));
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(found.begin(), found.end());
  std::string prefix = root == "/" ? root : root + "/";
  for (const std::string& relative : found) {
    std::string path = prefix + relative;
    std::string name = name_for(path, relative, rule);
    set.files.push_back({std::move(path), std::move(name)});
  }
}

// How one expansion runs: the naming rule, whether plain paths are looked
// at, and the texts of the lists read.
struct expansion {
  naming rule;
  bool look_at_paths;
  list_texts& lists;
  std::FILE* list_input;
  const path_filter& filter;
};

// One path from the command line or a list: a folder, or an image file.
void add_path(const std::string& path, const expansion& how, input_set& set) {
  naming rule = how.rule;
  if (!how.look_at_paths) {
    ++set.unverified;
  } else if (is_folder(path.c_str())) {
    add_folder(path, rule, how.filter, set);
    return;
  }
  std::string name = rule == naming::path && !path.starts_with('/') ? path_name(path) : stem(path);
  set.files.push_back({path, std::move(name)});
}

std::string read_list(std::FILE* file, const char* list) {
  std::string text;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  if (std::ferror(file)) die("%s: Error reading list file\n", list);
  return text;
}

void add_list(const char* list, const expansion& how, input_set& set) {
  // A list read by an earlier expansion of the same arguments is taken from
  // its text then: standard input or a pipe cannot be read twice.
  list_texts& lists = how.lists;
  bool from_stdin = std::strcmp(list, "-") == 0;
  if (lists.next == lists.texts.size()) {
    std::string text;
    if (from_stdin) {
      text = read_list(how.list_input, "standard input");
    } else {
      std::FILE* file = std::fopen(list, "rb");
      if (!file) die("%s: Error opening list file\n", list);
      text = read_list(file, list);
      std::fclose(file);
    }
    lists.texts.push_back(std::move(text));
  }
  const std::string& text = lists.texts[lists.next++];
  if (!from_stdin) set.walked.push_back(list);
  size_t line_number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos)
      die("%s:%zu: Zero byte in list file\n", list, line_number);
    add_path(std::string(line), how, set);
  }
}

}  // namespace

bool is_png_path(std::string_view path) {
  return ends_with_ignoring_case(path, ".png");
}

// The name runs from just after the last "/" (or, in a path without any "/",
// the last "\") to just before the last "." of the whole path. A "." that
// lies only in a directory part ("dir.d/wall", "../wall") ends nothing: the
// name then runs to the end of the path.
std::string stem(std::string_view path) {
  size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) separator = path.rfind('\\');
  size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  size_t end = path.rfind('.');
  if (end == std::string_view::npos || end < start) end = path.size();
  return std::string(path.substr(start, end - start));
}

std::string path_name(std::string_view relative) {
  std::string name;
  name.reserve(relative.size());
  // Drop "./" parts and repeated slashes; keep every other part as it is.
  size_t at = 0;
  while (at < relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!name.empty()) name += '/';
      name += part;
    }
    at = end + 1;
  }
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name;
}

input_set expand_inputs(std::span<const char* const> args, naming rule, std::FILE* list_input,
                        bool look_at_paths, list_texts* lists, const path_filter& filter) {
  list_texts own;
  expansion how{rule, look_at_paths, lists ? *lists : own, list_input, filter};
  how.lists.next = 0;
  input_set set;
  for (const char* arg : args) {
    if (arg[0] == '@')
      add_list(arg + 1, how, set);
    else
      add_path(arg, how, set);
  }
  return set;
}

void check_unique_names(const input_set& inputs) {
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(inputs.files.size());
  for (size_t i = 0; i < inputs.files.size(); ++i) {
    auto [at, added] = first.emplace(inputs.files[i].name, i);
    if (!added)
      die("%s and %s: Both are named \"%s\" (--unique-names)\n",
          inputs.files[at->second].path.c_str(), inputs.files[i].path.c_str(),
          inputs.files[i].name.c_str());
  }
}

}  // namespace texpage
