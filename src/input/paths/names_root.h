// --names-root (names_root.cc): subtexture names as the inputs' paths below
// one folder, however the inputs were given.
#pragma once

#include <string>

#include "input/paths/expand.h"

namespace texpage {

// Names every input by its path below `root`, without the last extension,
// as --names=path names a file below a folder argument: with
// "--names-root=art", "art/hero/walk.png", "./art/hero/walk.png" and
// "/home/me/art/hero/walk.png" (from inside /home/me) are all "hero/walk".
// An input is below the root when its path, made absolute (from the current
// directory) and normalised by its letters alone ("." and repeated "/"
// dropped, "x/.." taken out), begins with the root's path made so, or with
// the root's real path (its links resolved); failing both, when the real
// path of the input's folder begins with the root's real path. The file's
// own name is never resolved: a link is named as it is called.
// False, with the refusal in `err`, when the root is no folder or an input
// is not below it (the first such).
bool name_below_root(input_set& inputs, const std::string& root, std::string* err);

// False, with the refusal in `err`, when `root` is no folder.
bool check_names_root(const std::string& root, std::string* err);

// `path` made absolute from `current` (a folder's absolute path) and
// normalised by its letters: "a/./b//../c" in "/w" is "/w/a/c".
std::string absolute_normal(const std::string& path, const std::string& current);

}  // namespace texpage
