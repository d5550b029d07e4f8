#include "output/side_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "base/escape.h"
#include "base/format.h"
#include "output/collection.h"
#include "output/manifest.h"
#include "output/store.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace texpage {
namespace {

// Where a side file goes.
struct side_target {
  std::string path;       // stored here: the path given, or what its link points to
  bool in_place = false;  // an existing file that is not a regular one
};

side_target resolve(const std::string& path) {
  std::optional<file_status> seen = status_at(path, link_rule::refuse);
  if (!seen) return {path};
  if (seen->kind != file_status::link) {
    // A directory is taken as a file: its rename fails and says why.
    return {path, !seen->is_regular() && !seen->is_directory()};
  }
  std::optional<file_status> reached = status_at(path, link_rule::follow);
  if (!reached) return {path};  // points nowhere: the link is replaced
  // The file it points to by name; a link the name of whose file cannot be
  // told (those of /proc to a pipe or a deleted file) is written through,
  // in place, like any link to a file that is not a regular one.
  side_target target{path, true};
  if (!reached->is_regular() && !reached->is_directory()) return target;
  std::optional<std::string> pointed = real_path(path);
  if (!pointed) return target;
  seen = status_at(*pointed, link_rule::refuse);
  if (!seen || seen->id != reached->id) return target;
  return {*pointed};
}

bool same_directory(const std::string& a, const std::string& b) {
  std::optional<file_status> first = status_at(a.empty() ? "." : a, link_rule::follow);
  if (!first || !first->is_directory()) return false;
  std::optional<file_status> second = status_at(b, link_rule::follow);
  return second && first->id == second->id;
}

// Written straight into the file there, which is no regular file. Opened
// without truncating: a device or FIFO has nothing to truncate, and a
// regular file put there meanwhile is stored as usual instead.
bool write_in_place(const std::string& path, std::span<const uint8_t> bytes,
                    const char* open_failure, std::string* err) {
  // What the process wrote to its own streams comes first (the sketch, when
  // this is /dev/stdout).
  std::fflush(nullptr);
  file_result opened = open_existing_to_write(path);
  if (!opened.file.is_open()) {
    *err = opening_error(open_failure, path, opened.error);
    return false;
  }
  std::optional<file_status> status = status_of(opened.file);
  if (status && status->is_regular()) {
    opened.file.close();
    return store_file(path, bytes, open_failure, err);
  }
  int error = write_all(opened.file, bytes);
  int closed = opened.file.close();
  if (!error && closed != EINTR) error = closed;
  if (error) {
    *err = writing_error(path, error);
    return false;
  }
  return true;
}

// Temporary files of `path` beside it whose process is gone: what runs
// killed while storing it left.
void remove_dead_temporaries(const std::string& path) {
  std::string folder = folder_of(path);
  std::string name = path.substr(folder.size());
  std::vector<std::string> dead;
  for (const std::string& entry : temporary_files_in(folder.empty() ? "." : folder)) {
    std::optional<temporary_name> parts = split_temporary_file_name(entry);
    if (!parts || parts->final_name != name) continue;
    uint64_t pid = 0;
    const std::string& digits = parts->pid;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid == 0) continue;
    if (pid != current_process_id() && process_is_gone(pid)) dead.push_back(entry);
  }
  for (const std::string& entry : dead) remove_file(folder + entry);
}

// "-", which names standard output for --report and --depfile.
bool is_standard_output(std::string_view path) {
  return path == "-";
}

// A side file given as "-", written to `out` and flushed.
bool write_standard_output(std::span<const uint8_t> bytes, std::FILE* out, std::string* err) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
    *err = std::string("Error writing standard output (") + std::strerror(errno) + ")\n";
    return false;
  }
  return true;
}

// Does `path` (given with `option`, resolved to `folder` and `name`) name
// `name` in `outdir`, which is `what`? The refusal then goes to `err`.
bool names_in(const std::string& path, const char* option, const std::string& outdir,
              const std::string& folder, const std::string& name, const char* what,
              std::string* err) {
  if (!same_directory(folder, outdir)) return false;
  *err = escaped_path(path) + ": Refused for " + option + ": it names " + escaped_path(outdir) +
         "/" + escaped_path(name) + ", " + what + "\n";
  return true;
}

