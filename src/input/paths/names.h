// The names inputs share (names.cc): --unique-names refuses a set where two
// inputs have one name, and the dry run lists every name more than one
// input gives; --keep-extension gives the names back their files' suffixes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/paths/expand.h"

namespace texpage {

// A name more than one input gives, with those inputs (indices into the
// set's files, in input order).
struct shared_name_inputs {
  std::string_view name;  // into the set's files
  std::vector<size_t> inputs;
};

// --keep-extension: each name (made by any rule, which drops the file's
// last extension) ends again in that extension, so that "001.jpg" and
// "001.png" are named apart. The extension is what the naming dropped: from
// the last "." of the path's file name, or nothing.
void keep_extensions(input_set& inputs);

// The last extension of the file name a path ends in ("." included), as
// stem (expand.h) cuts it off; empty when there is none.
std::string_view extension_of(std::string_view path);

// Every name more than one input gives, once each, in the order of the
// first input giving it.
std::vector<shared_name_inputs> shared_names(const input_set& inputs);

// --unique-names: false when two files share a name, with the refusal
// naming both paths of the first two (the first input whose name an earlier
// one has, and that one) in `err`.
bool names_unique(const input_set& inputs, std::string* err);

// --unique-names with --keep-going: false when a name is shared, with every
// shared name once in `err`, on a line of its own with all its paths (two
// of them as names_unique says it), then how many names. Paths and names
// holding control bytes are escaped, as every message escapes them
// (base/escape.h).
bool every_name_unique(const input_set& inputs, std::string* err);

}  // namespace texpage
