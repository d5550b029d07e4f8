#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <cerrno>

#include "platform/memory.h"
#include "platform/read_ring.h"

namespace texpage {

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
// read_input_start.
enum chain_step : uint64_t { step_open, step_advice, step_read, step_end, step_close, steps };

struct batch_ring {
  io_uring ring{};
  std::vector<int32_t> results;    // slots * steps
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
batch_reader::~batch_reader() {
  if (storage) unmap_memory(storage, storage_length);
}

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
  storage_length = slots * slot_bytes;  // whole memory pages
  storage = static_cast<uint8_t*>(map_memory(storage_length));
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

void batch_reader::read(std::span<const char* const> paths) {
  std::fill(got.begin(), got.end(), -1);
  if (!start()) return;
  batch_ring& r = *ring;
  size_t count = std::min(paths.size(), slots);
  // A request of slot k's chain, on its direct descriptor but for the open.
  auto queue = [&](size_t k, chain_step step, unsigned flags) {
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    int slot = int(k);
    switch (step) {
      case step_open:
        io_uring_prep_openat_direct(sqe, AT_FDCWD, paths[k], O_RDONLY | O_NONBLOCK, 0,
                                    unsigned(slot));
        break;
      case step_advice:
        io_uring_prep_fadvise(sqe, slot, 0, 0, POSIX_FADV_NORMAL);
        break;
      case step_read:
        io_uring_prep_read(sqe, slot, storage + k * slot_bytes, unsigned(slot_bytes), 0);
        sqe->rw_flags = RWF_NOWAIT;
        break;
      case step_end:
        io_uring_prep_read(sqe, slot, &r.end_bytes[k], 1,
                           uint64_t(r.results[k * steps + step_read]));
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
  // Both rounds for every slot: a slot is taken only when it was read to
  // its end.
  auto run_rounds = [&] {
    size_t queued = 0;
    for (size_t k = 0; k < count; ++k) {
      queue(k, step_open, IOSQE_IO_LINK);
      queue(k, step_advice, IOSQE_IO_LINK);
      queue(k, step_read, 0);
      queued += 3;
    }
    if (!run_queued(r, queued)) return false;
    queued = 0;
    for (size_t k = 0; k < count; ++k) {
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
    for (size_t k = 0; k < count; ++k) {
      const int32_t* result = &r.results[k * steps];
      if (result[step_end] == 0) got[k] = result[step_read];
    }
    return true;
  };
  if (!run_rounds()) {
    // A ring that failed midway may still hold requests: it is not used
    // again.
    ring.reset();
    std::fill(got.begin(), got.end(), -1);
    return;
  }
  // Where batches keep taking nothing (large files, a file system that
  // cannot read without waiting, a cold page cache), they only add work.
  bool took = std::any_of(got.begin(), got.end(), [](int32_t n) { return n >= 0; });
  fruitless = took ? 0 : fruitless + 1;
  if (fruitless >= 4) ring.reset();
}

std::optional<std::span<const uint8_t>> batch_reader::whole(size_t k) const {
  if (k >= got.size() || got[k] < 0) return std::nullopt;
  return std::span<const uint8_t>(storage + k * slot_bytes, size_t(got[k]));
}

}  // namespace texpage
