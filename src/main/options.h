// The command line: OUTDIR and the inputs, with options before or after
// OUTDIR (each "--name", "--name=value" or "--name value", or a short form,
// "-q", "-j 4", "-j4"; "--" ends them). After OUTDIR, and for "-x" anywhere,
// only a known option is one: any other argument is OUTDIR or an input.
// Without options the command line is purely positional.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "base/jobs.h"  // resolve_jobs
#include "input/paths/expand.h"
#include "input/slice.h"
#include "output/side_file.h"
#include "pages/colour.h"

namespace texpage {

struct run_options {
  bool help = false;
  bool version = false;
  bool quiet = false;                // --quiet: no progress lines
  naming names = naming::file_name;  // --names=file|path
  bool names_given = false;          // --names, which --names-root takes only as path
  std::string names_root;            // --names-root=DIR: names below DIR, or empty
  bool unique_names = false;         // --unique-names
  bool keep_extension = false;       // --keep-extension: names end in their files' suffixes
  std::string depfile;               // --depfile=FILE: empty for none
  int jobs = 0;            // threads for reading and page building; 0: the hardware's, at most 16
  colour_settings colour;  // --colour, --bleed, --alpha, --alpha-threshold
  bool alpha_threshold_given = false;  // --alpha-threshold, which only --alpha=threshold takes
  std::string report;                  // --report: where the JSON report goes, or empty
  std::string target_dir;              // --target-dir: the name the index gives OUTDIR, or empty
  bool keep_going = false;             // --keep-going: name every input that cannot be used
  path_filter filter;                  // --include, --exclude: for folder inputs
  format_set formats;                  // --formats: what folder walks take
  bool formats_given = false;          // --formats: `formats` holds only what it named
  bool dry_run = false;                // --dry-run: arrange from the headers, write nothing
  bool prune = false;  // --prune: the commit removes the page files the new index does not name
  bool check_command_line = false;  // --check-command-line: check the arguments, write nothing
  std::vector<slice_rule> slices;   // --slice=WxH:GLOB: images cut into frames, first rule first
  bool alias = false;               // --alias: identical images share one rectangle
  bool split = false;               // --split: OUTDIR is a collection folder of sets, NAMEk
  std::string set_name;             // --set-name=NAME: the NAME of the sets' folders, or empty
  bool replan = false;              // --replan: the plan made afresh, whatever sets.json says
  bool within_pages = false;        // --within-pages: no image crosses a page border
  bool frames = false;              // --frames: every frame of an animation a subtexture
};

// The exit status of a mistake in texpage's own options (an unknown
// option, a missing or bad value), rather than the 1 of a failed run.
constexpr int command_line_error_status = 2;

// The name the index gives the folder of the pages (/sys/NAME/K.gcz):
// --target-dir, or else OUTDIR as given.
const char* target_dir_name(const run_options& options, const char* outdir);

// The NAME of the sets' folders (NAMEk) with --split: --set-name, or else
// OUTDIR's last component.
std::string set_name_of(const run_options& options, const char* outdir);

// What keeps set k's folder, NAMEk, from standing in the index (as
// set_dir_fault says it, after the folder's name); empty when nothing does.
std::string set_folder_fault(std::string_view name, size_t k);

// The side files that --report and --depfile ask for.
side_files side_files_of(const run_options& options);

// The options, OUTDIR and the inputs, or the first mistake in the options.
using command_line = parsed_command_line<run_options>;

// Splits argv (argv[0] is the program) into options and positional
// arguments. An option that takes a value has it after "=" or as the next
// argument, unless that one begins with "--" ("--" itself ends the
// options); a short form's also right after it ("-j4"). An unknown option (with the nearest known
// name when one is close), a value given to an option that takes none, or a missing or bad value is
// the mistake, whose message names the option.
command_line parse_command_line(int argc, const char* const* argv);

// The known option nearest to `name` (without "--") by edit distance, when
// it is close enough to be a likely slip; empty otherwise.
std::string nearest_option(std::string_view name);

// The --help text and the --version line.
void write_help(std::FILE* out);
void write_version(std::FILE* out);

}  // namespace texpage
