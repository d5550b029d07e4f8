// Writing one finished output file safely.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace texpage {

// Puts `bytes` under `path`, complete or not at all:
// - when a regular file of exactly these bytes is there already, it is left
//   untouched (its modification time stays);
// - otherwise the bytes go to a new temporary file beside it
//   (".NAME.tmp-PID-N"), in one buffered write, which is closed and then
//   renamed over `path`.
// A temporary file that cannot be created dies with `open_failure`, a format
// taking the final path. A failed write, close or rename removes the
// temporary file, leaves any older file at `path` as it was, and dies with
// "%s: Error writing file\n" and the final path.
void store_file(const std::string& path, std::span<const uint8_t> bytes, const char* open_failure);

}  // namespace texpage
