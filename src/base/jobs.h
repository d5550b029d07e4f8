// The number of threads a program works on (--jobs): the same rule, range
// and message for texpage and texpage-view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace texpage {

constexpr int max_jobs = 256;

// The count a --jobs value gives, 1 to max_jobs; nothing for anything else.
std::optional<int> parse_jobs(std::string_view value);
// What is wrong with a --jobs value that parse_jobs refuses, without the
// program's name: "option --jobs needs a number of threads from 1 to 256,
// not VALUE", the value as the program shows it (quoted, or escaped).
std::string jobs_mistake(std::string_view shown_value);

// The number of threads to use: `jobs`, or for 0 the hardware's threads, at
// most 16.
int resolve_jobs(int jobs);

}  // namespace texpage
