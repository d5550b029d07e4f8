// Storing files: every byte written, the length checked, synced, then
// renamed into place. The one path by which texpage writes a file: the
// output set (output/output_set.h) stages its page files and index through
// it and writes its journal with it, a single file (the report, the
// dependency file, texpage-view's page) is stored with store_file, and many
// files at once (texpage-view's pictures and extracts) as a file_batch.
//
// A new file goes first to a temporary file beside its final name, created
// afresh (O_EXCL) with 0666 less the umask. The names of these files are
// made, taken apart and recognised here, and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"

namespace texpage {

// The files texpage keeps beside the outputs while it replaces them, all
// hidden (a leading dot):
// - ".texpage-tmp.FINAL.PID.N": a new file, written whole before it is
//   renamed to FINAL (N counts the attempts of process PID);
// - ".texpage-journal": the list of renames of a run that is committing its
//   output set (output/output_set.h); it exists only while those renames
//   are under way.
constexpr const char* temporary_file_prefix = ".texpage-tmp.";
constexpr const char* journal_file_name = ".texpage-journal";

// The parts of ".texpage-tmp.FINAL.PID.N", PID and N being decimal digits.
struct temporary_name {
  std::string final_name;
  std::string pid, attempt;
};
// ".texpage-tmp.FINAL.PID.N" for these parts.
std::string temporary_file_name(const temporary_name& parts);
// The parts of a name made by temporary_file_name; nothing for any other
// name.
std::optional<temporary_name> split_temporary_file_name(const std::string& name);

// Is `name` a temporary file name of texpage: ".texpage-tmp." and then
// anything without a slash? (Also the ".FINAL.tmp-PID-N" names of earlier
// versions, FINAL being an output file name, base/format.h.)
bool is_temporary_file_name(const std::string& name);

// "PATH: Error writing file (REASON)\n", the path as escaped_path() gives it.
std::string writing_error(const std::string& path, int error);
// `open_failure`, a format taking the path, for a file that could not be
// created: as it is when `error` says the folder is missing or cannot be
// written to (or is 0), else with " (REASON)" before its line end
// ("Error opening out/0.gcz for writing (No space left on device)").
std::string opening_error(const char* open_failure, const std::string& path, int error);

// Is `path` a regular file holding exactly `bytes`? Anything that cannot be
// read as one is not, a symbolic link neither (whatever it points to: what
// is stored at `path` replaces the link).
bool file_holds(const std::string& path, std::span<const uint8_t> bytes);
// The same for `name` within the open directory `dir`.
bool file_holds_at(const dir_handle& dir, const std::string& name, std::span<const uint8_t> bytes);
// Could `name` within `dir` hold some `size` bytes, by a look at what is
// there without reading it: is it a regular file of that size? When it is
// not, file_holds_at is false for any bytes of that size.
bool file_may_hold_at(const dir_handle& dir, const std::string& name, uint64_t size);

// One file being written. `error` is 0 while every step has gone well, else
// the system's reason of the first that failed; a step after a failure
// only closes the file.
struct file_write {
  file_handle file;
  int error = 0;
};
// Writes `bytes` whole to the open file and checks its length.
void write_whole(file_write& file, std::span<const uint8_t> bytes);
// Syncs the file and closes it. Each file's writeback is started
// (start_writeback, platform/files.h) when it is written, so that several
// files written in turn reach the disk side by side.
void sync_and_close(file_write& file);

// A temporary file for the final name `name` within the open directory
// `dir`: `name` is empty when none could be created, and `write.error` then holds
// the system's reason.
struct temporary_file {
  std::string name;
  file_write write;
};
temporary_file create_temporary(const dir_handle& dir, const std::string& name);

// The names of texpage's temporary files (is_temporary_file_name) in the
// directory, unsorted.
std::vector<std::string> temporary_files_in(const dir_handle& dir);
std::vector<std::string> temporary_files_in(const std::string& folder);

// Puts `bytes` under `path`, complete or not at all: left untouched when a
// regular file of exactly these bytes is there already (its modification
// time stays), else written to a temporary file beside it, synced and
// renamed over `path`. A temporary file that cannot be created fails with
// the opening_error of `open_failure` in `err`; a failed write, sync,
// close or rename removes the temporary file, leaves any older file at
// `path` as it was, and fails with the writing_error.
bool store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure,
                std::string* err);

// A file too large to hold whole, stored as store_file stores bytes but
// written a piece at a time: to a temporary file beside `path` (created by
// open(), which fails as store_file does with `open_failure`), then synced
// and renamed over `path` by finish(), or left out when a regular file of
// exactly these bytes is there already. Until finish() succeeds nothing is
// at `path` but what was there before: a stream destroyed unfinished (a
// failure, an exception) removes its temporary file.
struct file_stream {
  file_stream() = default;
  ~file_stream();
  file_stream(const file_stream&) = delete;
  file_stream& operator=(const file_stream&) = delete;

  // Creates the temporary file; false, with the opening_error in `err`,
  // when it cannot be.
  bool open(const std::string& path, const char* open_failure, std::string* err);
  // Appends bytes; they reach the file in pieces of about a megabyte. The
  // first failure is kept, and finish() reports it.
  void write(std::string_view bytes);
  // Writes what is left, syncs, checks the length and renames; false, with
  // the writing_error in `err`, on a failure (the temporary file removed).
  bool finish(std::string* err);

  std::string path, temporary_path;
  file_write file;
  std::string pending;
  uint64_t length = 0;  // the bytes written to the file so far
  bool finished = false;
};

// Many files stored together, where a sync each would cost far more than
// the writing: each file is written whole to its temporary file beside its
// final name (stage_file), its writing started (start_writeback);
// commit_files then syncs them all, renames each into place and syncs the
// renames. A batch of up to `max_open` files keeps them open and syncs each
// and then their folders, so that nothing else on the disk is waited for; a
// larger one closes them as they are written and syncs their file system
// once before the renames and once after. Before the commit no final name
// has changed; after it each holds its new bytes whole. Temporary files not
// committed are removed when the batch goes.
struct file_batch {
  static constexpr size_t max_open = 64;
  struct staged {
    std::string temporary_path, path;
    file_handle file;  // open until the commit, in a small batch
  };
  std::vector<staged> files;
  bool whole_file_system = false;  // more than max_open files: syncfs
  file_batch() = default;
  file_batch(const file_batch&) = delete;
  file_batch& operator=(const file_batch&) = delete;
  ~file_batch();
};
// Writes `bytes` to a temporary file for `path` in the batch; leaves a
// regular file that holds exactly these bytes alone, as store_file does.
// False, with the message store_file fails with in `err`, when the
// temporary file cannot be created or written (and is removed).
bool stage_file(file_batch& batch, const std::string& path, std::span<const uint8_t> bytes,
                const char* open_failure, std::string* err);
// Syncs, renames and syncs the renames. Returns a writing_error line for
// each file that could not be put in place (all of them when the first
// sync fails), whose temporary file is removed; empties the batch.
std::vector<std::string> commit_files(file_batch& batch);

}  // namespace texpage
