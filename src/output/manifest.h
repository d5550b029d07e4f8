// The manifest of a collection (--split): OUTDIR/sets.json, which names
// each set's folder and the subtextures it holds, so that a loader knows
// which set holds a sprite, and from which the next run reads the plan it
// keeps.
//
//   {"sets": [
//    {"dir": "art0", "pages": 3, "subtextures": [
//     {"name": "wall", "input": "art/walls/wall.tga", "folder": "art/walls",
//      "width": 64, "height": 32},
//     ...]},
//    ...]}
//
// The sets in number order, set k in folder NAMEk; "pages" its page count;
// "input" the input path as texpage was given it (or its list or folder
// gave it); "folder" the folder key the plan keeps together
// (arrange/split_plan.h); "width" and "height" the subtexture's size. Names
// and paths are bytes, written as base/json.h does, with "name_hex",
// "input_hex" and "folder_hex" (two lower-case hex digits a byte) after any
// that is not UTF-8, where the text alone would not give the bytes back.
//
// The reader is strict: JSON of this shape (other fields are passed over,
// at most 64 levels deep), the text UTF-8, every number in its range, every
// set's dir NAMEk for one NAME and its own number k. It refuses anything
// else with a message naming what is wrong, and never trusts a dir that
// could reach outside OUTDIR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arrange/split_plan.h"

namespace texpage {

constexpr const char* manifest_file_name = "sets.json";

// The largest manifest read (1 GiB): a reader checks the file's size
// against it before reading the file; parse_manifest refuses a longer text.
constexpr uint64_t max_manifest_size = uint64_t(1) << 30;
// Per set: at most max_inputs subtextures. Sets: at most this many.
constexpr size_t max_manifest_sets = 65536;
// A name, input path or folder key: at most this many bytes (PATH_MAX and
// NAME_MAX).
constexpr size_t max_manifest_text = 4096 + 256;

struct manifest_subtexture {
  std::string name;
  std::string input;
  std::string folder;
  uint16_t width = 0;
  uint16_t height = 0;
  bool operator==(const manifest_subtexture&) const = default;
};

struct manifest_set {
  std::string dir;
  int pages = 0;
  std::vector<manifest_subtexture> subtextures;
  bool operator==(const manifest_set&) const = default;
};

struct manifest {
  std::vector<manifest_set> sets;
};

// OUTDIR/sets.json, OUTDIR's trailing separator taken as it is.
std::string manifest_path(const std::string& outdir);

// "NAMEk": set k's folder in the collection.
std::string set_dir_name(std::string_view name, size_t k);

// What keeps `dir` from being a set's folder inside the collection folder,
// as a message ("holds a \"/\"", "is empty", ...): empty, "." or "..", a "/",
// "\" or zero byte, more than max_outdir_length bytes (the page paths'
// space). Empty when nothing does.
std::string set_dir_fault(std::string_view dir);

// The bytes of sets.json.
std::string manifest_text(const manifest& m);

// A manifest read back, or the message of what is wrong with it (one line,
// no line end, without the file's name).
struct manifest_reading {
  std::optional<manifest> value;
  std::string name;  // the NAME of its sets' folders
  std::string error;
};
manifest_reading parse_manifest(std::string_view text);

// The plan the manifest records, for the next plan (plan_split): each set's
// folders, counts and areas.
std::vector<previous_set> previous_plan(const manifest& m);

}  // namespace texpage
