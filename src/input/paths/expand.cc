// Input arguments to image files: list files, folders, names.

#include "input/paths/expand.h"

#include <algorithm>
#include <cstring>

#include "base/escape.h"
#include "base/format.h"
#include "input/formats/formats.h"
#include "input/paths/list_texts.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace texpage {

void drops_list_texts::operator()(list_texts* lists) const {
  delete lists;
}

kept_lists keep_lists() {
  return kept_lists(new list_texts);
}

namespace {

// What a folder walk takes: files with a suffix of `formats` that `filter`
// takes.
struct walk_choice {
  const path_filter& filter;
  format_set formats;
};

// The relative paths of every image under `root` ("" for root itself is the
// prefix) that the choice takes, added to `found`; every folder read goes to
// the set's `walked`, and what was left out to `counts`. False when a folder
// or an entry cannot be read, said in the set's `failure`: the walk stops
// there.
bool walk(const std::string& root, const std::string& below, const walk_choice& choice,
          std::vector<std::string>& found, input_set& set, folder_walk& counts) {
  std::string folder = below.empty() ? root : root + "/" + below;
  set.walked.push_back(folder);
  dir_listing listing =
      list_entries(folder, [](const std::string& name) { return !name.starts_with('.'); });
  if (listing.error) {
    set.failure = escaped_path(folder) + ": Error reading folder\n";
    return false;
  }
  // Sorted, so that subfolders are read (and listed in `walked`) in the
  // same order everywhere.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
  for (const dir_entry& entry : listing.entries) {
    const std::string& name = entry.name;
    std::string relative = below.empty() ? name : below + "/" + name;
    // No longer path opens: said here, where the folder is known, rather
    // than as a bare failure to look at the entry.
    if (size_t length = folder.size() + 1 + name.size(); length >= max_path_length) {
      set.failure = escaped_path(folder) + ": Folder nested too deep: a path below it reaches " +
                    std::to_string(length) + " bytes, and the system opens none longer than " +
                    std::to_string(max_path_length - 1) + "\n";
      return false;
    }
    if (entry.error) {
      set.failure = escaped_path(folder) + "/" + escaped_path(name) +
                    ": Error reading folder entry (" + error_text(entry.error) + ")\n";
      return false;
    }
    if (entry.kind == file_status::directory) {
      if (!walk(root, relative, choice, found, set, counts)) return false;
      continue;
    }
    // A link is followed only far enough to see that it does not lead to a
    // folder; a dangling link counts as a file and fails when it is read.
    if (entry.leads_to_folder) continue;
    if (!is_image_name(name, choice.formats))
      ++counts.not_images;
    else if (!choice.filter.takes(relative))
      ++counts.filtered_out;
    else
      found.push_back(std::move(relative));
  }
  return true;
}

std::string name_for(const std::string& path, std::string_view relative, naming rule) {
  return rule == naming::path ? path_name(relative) : stem(path);
}

// A folder argument: its files in byte order of their paths. False when the
// walk fails or finds nothing, said in the set's `failure`.
bool add_folder(const std::string& folder, naming rule, const walk_choice& choice, input_set& set) {
  // "art/" and "art" give the same paths.
  std::string root = folder;
  while (root.size() > 1 && is_path_separator(root.back())) root.pop_back();
  std::vector<std::string> found;
  folder_walk counts{folder};
  if (!walk(root, "", choice, found, set, counts)) return false;
  if (found.empty()) {
    std::string suffixes = image_suffixes(" or ", choice.formats);
    set.failure =
        counts.filtered_out > 0
            ? escaped_path(folder) + ": No " + suffixes +
                  " file in this folder that --include and --exclude take (they left out " +
                  std::to_string(counts.filtered_out) + ")\n"
            : escaped_path(folder) + ": No " + suffixes + " file in this folder\n";
    return false;
  }
  counts.taken = found.size();
  set.folders.push_back(std::move(counts));
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(found.begin(), found.end());
  // Only the root folder itself still ends in a separator.
  std::string prefix = is_path_separator(root.back()) ? root : root + "/";
  for (const std::string& relative : found) {
    std::string path = prefix + relative;
    std::string name = name_for(path, relative, rule);
    set.files.push_back({std::move(path), std::move(name), uint32_t(prefix.size())});
  }
  return true;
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
  size_t limit;  // the expansion stops once it has more inputs than this
};

bool past_the_limit(const input_set& set, const expansion& how) {
  return set.files.size() > how.limit;
}

// Where a listed path was read, for messages.
struct listed_at {
  const char* list;
  size_t line;
};

// "list:line: what", a message about a list's line.
std::string at_line(const char* list, size_t line, const std::string& what) {
  return escaped_path(list) + ":" + std::to_string(line) + ": " + what + "\n";
}

// One path from the command line or a list: a folder, or an image file.
// False when a folder is refused or its walk fails, said in the set's
// `failure`.
bool add_path(const std::string& path, const listed_at* listed, expansion& how, input_set& set) {
  naming rule = how.rule;
  if (!how.look_at_paths) {
    ++set.unverified;
  } else if (std::optional<folder_id> folder = folder_at(path.c_str())) {
    if (listed) {
      if (!how.holding_here) how.holding_here = folders_holding_here();
      if (std::find(how.holding_here->begin(), how.holding_here->end(), *folder) !=
          how.holding_here->end()) {
        set.failure = at_line(listed->list, listed->line,
                              escaped_path(path) +
                                  ": A folder that is or holds the current directory is "
                                  "not walked from a list");
        return false;
      }
    }
    return add_folder(path, rule, how.choice, set);
  }
  std::string name = rule == naming::path && !starts_at_root(path) ? path_name(path) : stem(path);
  set.files.push_back({path, std::move(name)});
  return true;
}

// The longest line a list may hold, its line end aside: no longer path can
// be opened.
constexpr size_t max_list_line = max_path_length;
constexpr size_t list_chunk = 65536;

// What reading a list on to its next line met.
enum class list_read { line, end, failed };

// Keeps what a list's reading met, to be said again by every expansion
// that gets there.
list_read fail(list_text& text, std::string message) {
  text.failure = std::move(message);
  return list_read::failed;
}

std::string too_long() {
  return "Line longer than " + std::to_string(max_list_line) + " bytes in list file";
}

// Reads the list on to its next non-empty line and keeps it, or finds its
// end, or fails (said in text.failure). `list` names it in messages,
// `source` in the one about a failed read.
list_read read_next_line(list_text& text, const char* list, const char* source) {
  if (!text.failure.empty()) return list_read::failed;
  for (;;) {
    size_t end = text.buffer.find('\n', text.at);
    std::string_view rest = std::string_view(text.buffer).substr(text.at);
    if (end == std::string::npos && text.rest) {
      // A line is at most max_list_line bytes and "\r": a longer start
      // needs no more reading to be refused.
      if (rest.size() > max_list_line + 1)
        return fail(text,
                    at_line(list, text.lines_read + 1,
                            rest.find('\0') != std::string_view::npos ? "Zero byte in list file"
                                                                      : too_long()));
      text.buffer.erase(0, text.at);
      text.at = 0;
      size_t kept = text.buffer.size();
      text.buffer.resize(kept + list_chunk);
      size_t got = std::fread(text.buffer.data() + kept, 1, list_chunk, text.rest);
      text.buffer.resize(kept + got);
      if (got == 0) {
        if (std::ferror(text.rest))
          return fail(text, escaped_path(source) + ": Error reading list file\n");
        text.rest = nullptr;
        text.file.reset();
      }
      continue;
    }
    if (end == std::string::npos && rest.empty()) return list_read::end;
    std::string_view line = end == std::string::npos ? rest : rest.substr(0, end - text.at);
    text.at = end == std::string::npos ? text.buffer.size() : end + 1;
    ++text.lines_read;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos)
      return fail(text, at_line(list, text.lines_read, "Zero byte in list file"));
    if (line.size() > max_list_line) return fail(text, at_line(list, text.lines_read, too_long()));
    text.paths += line;
    text.lines.push_back({text.paths.size(), text.lines_read});
    return list_read::line;
  }
}

