#include "output/side_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/die.h"
#include "base/format.h"
#include "base/shown.h"
#include "output/store.h"

namespace texpage {
namespace {

// Where a side file goes.
struct side_target {
  std::string path;       // stored here: the path given, or what its link points to
  bool in_place = false;  // an existing file that is not a regular one
};

side_target resolve(const std::string& path) {
  struct stat seen;
  if (::lstat(path.c_str(), &seen) != 0) return {path};
  if (!S_ISLNK(seen.st_mode)) {
    // A directory is taken as a file: its rename fails and says why.
    return {path, !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)};
  }
  struct stat reached;
  if (::stat(path.c_str(), &reached) != 0) return {path};  // points nowhere: the link is replaced
  // The file it points to by name; a link the name of whose file cannot be
  // told (those of /proc to a pipe or a deleted file) is written through,
  // in place, like any link to a file that is not a regular one.
  side_target target{path, true};
  if (!S_ISREG(reached.st_mode) && !S_ISDIR(reached.st_mode)) return target;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return target;
  std::string pointed = real;
  std::free(real);
  if (::lstat(pointed.c_str(), &seen) != 0 || seen.st_dev != reached.st_dev ||
      seen.st_ino != reached.st_ino)
    return target;
  return {pointed};
}

// "dir/" for "dir/name", "" for "name".
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool same_directory(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::stat(a.empty() ? "." : a.c_str(), &first) == 0 && S_ISDIR(first.st_mode) &&
         ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Written straight into the file there, which is no regular file. Opened
// without truncating: a device or FIFO has nothing to truncate, and a
// regular file put there meanwhile is stored as usual instead.
void write_in_place(const std::string& path, std::span<const uint8_t> bytes,
                    const char* open_failure) {
  // What the process wrote to its own streams comes first (the sketch, when
  // this is /dev/stdout).
  std::fflush(nullptr);
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) die_opening(open_failure, path, errno);
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ::close(fd);
    store_file(path, bytes, open_failure);
    return;
  }
  file_write file{fd};
  if (!write_all(fd, bytes)) file.error = errno;
  if (::close(fd) != 0 && !file.error && errno != EINTR) file.error = errno;
  if (file.error) die_writing(path, file.error);
}

// Temporary files of `path` beside it whose process is gone: what runs
// killed while storing it left.
void remove_dead_temporaries(const std::string& path) {
  std::string folder = folder_of(path);
  std::string name = path.substr(folder.size());
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return;
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(listing)) {
    std::optional<temporary_name> parts = split_temporary_file_name(entry->d_name);
    if (!parts || parts->final_name != name) continue;
    pid_t pid = 0;
    const std::string& digits = parts->pid;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
      dead.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& entry : dead) ::unlink((folder + entry).c_str());
}

}  // namespace

void write_standard_output(std::span<const uint8_t> bytes, std::FILE* out) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0)
    die("Error writing standard output (%s)\n", std::strerror(errno));
}

void check_side_file(const std::string& path, const char* option, const std::string& outdir) {
  if (is_standard_output(path)) return;
  std::string resolved = resolve(path).path;
  std::string folder = folder_of(resolved);
  std::string name = resolved.substr(folder.size());
  const char* what = is_output_file_name(name)      ? "a file of the output set"
                     : name == journal_file_name    ? "the journal of the output set"
                     : is_temporary_file_name(name) ? "a name of texpage's temporary files, which "
                                                      "its runs remove"
                                                    : nullptr;
  if (what && same_directory(folder, outdir))
    die("%s: Refused for %s: it names %s/%s, %s\n", said(path).c_str(), option,
        said(outdir).c_str(), said(name).c_str(), what);
}

void plan_side_file(output_set& set, const std::string& path, std::span<const uint8_t> bytes) {
  if (is_standard_output(path)) return;
  side_target target = resolve(path);
  if (target.in_place || file_holds(target.path, bytes)) return;
  set.side_files.push_back({target.path, folder_of(target.path), bytes.size()});
}

void store_side_file(const std::string& path, std::span<const uint8_t> bytes,
                     const char* open_failure) {
  side_target target = resolve(path);
  if (target.in_place) {
    write_in_place(target.path, bytes, open_failure);
    return;
  }
  remove_dead_temporaries(target.path);
  store_file(target.path, bytes, open_failure);
}

}  // namespace texpage
