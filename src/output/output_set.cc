#include "output/output_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/escape.h"
#include "base/fnv.h"
#include "base/format.h"
#include "base/pool.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace texpage {
namespace {

constexpr const char* journal_first_line = "texpage journal\n";
constexpr const char* journal_end_word = "end ";
constexpr const char* journal_removal_word = "remove ";
// A journal names at most every page file and the index; anything longer
// is no journal of ours.
constexpr size_t journal_max_size = 4096;

std::string path_in(const output_set& set, const std::string& name) {
  return set.outdir + "/" + name;
}

// Sets `err` to `message` and returns false: how every step here fails.
bool failed(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

bool syncing_failed(const output_set& set, int error, std::string* err) {
  return failed(err, escaped_path(set.outdir) + ": Could not sync the directory (" +
                         error_text(error) + ")\n");
}

bool writing_failed(const std::string& path, int error, std::string* err) {
  return failed(err, writing_error(path, error));
}

// Syncs the directory's entries. A failure ends the run: the renames or
// removals it was to make lasting may be lost, and the journal that names
// them stays for the next run.
bool sync_dir(const output_set& set, std::string* err) {
  if (!set.dir.is_open()) return true;
  if (int error = sync_dir(set.dir)) return syncing_failed(set, error, err);
  return true;
}

// ".texpage-tmp.FINAL.PID.N" for an output file FINAL.
bool is_temporary_of(const std::string& temporary, const std::string& final_name) {
  std::optional<temporary_name> parts = split_temporary_file_name(temporary);
  return parts && parts->final_name == final_name;
}

// Every step after the lock goes through the locked directory's descriptor
// (the names are within it; the paths only name the files in messages), so
// that an OUTDIR that is a symbolic link re-pointed during the run changes
// nothing.
bool is_regular_file(const output_set& set, const std::string& name) {
  std::optional<file_status> status = status_at(set.dir, name, link_rule::refuse);
  return status && status->is_regular();
}

// Removes the page file `name` that the new set does not name; `removed`
// is false when it is gone already.
bool remove_page_file(const output_set& set, const std::string& name, bool& removed,
                      std::string* err) {
  int error = remove_file(set.dir, name);
  removed = error == 0;
  if (error == 0 || error == ENOENT) return true;
  return failed(err, escaped_path(path_in(set, name)) +
                         ": Could not remove a page file that the new index does not name (" +
                         error_text(error) + ")\n");
}

}  // namespace

bool removing_journal_failed(const std::string& path, int error, std::string* err) {
  return failed(err, escaped_path(path) +
                         ": Could not remove the journal once its renames were done (" +
                         error_text(error) + ")\n");
}

bool read_journal_text(const dir_handle& dir, const std::string& name, const std::string& path,
                       uint64_t limit, std::optional<std::string>& text, bool& foreign,
                       std::string* err) {
  foreign = false;
  text.reset();
  auto reading_failed = [&](int error) {
    return failed(err, escaped_path(path) + ": Could not read the journal of an interrupted run (" +
                           error_text(error) + ")\n");
  };
  file_result journal = open_to_read(dir, name, link_rule::refuse);
  if (!journal.file.is_open()) {
    int error = journal.error;
    // A symbolic link, a socket, a file that is not ours to read.
    if (error == ELOOP || error == ENXIO || error == EACCES || error == EPERM) {
      foreign = true;
      return true;
    }
    if (error == ENOENT) return true;
    // The open may fail for the system's reasons where there is no journal
    // at all: only one that is there is said to be unreadable.
    int looked = 0;
    if (!status_at(dir, name, link_rule::refuse, &looked) && looked == ENOENT) return true;
    return reading_failed(error);
  }
  whole_file whole = read_whole_file(journal.file, limit);
  if (whole.kind == whole_file::not_regular || whole.kind == whole_file::too_large) {
    foreign = true;
    return true;
  }
  if (whole.kind == whole_file::failed) {
    journal.file.close();
    return reading_failed(whole.error ? whole.error : ENOMEM);
  }
  text = std::string(whole.bytes.begin(), whole.bytes.end());
  return true;
}

bool remove_incomplete_journal(const dir_handle& dir, const std::string& name,
                               const std::string& path, const console& con, std::string* err) {
  if (int error = remove_file(dir, name); error && error != ENOENT)
    return failed(err, escaped_path(path) +
                           ": Not a journal of texpage, and it cannot be removed (" +
                           error_text(error) + ")\n");
  progress(con, "%s: Removed an incomplete journal; no file was renamed\n",
           escaped_path(path).c_str());
  return true;
}

namespace {

// Completes the renames and removals of a run killed while committing, or
// removes a journal that was never complete (no rename starts before it
// is).
bool complete_journal(output_set& set, const console& con, std::string* err) {
  std::string path = path_in(set, journal_file_name);
  bool foreign = false;
  std::optional<std::string> text;
  if (!read_journal_text(set.dir, journal_file_name, path, journal_max_size, text, foreign, err))
    return false;
  if (!text && !foreign) return true;
  std::optional<std::vector<journal_entry>> entries;
  if (text) entries = parse_journal(*text);
  if (!entries) return remove_incomplete_journal(set.dir, journal_file_name, path, con, err);
  applied_entries done;
  if (!apply_entries(set, *entries, true, done, err)) return false;
  size_t removals = size_t(std::count_if(entries->begin(), entries->end(),
                                         [](const journal_entry& e) { return e.removal; }));
  int renamed = done.renamed, removed = done.removed;
  if (int error = remove_file(set.dir, journal_file_name))
    return removing_journal_failed(path, error, err);
  if (!sync_dir(set, err)) return false;
  size_t renames = entries->size() - removals;
  if (removals == 0)
    progress(con, "%s: Completed an interrupted run: renamed %d of its %zu files into place\n",
             escaped_path(set.outdir).c_str(), renamed, renames);
  else
    progress(con,
             "%s: Completed an interrupted run: renamed %d of its %zu files into place, removed "
             "%d of its %zu page files that its index does not name\n",
             escaped_path(set.outdir).c_str(), renamed, renames, removed, removals);
  return true;
}

// Temporary files that no journal names: the rest of killed runs.
void remove_leftovers(const output_set& set) {
  if (!set.dir.is_open()) return;
  for (const std::string& name : temporary_files_in(set.dir)) remove_file(set.dir, name);
}

// One file system's share of what a run is about to write: bytes in whole
// blocks, and new files.
struct space_need {
  uint64_t device = 0;
  std::string name;  // named in a refusal: the output directory, or a side file
  file_system_space info;
  uint64_t block = 0;
  uint64_t bytes = 0, files = 0;

