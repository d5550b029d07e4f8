// Processes: this one's id, whether another still runs, and the command
// line in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace texpage {

uint64_t current_process_id();
// Is there surely no process `id` any more? False when it runs, or when
// that cannot be told (another user's).
bool process_is_gone(uint64_t id);

// The program's arguments as UTF-8 strings, as main's argc and argv: on
// POSIX systems main's own, on Windows the system's wide command line
// converted.
struct program_arguments {
  std::vector<std::string> strings;  // the converted arguments, where they are converted
  std::vector<char*> pointers;       // main's, or pointers into `strings`; then a null
  int argc() const { return int(strings.empty() ? pointers.size() - 1 : strings.size()); }
  char** argv() {
    if (!strings.empty()) {
      pointers.clear();
      for (std::string& text : strings) pointers.push_back(text.data());
      pointers.push_back(nullptr);
    }
    return pointers.data();
  }
};
program_arguments arguments_of(int argc, char** argv);

}  // namespace texpage
