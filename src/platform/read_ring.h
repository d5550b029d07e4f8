// The starts of a few files read at once through an io_uring: each file is
// opened, read and closed by requests in the kernel, two system calls for
// the whole batch where read_input_start makes three a file. Built from
// read_ring_linux.cc where the system has liburing, else from read_ring_stub.cc,
// whose reader takes nothing.
//
// Only what read_input_start would surely read as a whole file is taken: a
// regular file (or a device that reads like one) shorter than a slot, whose
// end a second read from where the first stopped confirms. A FIFO or pipe
// is refused before anything is read from it (the system refuses advice on
// it), and nothing waits: a page not in the page cache, or a terminal
// without input, leaves the file to the caller. For everything not taken,
// `whole` gives nothing and the caller reads the file with read_input_start,
// which reads or refuses it as it always does. Where the system has no
// io_uring, refuses one, or batches keep taking nothing, nothing is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace texpage {

// One thread's: the ring serves only the thread that started it.
struct batch_ring;
struct batch_reader {
  static constexpr size_t slot_bytes = size_t(64) << 10;
  // Up to `slots` files a batch, once start() has set up the ring.
  explicit batch_reader(size_t slots);
  ~batch_reader();
  batch_reader(const batch_reader&) = delete;
  batch_reader& operator=(const batch_reader&) = delete;
  // Sets up the ring, the first time; false where there is none to be had.
  bool start();
  // Reads the starts of paths[k] into slot k (at most `slots` paths), and
  // waits for them all.
  void read(std::span<const char* const> paths);
  // File k of the last read: its bytes, or nothing when it must be read
  // with read_input_start.
  std::optional<std::span<const uint8_t>> whole(size_t k) const;

  size_t slots;
  // The slots, mapped: only the pages a read fills are ever touched.
  uint8_t* storage = nullptr;
  size_t storage_length = 0;
  std::vector<int32_t> got;  // a slot's bytes, or -1 when not taken
  std::unique_ptr<batch_ring> ring;
  bool tried = false;
  int fruitless = 0;  // batches in a row that took nothing
};

}  // namespace texpage
