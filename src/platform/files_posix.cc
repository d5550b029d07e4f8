// Files and directories on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/directories.h"
#include "platform/files.h"

namespace texpage {

// Wraps the POSIX calls for files and folders so that a failure comes back as an errno value, with
// 0 for success, or as an empty optional, list or null stream. Descriptors are owned by
// file_handle, and a dir_handle holds one for a folder; at_of turns it into the starting point of
// the "at" calls, which look names up in that open folder. Results run through shared helpers:
// opened for new descriptors, status_from for stat data, read_listing for folder contents. The
// helpers and returns read errno straight after the call that set it, and that order has to stay.
std::string error_text(int error) {
  return std::strerror(error);
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
file_handle::file_handle(file_handle&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    handle = std::exchange(other.handle, -1);
  }
  return *this;
}

// An error from closing is dropped here; a caller that wants it calls close() first.
file_handle::~file_handle() {
  close();
}

bool file_handle::is_open() const {
  // Descriptor 0 is a valid one, so the test is not for a positive number.
  return handle >= 0;
}

int file_handle::close() {
  if (handle < 0) return 0;
  // The member becomes -1 before the system call, so that a later close() or the destructor cannot
  // close a number the system has since given to another file. The call is not repeated after
  // EINTR for the same reason.
  int error = ::close(std::exchange(handle, -1)) == 0 ? 0 : errno;
  return error;
}

namespace {

// The current folder is known by the address of the one object that current() returns, not by its
// handle. Another dir_handle without a descriptor is therefore not mistaken for it.
int at_of(const dir_handle& dir) {
  return &dir == &dir_handle::current() ? AT_FDCWD : dir.handle.get();
}

file_result opened(int fd) {
  if (fd < 0) return {file_handle(), errno};
  return {file_handle(fd), 0};
}

// O_NOFOLLOW concerns the last part of the path alone: opening a link there fails with ELOOP,
// while links in the folders above are still followed.
int read_flags(link_rule links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  return O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == link_rule::refuse ? O_NOFOLLOW : 0);
}

std::optional<file_status> status_from(const struct stat& info) {
  file_status status;
  status.kind = S_ISREG(info.st_mode)    ? file_status::regular
                : S_ISDIR(info.st_mode)  ? file_status::directory
                : S_ISLNK(info.st_mode)  ? file_status::link
                : S_ISFIFO(info.st_mode) ? file_status::fifo
                                         : file_status::other;
  status.size = uint64_t(info.st_size);
  // Inode numbers repeat from one file system to another, so the device is needed beside them to
  // tell two files apart.
  status.id = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
  return status;
}

// Takes a raw descriptor or AT_FDCWD, so that list_entries can pass the descriptor inside its DIR.
// The error is written on failure alone, and a null pointer means the caller does not want it.
std::optional<file_status> status_within(int at, const std::string& name, link_rule links,
                                         int* error) {
  struct stat info;
  if (::fstatat(at, name.c_str(), &info, links == link_rule::follow ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return status_from(info);
}

}  // namespace

file_result open_to_read(const char* path, link_rule links) {
  return opened(::open(path, read_flags(links)));
}

file_result open_to_read(const dir_handle& dir, const std::string& name, link_rule links) {
  int fd;
  // A signal may interrupt the open, for instance on a slow device or network file system; that is
  // no failure of the file, so the call is made again.
  while ((fd = ::openat(at_of(dir), name.c_str(), read_flags(links))) < 0 && errno == EINTR) {
  }
  return opened(fd);
}

std::FILE* open_stdio_to_read(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

file_result create_exclusive(const std::string& path) {
  return create_exclusive(dir_handle::current(), path);
}

file_result create_exclusive(const dir_handle& dir, const std::string& name) {
  // O_EXCL makes the test for the name and its creation one step: an existing name, even a
  // dangling link, gives EEXIST. The umask takes bits from 0666, so 022 leaves 0644.
  return opened(::openat(at_of(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

// Empties a file that is there or makes a new one; a link as the last part fails with ELOOP, so
// its target keeps its contents.
file_result create_truncated(const dir_handle& dir, const std::string& name) {
  return opened(::openat(at_of(dir), name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
}

file_result open_existing_to_write(const std::string& path) {
  // With neither O_CREAT nor O_TRUNC, a missing file gives ENOENT and an existing one keeps its
  // bytes. O_NOCTTY keeps a terminal opened this way from becoming the controlling one.
  return opened(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

// May return fewer bytes than asked for; a count of 0 with error 0 is the end of the file when the
// span is not empty. With an offset pread leaves the file position alone, without one read moves
// it on.
io_result read_once(const file_handle& file, std::span<uint8_t> into,
                    std::optional<uint64_t> offset) {
  ssize_t got;
  do
    got = offset ? ::pread(file.get(), into.data(), into.size(), off_t(*offset))
                 : ::read(file.get(), into.data(), into.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) return {0, errno};
  return {size_t(got), 0};
}

int write_all(const file_handle& file, std::span<const uint8_t> bytes) {
  size_t done = 0;
  // write may take a part: of 10 bytes it takes 4, then the next call starts at byte 4 with 6
  // left. An empty span returns 0 without a call.
  while (done < bytes.size()) {
    ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // No progress counts as a full disk, since going on could loop without end.
    if (put == 0) return ENOSPC;
    done += size_t(put);
  }
  return 0;
}

int sync_file(const file_handle& file) {
  while (::fsync(file.get()) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

void start_writeback(const file_handle& file) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

// Asks the open descriptor, so the answer is about the opened file even if its name has since gone
// to another.
std::optional<file_status> status_of(const file_handle& file, int* error) {
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return status_from(info);
}

std::optional<file_status> status_at(const std::string& path, link_rule links, int* error) {
  struct stat info;
  int got = links == link_rule::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (got != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return status_from(info);
}

std::optional<file_status> status_at(const dir_handle& dir, const std::string& name,
                                     link_rule links, int* error) {
  return status_within(at_of(dir), name, links, error);
}

// Replaces an existing `to` in one step, so others see the old file or the new one. Both must be
// on one file system, or the result is EXDEV.
int rename_over(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_over(const dir_handle& dir, const std::string& from, const std::string& to) {
  return ::renameat(at_of(dir), from.c_str(), at_of(dir), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int remove_file(const dir_handle& dir, const std::string& name) {
  return ::unlinkat(at_of(dir), name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_folder(const dir_handle& dir, const std::string& name) {
  // AT_REMOVEDIR makes unlinkat act as rmdir, which refuses a folder that still has entries; with
  // flags of 0, as in remove_file, it acts as unlink.
  return ::unlinkat(at_of(dir), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int make_folder(const dir_handle& dir, const std::string& name) {
  return ::mkdirat(at_of(dir), name.c_str(), 0777) == 0 ? 0 : errno;
}

// --- directories ----------------------------------------------------------

const dir_handle& dir_handle::current() {
  // Holds no descriptor; its address is what at_of compares, so there must be one instance.
  static const dir_handle here;
  return here;
}

dir_result open_dir(const std::string& path) {
  // O_DIRECTORY fails with ENOTDIR for anything but a folder.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {dir_handle(), errno};
  return {dir_handle{file_handle(fd)}, 0};
}

int make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

// The lock belongs to the open description, so it lasts until that is closed, and it binds only
// those who also call flock. Without `wait`, a lock held elsewhere gives EWOULDBLOCK at once.
int lock_dir(const dir_handle& dir, bool wait) {
  if (!wait) return ::flock(dir.handle.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  while (::flock(dir.handle.get(), LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

namespace {

// Reads the listing to its end, giving `take` each entry (not "." and
// ".."), and closes it: 0, or the reason a read failed.
template <typename take_entry>
int read_listing(DIR* listing, const take_entry& take) {
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; a zeroed errno is what tells the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      // Saved before closedir, which may change errno.
      error = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") take(*entry, std::move(name));
  }
  ::closedir(listing);
  return error;
}

std::vector<std::string> names_of(DIR* listing, const name_filter& keep) {
  std::vector<std::string> names;
  read_listing(listing, [&](const dirent&, std::string name) {
    if (keep(name)) names.push_back(std::move(name));
  });
  return names;
}

// What the listing says an entry is, when it says.
std::optional<enum file_status::kind> kind_listed(const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (entry.d_type) {
    case DT_REG:
      return file_status::regular;
    case DT_DIR:
      return file_status::directory;
    case DT_LNK:
      return file_status::link;
    case DT_FIFO:
      return file_status::fifo;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return file_status::other;
  }
#else
  (void)entry;
  return std::nullopt;
#endif
}

}  // namespace

std::vector<std::string> list_dir(const dir_handle& dir, const name_filter& keep) {
  // A description of its own, read from the start, leaves the handle as it
  // was.
  int fd = ::dup(dir.handle.get());
  if (fd < 0) return {};
  // On success the stream takes over the descriptor, and the closedir in read_listing closes it;
  // on failure it is still ours to close.
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return {};
  }
  ::rewinddir(listing);
  return names_of(listing, keep);
}

std::vector<std::string> list_dir(const std::string& path, const name_filter& keep) {
  DIR* listing = ::opendir(path.c_str());
  if (!listing) return {};
  return names_of(listing, keep);
}

dir_listing list_entries(const std::string& path, const name_filter& keep) {
  dir_listing listing;
  DIR* folder = ::opendir(path.c_str());
  if (!folder) {
    listing.error = errno;
    return listing;
  }
  int within = ::dirfd(folder);  // the listing's own, closed with it
  listing.error = read_listing(folder, [&](const dirent& entry, std::string name) {
    // Filtering first spares a stat for the entries nobody wants.
    if (!keep(name)) return;
    dir_entry got{std::move(name)};
    // The type from the listing costs no further call. Where it is unknown, fstatat is asked
    // without following links; if that fails, the entry is still listed, with the reason in its
    // error.
    if (std::optional<enum file_status::kind> kind = kind_listed(entry))
      got.kind = *kind;
    else if (std::optional<file_status> own =
                 status_within(within, got.name, link_rule::refuse, &got.error))
      got.kind = own->kind;
    if (got.kind == file_status::link) {
      std::optional<file_status> target =
          status_within(within, got.name, link_rule::follow, nullptr);
      // A dangling link has no target status and so counts as not leading to a folder.
      got.leads_to_folder = target && target->is_directory();
    }
    listing.entries.push_back(std::move(got));
  });
  // A listing cut short is not handed out as if it were whole.
  if (listing.error) listing.entries.clear();
  return listing;
}

int sync_dir(const dir_handle& dir) {
  // Syncing the folder itself puts its entries on disk, such as a name just created or renamed;
  // syncing a file need not do that.
  return sync_file(dir.handle);
}

int sync_file_system(const dir_handle& dir) {
#if defined(__linux__)
  return ::syncfs(dir.handle.get()) == 0 ? 0 : errno;
#else
  (void)dir;
  ::sync();
  return 0;
#endif
}

namespace {

std::optional<file_system_space> room_from(const struct statvfs& info) {
  file_system_space space;
  // The block counts are in units of f_frsize; f_bsize stands in where that is 0. With 4096 and 10
  // free blocks, 40960 bytes are free.
  space.block = info.f_frsize ? info.f_frsize : info.f_bsize;
  // f_bavail leaves out the blocks reserved for privileged users, as f_favail does for files.
  space.free_blocks = uint64_t(info.f_bavail);
  space.files = uint64_t(info.f_files);
  space.free_files = uint64_t(info.f_favail);
  return space;
}

}  // namespace

std::optional<file_system_space> free_space_of(const dir_handle& dir) {
  struct statvfs info;
  if (::fstatvfs(dir.handle.get(), &info) != 0) return std::nullopt;
  return room_from(info);
}

std::optional<file_system_space> free_space_of(const std::string& path) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return room_from(info);
}

}  // namespace texpage
