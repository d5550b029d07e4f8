// What every system's files share: a whole file read through the calls of
// files.h.

#include "platform/files.h"

#include <new>

namespace texpage {

whole_file read_whole_file(const file_handle& file, uint64_t limit) {
  whole_file whole;
  std::optional<file_status> status = status_of(file);
  if (!status || !status->is_regular()) {
    whole.kind = whole_file::not_regular;
    return whole;
  }
  whole.size = status->size;
  if (whole.size > limit) {
    whole.kind = whole_file::too_large;
    return whole;
  }
  try {
    whole.bytes.resize(size_t(whole.size));
  } catch (const std::bad_alloc&) {
    return whole;  // failed, error 0: no memory
  }
  io_result got = read_fully(file, whole.bytes, std::nullopt);
  if (got.error) {
    whole.error = got.error;
    whole.bytes = {};
    return whole;
  }
  whole.bytes.resize(got.count);
  whole.kind = whole_file::read;
  return whole;
}

}  // namespace texpage
