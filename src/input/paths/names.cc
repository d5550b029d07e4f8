// The names inputs share.

#include "input/paths/names.h"

#include <algorithm>
#include <unordered_map>

#include "base/escape.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// By name: the first input giving it and, once a second one does, its
// group.
struct name_seen {
  size_t first;
  size_t group = SIZE_MAX;
};

// "a/x.tga, b/x.png and c/x.tga".
std::string paths_of(const input_set& inputs, const std::vector<size_t>& of) {
  std::string text;
  for (size_t k = 0; k < of.size(); ++k) {
    if (k > 0) text += k + 1 == of.size() ? " and " : ", ";
    text += escaped_path(inputs.files[of[k]].path);
  }
  return text;
}

}  // namespace

std::string_view extension_of(std::string_view path) {
  // The file name starts where stem's does: after the last separator, or
  // where there is none after the last "\\".
  size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  if (start == 0) start = path.rfind('\\') + 1;  // npos + 1 is 0
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos || dot < start ? std::string_view() : path.substr(dot);
}

void keep_extensions(input_set& inputs) {
  for (input_file& file : inputs.files) file.name += extension_of(file.path);
}

std::vector<shared_name_inputs> shared_names(const input_set& inputs) {
  std::unordered_map<std::string_view, name_seen> seen;
  seen.reserve(inputs.files.size());
  std::vector<shared_name_inputs> groups;
  for (size_t i = 0; i < inputs.files.size(); ++i) {
    auto [at, added] = seen.emplace(inputs.files[i].name, name_seen{i});
    if (added) continue;
    if (at->second.group == SIZE_MAX) {
      at->second.group = groups.size();
      groups.push_back({inputs.files[i].name, {at->second.first}});
    }
    groups[at->second.group].inputs.push_back(i);
  }
  // Each group was started by its second input: in the order of the first.
  std::sort(groups.begin(), groups.end(),
            [](const shared_name_inputs& a, const shared_name_inputs& b) {
              return a.inputs[0] < b.inputs[0];
            });
  return groups;
}

bool names_unique(const input_set& inputs, std::string* err) {
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(inputs.files.size());
  for (size_t i = 0; i < inputs.files.size(); ++i) {
    auto [at, added] = first.emplace(inputs.files[i].name, i);
    if (!added) {
      *err = escaped_path(inputs.files[at->second].path) + " and " +
             escaped_path(inputs.files[i].path) + ": Both are named \"" +
             escaped_path(inputs.files[i].name) + "\" (--unique-names)\n";
      return false;
    }
  }
  return true;
}

bool every_name_unique(const input_set& inputs, std::string* err) {
  std::vector<shared_name_inputs> groups = shared_names(inputs);
  if (groups.empty()) return true;
  std::string text;
  for (const shared_name_inputs& group : groups) {
    text += paths_of(inputs, group.inputs) + ": ";
    text += group.inputs.size() == 2 ? "Both are named"
                                     : "All " + std::to_string(group.inputs.size()) + " are named";
    text += " \"" + escaped_path(group.name) + "\" (--unique-names)\n";
  }
  text += std::to_string(groups.size()) + (groups.size() == 1 ? " name is" : " names are") +
          " given by more than one input\n";
  *err = std::move(text);
  return false;
}

}  // namespace texpage
