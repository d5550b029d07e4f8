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
// 2. plan_file, once per output file, in the order the files are to be
//    renamed (the pages, then the index): compares the new bytes with the
//    file there; a file that would not change is left alone, its
//    modification time too. (compared_file compares a file ahead of its
//    turn, for plan_file to take later.)
// 3. begin_writing, once every file is planned and before the first is
//    written: checks the free space and the free inodes against all the
//    bytes and files about to be written (the side files' too,
//    output/side_file.h), then creates the temporary file of every changed
//    file (output/store.h), one after the other in the order planned.
// 4. write_temporary, once per output file, from any thread: each changed
//    file goes whole to its hidden temporary file beside its final name, is
//    checked and its writeback started.
// 5. finish_files, for the files written: syncs them (several at once on
//    several threads, so that their syncs overlap) and hands them to the
//    set in the order given, as if each had been written and synced in
//    turn: the first of them that failed is the one named.
// 6. commit_output_set: writes the journal of the renames and syncs it and
//    the directory, renames the files in the order they were finished (the
//    pages, then the index), syncs the directory and removes the journal.
//    With --prune, plan_removals has named the page files beyond the new
//    set's last page: the journal lists their removals after the renames,
//    and they are removed after the renames, before the directory's sync.
//
// Each step returns false on a failure, its message (what the run ends
// with) in `err`; the set is then left for its destructor to clean up.
//
// A failure at any step before the journal is written removes every
// temporary file of the set and leaves the directory as it was. A run killed
// during the renames or removals leaves the journal, which the next run
// completes. A set whose files are all unchanged, and that removes nothing,
// writes nothing at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "output/store.h"

namespace texpage {

// The journal: one line per rename or removal, in order, then a checksum
// line. A rename is "TEMPORARY FINAL", a removal "remove NAME"; a journal
// of renames alone is what texpage wrote before it removed anything.
struct journal_entry {
  std::string temporary;   // ".texpage-tmp.FINAL.PID.N"; empty for a removal
  std::string final_name;  // an output file name, or the page file removed
  bool removal = false;
};

struct output_file {
  std::string name;                    // within the directory: "0.gcz", "SYSTEM.IDX"
  const char* open_failure = nullptr;  // message format, given the final path
  std::span<const uint8_t> bytes;      // the caller's, until the file is written
  bool changes = false;                // its bytes differ from what is there now
  temporary_file temporary;            // once written
};

// A file written after the set is committed (the report, the dependency
// file) whose space is checked with the set's: a temporary file of `size`
// bytes in `folder` ("" for the current one, else ending in "/").
struct side_space {
  std::string path;
  std::string folder;
  uint64_t size = 0;
};

struct output_set {
  std::string outdir;
  dir_handle dir;                  // the output directory, locked; closed when it cannot be opened
  std::vector<output_file> files;  // in the order planned: the order of renaming
  std::vector<size_t> staged;      // files finished, in the order of renaming
  std::vector<side_space> side_files;
  std::vector<std::string> removals;  // page files to remove at the commit (--prune)
  bool committing = false;            // the journal is out: its temporaries must stay
  std::FILE* warnings = nullptr;      // where warnings go (the progress stream), when anywhere

