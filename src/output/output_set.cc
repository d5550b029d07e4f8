#include "output/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/format.h"

namespace texpage {
namespace {

constexpr const char* journal_first_line = "texpage journal\n";
constexpr const char* journal_end_word = "end ";
// A journal names at most every page file and the index; anything longer
// is no journal of ours.
constexpr size_t journal_max_size = 4096;

std::string path_in(const output_set& set, const std::string& name) {
  return set.outdir + "/" + name;
}

void sync_dir(const output_set& set) {
  if (set.dir >= 0) sync_fd(set.dir);
}

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// ".texpage-tmp.FINAL.PID.N" for an output file FINAL.
bool is_temporary_of(const std::string& temporary, const std::string& final_name) {
  std::string head = temporary_file_prefix + final_name + ".";
  if (!temporary.starts_with(head)) return false;
  std::string_view rest = std::string_view(temporary).substr(head.size());
  size_t dot = rest.find('.');
  return dot != std::string_view::npos && all_digits(rest.substr(0, dot)) &&
         all_digits(rest.substr(dot + 1));
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The journal's text, or nothing when there is none (or it is no regular
// file, or too long to be ours: then `foreign` is set).
std::optional<std::string> read_journal(const std::string& path, bool& foreign) {
  foreign = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    foreign = errno != ENOENT;
    return std::nullopt;
  }
  struct stat info;
  std::string text;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > off_t(journal_max_size)) {
    foreign = true;
  } else {
    text.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += size_t(got);
    }
    text.resize(done);
  }
  ::close(fd);
  if (foreign) return std::nullopt;
  return text;
}

// Completes the renames of a run killed while committing, or removes a
// journal that was never complete (no rename starts before it is).
void complete_journal(output_set& set, const console& con) {
  std::string path = path_in(set, journal_file_name);
  bool foreign = false;
  std::optional<std::string> text = read_journal(path, foreign);
  if (!text && !foreign) return;
  std::optional<std::vector<journal_entry>> entries;
  if (text) entries = parse_journal(*text);
  if (!entries) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      die("%s: Not a journal of texpage, and it cannot be removed (%s)\n", path.c_str(),
          std::strerror(errno));
    progress(con, "%s: Removed an incomplete journal; no file was renamed\n", path.c_str());
    return;
  }
  int renamed = 0;
  for (const journal_entry& entry : *entries) {
    std::string from = path_in(set, entry.temporary);
    if (!is_regular_file(from)) continue;  // renamed before the run was killed
    std::string to = path_in(set, entry.final_name);
    if (::rename(from.c_str(), to.c_str()) != 0)
      die("%s: Could not complete the renames of an interrupted run (%s)\n", to.c_str(),
          std::strerror(errno));
    ++renamed;
  }
  sync_dir(set);
  if (::unlink(path.c_str()) != 0) die_writing(path, errno);
  sync_dir(set);
  progress(con, "%s: Completed an interrupted run: renamed %d of its %zu files into place\n",
           set.outdir.c_str(), renamed, entries->size());
}

