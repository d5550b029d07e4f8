// Processes on POSIX systems.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/process.h"

namespace texpage {

uint64_t current_process_id() {
  return uint64_t(::getpid());
}

bool process_is_gone(uint64_t id) {
  // A larger id would change in the cast to pid_t and could ask about another process.
  if (id > uint64_t(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only checks; EPERM means the process exists, so only ESRCH counts as gone.
  return ::kill(pid_t(id), 0) != 0 && errno == ESRCH;
}

program_arguments arguments_of(int argc, char** argv) {
  program_arguments arguments;
  arguments.pointers.assign(argv, argv + argc);
  arguments.pointers.push_back(nullptr);
  return arguments;
}

}  // namespace texpage
