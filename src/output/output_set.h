// The output directory changes as one unit: every page file and the index
// of a run, or none of them.
//
// A run goes through four steps, all under an exclusive lock on the
// directory (flock on the directory itself, so that no lock file lies among
// the files that go to the target):
//
// 1. open_output_set: takes the lock (saying so in one line when it has to
//    wait for another run), completes the renames of a run that was killed
//    while committing (its journal names them), and removes temporary files
//    that no journal names.
// 2. plan_file, once per output file: compares the new bytes with the file
//    there; a file that would not change is left alone, its modification
//    time too.
// 3. stage_file, once per output file, after every file is planned: the
//    first call checks the free space against all the bytes about to be
//    written; each changed file then goes whole to a hidden temporary file
//    beside its final name, is checked and synced. stage_files does the
//    same for several files on several threads, so that their syncs
//    overlap, and leaves the set as staging them in turn would.
// 4. commit_output_set: writes the journal of the renames and syncs it and
//    the directory, renames the files in the order they were staged (the
//    pages, then the index), syncs the directory and removes the journal.
//
// A failure at any step before the journal is written removes every
// temporary file of the set and leaves the directory as it was. A run killed
// during the renames leaves the journal, which the next run completes. A set
// whose files are all unchanged writes nothing at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"

namespace texpage {

struct output_file {
  std::string name;                    // within the directory: "0.gcz", "SYSTEM.IDX"
  const char* open_failure = nullptr;  // message format, given the final path
  uint64_t size = 0;
  bool changes = false;   // its bytes differ from what is there now
  std::string temporary;  // the temporary file's name once staged
};

struct output_set {
  std::string outdir;
  int dir = -1;  // the output directory, locked; -1 when it cannot be opened
  std::vector<output_file> files;  // in the order planned
  std::vector<size_t> staged;      // files with a temporary, in the order of renaming
  bool space_checked = false;
  bool committing = false;  // the journal is out: its temporaries must stay

  output_set() = default;
  output_set(output_set&& other) noexcept;
  output_set& operator=(output_set&&) = delete;
  // Removes the temporary files of a set that was not committed, and
  // releases the lock.
  ~output_set();
};

// Opens and locks `outdir`, completes an interrupted commit and clears away
// leftover temporary files. A directory that cannot be opened is not an
// error here: the files' own open failures report it when they are staged.
output_set open_output_set(const std::string& outdir, const console& con);

// Compares `bytes` with the file `name` in the directory and records
// whether it changes. Returns the file's number in the set.
size_t plan_file(output_set& set, const std::string& name, std::span<const uint8_t> bytes,
                 const char* open_failure);

// Writes file `number` (with the bytes it was planned with) to its temporary
// name when it changes; does nothing otherwise.
void stage_file(output_set& set, size_t number, std::span<const uint8_t> bytes);

// A file of the set and the bytes it was planned with.
struct staged_bytes {
  size_t number = 0;
  std::span<const uint8_t> bytes;
};

// Stages every file of `files` as stage_file does, on up to `threads`
// threads at once so that their syncs overlap. The set comes out as if
// they had been staged one after the other in the order given: staged in
// that order, and on failures the message of the first file that failed.
void stage_files(output_set& set, std::span<const staged_bytes> files, int threads);

// How writing one file to its temporary went.
struct staging {
  bool opened = true;   // false: no temporary could be created
  bool written = true;  // false: the write, length check, sync or close failed
  int error = 0;        // then why
  int fd = -1;          // the temporary, open between writing and syncing
};

// Files written ahead: while later outputs are still being made (the page
// files while later pages are being built), each is compared with the file
// there and, when it changes, written to its temporary with its writeback
// started, from any thread, one file per call; stage_ahead then syncs them
// and hands them to the set in their order. The set comes out as plan_file
// and stage_files on all of them would leave it, with the same first
// failure; a failure while writing ahead is only noted, and reported by
// stage_ahead.
//
// Only when the directory can be locked and has room for all of them
// changing at once, plus `later` bytes for files planned after them (so
// that the exact check of the changed files could not refuse the set):
// otherwise `active` is false and nothing is written ahead.
struct ahead_result {
  bool compared = false;  // compared, and written when it changes
  staging staged;
};
struct ahead_files {
  bool active = false;
  size_t first = 0;  // the set's number of the first of them
  std::vector<ahead_result> results;

  ahead_files() = default;
  ahead_files(ahead_files&&) = default;
  ahead_files& operator=(ahead_files&&) = default;
  ~ahead_files();  // closes temporaries still open; the set removes them
};
ahead_files plan_ahead(output_set& set, std::span<const std::string> names, uint64_t size_each,
                       uint64_t later, const char* open_failure);
// Writes file k of `ahead` (when it changes); different k on different
// threads at once.
void write_ahead(output_set& set, ahead_files& ahead, size_t k, std::span<const uint8_t> bytes);
// Syncs every file written ahead on up to `threads` threads and stages them
// in order; dies with the first failure in their order.
void stage_ahead(output_set& set, ahead_files& ahead, int threads);

// Renames every staged file into place, through the journal.
void commit_output_set(output_set& set);

// The journal: one line per rename, in order, then a checksum line.
struct journal_entry {
  std::string temporary;   // ".texpage-tmp.FINAL.PID.N"
  std::string final_name;  // an output file name
};
std::string journal_text(std::span<const journal_entry> entries);
// The entries of a journal that is complete (its checksum line matches) and
// names only texpage's temporary and output files in its own directory;
// nothing otherwise.
std::optional<std::vector<journal_entry>> parse_journal(std::string_view text);

}  // namespace texpage