// Temporary files that no journal names: the rest of killed runs.
void remove_leftovers(const output_set& set) {
  if (set.dir < 0) return;
  int fd = ::dup(set.dir);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (is_temporary_file_name(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& name : names) ::unlinkat(set.dir, name.c_str(), 0);
}

// Refuses, before anything is written, a set that cannot fit: the changed
// files, each in whole blocks, and a block for the journal.
// The bytes a set needs free, given the changed files' sizes, and the bytes
// free; nothing when the file system does not tell.
struct space {
  uint64_t needed = 0;
  uint64_t available = 0;
};
template <typename Sizes>
std::optional<space> free_space(const output_set& set, Sizes changed_sizes) {
  struct statvfs info;
  if (::statvfs(set.outdir.c_str(), &info) != 0) return std::nullopt;  // the writes will tell
  uint64_t block = info.f_frsize ? info.f_frsize : info.f_bsize;
  if (block == 0) return std::nullopt;
  space room;
  room.needed = block;
  changed_sizes([&](uint64_t size) { room.needed += (size + block - 1) / block * block; });
  if (__builtin_mul_overflow(uint64_t(info.f_bavail), block, &room.available)) return std::nullopt;
  return room;
}

void check_free_space(const output_set& set) {
  std::optional<space> room = free_space(set, [&](auto add) {
    for (const output_file& file : set.files)
      if (file.changes) add(file.size);
  });
  if (room && room->needed > room->available)
    die("%s: Not enough free space: the changed files need %llu bytes, the file system has "
        "%llu bytes free\n",
        set.outdir.c_str(), (unsigned long long)room->needed,
        (unsigned long long)room->available);
}

// Every temporary of the set: those staged, and those written ahead and not
// staged yet.
void remove_temporaries(output_set& set) {
  for (output_file& file : set.files) {
    if (!file.temporary.empty()) ::unlink(path_in(set, file.temporary).c_str());
    file.temporary.clear();
  }
  set.staged.clear();
}

}  // namespace

output_set::output_set(output_set&& other) noexcept
    : outdir(std::move(other.outdir)),
      dir(other.dir),
      files(std::move(other.files)),
      staged(std::move(other.staged)),
      space_checked(other.space_checked),
      committing(other.committing) {
  other.dir = -1;
  other.files.clear();
  other.staged.clear();
}

output_set::~output_set() {
  if (!committing) remove_temporaries(*this);
  if (dir >= 0) ::close(dir);  // releases the lock
}

