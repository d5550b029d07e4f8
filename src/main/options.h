// The command line: options first (each "--name" or "--name=value"; "--"
// ends them), then OUTDIR and the inputs. Without options the command line
// is purely positional.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "input/colour.h"
#include "input/input.h"

namespace texpage {

struct run_options {
  bool help = false;
  bool version = false;
  bool quiet = false;                   // --quiet: no progress lines
  naming names = naming::file_name;     // --names=file|path
  bool unique_names = false;            // --unique-names
  std::string depfile;  // --depfile=FILE: empty for none
  int jobs = 0;  // threads for reading and page building; 0: the hardware's, at most 16
  colour_settings colour;  // --colour, --bleed, --alpha, --alpha-threshold
  bool alpha_threshold_given = false;  // --alpha-threshold, which only --alpha=threshold takes
  std::string report;      // --report: where the JSON report goes, or empty
};

// The number of threads a run uses: `jobs`, or for 0 the hardware's threads,
// at most 16.
int resolve_jobs(int jobs);

struct command_line {
  run_options options;
  std::vector<const char*> positional;  // OUTDIR, then the inputs
};

// Splits argv (argv[0] is the program) into options and positional
// arguments. An unknown option, a value given to an option that takes none,
// or a missing or bad value dies with a message that names the option.
command_line parse_command_line(int argc, const char* const* argv);

// The --help text and the --version line.
void write_help(std::FILE* out);
void write_version(std::FILE* out);

}  // namespace texpage
