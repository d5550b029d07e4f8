// src/input/paths: the paths and names the command line's input arguments
// give (lists, folders, filters, names); nothing here reads an image.
//
// Input expansion (expand.cc, filter.cc): the command line's input arguments
// turned into the list of image files, each with its subtexture name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"  // max_inputs
#include "input/formats/formats.h"

namespace texpage {

// The subtexture name of an input path: the file name without its last
// extension. See the table in the tests for the exact rule.
std::string stem(std::string_view path);

// - "@FILE" reads FILE as a list, one path per line ("\n" or "\r\n" line
//   ends, empty lines skipped, no quoting, at most 4096 bytes a line: no
//   longer path opens); "@-" reads standard input. A listed line is always
//   a path, even when it starts with "@". A listed folder is walked as one
//   given as an argument, unless it is or holds the current directory ("/",
//   ".", "..", by any path or link): that line is an error, so that a stray
//   line never walks the whole file system.
// - A folder (on the command line or listed) stands for every file under it,
//   recursively, whose name ends in a suffix of a format texpage reads (of
//   those --formats chooses) in any case, in byte order of the paths. Names starting with "." are
//   skipped, files and folders alike; a symbolic link is taken when it does not lead to a folder (a
//   link to a file, or a dangling link, which then fails to open), and not followed when it does. A
//   folder that yields no file is an error.
// - Anything else is an image path as it stands; reading it later gives
//   "PATH: Error opening file" when it is not a readable file.
// - The expansion stops at the argument or list line that brings the count
//   past its limit (max_inputs unless the caller says otherwise; a folder
//   counts whole): no run takes more, so the rest of the arguments and of
//   that list is not read, and the set holds the count reached there.
struct input_file {
  std::string path;  // as given, or the folder argument + "/" + the path under it
  std::string name;  // the subtexture name, by the naming rule in force
  // Where the path below the folder argument starts in `path` (0 for a file
  // given or listed): what --slice matches.
  uint32_t below = 0;
};
// What the walk of one folder input took and left out: files (not names
// starting with ".") that have no suffix of the formats taken, and images
// the filters left out.
struct folder_walk {
  std::string folder;  // as given
  size_t taken = 0;
  size_t filtered_out = 0;
  size_t not_images = 0;
};
struct input_set {
  std::vector<input_file> files;     // every image, in order
  std::vector<std::string> walked;   // every list file and folder read, in order
  std::vector<folder_walk> folders;  // every folder input walked, in order
  size_t unverified = 0;             // plain paths taken for files without a look
  // What stopped the expansion, said as a fatal error would say it; empty
  // when every argument was expanded. The rest holds what came before it.
  std::string failure;
};

// --include and --exclude: which images of a folder walk are taken. An
// image is taken when it matches an include pattern (or there is none) and
// no exclude pattern; files given or listed are always taken.
struct path_filter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // `relative`: the path below the walked folder, parts joined by "/".
  // Marks every pattern that matches it as used.
  bool takes(std::string_view relative) const;
  // The patterns that matched no image in any walk so far, as given on the
  // command line ("--exclude=balls"), includes first.
  std::vector<std::string> unused() const;

  // By pattern: has it matched an image yet? (A record of the walks, which
  // `takes` keeps.)
  mutable std::vector<char> include_used = {};
  mutable std::vector<char> exclude_used = {};
};

// Does a glob pattern match the path below a walked folder? Each part of a
// pattern is matched against a part of the path as fnmatch(3) matches a
// name ("*", "?", "[...]", "\"); a part "**" stands for any number of
// parts, none included. A pattern with no "/" is matched against the file
// name at any depth, one with a "/" against the whole path from the top. A
// pattern whose last part is a plain name (no "*", "?" or "[") also names
// a folder, standing for everything under it: "balls" is a file or folder
// balls at any depth, "gfx/balls" the folder gfx/balls below the top. A
// leading "/" changes nothing ("/x.png" is "x.png" at the top only, as any
// pattern with a "/"); a trailing "/" stands for all that lies below
// ("backup/" is "backup/**"). The time taken is at most the path's length
// times the pattern's.
bool glob_matches(std::string_view pattern, std::string_view relative);

enum class naming {
  file_name,  // the file name without its last extension (stem)
  // --names=path: a file found under a folder is named by its path below that
  // folder; a file given or listed by a relative path by that path; both
  // without the last extension, with leading "./" and repeated "/" dropped.
  // A file given by an absolute path keeps the file-name rule.
  path,
};

// The lists an expansion read, in argument order, each as far as it was
// read: a later expansion of the same arguments takes the lines from here
// and reads on from the file only past them, so no byte of a list is read
// twice (standard input or a pipe could not be). Only the non-empty lines
// are kept, and no more of the file than the line being read and one chunk.
// Its insides are the expansion's (expand.cc).
struct list_texts;
struct drops_list_texts {
  void operator()(list_texts* lists) const;
};
using kept_lists = std::unique_ptr<list_texts, drops_list_texts>;
kept_lists keep_lists();

// `list_input` is what "@-" reads. With `look_at_paths` false, a plain path
// (given or listed) is taken for an image file without looking whether it
// is a folder, and counted in `unverified`: reading its header shows it is a
// file, and a run that fails or ends before that must expand the arguments
// again looking at every path (see run.cc). `lists`, when given, keeps what
// was read of the lists across expansions.
// `filter` chooses among the images of folder inputs; `formats` (--formats)
// says which files of a folder are images, by their suffixes; `limit` is
// the count past which the expansion stops.
input_set expand_inputs(std::span<const char* const> args, naming rule, std::FILE* list_input,
                        bool look_at_paths = true, list_texts* lists = nullptr,
                        const path_filter& filter = path_filter{}, format_set formats = {},
                        size_t limit = size_t(max_inputs));

// The name of a relative path under --names=path: "./hero//walk/0001.tga"
// is "hero/walk/0001".
std::string path_name(std::string_view relative);

// Where the next separator of a path (the system's: "/" here) lies from `at`
// on; the path's size when there is none.
size_t next_separator(std::string_view path, size_t at);
// Does the path start at the root of the file system (with a separator)?
bool starts_at_root(std::string_view path);

}  // namespace texpage