output_set open_output_set(const std::string& outdir, const console& con) {
  output_set set;
  set.outdir = outdir;
  set.dir = ::open(outdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (set.dir < 0) return set;
  if (::flock(set.dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      progress(con, "%s: waiting for another texpage run on this directory ...\n",
               outdir.c_str());
      if (std::FILE* stream = progress_stream(con)) std::fflush(stream);
    }
    while (::flock(set.dir, LOCK_EX) != 0)
      if (errno != EINTR) die("%s: Could not lock the directory (%s)\n", outdir.c_str(),
                              std::strerror(errno));
  }
  complete_journal(set, con);
  remove_leftovers(set);
  return set;
}

size_t plan_file(output_set& set, const std::string& name, std::span<const uint8_t> bytes,
                 const char* open_failure) {
  output_file file;
  file.name = name;
  file.open_failure = open_failure;
  file.size = bytes.size();
  file.changes = !file_holds(path_in(set, name), bytes);
  set.files.push_back(std::move(file));
  return set.files.size() - 1;
}

namespace {

void check_space_once(output_set& set) {
  if (!set.space_checked) {
    check_free_space(set);
    set.space_checked = true;
  }
}

// Creates the temporary of `file` (naming it in file.temporary), writes
// `bytes` to it whole, checks its length and starts its writeback, leaving
// it open for sync_temporary. Touches nothing else of the set, so that
// several files can be staged at once.
staging write_temporary(const output_set& set, output_file& file,
                        std::span<const uint8_t> bytes) {
  staging result;
  std::string stem = temporary_file_prefix + file.name + "." + std::to_string(::getpid()) + ".";
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = stem + std::to_string(attempt);
    // 0666 less the umask, as any newly created output file.
    fd = ::open(path_in(set, temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    result.opened = false;
    return result;
  }
  file.temporary = temporary;
  result.fd = fd;

  // Written whole and its length checked; synced before anything is renamed.
  bool written = write_all(fd, bytes);
  int error = errno;
  struct stat info;
  if (written && (::fstat(fd, &info) != 0 || uint64_t(info.st_size) != bytes.size())) {
    written = false;
    error = EIO;
  }
  if (written) start_writeback(fd);
  result.written = written;
  if (!written) result.error = error;
  return result;
}

// Syncs and closes the temporary that write_temporary left open.
void sync_temporary(staging& result) {
  if (result.fd < 0) return;
  if (result.written && !sync_fd(result.fd)) {
    result.written = false;
    result.error = errno;
  }
  if (::close(result.fd) != 0 && result.written) {
    result.written = false;
    result.error = errno;
  }
  result.fd = -1;
}

void die_staging(const output_set& set, const output_file& file, const staging& result) {
  std::string final_path = path_in(set, file.name);
  if (!result.opened) die(file.open_failure, final_path.c_str());
  die_writing(final_path, result.error);
}

// Runs work(k) for every k below `count` on up to `threads` threads, each
// taking the next k not yet taken.
template <typename Work>
void on_threads(size_t count, int threads, Work work) {
  std::atomic<size_t> next{0};
  auto take_next = [&] {
    for (size_t k; (k = next.fetch_add(1)) < count;) work(k);
  };
  size_t helpers_wanted = std::min(count, size_t(std::max(threads, 1)));
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < helpers_wanted; ++t) helpers.emplace_back(take_next);
  take_next();
}

// Hands the staged files numbered `numbers` to the set in their order, as
// one file after the other: every temporary is the set's to remove, and the
// first file that failed is the one named. result(j) is how file j went.
template <typename Result>
void hand_over(output_set& set, std::span<const size_t> numbers, Result result) {
  for (size_t number : numbers)
    if (!set.files[number].temporary.empty()) set.staged.push_back(number);
  for (size_t j = 0; j < numbers.size(); ++j) {
    const staging& staged = result(j);
    if (!staged.opened || !staged.written) die_staging(set, set.files[numbers[j]], staged);
  }
}

}  // namespace

void stage_file(output_set& set, size_t number, std::span<const uint8_t> bytes) {
  output_file& file = set.files[number];
  if (!file.changes) return;
  check_space_once(set);
  staging result = write_temporary(set, file, bytes);
  sync_temporary(result);
  hand_over(set, std::span<const size_t>(&number, 1),
            [&](size_t) -> const staging& { return result; });
}

void stage_files(output_set& set, std::span<const staged_bytes> files, int threads) {
  std::vector<const staged_bytes*> changing;
  for (const staged_bytes& file : files)
    if (set.files[file.number].changes) changing.push_back(&file);
  if (changing.empty()) return;
  check_space_once(set);

  // Every file is written (its writeback started) before any is synced, so
  // that the disk takes them all at once even on one thread; then each is
  // synced. The files' own fields are all a thread writes.
  std::vector<staging> results(changing.size());
  on_threads(changing.size(), threads, [&](size_t k) {
    results[k] = write_temporary(set, set.files[changing[k]->number], changing[k]->bytes);
  });
  on_threads(changing.size(), threads, [&](size_t k) { sync_temporary(results[k]); });
  std::vector<size_t> numbers;
  for (const staged_bytes* file : changing) numbers.push_back(file->number);
  hand_over(set, numbers, [&](size_t j) -> const staging& { return results[j]; });
}

ahead_files::~ahead_files() {
  for (ahead_result& result : results)
    if (result.staged.fd >= 0) ::close(result.staged.fd);
}

ahead_files plan_ahead(output_set& set, std::span<const std::string> names, uint64_t size_each,
                       uint64_t later, const char* open_failure) {
  ahead_files ahead;
  if (set.dir < 0 || set.space_checked) return ahead;
  std::optional<space> room = free_space(set, [&](auto add) {
    for (const output_file& file : set.files)
      if (file.changes) add(file.size);
    for (size_t k = 0; k < names.size(); ++k) add(size_each);
    add(later);
  });
  if (!room || room->needed > room->available) return ahead;
  // The exact check of the changed files could only pass now.
  set.space_checked = true;
  ahead.active = true;
  ahead.first = set.files.size();
  for (const std::string& name : names) {
    output_file file;
    file.name = name;
    file.open_failure = open_failure;
    file.size = size_each;
    set.files.push_back(std::move(file));
  }
  ahead.results.resize(names.size());
  return ahead;
}

void write_ahead(output_set& set, ahead_files& ahead, size_t k, std::span<const uint8_t> bytes) {
  // set.files is not resized while files are written ahead: only this
  // file's own fields change here.
  output_file& file = set.files[ahead.first + k];
  ahead_result& result = ahead.results[k];
  file.size = bytes.size();
  file.changes = !file_holds(path_in(set, file.name), bytes);
  result.compared = true;
  if (file.changes) result.staged = write_temporary(set, file, bytes);
}

void stage_ahead(output_set& set, ahead_files& ahead, int threads) {
  std::vector<size_t> changing;  // of the files written ahead
  for (size_t k = 0; k < ahead.results.size(); ++k) {
    assert(ahead.results[k].compared);
    if (set.files[ahead.first + k].changes) changing.push_back(k);
  }
  on_threads(changing.size(), threads,
             [&](size_t j) { sync_temporary(ahead.results[changing[j]].staged); });
  std::vector<size_t> numbers;
  for (size_t k : changing) numbers.push_back(ahead.first + k);
  hand_over(set, numbers,
            [&](size_t j) -> const staging& { return ahead.results[changing[j]].staged; });
}

void commit_output_set(output_set& set) {
  if (set.staged.empty()) return;
  // A directory under a final name would stop the renames half way: refuse
  // it while the old set is still whole.
  std::vector<journal_entry> entries;
  for (size_t number : set.staged) {
    const output_file& file = set.files[number];
    struct stat info;
    std::string final_path = path_in(set, file.name);
    if (::lstat(final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      die_writing(final_path, EISDIR);
    entries.push_back({file.temporary, file.name});
  }

  std::string journal_path = path_in(set, journal_file_name);
  std::string text = journal_text(entries);
  int fd = ::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0666);
  if (fd < 0) die_writing(journal_path, errno);
  bool written =
      write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) &&
      sync_fd(fd);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(journal_path.c_str());
    die_writing(journal_path, error);
  }
  sync_dir(set);
  // From here on the journal names the temporaries: a failure leaves them
  // for the next run to rename.
  set.committing = true;
  for (const journal_entry& entry : entries) {
    std::string final_path = path_in(set, entry.final_name);
    if (::rename(path_in(set, entry.temporary).c_str(), final_path.c_str()) != 0)
      die_writing(final_path, errno);
  }
  sync_dir(set);
  if (::unlink(journal_path.c_str()) != 0) die_writing(journal_path, errno);
  sync_dir(set);
  for (size_t number : set.staged) set.files[number].temporary.clear();
  set.staged.clear();
  set.committing = false;
}