  output_set() = default;
  output_set(output_set&& other) noexcept;
  output_set& operator=(output_set&&) = delete;
  // Removes the temporary files of a set that was not committed, and
  // releases the lock.
  ~output_set();
};

// open_output_set's first step alone: opens and locks `outdir`, and
// touches nothing in it (a collection completes its own journal, which
// names temporary files in its sets' directories, before their leftovers go).
bool lock_output_set(output_set& set, const std::string& outdir, const console& con,
                     std::string* err);
// Takes the exclusive lock of `dir` (the folder `outdir`), saying so in one
// line when it has to wait for another run; false, with the message in
// `err`, when it cannot be taken.
bool lock_waiting(const dir_handle& dir, const std::string& outdir, const console& con,
                  std::string* err);

// Opens and locks `outdir`, completes an interrupted commit and clears away
// leftover temporary files. Every later step goes through the descriptor
// opened here, never by the path again. A directory that is missing (or
// not a directory) is not an error here: the files' own open failures
// report it when they are written. One that exists and cannot be opened for
// reading (mode 0300, say) could be neither locked nor synced: that fails.
// `set` is a new one.
bool open_output_set(output_set& set, const std::string& outdir, const console& con,
                     std::string* err);

// Compares `bytes` with the file `name` in the set's directory: the file
// as plan_file takes it. The bytes must stay where they are until the file
// is written.
output_file compared_file(const output_set& set, const std::string& name,
                          std::span<const uint8_t> bytes, const char* open_failure);

// Adds `file` to the set after those planned before it, and returns its
// number in the set. The set creates, writes and renames its files in the
// order planned: plan them in the order they are to be renamed.
size_t plan_file(output_set& set, output_file file);
// The same for the file compared here and now.
size_t plan_file(output_set& set, const std::string& name, std::span<const uint8_t> bytes,
                 const char* open_failure);

// Do any of the files `numbers` change?
bool any_changes(const output_set& set, std::span<const size_t> numbers);

// Once every file is planned, before the first is written: fails when the
// changed files and the side files cannot fit (nothing is written then),
// else creates the temporary file of every changed file in the order
// planned, up to the first that cannot be created (its failure is noted,
// for finish_files to report). Does nothing when no file changes.
bool begin_writing(output_set& set, std::string* err);

// Writes file `number` to its temporary file when it changes; does nothing
// otherwise. After begin_writing; different files from different threads
// at once. A failure is only noted, for finish_files to report.
void write_temporary(output_set& set, size_t number);

// Syncs the files `numbers` written by write_temporary, on up to `threads`
// threads, and hands them to the set in that order; fails with the first
// failure in that order.
bool finish_files(output_set& set, std::span<const size_t> numbers, int threads, std::string* err);

// Notes, for commit_output_set to remove, every page file "K.gcz" that the
// directory holds (anything but a directory under that name: a link is
// removed, not what it points to) from page `page_count` on, up to the
// max_page_file_names that texpage could write.
void plan_removals(output_set& set, int page_count);

// Renames every finished file into place and removes the files
// plan_removals named, through the journal.
bool commit_output_set(output_set& set, std::string* err);

std::string journal_text(std::span<const journal_entry> entries);
// The entries of a journal that is complete (its checksum line matches) and
// names only texpage's temporary and output files in its own directory (a
// removal: a page file name that no rename of the journal names); nothing
// otherwise.
std::optional<std::vector<journal_entry>> parse_journal(std::string_view text);

// The steps of commit_output_set, for a commit that spans several sets
// (output/collection.h) under one journal of its own:
//
// The renames and removals the set's commit makes, in order; false when a
// final name is a directory (nothing is changed then).
bool commit_entries(const output_set& set, std::vector<journal_entry>& entries, std::string* err);
// Makes them in the set's directory and syncs it. `completing` a journal
// of an interrupted run, a rename whose temporary is gone is passed over (it
// was made before the run was killed).
struct applied_entries {
  int renamed = 0, removed = 0;
};
bool apply_entries(output_set& set, std::span<const journal_entry> entries, bool completing,
                   applied_entries& done, std::string* err);
// The set's temporaries are all renamed: none is the set's to remove now.
void mark_committed(output_set& set);

// A journal's pieces: an entry's line, and the entry a line gives back
// (nothing for a line that is no entry of ours); a text with its checksum
// line added, and the body after `first_line` of a text whose checksum
// line matches (nothing otherwise); whether entries can be one set's.
std::string journal_line(const journal_entry& entry);
std::optional<journal_entry> parse_journal_line(std::string_view line);
std::string checksummed(std::string text);
std::optional<std::string_view> checksummed_body(std::string_view text,
                                                 std::string_view first_line);
bool valid_entries(std::span<const journal_entry> entries);
// Reads the journal `name` in `dir` (at `path`) into `text`: nothing when
// there is none, `foreign` when what is there cannot be texpage's (a link,
// no regular file, more than `limit` bytes). One that is there and cannot
// be read fails: taken for an incomplete one, it would be removed with the
// renames it names.
bool read_journal_text(const dir_handle& dir, const std::string& name, const std::string& path,
                       uint64_t limit, std::optional<std::string>& text, bool& foreign,
                       std::string* err);
// Removes a journal that was never complete (no rename starts before it
// is), saying so.
bool remove_incomplete_journal(const dir_handle& dir, const std::string& name,
                               const std::string& path, const console& con, std::string* err);
// A journal that cannot be removed once every rename it names is done:
// left for the next run, which finds them done and removes it.
bool removing_journal_failed(const std::string& path, int error, std::string* err);
// Writes the journal `name` in `dir` (the folder `outdir`) and syncs it and
// the folder; false, with the journal removed, when it cannot.
bool write_journal(const dir_handle& dir, const std::string& outdir, const std::string& name,
                   const std::string& text, std::string* err);

}  // namespace texpage
