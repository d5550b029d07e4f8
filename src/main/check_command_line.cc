#include "main/check_command_line.h"

#include <cstring>
#include <string>

#include "base/escape.h"
#include "base/format.h"
#include "input/formats/formats.h"
#include "input/paths/names_root.h"
#include "output/side_file.h"
#include "platform/files.h"

namespace texpage {

bool check_outdir_name(const char* outdir, const run_options& options, std::string* err) {
  // An empty name would put the files at "/0.gcz", "/SYSTEM.IDX".
  if (*outdir == '\0') {
    *err = "Output directory name is empty (\".\" names the current directory)\n";
    return false;
  }
  // With --split the index names each set's folder, not OUTDIR.
  if (options.split) {
    std::string name = set_name_of(options, outdir);
    if (name.empty() || name == "." || name == "..") {
      *err = escaped_path(outdir) +
             ": Output directory has no last name for its sets' folders (--set-name gives one)\n";
      return false;
    }
    std::string fault = set_folder_fault(name, 0);
    if (!fault.empty()) *err = escaped_path(outdir) + ": " + fault + "\n";
    return fault.empty();
  }
  // A --target-dir too long is a mistake in the options (options.cc).
  const char* target_dir = target_dir_name(options, outdir);
  if (std::strlen(target_dir) <= max_outdir_length) return true;
  *err =
      escaped_path(target_dir) + ": Output directory name is " +
      std::to_string(std::strlen(target_dir)) +
      " characters long; the paths in SYSTEM.IDX allow at most " +
      std::to_string(max_outdir_length) +
      (options.target_dir.empty() ? " (--target-dir=NAME gives the index a shorter one)\n" : "\n");
  return false;
}

std::string too_few_images(size_t count, const run_options& options) {
  return "The dry run has " + std::to_string(count) + " image" + (count == 1 ? "" : "s") +
         " to arrange; a set needs at least two (" + image_suffixes(" or ", options.formats) +
         ")\n";
}

bool check_command_line(const std::vector<const char*>& args, const run_options& options,
                        std::string* err) {
  // A run with fewer than two arguments only prints its usage line; a dry
  // run fails.
  if (args.size() <= 1) {
    if (options.dry_run) *err = too_few_images(0, options);
    return !options.dry_run;
  }
  if (!check_outdir_name(args[0], options, err)) return false;
  if (!check_side_files(side_files_of(options), args[0], err)) return false;
  if (!options.names_root.empty() && !check_names_root(options.names_root, err)) return false;
  for (size_t k = 1; k < args.size(); ++k) {
    const char* input = args[k];
    if (input[0] == '@') {
      // "@-" is standard input, which is not read here.
      if (std::strcmp(input, "@-") != 0 && !status_at(input + 1, link_rule::follow)) {
        *err = escaped_path(input + 1) + ": Error opening list file\n";
        return false;
      }
    } else if (!status_at(input, link_rule::follow)) {
      *err = escaped_path(input) + ": Error opening file\n";
      return false;
    }
  }
  return true;
}

}  // namespace texpage
