// --check-command-line: what a run would refuse in its arguments before it
// reads anything, checked without reading an input or writing a file, so
// that a build can check its command at configure time.
#pragma once

#include <string>
#include <vector>

#include "base/die.h"
#include "main/options.h"

namespace texpage {

// Can OUTDIR's name, or the name --target-dir gives it in the index, stand
// in SYSTEM.IDX? False, with the refusal in `err`, when it is empty or
// longer than the index allows. With --split, the name of the first set's
// folder instead (set_name_of, "NAME0").
bool check_outdir_name(const char* outdir, const run_options& options, std::string* err);

// The refusal of a dry run with fewer than two images to arrange (`count`,
// found or usable), naming the suffixes of the formats it takes: a plain
// run only says that it needs more, a dry run fails, as the set could not
// be made.
std::string too_few_images(size_t count, const run_options& options);

// The checks of --check-command-line on `args` (OUTDIR, then the inputs),
// the options being parsed already: OUTDIR's name, the side files' paths
// against the set (OUTDIR need not exist), and that every plain input and
// every @LIST file exists, with the message a run gives for it (and with
// --dry-run, that some input is named at all). Nothing is
// read or written. Returns false, with the message a run gives in `err`,
// at the first failure.
bool check_command_line(const std::vector<const char*>& args, const run_options& options,
                        std::string* err);

}  // namespace texpage
