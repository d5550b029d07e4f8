#include "output/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "base/die.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/memory.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace texpage {

std::string temporary_file_name(const temporary_name& parts) {
  return temporary_file_prefix + parts.final_name + "." + parts.pid + "." + parts.attempt;
}

// Parsed from the right, because the final name may contain dots itself: in
// ".texpage-tmp.0.gcz.812.3" the last dot precedes "3", the one before it "812", and what is left
// after the prefix is "0.gcz".
std::optional<temporary_name> split_temporary_file_name(const std::string& name) {
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!name.starts_with(temporary_file_prefix)) return std::nullopt;
  size_t last = name.rfind('.');
  size_t middle =
      last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
  size_t head = std::strlen(temporary_file_prefix);
  // The prefix ends in a dot too. ".texpage-tmp.5.1" has one number too few, so its middle dot is
  // the prefix's own, before `head`; a middle dot exactly at `head` means an empty final name.
  if (middle == std::string::npos || middle <= head) return std::nullopt;
  temporary_name parts{name.substr(head, middle - head), name.substr(middle + 1, last - middle - 1),
                       name.substr(last + 1)};
  if (!digits(parts.pid) || !digits(parts.attempt) ||
      parts.final_name.find('/') != std::string::npos)
    return std::nullopt;
  return parts;
}

// Looser than split_temporary_file_name: ".texpage-tmp.x" counts here although it cannot be split.
// The bare prefix does not count.
bool is_temporary_file_name(const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  if (name.starts_with(temporary_file_prefix))
    return name.size() > std::strlen(temporary_file_prefix);
  // Built once, on the first call. The pattern alone does not decide: the captured name must also
  // pass is_output_file_name.
  static const std::regex earlier(R"(\.(.+)\.tmp-[0-9]+-[0-9]+)");
  std::smatch match;
  return std::regex_match(name, match, earlier) && is_output_file_name(match[1].str());
}

std::string writing_error(const std::string& path, int error) {
  return escaped_path(path) + ": Error writing file (" + error_text(error) + ")\n";
}