  void add(uint64_t size) {
    bytes += (size + block - 1) / block * block;
    ++files;
  }
};

// The need of the file system that the folder `dir` (when open) or else
// `folder` lies on, found among `needs` or added (named `name`); none for a
// folder that cannot be looked at or a file system that does not tell its
// free space. A folder whose file system cannot be asked is a warning on
// `warnings` (when given): the writes still fail safely where it is full.
space_need* need_for(std::vector<space_need>& needs, const dir_handle* dir,
                     const std::string& folder, const std::string& name, std::FILE* warnings) {
  std::string where = folder.empty() ? "." : folder;
  auto unknown = [&]() -> space_need* {
    if (warnings)
      std::fprintf(warnings,
                   "texpage: warning: %s: the free space of its file system cannot be told; "
                   "written without a check\n",
                   escaped_path(name).c_str());
    return nullptr;
  };
  std::optional<file_status> status =
      dir ? status_of(dir->handle) : status_at(where, link_rule::follow);
  if (!status) return dir ? unknown() : nullptr;
  for (space_need& need : needs)
    if (need.device == status->id.device) return &need;
  space_need need;
  need.device = status->id.device;
  need.name = name;
  std::optional<file_system_space> space = dir ? free_space_of(*dir) : free_space_of(where);
  if (!space) return unknown();
  need.info = *space;
  need.block = need.info.block;
  if (need.block == 0) return nullptr;
  needs.push_back(need);
  return &needs.back();
}

// Refuses, before anything is written, a set that cannot fit: the changed
// files, each in whole blocks and a new file each, and a block and a file
// for the journal; and the side files that will be stored, on the output
// directory's file system with them, on another by themselves. A file
// system that does not tell its free space or inodes is left to the writes.
bool check_free_space(const output_set& set, std::string* err) {
  std::vector<space_need> needs;
  needs.reserve(1 + set.side_files.size());
  const dir_handle* dir = set.dir.is_open() ? &set.dir : nullptr;
  if (space_need* need = need_for(needs, dir, set.outdir, set.outdir, set.warnings)) {
    need->add(1);  // the journal
    for (const output_file& file : set.files)
      if (file.changes) need->add(file.bytes.size());
  }
  for (const side_space& side : set.side_files)
    if (space_need* need = need_for(needs, nullptr, side.folder, side.path, set.warnings))
      need->add(side.size);
  for (const space_need& need : needs) {
    uint64_t available = 0;
    if (!__builtin_mul_overflow(need.info.free_blocks, need.block, &available) &&
        need.bytes > available)
      return failed(err, escaped_path(need.name) +
                             ": Not enough free space: the changed files need " +
                             std::to_string(need.bytes) + " bytes, the file system has " +
                             std::to_string(available) + " bytes free\n");
    // A file system that counts no inodes at all does not limit them.
    if (need.info.files > 0 && need.files > need.info.free_files)
      return failed(err, escaped_path(need.name) +
                             ": Not enough free inodes: the changed files need " +
                             std::to_string(need.files) + " new files, the file system has " +
                             std::to_string(need.info.free_files) + " free\n");
  }
  return true;
}

// Creates the temporary file of every changed file, one after the other
// in the order planned, before any is written: which file cannot be
// created (too few inodes left, say) is then the same on any number of
// threads. After the first that fails none is tried, so that it is the
// first failure that finish_files finds.
void create_temporaries(output_set& set) {
  // No directory, none can be made: each file's open failure says so.
  if (!set.dir.is_open()) return;
  for (output_file& file : set.files) {
    if (!file.changes) continue;
    file.temporary = create_temporary(set.dir, file.name);
    if (file.temporary.name.empty()) return;
  }
}

// Every temporary of the set: those finished, and those written and not
// finished yet.
void remove_temporaries(output_set& set) {
  for (output_file& file : set.files) {
    temporary_file& temporary = file.temporary;
    temporary.write.file.close();
    if (!temporary.name.empty()) remove_file(set.dir, temporary.name);
    temporary = temporary_file();
  }
  set.staged.clear();
}

}  // namespace

output_set::output_set(output_set&& other) noexcept
    : outdir(std::move(other.outdir)),
      dir(std::move(other.dir)),
      files(std::move(other.files)),
      staged(std::move(other.staged)),
      side_files(std::move(other.side_files)),
      removals(std::move(other.removals)),
      committing(other.committing),
      warnings(other.warnings) {
  other.files.clear();
  other.staged.clear();
  other.removals.clear();
}

output_set::~output_set() {
  if (!committing) remove_temporaries(*this);
  // The directory's handle, closed after this, releases the lock.
}

bool lock_output_set(output_set& set, const std::string& outdir, const console& con,
                     std::string* err) {
  set.outdir = outdir;
  set.warnings = progress_stream(con);
  dir_result opened = open_dir(outdir);
  if (!opened.dir.is_open()) {
    // Left to the files' own open failures, which name the file.
    if (opened.error == ENOENT || opened.error == ENOTDIR) return true;
    // A directory that can be written but not read (mode 0300) opens for
    // no descriptor that could be locked or synced: the run stops here
    // rather than go on without the lock.
    return failed(err, escaped_path(outdir) + ": Could not open the output directory (" +
                           error_text(opened.error) +
                           "); texpage reads it to lock it against other runs and to sync it\n");
  }
  set.dir = std::move(opened.dir);
  return lock_waiting(set.dir, outdir, con, err);
}

bool lock_waiting(const dir_handle& dir, const std::string& outdir, const console& con,
                  std::string* err) {
  if (int busy = lock_dir(dir, false)) {
    if (busy == EWOULDBLOCK) {
      progress(con, "%s: waiting for another texpage run on this directory ...\n",
               escaped_path(outdir).c_str());
      if (std::FILE* stream = progress_stream(con)) std::fflush(stream);
    }
    if (int error = lock_dir(dir, true))
      return failed(err, escaped_path(outdir) + ": Could not lock the directory (" +
                             error_text(error) + ")\n");
  }
  return true;
}

bool open_output_set(output_set& set, const std::string& outdir, const console& con,
                     std::string* err) {
  if (!lock_output_set(set, outdir, con, err)) return false;
  if (!set.dir.is_open()) return true;
  if (!complete_journal(set, con, err)) return false;
  remove_leftovers(set);
  return true;
}

output_file compared_file(const output_set& set, const std::string& name,
                          std::span<const uint8_t> bytes, const char* open_failure) {
  output_file file;
  file.name = name;
  file.open_failure = open_failure;
  file.bytes = bytes;
  file.changes = !file_holds_at(set.dir, name, bytes);
  return file;
}

size_t plan_file(output_set& set, output_file file) {
  set.files.push_back(std::move(file));
  return set.files.size() - 1;
}

size_t plan_file(output_set& set, const std::string& name, std::span<const uint8_t> bytes,
                 const char* open_failure) {
  return plan_file(set, compared_file(set, name, bytes, open_failure));
}

bool any_changes(const output_set& set, std::span<const size_t> numbers) {
  return std::any_of(numbers.begin(), numbers.end(),
                     [&](size_t number) { return set.files[number].changes; });
}

bool begin_writing(output_set& set, std::string* err) {
  if (std::none_of(set.files.begin(), set.files.end(),
                   [](const output_file& file) { return file.changes; }))
    return true;
  if (!check_free_space(set, err)) return false;
  create_temporaries(set);
  return true;
}

void write_temporary(output_set& set, size_t number) {
  // The file's own fields are all that changes here.
  temporary_file& temporary = set.files[number].temporary;
  if (temporary.name.empty()) return;
  write_whole(temporary.write, set.files[number].bytes);
  if (!temporary.write.error) start_writeback(temporary.write.file);
}

bool finish_files(output_set& set, std::span<const size_t> numbers, int threads, std::string* err) {
  // Every file was written (its writeback started) before any is synced,
  // so that the disk takes them all at once even on one thread.
  std::vector<size_t> written;
  for (size_t number : numbers)
    if (set.files[number].changes) written.push_back(number);
  for_each_in_order(written.size(), threads, 1,
                    [&](size_t j) { sync_and_close(set.files[written[j]].temporary.write); });
  // Every temporary is the set's to remove from here; the first file that
  // failed is the one named.
  for (size_t number : written)
    if (!set.files[number].temporary.name.empty()) set.staged.push_back(number);
  for (size_t number : written) {
    const output_file& file = set.files[number];
    std::string final_path = path_in(set, file.name);
    if (file.temporary.name.empty())
      return failed(err, opening_error(file.open_failure, final_path, file.temporary.write.error));
    if (file.temporary.write.error)
      return writing_failed(final_path, file.temporary.write.error, err);
  }
  return true;
}

void plan_removals(output_set& set, int page_count) {
  for (int k = page_count; k < max_page_file_names; ++k) {
    std::string name = page_file_name(k);
    std::optional<file_status> status = status_at(set.dir, name, link_rule::refuse);
    if (status && !status->is_directory()) set.removals.push_back(name);
  }
}

bool commit_entries(const output_set& set, std::vector<journal_entry>& entries, std::string* err) {
  entries.clear();
  // A directory under a final name would stop the renames half way: refuse
  // it while the old set is still whole.
  for (size_t number : set.staged) {
    const output_file& file = set.files[number];
    std::optional<file_status> status = status_at(set.dir, file.name, link_rule::refuse);
    if (status && status->is_directory())
      return writing_failed(path_in(set, file.name), EISDIR, err);
    entries.push_back({file.temporary.name, file.name});
  }
  for (const std::string& name : set.removals) entries.push_back({"", name, true});
  return true;
}

bool apply_entries(output_set& set, std::span<const journal_entry> entries, bool completing,
                   applied_entries& done, std::string* err) {
  for (const journal_entry& entry : entries) {
    if (entry.removal) {
      bool removed = false;
      if (!remove_page_file(set, entry.final_name, removed, err)) return false;
      done.removed += removed;
      continue;
    }
    // Completing a journal, a temporary that is gone was renamed before the
    // run was killed.
    if (completing && !is_regular_file(set, entry.temporary)) continue;
    if (int error = rename_over(set.dir, entry.temporary, entry.final_name))
      return failed(err, completing ? escaped_path(path_in(set, entry.final_name)) +
                                          ": Could not complete the renames of an interrupted "
                                          "run (" +
                                          error_text(error) + ")\n"
                                    : writing_error(path_in(set, entry.final_name), error));
    ++done.renamed;
  }
  return sync_dir(set, err);
}

void mark_committed(output_set& set) {
  for (size_t number : set.staged) set.files[number].temporary = temporary_file();
  set.staged.clear();
  set.removals.clear();
  set.committing = false;
}

bool write_journal(const dir_handle& dir, const std::string& outdir, const std::string& name,
                   const std::string& text, std::string* err) {
  std::string journal_path = outdir + "/" + name;
  file_result created = create_truncated(dir, name);
  if (!created.file.is_open()) return writing_failed(journal_path, created.error, err);
  file_write journal{std::move(created.file)};
  write_whole(journal, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  sync_and_close(journal);
  if (journal.error) {
    remove_file(dir, name);
    return writing_failed(journal_path, journal.error, err);
  }
  // Nothing is renamed unless the journal is known to be on the disk: the
  // run stops with the old files, as it does when the journal cannot be
  // written.
  if (int error = sync_dir(dir)) {
    remove_file(dir, name);
    return failed(
        err, escaped_path(outdir) + ": Could not sync the directory (" + error_text(error) + ")\n");
  }
  return true;
}

bool commit_output_set(output_set& set, std::string* err) {
  if (set.staged.empty() && set.removals.empty()) return true;
  std::vector<journal_entry> entries;
  if (!commit_entries(set, entries, err)) return false;
  if (!write_journal(set.dir, set.outdir, journal_file_name, journal_text(entries), err))
    return false;
  // From here on the journal names the temporaries: a failure leaves them
  // for the next run to rename.
  set.committing = true;
  applied_entries done;
  if (!apply_entries(set, entries, false, done, err)) return false;
  if (int error = remove_file(set.dir, journal_file_name))
    return removing_journal_failed(path_in(set, journal_file_name), error, err);
  if (!sync_dir(set, err)) return false;
  mark_committed(set);
  return true;
}

std::string journal_line(const journal_entry& entry) {
  return (entry.removal ? journal_removal_word : entry.temporary + " ") + entry.final_name + "\n";
}

std::optional<journal_entry> parse_journal_line(std::string_view line) {
  if (line.starts_with(journal_removal_word)) {
    journal_entry entry{"", std::string(line.substr(std::strlen(journal_removal_word))), true};
    if (!is_page_file_name(entry.final_name)) return std::nullopt;
    return entry;
  }
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  journal_entry entry{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
  if (!is_output_file_name(entry.final_name) || !is_temporary_of(entry.temporary, entry.final_name))
    return std::nullopt;
  return entry;
}

std::string checksummed(std::string text) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)fnv1a(text));
  return text + journal_end_word + hex + "\n";
}

