#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/die.h"

#ifdef TEXPAGE_HAVE_URING
#include <liburing.h>
#endif

namespace texpage {

namespace {

// Opens a regular file for reading; dies with "Error opening file" for
// anything else. O_NONBLOCK: opening a FIFO must not wait for a writer. The
// descriptor is only read after fstat has shown a regular file.
int open_regular(const char* path, struct stat& info) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) die("%s: Error opening file\n", path);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    die("%s: Error opening file\n", path);
  }
  return fd;
}

}  // namespace

namespace {

// Reads up to `size` bytes of the open file `fd` into `data`, from its
// start; returns how many there were (fewer when the file shrank while it
// was read). Closes `fd`.
size_t read_to_end(int fd, const char* path, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;  // the file shrank while we read it
    done += size_t(got);
  }
  ::close(fd);
  return done;
}

[[noreturn]] void die_out_of_memory(int fd, const char* path) {
  ::close(fd);
  die("%s: Not enough memory to read the file\n", path);
}

}  // namespace

void read_file(const char* path, std::vector<uint8_t>& bytes) {
  struct stat info;
  int fd = open_regular(path, info);
  try {
    bytes.resize(size_t(info.st_size));
  } catch (const std::bad_alloc&) {
    die_out_of_memory(fd, path);
  }
  bytes.resize(read_to_end(fd, path, bytes.data(), bytes.size()));
}

void read_file(const char* path, read_buffer& into) {
  struct stat info;
  int fd = open_regular(path, info);
  uint8_t* room = nullptr;
  try {
    room = into.room(size_t(info.st_size));
  } catch (const std::bad_alloc&) {
    die_out_of_memory(fd, path);
  }
  into.size = read_to_end(fd, path, room, size_t(info.st_size));
}

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> bytes;
  read_file(path, bytes);
  return bytes;
}