namespace {

// printf's formatting of the message into a string.
__attribute__((format(TEXPAGE_PRINTF, 1, 2))) std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size_t(std::max(size, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

std::string opening_error(const char* open_failure, const std::string& path, int error) {
  // The folder's own faults keep the message as it always was.
  if (error == 0 || error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
      error == EROFS)
    return formatted(open_failure, escaped_path(path).c_str());
  std::string format = open_failure;
  if (format.ends_with("\n")) format.pop_back();
  format += " (%s)\n";
  return formatted(format.c_str(), escaped_path(path).c_str(), error_text(error).c_str());
}

bool file_holds(const std::string& path, std::span<const uint8_t> bytes) {
  return file_holds_at(dir_handle::current(), path, bytes);
}

namespace {

// Is `name` within `dir` a regular file of `length` bytes, each piece of
// which (its bytes, and where they start) `same` takes? Read a piece at a
// time: this may run while the memory of a run is at its peak.
bool holds_at(const dir_handle& dir, const std::string& name, uint64_t length,
              const std::function<bool(std::span<const uint8_t>, uint64_t)>& same) {
  file_result other = open_to_read(dir, name, link_rule::refuse);
  if (!other.file.is_open()) return false;
  std::optional<file_status> status = status_of(other.file);
  bool holds = status && status->is_regular() && status->size == length;
  const size_t chunk_size = holds ? size_t(std::min<uint64_t>(length, uint64_t(128) << 10)) : 0;
  read_buffer chunk;
  uint8_t* buffer = chunk_size > 0 ? chunk.space_for(chunk_size) : nullptr;
  uint64_t done = 0;
  while (holds && done < length) {
    size_t want = size_t(std::min<uint64_t>(chunk_size, length - done));
    io_result got = read_once(other.file, {buffer, want}, std::nullopt);
    holds = got.count > 0 && same({buffer, got.count}, done);
    done += got.count;
  }
  return holds;
}

}  // namespace

bool file_holds_at(const dir_handle& dir, const std::string& name, std::span<const uint8_t> bytes) {
  return holds_at(dir, name, bytes.size(), [&](std::span<const uint8_t> piece, uint64_t at) {
    return std::equal(piece.begin(), piece.end(), bytes.begin() + long(at));
  });
}

bool file_may_hold_at(const dir_handle& dir, const std::string& name, uint64_t size) {
  std::optional<file_status> status = status_at(dir, name, link_rule::refuse);
  return status && status->is_regular() && status->size == size;
}

void write_whole(file_write& file, std::span<const uint8_t> bytes) {
  if (file.error) return;
  if ((file.error = write_all(file.file, bytes)) != 0) return;
  std::optional<file_status> status = status_of(file.file);
  if (!status || status->size != bytes.size()) file.error = EIO;
}

void sync_and_close(file_write& file) {
  if (!file.file.is_open()) return;
  if (!file.error) file.error = sync_file(file.file);
  int closed = file.file.close();
  if (!file.error) file.error = closed;
}

namespace {

// `name`'s temporary file, created in `folder` ("" or ending in a
// separator) within the directory `dir`.
temporary_file create_temporary_in(const dir_handle& dir, const std::string& folder,
                                   const std::string& name) {
  temporary_name parts{name, std::to_string(current_process_id()), ""};
  temporary_file temporary;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    parts.attempt = std::to_string(attempt);
    std::string candidate = temporary_file_name(parts);
    file_result created = create_exclusive(dir, folder + candidate);
    if (created.file.is_open()) {
      temporary.name = candidate;
      temporary.write = {std::move(created.file), 0};
      break;
    }
    temporary.write.error = created.error;  // kept only when no attempt succeeds
    if (created.error != EEXIST) break;
  }
  return temporary;
}

// The temporary file beside `path`, its path in `temporary_path`; no name,
// and the system's reason, when none can be created.
temporary_file temporary_beside(const std::string& path, std::string& temporary_path) {
  std::string folder = folder_of(path);
  temporary_file temporary =
      create_temporary_in(dir_handle::current(), folder, path.substr(folder.size()));
  if (!temporary.name.empty()) temporary_path = folder + temporary.name;
  return temporary;
}

// The same into `file`: false, with the opening_error of `open_failure` in
// `err`, when none can be created.
bool create_beside(const std::string& path, const char* open_failure, std::string& temporary_path,
                   file_write& file, std::string* err) {
  temporary_file temporary = temporary_beside(path, temporary_path);
  if (temporary.name.empty()) {
    *err = opening_error(open_failure, path, temporary.write.error);
    return false;
  }
  file = std::move(temporary.write);
  return true;
}

}  // namespace

temporary_file create_temporary(const dir_handle& dir, const std::string& name) {
  return create_temporary_in(dir, "", name);
}

std::vector<std::string> temporary_files_in(const dir_handle& dir) {
  return list_dir(dir, is_temporary_file_name);
}

std::vector<std::string> temporary_files_in(const std::string& folder) {
  return list_dir(folder, is_temporary_file_name);
}

bool store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure,
                std::string* err) {
  if (file_holds(path, bytes)) return true;
  std::string temporary_path;
  file_write file;
  if (!create_beside(path, open_failure, temporary_path, file, err)) return false;
  write_whole(file, bytes);
  sync_and_close(file);
  if (!file.error) file.error = rename_over(temporary_path, path);
  if (file.error) {
    remove_file(temporary_path);
    *err = writing_error(path, file.error);
    return false;
  }
  return true;
}

namespace {

// The folders of the files, each once.
std::set<std::string> folders_of(const std::vector<file_batch::staged>& files) {
  std::set<std::string> folders;
  for (const file_batch::staged& file : files) folders.insert(folder_of(file.path));
  return folders;
}

// Syncs each folder (whole_file_system: the file systems that hold them,
// each once); the error of the first that fails, or 0.
int sync_folders(const std::vector<file_batch::staged>& files, bool whole_file_system) {
  std::set<uint64_t> synced;  // devices
  int error = 0;
  for (const std::string& folder : folders_of(files)) {
    dir_result opened = open_dir(folder.empty() ? "." : folder);
    int failed = opened.error;
    std::optional<file_status> status;
    if (opened.dir.is_open()) status = status_of(opened.dir.handle, &failed);
    if (!status) {
      if (!error) error = failed;
    } else if (!whole_file_system) {
      int failed = sync_dir(opened.dir);
      if (!error) error = failed;
    } else if (synced.insert(status->id.device).second) {
      int failed = sync_file_system(opened.dir);
      if (!error) error = failed;
    }
  }
  return error;
}

}  // namespace

file_batch::~file_batch() {
  for (staged& file : files) {
    file.file.close();
    remove_file(file.temporary_path);
  }
}

bool stage_file(file_batch& batch, const std::string& path, std::span<const uint8_t> bytes,
                const char* open_failure, std::string* err) {
  if (file_holds(path, bytes)) return true;
  std::string temporary_path;
  file_write file;
  if (!create_beside(path, open_failure, temporary_path, file, err)) return false;
  write_whole(file, bytes);
  if (!batch.whole_file_system && batch.files.size() >= file_batch::max_open) {
    // Too many to keep open: the file system synced as a whole instead.
    batch.whole_file_system = true;
    for (file_batch::staged& staged : batch.files) staged.file.close();
  }
  if (batch.whole_file_system || file.error) {
    int closed = file.file.close();
    if (!file.error) file.error = closed;
  } else {
    start_writeback(file.file);
  }
  if (file.error) {
    remove_file(temporary_path);
    *err = writing_error(path, file.error);
    return false;
  }
  batch.files.push_back({temporary_path, path, std::move(file.file)});
  return true;
}

std::vector<std::string> commit_files(file_batch& batch) {
  std::vector<std::string> failures;
  if (batch.files.empty()) return failures;
  // The data first: each file of a small batch, else the file systems.
  std::vector<int> errors(batch.files.size(), 0);
  for (size_t k = 0; k < batch.files.size(); ++k) {
    file_write file{std::move(batch.files[k].file), 0};
    sync_and_close(file);  // nothing to do once closed
    errors[k] = file.error;
  }
  int error = batch.whole_file_system ? sync_folders(batch.files, true) : 0;
  bool renamed = false;
  for (size_t k = 0; k < batch.files.size(); ++k) {
    const file_batch::staged& file = batch.files[k];
    int failed = errors[k] ? errors[k] : error;
    if (!failed) failed = rename_over(file.temporary_path, file.path);
    if (failed) {
      remove_file(file.temporary_path);
      failures.push_back(writing_error(file.path, failed));
    }
    renamed = renamed || !failed;
  }
  // The renames may not last: said of every file when their sync fails.
  if (renamed && (error = sync_folders(batch.files, batch.whole_file_system)) != 0) {
    failures.clear();
    for (const file_batch::staged& file : batch.files)
      failures.push_back(writing_error(file.path, error));
  }
  batch.files.clear();
  return failures;
}

namespace {

// The pieces in which a stream's bytes go to its file.
constexpr size_t stream_piece = size_t(1) << 20;

// Does `path` hold a regular file of the same bytes as the stream's
// temporary file `temporary` (of `length` bytes)? The temporary is read
// through a handle of its own: the stream's was opened only for writing.
bool same_file_contents(const std::string& temporary, uint64_t length, const std::string& path) {
  file_result mine = open_to_read(temporary, link_rule::refuse);
  if (mine.error) return false;
  std::vector<uint8_t> own;
  return holds_at(
      dir_handle::current(), path, length, [&](std::span<const uint8_t> piece, uint64_t at) {
        own.resize(piece.size());
        io_result got = read_fully(mine.file, own, at);
        return got.count == piece.size() && std::equal(piece.begin(), piece.end(), own.begin());
      });
}

}  // namespace

bool file_stream::open(const std::string& path, const char* open_failure, std::string* err) {
  this->path = path;
  return create_beside(path, open_failure, temporary_path, file, err);
}

file_stream::~file_stream() {
  if (finished || temporary_path.empty()) return;
  file.file.close();
  remove_file(temporary_path);
}

void file_stream::write(std::string_view bytes) {
  if (file.error) return;
  pending.append(bytes);
  if (pending.size() < stream_piece) return;
  file.error = write_all(
      file.file, std::span(reinterpret_cast<const uint8_t*>(pending.data()), pending.size()));
  length += pending.size();
  pending.clear();
}

bool file_stream::finish(std::string* err) {
  if (!file.error)
    file.error = write_all(
        file.file, std::span(reinterpret_cast<const uint8_t*>(pending.data()), pending.size()));
  length += pending.size();
  pending = {};
  if (!file.error) {
    std::optional<file_status> status = status_of(file.file);
    if (!status || status->size != length) file.error = EIO;
  }
  bool kept = !file.error && same_file_contents(temporary_path, length, path);
  finished = true;  // the temporary file renamed or removed here
  if (kept) {
    file.file.close();
    remove_file(temporary_path);
    return true;
  }
  sync_and_close(file);
  if (!file.error) file.error = rename_over(temporary_path, path);
  if (file.error) {
    remove_file(temporary_path);
    *err = writing_error(path, file.error);
    return false;
  }
  return true;
}

}  // namespace texpage
