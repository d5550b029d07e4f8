/*
 * Replaces several set folders under one OUTDIR, plus a manifest and the removal of unneeded
 * folders, as one step that a killed run can't leave half done. open_collection() locks OUTDIR and
 * finishes a journal left behind, open_collection_set() readies each set's folder, and
 * commit_collection() writes a journal of the pending renames and removals before making them.
 * Both the commit and the later completion go through apply_journal(), so the two follow one
 * order. Until the journal is written the destructor undoes the run; after that `committing` keeps
 * the temporaries for the next run.
 */
#include "output/collection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/escape.h"
#include "base/format.h"
#include "output/manifest.h"
#include "platform/files.h"

namespace texpage {
namespace {

// Writer and parser share these words, so a change here makes a journal left by an earlier build
// unreadable to the next run.
constexpr const char* collection_first_line = "texpage collection journal\n";
// The trailing space belongs to the word: the parser cuts strlen(set_word) characters, so "set a3"
// yields "a3".
constexpr const char* set_word = "set ";
constexpr const char* manifest_word = "manifest ";
constexpr const char* drop_word = "drop ";
// Every set of the largest collection with all its files: far below this.
constexpr uint64_t collection_journal_max_size = uint64_t(1) << 26;

// Returns false so that callers can report and leave in one statement. `err` must not be null, and
// what it held is replaced.
bool failed(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

std::string path_in(const collection& c, const std::string& name) {
  return c.outdir + "/" + name;
}

bool sync_failed(const collection& c, int error, std::string* err) {
  return failed(
      err, escaped_path(c.outdir) + ": Could not sync the directory (" + error_text(error) + ")\n");
}

bool sync_outdir(const collection& c, std::string* err) {
  if (int error = sync_dir(c.dir)) return sync_failed(c, error, err);
  return true;
}

// A set folder's name: within OUTDIR, ending in its number.
bool is_set_folder_name(std::string_view dir) {
  // The test for an empty name guards the dir.back() below, which needs at least one character.
  if (!set_dir_fault(dir).empty() || dir.empty()) return false;
  return dir.back() >= '0' && dir.back() <= '9';
}

// The number k of "NAMEk" (no leading zero but for 0 itself), or nothing.
std::optional<size_t> set_number(std::string_view dir, std::string_view name) {
  // With the name "a", "a12" gives 12 and "a0" gives 0, while "a", "a012" and "a1b" give nothing.
  if (!dir.starts_with(name) || dir.size() == name.size()) return std::nullopt;
  std::string_view digits = dir.substr(name.size());
  // Nine digits at most keep k below 1000000000, so the sum below can't overflow even a 32-bit
  // size_t.
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  size_t k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    k = k * 10 + size_t(c - '0');
  }
  return k;
}

// Files a set folder may hold that are texpage's own.
bool is_own_file(const std::string& name) {
  return is_output_file_name(name) || is_temporary_file_name(name) || name == journal_file_name;
}

// Removes a set folder that the collection no longer needs, with its own
// files; one that is gone already is fine.
bool drop_set_folder(const collection& c, const std::string& dir, std::string* err) {
  std::string path = path_in(c, dir);
  dir_result opened = open_dir(path);
  if (!opened.dir.is_open()) {
    // A run killed between two removals leaves its journal, and the next run meets folders that
    // are already gone.
    if (opened.error == ENOENT) return true;
    return failed(err, escaped_path(path) +
                           ": Could not remove a set folder that the collection "
                           "no longer needs (" +
                           error_text(opened.error) + ")\n");
  }
  for (const std::string& name : list_dir(opened.dir, is_own_file))
    if (int error = remove_file(opened.dir, name); error && error != ENOENT)
      return failed(err, escaped_path(path + "/" + name) + ": Could not remove (" +
                             error_text(error) + ")\n");
  // The folder's handle is let go before the folder itself is removed.
  opened.dir = dir_handle();
  if (int error = remove_folder(c.dir, dir); error && error != ENOENT)
    return failed(err, escaped_path(path) +
                           ": Could not remove a set folder that the collection "
                           "no longer needs (" +
                           error_text(error) + ")\n");
  return true;
}

// What the set folder `dir` holds that texpage did not write: the first
// such name, or empty.
std::string foreign_file_in(const collection& c, const std::string& dir) {
  std::vector<std::string> foreign =
      list_dir(path_in(c, dir), [](const std::string& name) { return !is_own_file(name); });
  // Sorted, so the message names the same file whatever order the directory is listed in.
  std::sort(foreign.begin(), foreign.end());
  return foreign.empty() ? std::string() : foreign[0];
}

// Makes every rename and removal of `journal` (a run's own, or that of a
// run killed while committing, `completing`): each set's, its directory
// synced, then the manifest's rename, the folders' removal, and OUTDIR
// synced. The counts go to `done`.
bool apply_journal(const collection& c, const collection_journal& journal,
                   std::span<output_set* const> sets, bool completing, applied_entries& done,
                   std::string* err) {
  for (size_t k = 0; k < journal.sets.size(); ++k) {
    const collection_journal::set_entries& entries = journal.sets[k];
    output_set opened;
    // A run's own commit passes one open set for each entry of journal.sets, in the same order.
    // Completion passes none, so each set is opened from the folder name in the journal.
    output_set* set = k < sets.size() ? sets[k] : nullptr;
    if (!set) {
      // Completing: the set's folder is locked for the renames, and nothing
      // in it is cleared, since the journal names its temporaries.
      if (!lock_output_set(opened, path_in(c, entries.dir), console{nullptr, nullptr, true}, err))
        return false;
      if (!opened.dir.is_open()) continue;  // the folder went before the run was killed
      opened.committing = true;
      set = &opened;
    }
    if (!apply_entries(*set, entries.entries, completing, done, err)) return false;
  }
  if (!journal.manifest_temporary.empty()) {
    std::optional<file_status> status =
        status_at(c.dir, journal.manifest_temporary, link_rule::refuse);
    // When completing, a missing temporary is passed over, since the killed run may have renamed
    // it already. In a run's own commit the rename is tried regardless, so a missing temporary is
    // an error.
    if (!completing || (status && status->is_regular())) {
      if (int error = rename_over(c.dir, journal.manifest_temporary, manifest_file_name))
        return failed(err, writing_error(path_in(c, manifest_file_name), error));
      ++done.renamed;
    }
  }
  // Folders go only after the renames have succeeded: a failure above leaves them all standing,
  // and the journal still lists them.
  for (const std::string& dir : journal.drops)
    if (!drop_set_folder(c, dir, err)) return false;
  return sync_outdir(c, err);
}

// Without a journal there is nothing to do; one that is foreign or doesn't parse goes to
// remove_incomplete_journal(); a valid one is applied to its end and then removed.
bool complete_collection_journal(collection& c, const console& con, std::string* err) {
  std::string path = path_in(c, collection_journal_name);
  bool foreign = false;
  std::optional<std::string> text;
  if (!read_journal_text(c.dir, collection_journal_name, path, collection_journal_max_size, text,
                         foreign, err))
    return false;
  if (!text && !foreign) return true;
  std::optional<collection_journal> journal;
  if (text) journal = parse_collection_journal(*text);
  // commit_collection() starts renaming only after write_journal() has succeeded, so a journal cut
  // short in the writing belongs to a run that had renamed nothing.
  if (!journal) return remove_incomplete_journal(c.dir, collection_journal_name, path, con, err);
  applied_entries done;
  if (!apply_journal(c, *journal, {}, true, done, err)) return false;
  // The journal goes only after apply_journal() has synced its work. A kill before this line just
  // means that the next run goes through the same journal again.
  if (int error = remove_file(c.dir, collection_journal_name))
    return removing_journal_failed(path, error, err);
  // A second sync, this time for the removal of the journal itself.
  if (!sync_outdir(c, err)) return false;
  // The set and folder counts are the journal's, so they include folders that were already gone;
  // the manifest counts as renamed only if this run renamed it.
  progress(con,
           "%s: Completed an interrupted run: %zu sets, renamed %d files into place, removed %d "
           "page files and %zu set folders\n",
           escaped_path(c.outdir).c_str(), journal->sets.size(), done.renamed, done.removed,
           journal->drops.size());
  return true;
}

}  // namespace

// Undoes a run that didn't reach its journal: the manifest's temporary goes, then the folders this
// run made, with errors ignored. After a full commit the name and `made` have been reset, so
// nothing is removed.
collection::~collection() {
  if (committing) return;
  manifest.write.file.close();
  if (!manifest.name.empty()) remove_file(dir, manifest.name);
  for (const std::string& folder : made) remove_folder(dir, folder);
}

bool open_collection(collection& c, const std::string& outdir, const std::string& name,
                     const console& con, std::string* err) {
  // Trailing slashes are cut for joining names and for messages: "out//" becomes "out", while "/"
  // alone stays.
  c.outdir = outdir;
  while (c.outdir.size() > 1 && c.outdir.back() == '/') c.outdir.pop_back();
  c.name = name;
  dir_result opened = open_dir(outdir);
  if (!opened.dir.is_open())
    return failed(err, escaped_path(outdir) + ": Could not open the collection folder (" +
                           error_text(opened.error) + ")\n");
  c.dir = std::move(opened.dir);
  // The lock comes before the journal is read: without it, the journal and temporaries found could
  // be those of a run still at work.
  if (!lock_waiting(c.dir, outdir, con, err)) return false;
  if (!complete_collection_journal(c, con, err)) return false;
  // Only after the journal is completed, since a valid journal names temporaries that still have
  // to be renamed. A leftover that can't be removed doesn't stop the run.
  for (const std::string& leftover : temporary_files_in(c.dir)) remove_file(c.dir, leftover);
  return true;
}

std::string set_folder_path(const collection& c, size_t k) {
  return path_in(c, set_dir_name(c.name, k));
}

bool open_collection_set(collection& c, size_t k, output_set& set, const console& con,
                         std::string* err) {
  std::string dir = set_dir_name(c.name, k);
  int error = make_folder(c.dir, dir);
  // Only a folder created here is noted in `made`; one that existed before must outlive a failed
  // run.
  if (error == 0)
    c.made.push_back(dir);
  else if (error != EEXIST)
    return failed(err, escaped_path(path_in(c, dir)) + ": Could not make the set's folder (" +
                           error_text(error) + ")\n");
  if (!open_output_set(set, path_in(c, dir), con, err)) return false;
  // open_output_set() can succeed with the handle still closed, so the handle is tested by itself.
  // A plain file of this name also leads here, as making the folder then reports EEXIST.
  if (!set.dir.is_open()) return failed(err, escaped_path(path_in(c, dir)) + ": Not a folder\n");
  return true;
}

std::vector<std::string> stale_set_folders(const collection& c, size_t count,
                                           const std::string& old_name) {
  std::vector<std::string> stale = list_dir(c.dir, [&](const std::string& entry) {
    std::optional<size_t> k = set_number(entry, c.name);
    // Sets are numbered from 0, so with a count of 3 the folders 0 to 2 stay and number 3 is the
    // first stale one.
    if (k && *k >= count) return true;
    return !old_name.empty() && old_name != c.name && set_number(entry, old_name).has_value();
  });
  // Only directories are kept in the list, because commit_collection() will journal each name as a
  // folder to remove.
  std::erase_if(stale, [&](const std::string& dir) {
    std::optional<file_status> status = status_at(c.dir, dir, link_rule::refuse);
    return !status || !status->is_directory();
  });
  std::sort(stale.begin(), stale.end());
  return stale;
}

// sets[k] must be the set opened as number k, since the journal's folder name is built from k. On
// success changed[k] tells whether that set had anything to commit.
bool commit_collection(collection& c, std::span<output_set* const> sets,
                       std::span<const uint8_t> manifest, std::span<const std::string> stale,
                       std::vector<bool>& changed, std::string* err) {
  changed.assign(sets.size(), false);
  // Checked before anything is journaled, so a refusal leaves the old sets and manifest as they
  // were.
  for (const std::string& dir : stale)
    if (std::string foreign = foreign_file_in(c, dir); !foreign.empty())
      return failed(err, escaped_path(path_in(c, dir)) +
                             ": A set folder that the collection no longer needs holds " +
                             escaped_path(foreign) +
                             ", which texpage did not write; texpage removes such folders\n");
  collection_journal journal;
  std::vector<output_set*> changing;
  for (size_t k = 0; k < sets.size(); ++k) {
    output_set& set = *sets[k];
    // A set without changes gets no section in the journal; the parser refuses a section that has
    // no entries.
    if (set.staged.empty() && set.removals.empty()) continue;
    collection_journal::set_entries entries{set_dir_name(c.name, k), {}};
    if (!commit_entries(set, entries.entries, err)) return false;
    journal.sets.push_back(std::move(entries));
    // Kept in step with journal.sets: if only set 2 of four changes, journal.sets[0] belongs to
    // changing[0], which is sets[2]. Passing `sets` to apply_journal() would pair the wrong
    // folders.
    changing.push_back(&set);
    changed[k] = true;
  }
  // The manifest is compared by content, so a run that changes nothing ends below without a
  // journal or a rename.
  bool manifest_changes = !file_holds_at(c.dir, manifest_file_name, manifest);
  if (journal.sets.empty() && !manifest_changes && stale.empty()) return true;
  if (manifest_changes) {
    // Held in the collection rather than in a local, so that the destructor removes the temporary
    // if a later step fails.
    c.manifest = create_temporary(c.dir, manifest_file_name);
    if (c.manifest.name.empty())
      return failed(err, writing_error(path_in(c, manifest_file_name), c.manifest.write.error));
    write_whole(c.manifest.write, manifest);
    sync_and_close(c.manifest.write);
    if (c.manifest.write.error)
      return failed(err, writing_error(path_in(c, manifest_file_name), c.manifest.write.error));
    journal.manifest_temporary = c.manifest.name;
  }
  journal.drops.assign(stale.begin(), stale.end());
  // The temporaries' names reach the disk before the journal that names
  // them; OUTDIR's sync (with the journal's) takes the new set folders'.
  for (output_set* set : changing)
    if (int error = sync_dir(set->dir))
      return failed(err, escaped_path(set->outdir) + ": Could not sync the directory (" +
                             error_text(error) + ")\n");
  if (!write_journal(c.dir, c.outdir, collection_journal_name, collection_journal_text(journal),
                     err))
    return false;
  // From here on the journal names the temporaries: a failure leaves them
  // for the next run to rename.
  c.committing = true;
  for (output_set* set : changing) set->committing = true;
  applied_entries done;
  if (!apply_journal(c, journal, changing, false, done, err)) return false;
  // Reached only when every rename and removal is made and synced; removing the journal earlier
  // would leave a killed run with no record of what remained.
  if (int error = remove_file(c.dir, collection_journal_name))
    return removing_journal_failed(path_in(c, collection_journal_name), error, err);
  if (!sync_outdir(c, err)) return false;
  // The sets, the temporary's name and `made` are reset only now. After a failure above,
  // `committing` stays true and the destructor leaves everything for the next run.
  for (output_set* set : changing) mark_committed(*set);
  c.manifest = temporary_file();
  c.made.clear();
  c.committing = false;
  return true;
}

// Writes what parse_collection_journal() reads: each "set" line followed by that set's entries,
// then at most one "manifest" line, then the "drop" lines. The checksum is added last, over the
// finished text.
std::string collection_journal_text(const collection_journal& journal) {
  std::string text = collection_first_line;
  for (const collection_journal::set_entries& set : journal.sets) {
    text += set_word + set.dir + "\n";
    for (const journal_entry& entry : set.entries) text += journal_line(entry);
  }
  if (!journal.manifest_temporary.empty())
    text += manifest_word + journal.manifest_temporary + "\n";
  for (const std::string& dir : journal.drops) text += drop_word + dir + "\n";
  return checksummed(std::move(text));
}

// Gives nothing unless the whole text holds up: one bad line discards the journal, so
// apply_journal() never works from part of one.
std::optional<collection_journal> parse_collection_journal(std::string_view text) {
  std::optional<std::string_view> body = checksummed_body(text, collection_first_line);
  if (!body) return std::nullopt;
  collection_journal journal;
  // The lines come in their order: sets, then the manifest, then drops.
  enum { sets, manifest_line, drops } part = sets;
  for (size_t at = 0; at < body->size();) {
    size_t line_end = body->find('\n', at);
    std::string_view line = body->substr(at, line_end - at);
    at = line_end + 1;
    if (line.starts_with(set_word) && part == sets) {
      std::string_view dir = line.substr(std::strlen(set_word));
      // The name is checked because apply_journal() builds a path from it; for the drops below,
      // that path is a folder to remove.
      if (!is_set_folder_name(dir)) return std::nullopt;
      journal.sets.push_back({std::string(dir), {}});
    } else if (line.starts_with(manifest_word) && part == sets) {
      std::optional<temporary_name> parts =
          split_temporary_file_name(std::string(line.substr(std::strlen(manifest_word))));
      // Only a temporary made for the manifest is accepted, since it will be renamed over the
      // manifest.
      if (!parts || parts->final_name != manifest_file_name) return std::nullopt;
      journal.manifest_temporary = std::string(line.substr(std::strlen(manifest_word)));
      part = manifest_line;
    } else if (line.starts_with(drop_word)) {
      std::string_view dir = line.substr(std::strlen(drop_word));
      if (!is_set_folder_name(dir)) return std::nullopt;
      journal.drops.emplace_back(dir);
      part = drops;
    } else if (part == sets && !journal.sets.empty()) {
      // An entry has no folder of its own and belongs to the latest "set" line, so one that comes
      // before any set is refused.
      std::optional<journal_entry> entry = parse_journal_line(line);
      if (!entry) return std::nullopt;
      journal.sets.back().entries.push_back(std::move(*entry));
    } else {
      return std::nullopt;
    }
  }
  // Checked after the loop, when each set's entries are complete and can be judged together.
  for (const collection_journal::set_entries& set : journal.sets)
    if (set.entries.empty() || !valid_entries(set.entries)) return std::nullopt;
  // commit_collection() returns before writing a journal when there is nothing to do, so an empty
  // one isn't its work.
  if (journal.sets.empty() && journal.manifest_temporary.empty() && journal.drops.empty())
    return std::nullopt;
  return journal;
}

}  // namespace texpage
