// Input arguments to image files: list files, folders, names.

#include "input/paths/expand.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "base/die.h"
#include "base/format.h"
#include "base/shown.h"
#include "input/formats/formats.h"
#include "input/paths/list_texts.h"
#include "platform/files.h"

namespace texpage {

void drops_list_texts::operator()(list_texts* lists) const {
  delete lists;
}

kept_lists keep_lists() {
  return kept_lists(new list_texts);
}

namespace {

namespace fs = std::filesystem;

// What a folder walk takes: files with a suffix of `formats` that `filter`
// takes.
struct walk_choice {
  const path_filter& filter;
  format_set formats;
};

// The relative paths of every image under `root` ("" for root itself is the
// prefix) that the choice takes, added to `found`; every folder read goes to
// `walked`, and what was left out to `counts`.
void walk(const std::string& root, const std::string& below, const walk_choice& choice,
          std::vector<std::string>& found, std::vector<std::string>& walked, folder_walk& counts) {
  std::string folder = below.empty() ? root : root + "/" + below;
  walked.push_back(folder);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) die("%s: Error reading folder\n", said(folder).c_str());
  // Sorted, so that subfolders are read (and listed in `walked`) in the
  // same order everywhere.
  std::vector<fs::directory_entry> sorted;
  for (const fs::directory_entry& entry : entries)
    if (!entry.path().filename().string().starts_with('.')) sorted.push_back(entry);
  std::sort(sorted.begin(), sorted.end());
  for (const fs::directory_entry& entry : sorted) {
    std::string name = entry.path().filename().string();
    std::string relative = below.empty() ? name : below + "/" + name;
    // No longer path opens: said here, where the folder is known, rather
    // than as a bare failure to look at the entry.
    if (size_t length = folder.size() + 1 + name.size(); length >= size_t(PATH_MAX))
      die("%s: Folder nested too deep: a path below it reaches %zu bytes, and the system opens "
          "none longer than %d\n",
          said(folder).c_str(), length, PATH_MAX - 1);
    fs::file_status own = entry.symlink_status(error);
    if (error)
      die("%s/%s: Error reading folder entry (%s)\n", said(folder).c_str(), said(name).c_str(),
          error.message().c_str());
    if (fs::is_directory(own)) {
      walk(root, relative, choice, found, walked, counts);
      continue;
    }
    // A link is followed only far enough to see that it does not lead to a
    // folder; a dangling link counts as a file and fails when it is read.
    if (fs::is_symlink(own) && fs::is_directory(entry.status(error))) continue;
    if (!is_image_name(name, choice.formats))
      ++counts.not_images;
    else if (!choice.filter.takes(relative))
      ++counts.filtered_out;
    else
      found.push_back(std::move(relative));
  }
}

std::string name_for(const std::string& path, std::string_view relative, naming rule) {
  return rule == naming::path ? path_name(relative) : stem(path);
}

// A folder argument: its files in byte order of their paths.
void add_folder(const std::string& folder, naming rule, const walk_choice& choice, input_set& set) {
  // "art/" and "art" give the same paths.
  std::string root = folder;
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  std::vector<std::string> found;
  folder_walk counts{folder};
  walk(root, "", choice, found, set.walked, counts);
  if (found.empty() && counts.filtered_out > 0)
    die("%s: No %s file in this folder that --include and --exclude take (they left out %zu)\n",
        said(folder).c_str(), image_suffixes(" or ", choice.formats).c_str(), counts.filtered_out);
  if (found.empty())
    die("%s: No %s file in this folder\n", said(folder).c_str(),
        image_suffixes(" or ", choice.formats).c_str());
  counts.taken = found.size();
  set.folders.push_back(std::move(counts));
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(found.begin(), found.end());
  std::string prefix = root == "/" ? root : root + "/";
  for (const std::string& relative : found) {
    std::string path = prefix + relative;
    std::string name = name_for(path, relative, rule);
    set.files.push_back({std::move(path), std::move(name), uint32_t(prefix.size())});
  }
}

// A folder by its device and inode, whatever path names it.
using folder_id = file_id;

std::optional<folder_id> folder_at(const char* path) {
  std::optional<file_status> status = status_at(path, link_rule::follow);
  if (!status || !status->is_directory()) return std::nullopt;
  return status->id;
}

// The current directory and every folder above it, up to the root.
std::vector<folder_id> folders_holding_here() {
  std::vector<folder_id> holding;
  std::string path = ".";
  for (std::optional<folder_id> folder; (folder = folder_at(path.c_str())); path += "/..") {
    if (!holding.empty() && holding.back() == *folder) break;  // the root is its own parent
    holding.push_back(*folder);
  }
  // The root, should a folder on the way up not be searchable.
  if (std::optional<folder_id> root = folder_at("/");
      root && std::find(holding.begin(), holding.end(), *root) == holding.end())
    holding.push_back(*root);
  return holding;
}

// How one expansion runs: the naming rule, whether plain paths are looked
// at, what was read of the lists, and the folders that hold the current
// directory once a listed folder needs them.
struct expansion {
  naming rule;
  bool look_at_paths;
  list_texts& lists;
  std::FILE* list_input;
  walk_choice choice;
  std::optional<std::vector<folder_id>> holding_here;
};

bool past_the_limit(const input_set& set) {
  return set.files.size() > size_t(max_inputs);
}

// Where a listed path was read, for messages.
struct listed_at {
  const char* list;
  size_t line;
};

// One path from the command line or a list: a folder, or an image file.
void add_path(const std::string& path, const listed_at* listed, expansion& how, input_set& set) {
  naming rule = how.rule;
  if (!how.look_at_paths) {
    ++set.unverified;
  } else if (std::optional<folder_id> folder = folder_at(path.c_str())) {
    if (listed) {
      if (!how.holding_here) how.holding_here = folders_holding_here();
      if (std::find(how.holding_here->begin(), how.holding_here->end(), *folder) !=
          how.holding_here->end())
        die("%s:%zu: %s: A folder that is or holds the current directory is not walked from a "
            "list\n",
            said(listed->list).c_str(), listed->line, said(path).c_str());
    }
    add_folder(path, rule, how.choice, set);
    return;
  }
  std::string name = rule == naming::path && !path.starts_with('/') ? path_name(path) : stem(path);
  set.files.push_back({path, std::move(name)});
}

// The longest line a list may hold, its line end aside: no longer path can
// be opened.
constexpr size_t max_list_line = PATH_MAX;
constexpr size_t list_chunk = 65536;

[[noreturn]] void fail(list_text& text, std::string message) {
  text.failure = std::move(message);
  throw fatal_error(text.failure);
}

std::string at_line(const char* list, size_t line, const std::string& what) {
  return said(list) + ":" + std::to_string(line) + ": " + what + "\n";
}

std::string too_long() {
  return "Line longer than " + std::to_string(max_list_line) + " bytes in list file";
}

// Reads the list on to its next non-empty line and keeps it; false at its
// end. `list` names it in messages, `source` in the one about a failed read.
bool read_next_line(list_text& text, const char* list, const char* source) {
  if (!text.failure.empty()) throw fatal_error(text.failure);
  for (;;) {
    size_t end = text.buffer.find('\n', text.at);
    std::string_view rest = std::string_view(text.buffer).substr(text.at);
    if (end == std::string::npos && text.rest) {
      // A line is at most max_list_line bytes and "\r": a longer start
      // needs no more reading to be refused.
      if (rest.size() > max_list_line + 1)
        fail(text, at_line(list, text.lines_read + 1,
                           rest.find('\0') != std::string_view::npos ? "Zero byte in list file"
                                                                     : too_long()));
      text.buffer.erase(0, text.at);
      text.at = 0;
      size_t kept = text.buffer.size();
      text.buffer.resize(kept + list_chunk);
      size_t got = std::fread(text.buffer.data() + kept, 1, list_chunk, text.rest);
      text.buffer.resize(kept + got);
      if (got == 0) {
        if (std::ferror(text.rest)) fail(text, said(source) + ": Error reading list file\n");
        text.rest = nullptr;
        text.file.reset();
      }
      continue;
    }
    if (end == std::string::npos && rest.empty()) return false;
    std::string_view line = end == std::string::npos ? rest : rest.substr(0, end - text.at);
    text.at = end == std::string::npos ? text.buffer.size() : end + 1;
    ++text.lines_read;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos)
      fail(text, at_line(list, text.lines_read, "Zero byte in list file"));
    if (line.size() > max_list_line) fail(text, at_line(list, text.lines_read, too_long()));
    text.paths += line;
    text.lines.push_back({text.paths.size(), text.lines_read});
    return true;
  }
}

