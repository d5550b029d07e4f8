// The batch reader where the system has no liburing: it takes nothing, and
// every file is read with read_input_start.

#include "platform/read_ring.h"

namespace texpage {

struct batch_ring {};

batch_reader::batch_reader(size_t slot_count) : slots(slot_count), got(slot_count, -1) {}
batch_reader::~batch_reader() = default;
bool batch_reader::start() {
  return false;
}
void batch_reader::read(std::span<const char* const>) {}
std::optional<std::span<const uint8_t>> batch_reader::whole(size_t) const {
  return std::nullopt;
}

}  // namespace texpage