std::string journal_text(std::span<const journal_entry> entries) {
  std::string text = journal_first_line;
  for (const journal_entry& entry : entries)
    text += entry.temporary + " " + entry.final_name + "\n";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)fnv1a(text));
  return text + journal_end_word + hex + "\n";
}

std::optional<std::vector<journal_entry>> parse_journal(std::string_view text) {
  if (!text.starts_with(journal_first_line) || !text.ends_with("\n")) return std::nullopt;
  size_t end_line = text.rfind('\n', text.size() - 2);
  if (end_line == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(0, end_line + 1);
  std::string_view last = text.substr(end_line + 1);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)fnv1a(body));
  if (last != std::string(journal_end_word) + hex + "\n") return std::nullopt;

  std::vector<journal_entry> entries;
  size_t at = std::strlen(journal_first_line);
  while (at < body.size()) {
    size_t line_end = body.find('\n', at);
    std::string_view line = body.substr(at, line_end - at);
    at = line_end + 1;
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    journal_entry entry{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
    if (!is_output_file_name(entry.final_name) ||
        !is_temporary_of(entry.temporary, entry.final_name))
      return std::nullopt;
    entries.push_back(std::move(entry));
  }
  if (entries.empty() || entries.size() > size_t(max_pages) + 1) return std::nullopt;
  return entries;
}

}  // namespace texpage
