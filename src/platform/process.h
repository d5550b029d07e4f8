// Processes: this one's id, and whether another still runs.
#pragma once

#include <cstdint>

namespace texpage {

uint64_t current_process_id();
// Is there surely no process `id` any more? False when it runs, or when
// that cannot be told (another user's).
bool process_is_gone(uint64_t id);

}  // namespace texpage
