// The command driver: the whole run, from the argument vector to the exit
// status, with every message on the given console. main() is a thin wrapper.
#pragma once

#include <string>

#include "base/die.h"
#include "input/load.h"
#include "input/paths/expand.h"

namespace texpage {

// Returns the exit status: 0 for a complete run and for a command line with
// fewer than two inputs, 1 after a fatal error, 2 after a mistake in the
// options (either message written to con.err).
int run(int argc, const char* const* argv, const console& con);

// The reading of the inputs, the steps of run() that tests take as it does.
//
// Loads every input of `load` on up to `jobs` threads, failing as `mode`
// says: once every header is read, the warnings for the patterns of
// `filter` that matched nothing, then the line "Reading TGA files ... ".
// With `may_look_again` (some path was taken for a file without a look) a
// failure among the headers stops the loading instead, saying nothing.
// Each input's failure starts with its path as the messages say it.
load_failures read_inputs(loading& load, int jobs, on_failure mode, bool may_look_again,
                          const path_filter& filter, const console& con);

// A loading that went to its end: false, with the run's message in `err`,
// when an input cannot be used (with `keep_going` every one, then how many)
// or the set is refused by its area; else says how many were read.
bool every_input_usable(const loading& load, const load_failures& failures, bool keep_going,
                        const console& con, std::string* err);

}  // namespace texpage