// A list argument ("@FILE", "@-"): each of its lines as a path. False when
// the list cannot be opened or read, or a line's path fails, said in the
// set's `failure`.
bool add_list(const char* list, expansion& how, input_set& set) {
  // A list read by an earlier expansion of the same arguments goes on from
  // what that read.
  list_texts& lists = how.lists;
  bool from_stdin = std::strcmp(list, "-") == 0;
  if (lists.next == lists.read.size()) {
    list_text text;
    if (from_stdin) {
      text.rest = how.list_input;
    } else {
      text.file.reset(open_stdio_to_read(list));
      if (!text.file) {
        set.failure = escaped_path(list) + ": Error opening list file\n";
        return false;
      }
      text.rest = text.file.get();
    }
    lists.read.push_back(std::move(text));
  }
  list_text& text = lists.read[lists.next++];
  if (!from_stdin) set.walked.push_back(list);
  const char* source = from_stdin ? "standard input" : list;
  for (size_t k = 0; !past_the_limit(set, how); ++k) {
    if (k == text.lines.size()) {
      list_read read = read_next_line(text, list, source);
      if (read == list_read::end) break;
      if (read == list_read::failed) {
        set.failure = text.failure;
        return false;
      }
    }
    size_t start = k == 0 ? 0 : text.lines[k - 1].end;
    listed_at where{list, text.lines[k].number};
    if (!add_path(text.paths.substr(start, text.lines[k].end - start), &where, how, set))
      return false;
  }
  return true;
}

}  // namespace