std::optional<std::string_view> checksummed_body(std::string_view text,
                                                 std::string_view first_line) {
  if (!text.starts_with(first_line) || !text.ends_with("\n")) return std::nullopt;
  size_t end_line = text.rfind('\n', text.size() - 2);
  if (end_line == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(0, end_line + 1);
  if (checksummed(std::string(body)) != text) return std::nullopt;
  return body.substr(first_line.size());
}

bool valid_entries(std::span<const journal_entry> entries) {
  size_t removals = size_t(std::count_if(entries.begin(), entries.end(),
                                         [](const journal_entry& e) { return e.removal; }));
  if (entries.size() - removals > size_t(max_pages) + 1 || removals > size_t(max_page_file_names))
    return false;
  // A file both renamed into place and removed is no journal of ours.
  for (const journal_entry& removal : entries)
    for (const journal_entry& rename : entries)
      if (removal.removal && !rename.removal && removal.final_name == rename.final_name)
        return false;
  return true;
}

std::string journal_text(std::span<const journal_entry> entries) {
  std::string text = journal_first_line;
  for (const journal_entry& entry : entries) text += journal_line(entry);
  return checksummed(std::move(text));
}

std::optional<std::vector<journal_entry>> parse_journal(std::string_view text) {
  std::optional<std::string_view> body = checksummed_body(text, journal_first_line);
  if (!body) return std::nullopt;
  std::vector<journal_entry> entries;
  for (size_t at = 0; at < body->size();) {
    size_t line_end = body->find('\n', at);
    std::optional<journal_entry> entry = parse_journal_line(body->substr(at, line_end - at));
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
    at = line_end + 1;
  }
  if (entries.empty() || !valid_entries(entries)) return std::nullopt;
  return entries;
}

}  // namespace texpage
