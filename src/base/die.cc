/*
 * Turns printf-style arguments into either a thrown fatal_error or progress text on the console
 * stream, which is skipped when that stream is null.
 */
#include "base/die.h"

#include <cstdarg>
#include <vector>

namespace texpage {

void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the formatting pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  if (length > 0) {
    std::vector<char> text(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    message.assign(text.data(), size_t(length));
  }
  va_end(again);
  throw fatal_error(message);
}

void progress(const console& con, const char* format, ...) {
  std::FILE* stream = progress_stream(con);
  if (!stream) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

}  // namespace texpage