// The name runs from just after the last "/" (or, in a path without any "/",
// the last "\") to just before the last "." of the whole path. A "." that
// lies only in a directory part ("dir.d/wall", "../wall") ends nothing: the
// name then runs to the end of the path.
std::string stem(std::string_view path) {
  size_t separator = path.size();
  while (separator > 0 && !is_path_separator(path[separator - 1])) --separator;
  separator = separator == 0 ? path.rfind('\\') : separator - 1;
  size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  size_t end = path.rfind('.');
  if (end == std::string_view::npos || end < start) end = path.size();
  return std::string(path.substr(start, end - start));
}

std::string path_name(std::string_view relative) {
  std::string name;
  name.reserve(relative.size());
  // Drop "./" parts and repeated separators; keep every other part as it
  // is, joined by "/" as every name is.
  size_t at = 0;
  while (at < relative.size()) {
    size_t end = next_separator(relative, at);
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

size_t next_separator(std::string_view path, size_t at) {
  while (at < path.size() && !is_path_separator(path[at])) ++at;
  return at;
}

bool starts_at_root(std::string_view path) {
  return !path.empty() && is_path_separator(path.front());
}

input_set expand_inputs(std::span<const char* const> args, naming rule, std::FILE* list_input,
                        bool look_at_paths, list_texts* lists, const path_filter& filter,
                        format_set formats, size_t limit) {
  list_texts own;
  expansion how{rule,         look_at_paths, lists ? *lists : own, list_input, {filter, formats},
                std::nullopt, limit};
  how.lists.next = 0;
  input_set set;
  // The first failure, deep in the folders or lines, ends the expansion: the
  // set says it, for the caller to judge.
  for (const char* arg : args) {
    if (past_the_limit(set, how)) break;
    bool added = arg[0] == '@' ? add_list(arg + 1, how, set) : add_path(arg, nullptr, how, set);
    if (!added) break;
  }
  return set;
}

}  // namespace texpage