size_t read_file_head(const char* path, std::span<uint8_t> into) {
  struct stat info;
  int fd = open_regular(path, info);
  size_t done = 0;
  while (done < into.size()) {
    ssize_t got = ::pread(fd, into.data() + done, into.size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;
    done += size_t(got);
  }
  ::close(fd);
  return done;
}

folder_cache::~folder_cache() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Where openat(2) finds `path`: through `folders` when given, the folder
// opened (or kept from the paths before) and the name in it, else the path
// from the current directory.
struct open_target {
  int folder = AT_FDCWD;
  const char* name = nullptr;
};
open_target target_for(const char* path, folder_cache* folders) {
  const char* slash = folders ? std::strrchr(path, '/') : nullptr;
  if (!slash || slash[1] == '\0') return {AT_FDCWD, path};
  std::string_view folder(path, size_t(slash - path) + 1);
  if (folder != folders->folder) {
    if (folders->fd >= 0) ::close(folders->fd);
    folders->folder.assign(folder);
    folders->fd = ::open(folders->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folders->fd < 0) return {AT_FDCWD, path};
  return {folders->fd, slash + 1};
}

// Would target_for keep the folder it holds for `path`?
bool keeps_folder(const char* path, const folder_cache* folders) {
  const char* slash = folders ? std::strrchr(path, '/') : nullptr;
  return !slash || slash[1] == '\0' ||
         std::string_view(path, size_t(slash - path) + 1) == folders->folder;
}

// Opens `path` for reading as open(2) would, through `folders` when given.
int open_for_reading(const char* path, folder_cache* folders) {
  open_target target = target_for(path, folders);
  return ::openat(target.folder, target.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

file_start read_file_start(const char* path, std::span<uint8_t> into, size_t first_read,
                           folder_cache* folders) {
  int fd = open_for_reading(path, folders);
  if (fd < 0) die("%s: Error opening file\n", path);
  // pread, not read: a FIFO, a pipe or a terminal refuses it (ESPIPE), so
  // nothing is taken from them and the outcome does not depend on whether a
  // writer has written yet; a directory refuses it too (EISDIR).
  auto read_at = [&](size_t at, size_t count) {
    ssize_t got;
    do got = ::pread(fd, into.data() + at, count, off_t(at));
    while (got < 0 && errno == EINTR);
    return got;
  };
  first_read = std::min(first_read, into.size());
  ssize_t got = read_at(0, first_read);
  file_start start;
  if (got > 0 && size_t(got) < first_read) {
    start.got = size_t(got);
    start.whole = true;
    start.size = start.got;
    ::close(fd);
    return start;
  }
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || got < 0) {
    ::close(fd);
    die(regular ? "%s: Error reading file\n" : "%s: Error opening file\n", path);
  }
  start.got = size_t(got);
  start.size = uint64_t(info.st_size);
  // A file that fits `into` is read on to its end.
  while (start.got > 0 && start.got < into.size() && start.size <= into.size() &&
         start.got < start.size) {
    got = read_at(start.got, into.size() - start.got);
    if (got < 0) {
      ::close(fd);
      die("%s: Error reading file\n", path);
    }
    if (got == 0) break;
    start.got += size_t(got);
  }
  ::close(fd);
  start.whole = start.got == 0 || start.got >= start.size;
  if (start.whole) start.size = start.got;
  return start;
}

#ifdef TEXPAGE_HAVE_URING

// Each file takes two rounds of requests on its slot's direct descriptor
// (never in the descriptor table), k * steps + step in their user data.
// Round one, linked so that a failure cancels what follows:
//   open      the file, into the slot
//   advice    POSIX_FADV_NORMAL, which the system refuses for a FIFO or a
//             pipe: nothing is read from them
//   read      the slot's bytes from offset 0
// Round two, for a file whose read came back short of the slot:
//   end       one byte from where the read stopped, which for a regular
//             file gives none only at its end
// and then for every slot
//   close     the slot.
// Both reads are RWF_NOWAIT: nothing waits, neither for the disk (a page
// not in the page cache ends a read short, and then the end read fails) nor
// for a terminal's input, and what cannot be had at once is left to
// read_file_start.
enum chain_step : uint64_t { step_open, step_advice, step_read, step_end, step_close, steps };

struct batch_ring {
  io_uring ring{};
  std::vector<int32_t> results;  // slots * steps
  std::vector<uint8_t> end_bytes;  // a byte a slot, for the end reads
  ~batch_ring() { io_uring_queue_exit(&ring); }
};

namespace {

bool supports_chains(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (!probe) return false;
  bool all = true;
  for (int op : {IORING_OP_OPENAT, IORING_OP_FADVISE, IORING_OP_READ, IORING_OP_CLOSE})
    all = all && io_uring_opcode_supported(probe, op);
  io_uring_free_probe(probe);
  return all;
}

}  // namespace

batch_reader::batch_reader(size_t slot_count) : slots(slot_count), got(slot_count, -1) {}
batch_reader::~batch_reader() = default;

bool batch_reader::start() {
  if (tried) return ring != nullptr;
  tried = true;
  auto made = std::make_unique<batch_ring>();
  unsigned entries = unsigned(slots * steps);
  io_uring_params params{};
  // Completions are collected only when the thread waits for them.
  params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  if (io_uring_queue_init_params(entries, &made->ring, &params) < 0) {
    params = io_uring_params{};
    if (io_uring_queue_init_params(entries, &made->ring, &params) < 0) return false;
  }
  ring = std::move(made);
  if (!supports_chains(ring->ring) ||
      io_uring_register_files_sparse(&ring->ring, unsigned(slots)) < 0) {
    ring.reset();
    return false;
  }
  // An open that cannot be done without waiting goes to a kernel worker:
  // one at a time, as this thread would have done it.
  unsigned workers[2] = {1, 1};
  io_uring_register_iowq_max_workers(&ring->ring, workers);
  // Most slots hold a sprite of a page or two: only those pages are ever
  // touched, and they go back to the system with the reader.
  storage = map_bytes(slots * slot_bytes, false);
  if (!storage) {
    ring.reset();
    return false;
  }
  ring->results.assign(slots * steps, 0);
  ring->end_bytes.assign(slots, 0);
  return true;
}

namespace {

// Waits for `count` completions and files their results.
bool collect(batch_ring& r, size_t count) {
  for (size_t done = 0; done < count;) {
    io_uring_cqe* cqe = nullptr;
    int waited;
    do waited = io_uring_wait_cqe(&r.ring, &cqe);
    while (waited == -EINTR);
    if (waited < 0) return false;
    unsigned head;
    size_t seen = 0;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      if (cqe->user_data < r.results.size()) r.results[cqe->user_data] = cqe->res;
      ++seen;
    }
    io_uring_cq_advance(&r.ring, unsigned(seen));
    done += seen;
  }
  return true;
}

// Submits what is queued and collects every completion of it; false when
// the ring failed (what was submitted is collected all the same: its reads
// may still be writing into the slots).
bool run_queued(batch_ring& r, size_t queued) {
  if (queued == 0) return true;
  int submitted;
  do submitted = io_uring_submit(&r.ring);
  while (submitted == -EINTR);
  return submitted >= 0 && collect(r, size_t(submitted)) && size_t(submitted) == queued;
}

}  // namespace

void batch_reader::read(std::span<const char* const> paths, folder_cache* folders) {
  std::fill(got.begin(), got.end(), -1);
  if (!start()) return;
  batch_ring& r = *ring;
  size_t count = std::min(paths.size(), slots);
  // A request of slot k's chain, on its direct descriptor but for the open.
  auto queue = [&](size_t k, chain_step step, unsigned flags) {
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    int slot = int(k);
    switch (step) {
      case step_open: {
        open_target target = target_for(paths[k], folders);
        io_uring_prep_openat_direct(sqe, target.folder, target.name, O_RDONLY | O_NONBLOCK, 0,
                                    unsigned(slot));
        break;
      }
      case step_advice:
        io_uring_prep_fadvise(sqe, slot, 0, 0, POSIX_FADV_NORMAL);
        break;
      case step_read:
        io_uring_prep_read(sqe, slot, storage.get() + k * slot_bytes, unsigned(slot_bytes), 0);
        sqe->rw_flags = RWF_NOWAIT;
        break;
      case step_end:
        io_uring_prep_read(sqe, slot, &r.end_bytes[k], 1, uint64_t(r.results[k * steps + step_read]));
        sqe->rw_flags = RWF_NOWAIT;
        break;
      case step_close:
      case steps:
        io_uring_prep_close_direct(sqe, unsigned(slot));
        break;
    }
    if (step != step_open && step != step_close) flags |= IOSQE_FIXED_FILE;
    sqe->flags |= uint8_t(flags);
    sqe->user_data = k * steps + step;
  };
  // Runs both rounds for slots [first, end), all in the folder at hand.
  auto run_group = [&](size_t first, size_t end) {
    if (first == end) return true;
    size_t queued = 0;
    for (size_t k = first; k < end; ++k) {
      queue(k, step_open, IOSQE_IO_LINK);
      queue(k, step_advice, IOSQE_IO_LINK);
      queue(k, step_read, 0);
      queued += 3;
    }
    if (!run_queued(r, queued)) return false;
    queued = 0;
    for (size_t k = first; k < end; ++k) {
      const int32_t* result = &r.results[k * steps];
      r.results[k * steps + step_end] = -1;
      bool short_read = result[step_open] == 0 && result[step_advice] == 0 &&
                        result[step_read] > 0 && size_t(result[step_read]) < slot_bytes;
      if (short_read) {
        queue(k, step_end, IOSQE_IO_HARDLINK);
        ++queued;
      }
      queue(k, step_close, 0);
      ++queued;
    }
    if (!run_queued(r, queued)) return false;
    for (size_t k = first; k < end; ++k) {
      const int32_t* result = &r.results[k * steps];
      if (result[step_end] == 0) got[k] = result[step_read];
    }
    return true;
  };
  size_t first = 0;
  for (size_t k = 0; k <= count; ++k) {
    // A folder's descriptor is closed when the cache moves on to another:
    // the requests that name it go first.
    if (k < count && keeps_folder(paths[k], folders)) continue;
    if (!run_group(first, k)) {
      // A ring that failed midway may still hold requests: it is not used
      // again.
      ring.reset();
      std::fill(got.begin(), got.end(), -1);
      return;
    }
    first = k;
    // The next group's folder is opened by its first target_for.
    if (k < count) target_for(paths[k], folders);
  }
  // Where batches keep taking nothing (large files, a file system that
  // cannot read without waiting, a cold page cache), they only add work.
  bool took = std::any_of(got.begin(), got.end(), [](int32_t n) { return n >= 0; });
  fruitless = took ? 0 : fruitless + 1;
  if (fruitless >= 4) ring.reset();
}

#else  // no io_uring: every file goes to read_file_start

struct batch_ring {};
batch_reader::batch_reader(size_t slot_count) : slots(slot_count), got(slot_count, -1) {}
batch_reader::~batch_reader() = default;
bool batch_reader::start() {
  return false;
}
void batch_reader::read(std::span<const char* const>, folder_cache*) {}

#endif

std::optional<std::span<const uint8_t>> batch_reader::whole(size_t k) const {
  if (k >= got.size() || got[k] < 0) return std::nullopt;
  return std::span<const uint8_t>(storage.get() + k * slot_bytes, size_t(got[k]));
}

}  // namespace texpage
