// The output directory changes as one unit: every page file and the index
// of a run, or none of them.
//
// A run goes through these steps, all under an exclusive lock on the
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
// 3. write_temporary, once per output file, after every file is planned,
//    from any thread: the first call checks the free space and the free
//    inodes against all the bytes and files about to be written (the side
//    files' too, output/side_file.h) and creates the temporary file of
//    every changed file, in the order planned; each changed file then goes
//    whole to its hidden temporary file beside its final name
//    (output/store.h), is checked and its writeback started.
// 4. finish_files, for the files written: syncs them (several at once on
//    several threads, so that their syncs overlap) and hands them to the
//    set in the order given, as if each had been written and synced in
//    turn: the first of them that failed is the one named.
// 5. commit_output_set: writes the journal of the renames and syncs it and
//    the directory, renames the files in the order they were finished (the
//    pages, then the index), syncs the directory and removes the journal.
//    With --prune, plan_removals has named the page files beyond the new
//    set's last page: the journal lists their removals after the renames,
//    and they are removed after the renames, before the directory's sync.
//
// A failure at any step before the journal is written removes every
// temporary file of the set and leaves the directory as it was. A run killed
// during the renames or removals leaves the journal, which the next run
// completes. A set whose files are all unchanged, and that removes nothing,
// writes nothing at all.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "output/store.h"

namespace texpage {

struct output_file {
  std::string name;                    // within the directory: "0.gcz", "SYSTEM.IDX"
  const char* open_failure = nullptr;  // message format, given the final path
  std::span<const uint8_t> bytes;      // the caller's, until the file is written
  bool changes = false;                // its bytes differ from what is there now
  temporary_file temporary;            // once written
};

// A file written after the set is committed (the report, the dependency
// file) whose room is checked with the set's: a temporary file of `size`
// bytes in `folder` ("" for the current one, else ending in "/").
struct side_room {
  std::string path;
  std::string folder;
  uint64_t size = 0;
};

struct output_set {
  std::string outdir;
  int dir = -1;                    // the output directory, locked; -1 when it cannot be opened
  std::vector<output_file> files;  // in the order planned
  std::vector<size_t> staged;      // files finished, in the order of renaming
  std::vector<side_room> side_files;
  std::vector<std::string> removals;  // page files to remove at the commit (--prune)
  std::mutex space_lock;              // held while the first write checks the space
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
// leftover temporary files. Every later step goes through the descriptor
// opened here, never by the path again. A directory that is missing (or
// not a directory) is not an error here: the files' own open failures
// report it when they are written. One that exists and cannot be opened for
// reading (mode 0300, say) could be neither locked nor synced: that dies.
output_set open_output_set(const std::string& outdir, const console& con);

// Compares `bytes` with the file `name` in the directory and records
// whether it changes. Returns the file's number in the set. The bytes must
// stay where they are until the file is written.
size_t plan_file(output_set& set, const std::string& name, std::span<const uint8_t> bytes,
                 const char* open_failure);

// Writes file `number` to its temporary name when it changes; does nothing
// otherwise. Different files from different threads at once. A failure is
// only noted, for finish_files to report; the free space that the first
// call checks dies at once.
void write_temporary(output_set& set, size_t number);

// Syncs the files `numbers` written by write_temporary, on up to `threads`
// threads, and hands them to the set in that order; dies with the first
// failure in that order.
void finish_files(output_set& set, std::span<const size_t> numbers, int threads);

// Notes, for commit_output_set to remove, every page file "K.gcz" that the
// directory holds (anything but a directory under that name: a link is
// removed, not what it points to) from page `page_count` on, up to the
// max_page_file_names that texpage could write.
void plan_removals(output_set& set, int page_count);

// Renames every finished file into place and removes the files
// plan_removals named, through the journal.
void commit_output_set(output_set& set);

// The journal: one line per rename or removal, in order, then a checksum
// line. A rename is "TEMPORARY FINAL", a removal "remove NAME"; a journal
// of renames alone is what texpage wrote before it removed anything.
struct journal_entry {
  std::string temporary;   // ".texpage-tmp.FINAL.PID.N"; empty for a removal
  std::string final_name;  // an output file name, or the page file removed
  bool removal = false;
};
std::string journal_text(std::span<const journal_entry> entries);
// The entries of a journal that is complete (its checksum line matches) and
// names only texpage's temporary and output files in its own directory (a
// removal: a page file name that no rename of the journal names); nothing
// otherwise.
std::optional<std::vector<journal_entry>> parse_journal(std::string_view text);

}  // namespace texpage
