// The command driver: the whole run, from the argument vector to the exit
// status, with every message on the given console. main() is a thin wrapper.
#pragma once

#include "base/die.h"

namespace texpage {

// Returns the exit status: 0 for a complete run and for a command line with
// fewer than two inputs, 1 after a fatal error, 2 after a mistake in the
// options (either message written to con.err).
int run(int argc, const char* const* argv, const console& con);

}  // namespace texpage
