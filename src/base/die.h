// Fatal errors. A stage that cannot go on calls die(); the message is carried
// by a fatal_error up to the driver, which writes it to standard error and
// ends the run with status 1. Tests catch fatal_error instead of losing the
// process.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

// The formats of printf as C99 has them (%zu, %lld) are checked on every
// system: on Windows the build takes the C99 printf (__USE_MINGW_ANSI_STDIO)
// rather than the system's older one, whose checks are GCC's default there.
#ifdef _WIN32
#define TEXPAGE_PRINTF gnu_printf
#else
#define TEXPAGE_PRINTF printf
#endif

namespace texpage {

struct fatal_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Formats the message exactly as given (no prefix, no line end of its own)
// and throws it as a fatal_error.
[[noreturn]] void die(const char* format, ...) __attribute__((format(TEXPAGE_PRINTF, 1, 2)));

// The two console streams every stage reports on: the HTML sketch and the
// command-line messages go to `out`, progress and fatal messages to `err`.
// With `quiet` (--quiet) the progress text is dropped; fatal messages still
// go to `err`.
struct console {
  std::FILE* out;
  std::FILE* err;
  bool quiet = false;
};

// Where progress goes: con.err, or nullptr when quiet.
inline std::FILE* progress_stream(const console& con) {
  return con.quiet ? nullptr : con.err;
}

// Writes progress text (formatted as printf does) to con.err unless quiet.
void progress(const console& con, const char* format, ...)
    __attribute__((format(TEXPAGE_PRINTF, 2, 3)));

}  // namespace texpage
