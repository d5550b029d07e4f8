// Comparing a file with bytes, and writing one finished file safely
// (texpage's own outputs go through output/output_set.h, which replaces them
// as a set).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace texpage {

// Is `path` a regular file holding exactly `bytes`? Anything that cannot be
// read as one is not.
bool file_holds(const std::string& path, std::span<const uint8_t> bytes);

// Puts `bytes` under `path`, complete or not at all:
// - when a regular file of exactly these bytes is there already, it is left
//   untouched (its modification time stays);
// - otherwise the bytes go to a new temporary file beside it
//   (".NAME.tmp-PID-N"), in one buffered write, which is closed and then
//   renamed over `path`.
// A temporary file that cannot be created dies with `open_failure`, a format
// taking the final path. A failed write, close or rename removes the
// temporary file, leaves any older file at `path` as it was, and dies with
// "%s: Error writing file (REASON)\n", the final path and the system's
// reason. The file is fsync'ed before the rename.
// Writes every byte, retrying short writes; false with errno set otherwise.
bool write_all(int fd, std::span<const uint8_t> bytes);
// fsync, retried on EINTR.
bool sync_fd(int fd);
// Asks the system to start writing the file's dirty pages to the disk now,
// without waiting for them: a later sync_fd then finds them written or on
// their way, so several files written in turn reach the disk side by side.
// Advice only; does nothing where the system has no such call.
void start_writeback(int fd);
// Dies with "PATH: Error writing file (REASON)\n".
[[noreturn]] void die_writing(const std::string& path, int error);

void store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure);

}  // namespace texpage
