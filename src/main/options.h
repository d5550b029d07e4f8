// The command line: options first (each "--name" or "--name=value"; "--"
// ends them), then OUTDIR and the inputs. Without options the command line
// is purely positional.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "input/input.h"
#include "pages/colour.h"

namespace texpage {

struct run_options {
  bool help = false;
  bool version = false;
  bool quiet = false;                   // --quiet: no progress lines
  naming names = naming::file_name;     // --names=file|path
  bool unique_names = false;            // --unique-names
  std::string depfile;  // --depfile=FILE: empty for none
  colour_settings colour;  // --colour, --bleed
  std::string report;      // --report: where the JSON report goes, or empty
};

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
