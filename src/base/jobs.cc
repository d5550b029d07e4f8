/*
 * Turns a --jobs value into a thread count or words its refusal; parse_jobs never yields 0, which
 * leaves 0 free to mean the hardware's count in resolve_jobs.
 */
#include "base/jobs.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace texpage {

std::optional<int> parse_jobs(std::string_view value) {
  int jobs = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  // The end check refuses trailing text: from_chars reads "4x" as 4.
  if (error != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > max_jobs)
    return std::nullopt;
  return jobs;
}

std::string jobs_mistake(std::string_view shown_value) {
  return "option --jobs needs a number of threads from 1 to " + std::to_string(max_jobs) +
         ", not " + std::string(shown_value);
}

int resolve_jobs(int jobs) {
  if (jobs > 0) return jobs;
  // May be 0 when the count is unknown.
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : int(std::min(hardware, 16u));
}

}  // namespace texpage
