// A collection folder (--split): the sets in OUTDIR/NAMEk, each a whole
// output set (output_set.h), and the manifest OUTDIR/sets.json change as
// one unit. A run goes through these steps under an exclusive lock on
// OUTDIR:
//
// 1. open_collection: takes the lock, completes the commit of a run that
//    was killed while committing (its journal ".texpage-collection" names
//    every rename and removal), or removes a journal that was never
//    complete, and then removes the temporary files OUTDIR holds.
// 2. open_collection_set, once per set: makes the set's folder when it is
//    missing (a folder this run made goes again if the run does not
//    commit) and opens it as an output set: its lock, its own journal and
//    leftovers as a plain run has them.
// 3. Each set is planned and written through its output set up to
//    finish_files, as a plain run does; no set is committed on its own.
// 4. commit_collection: when no set changes, the manifest holds its bytes
//    and no folder goes, nothing is written at all. Otherwise the
//    manifest goes to a temporary file, every changed set's directory is
//    synced, and the journal (each set's renames and removals, the
//    manifest's rename, the set folders to remove) is written and synced
//    with OUTDIR. Then each set's renames and removals are made (and its
//    directory synced), the manifest renamed, the folders removed, OUTDIR
//    synced, the journal removed and OUTDIR synced again.
//
// A failure or a kill before the journal is complete leaves the old
// collection (the next run removes the temporaries); a kill after it, the
// journal, which the next run completes: the collection is then the new
// one. Set folders that the collection no longer needs (NAMEk from the new
// number of sets on) are texpage's own: they are removed at the commit,
// with the page files, index, journal and temporaries in them. One that
// holds anything else is refused before anything is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/die.h"
#include "output/output_set.h"
#include "platform/directories.h"

namespace texpage {

constexpr const char* collection_journal_name = ".texpage-collection";

struct collection {
  std::string outdir;
  std::string name;               // the sets' folders are NAME0, NAME1, ...
  dir_handle dir;                 // OUTDIR, locked
  std::vector<std::string> made;  // set folders this run made
  temporary_file manifest;        // the manifest's temporary, once written
  bool committing = false;        // the journal is out: its temporaries must stay

  collection() = default;
  collection(const collection&) = delete;
  collection& operator=(const collection&) = delete;
  // Removes the manifest's temporary and the folders made by a run that
  // did not commit (by then empty: their output sets have gone first), and
  // releases the lock.
  ~collection();
};

// Opens and locks `outdir`, a folder that must exist, completes or removes
// an interrupted commit's journal and clears away leftover temporary
// files. `name` is the NAME of the set folders.
bool open_collection(collection& c, const std::string& outdir, const std::string& name,
                     const console& con, std::string* err);

// "OUTDIR/NAMEk".
std::string set_folder_path(const collection& c, size_t k);

// Makes set k's folder when it is missing and opens it as an output set
// (open_output_set). The output set must go before the collection.
bool open_collection_set(collection& c, size_t k, output_set& set, const console& con,
                         std::string* err);

// The set folders that the commit of a collection of `count` sets
// removes, in name order: those OUTDIR holds named NAMEk with k >= `count`,
// and with `old_name` (the NAME of the manifest in place, when it differs)
// every OLD_NAMEk.
std::vector<std::string> stale_set_folders(const collection& c, size_t count,
                                           const std::string& old_name);

// Commits the collection: `sets` are its output sets in number order, each
// finished (and its removals planned); `manifest` the bytes of sets.json;
// `stale` the set folders to remove (stale_set_folders). False, with the
// message in `err`, at the first failure; before the journal is complete
// the old collection is then as it was. `changed` gets, for each set,
// whether any of its files was renamed or removed.
bool commit_collection(collection& c, std::span<output_set* const> sets,
                       std::span<const uint8_t> manifest, std::span<const std::string> stale,
                       std::vector<bool>& changed, std::string* err);

// The journal's text: for each set that changes its "set DIR" line and its
// entries (journal_line), then the manifest's temporary, then a "drop DIR"
// line per folder removed, and the checksum line.
struct collection_journal {
  struct set_entries {
    std::string dir;
    std::vector<journal_entry> entries;
  };
  std::vector<set_entries> sets;
  std::string manifest_temporary;  // empty when the manifest is unchanged
  std::vector<std::string> drops;
};
std::string collection_journal_text(const collection_journal& journal);
// A complete journal (its checksum line matches) whose folders are names
// within OUTDIR ending in a number, whose entries are each set's own and
// whose manifest line names a temporary of sets.json; nothing otherwise.
std::optional<collection_journal> parse_collection_journal(std::string_view text);

}  // namespace texpage