void add_list(const char* list, expansion& how, input_set& set) {
  // A list read by an earlier expansion of the same arguments goes on from
  // what that read.
  list_texts& lists = how.lists;
  bool from_stdin = std::strcmp(list, "-") == 0;
  if (lists.next == lists.read.size()) {
    list_text text;
    if (from_stdin) {
      text.rest = how.list_input;
    } else {
      text.file.reset(std::fopen(list, "rb"));
      if (!text.file) die("%s: Error opening list file\n", said(list).c_str());
      text.rest = text.file.get();
    }
    lists.read.push_back(std::move(text));
  }
  list_text& text = lists.read[lists.next++];
  if (!from_stdin) set.walked.push_back(list);
  const char* source = from_stdin ? "standard input" : list;
  for (size_t k = 0; !past_the_limit(set); ++k) {
    if (k == text.lines.size() && !read_next_line(text, list, source)) break;
    size_t start = k == 0 ? 0 : text.lines[k - 1].end;
    listed_at where{list, text.lines[k].number};
    add_path(text.paths.substr(start, text.lines[k].end - start), &where, how, set);
  }
}

}  // namespace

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
                        bool look_at_paths, list_texts* lists, const path_filter& filter,
                        format_set formats) {
  list_texts own;
  expansion how{rule,       look_at_paths,     lists ? *lists : own,
                list_input, {filter, formats}, std::nullopt};
  how.lists.next = 0;
  input_set set;
  // The walk and the list reading die where they fail, deep in the folders
  // and lines; the set says it as a value, for the caller to judge.
  try {
    for (const char* arg : args) {
      if (past_the_limit(set)) break;
      if (arg[0] == '@')
        add_list(arg + 1, how, set);
      else
        add_path(arg, nullptr, how, set);
    }
  } catch (const fatal_error& error) {
    set.failure = error.what();
  }
  return set;
}

}  // namespace texpage
