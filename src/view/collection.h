// A collection folder (texpage --split): OUTDIR/sets.json, the manifest,
// and the set folders it names, NAME0, NAME1, ..., each a whole output set.
// Reading one checks the manifest (read strictly, output/manifest.h), what
// an interrupted run of the collection leaves, the set folders beyond the
// manifest's last set, and, one set at a time, each set as read_output
// checks it and against the manifest: its page count, its subtextures'
// names and sizes, and the page names of its index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/manifest.h"
#include "view/view.h"

namespace texpage::view {

// The journal that a run changing a whole collection keeps in the
// collection folder while it puts the sets and the manifest in place.
constexpr const char* collection_journal_name = ".texpage-collection";

// Does `dir` hold a manifest (OUTDIR/sets.json, whatever it is)?
bool is_collection(const std::string& dir);

// "OUTDIR/NAME": a file or folder in the collection folder, one separator
// between them whether or not OUTDIR ends in one.
std::string in_collection(const std::string& dir, const std::string& name);

// The collection folder as far as it could be read: its manifest, when it
// could be read and parsed, and the faults of the folder itself (the
// manifest's, an interrupted run's, stale set folders); the sets are read
// one at a time (read_set), so that only one set's pages are held.
struct collection {
  std::string dir;
  std::optional<manifest> sets;
  std::vector<fault> faults;
  std::vector<fault> warnings;
};
collection read_collection(const std::string& dir);

// Set k of the collection (k < sets->size()), read and checked as
// read_output does, then against the manifest; its `dir` is the set
// folder's path. A missing set folder is one fault and nothing read.
output_dir read_set(const collection& c, size_t k);

// The faults where the set read does not agree with what the manifest says
// of it: its page count, the names and sizes of its subtextures (each
// difference, at most max_listed_differences of them and a count of the
// rest), and the index's page names, which must be /sys/DIR/K.gcz.
constexpr size_t max_listed_differences = 10;
void check_against_manifest(const manifest_set& listed, output_dir& out);

}  // namespace texpage::view