// Refuses `path`, given with `option` ("--report"), when it names a file of
// the set, the journal or a temporary file in `outdir`.
bool check_side_file(const std::string& path, const char* option, const std::string& outdir,
                     std::string* err) {
  if (path.empty() || is_standard_output(path)) return true;
  std::string resolved = resolve(path).path;
  std::string folder = folder_of(resolved);
  std::string name = resolved.substr(folder.size());
  const char* what = is_output_file_name(name)      ? "a file of the output set"
                     : name == journal_file_name    ? "the journal of the output set"
                     : is_temporary_file_name(name) ? "a name of texpage's temporary files, which "
                                                      "its runs remove"
                                                    : nullptr;
  return !what || !names_in(path, option, outdir, folder, name, what, err);
}

void plan_side_file(output_set& set, const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty() || is_standard_output(path)) return;
  side_target target = resolve(path);
  if (target.in_place || file_holds(target.path, bytes)) return;
  set.side_files.push_back({target.path, folder_of(target.path), bytes.size()});
}

// Writes `bytes` as the side file `path`: to `out` for "-", else stored;
// `open_failure` as for store_file.
bool write_side_file(const std::string& path, std::span<const uint8_t> bytes,
                     const char* open_failure, std::FILE* out, std::string* err) {
  if (is_standard_output(path)) return write_standard_output(bytes, out, err);
  side_target target = resolve(path);
  if (target.in_place) return write_in_place(target.path, bytes, open_failure, err);
  remove_dead_temporaries(target.path);
  if (!store_file(target.path, bytes, open_failure, err)) return false;
  // The rename lasts only once the folder's entries are on the disk, as the
  // set's do: else a power loss may bring the older file back.
  std::string folder = folder_of(target.path);
  dir_result opened = open_dir(folder.empty() ? "." : folder);
  int error = opened.error ? opened.error : sync_dir(opened.dir);
  if (error) {
    *err = writing_error(target.path, error);
    return false;
  }
  return true;
}

}  // namespace

bool side_files::on_standard_output() const {
  return is_standard_output(report) || is_standard_output(depfile);
}

bool check_side_files(const side_files& files, const std::string& outdir, std::string* err) {
  return check_side_file(files.report, "--report", outdir, err) &&
         check_side_file(files.depfile, "--depfile", outdir, err);
}

// Refuses `path` when it lies in a set folder of the collection `outdir`
// (NAME and a number: texpage's own, removed when the collection no longer
// needs it) or names its manifest, journal or a temporary file.
bool check_collection_side_file(const std::string& path, const char* option,
                                const std::string& outdir, const std::string& set_name,
                                std::string* err) {
  if (path.empty() || is_standard_output(path)) return true;
  std::string resolved = resolve(path).path;
  std::string folder = folder_of(resolved);
  std::string name = resolved.substr(folder.size());
  const char* what = name == manifest_file_name        ? "the manifest of the collection"
                     : name == collection_journal_name ? "the journal of the collection"
                     : is_temporary_file_name(name)    ? "a name of texpage's temporary files, "
                                                         "which its runs remove"
                                                       : nullptr;
  if (what && names_in(path, option, outdir, folder, name, what, err)) return false;
  std::string set_folder = folder;
  while (!set_folder.empty() && is_path_separator(set_folder.back())) set_folder.pop_back();
  std::string set_dir = name_of(set_folder);
  std::string above = set_folder.substr(0, set_folder.size() - set_dir.size());
  bool numbered = set_dir.size() > set_name.size() && set_dir.starts_with(set_name) &&
                  set_dir.find_first_not_of("0123456789", set_name.size()) == std::string::npos;
  if (!set_folder.empty() && numbered && same_directory(above, outdir)) {
    *err = escaped_path(path) + ": Refused for " + option + ": it lies in " + escaped_path(outdir) +
           "/" + escaped_path(set_dir) +
           ", a set folder of the collection, which texpage removes when it no longer needs it\n";
    return false;
  }
  return true;
}

bool check_collection_side_files(const side_files& files, const std::string& outdir,
                                 const std::string& set_name, std::string* err) {
  return check_collection_side_file(files.report, "--report", outdir, set_name, err) &&
         check_collection_side_file(files.depfile, "--depfile", outdir, set_name, err);
}

void plan_side_files(output_set& set, const side_files& files, const side_bytes& bytes) {
  plan_side_file(set, files.report, bytes.report);
  plan_side_file(set, files.depfile, bytes.depfile);
}

bool write_side_files(const side_files& files, const side_bytes& bytes, const console& con,
                      std::string* err) {
  if (!files.report.empty()) {
    progress(con, "Writing the report ... ");
    if (!write_side_file(files.report, bytes.report, "Error opening %s for writing\n", con.out,
                         err))
      return false;
    progress(con, "Done\n");
  }
  return files.depfile.empty() || write_side_file(files.depfile, bytes.depfile,
                                                  "%s: Could not open for writing\n", con.out, err);
}

}  // namespace texpage
