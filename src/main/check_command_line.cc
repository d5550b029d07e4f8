#include "main/check_command_line.h"

#include <cstring>
#include <string>

#include "base/format.h"
#include "base/shown.h"
#include "input/paths/names_root.h"
#include "output/side_file.h"
#include "platform/files.h"

namespace texpage {

std::string outdir_name_refusal(const char* outdir, const run_options& options) {
  // An empty name would put the files at "/0.gcz", "/SYSTEM.IDX".
  if (*outdir == '\0')
    return "Output directory name is empty (\".\" names the current directory)\n";
  const char* target_dir = target_dir_name(options, outdir);
  if (std::strlen(target_dir) <= max_outdir_length) return {};
  char text[160];
  std::snprintf(text, sizeof text,
                ": Output directory name is %zu characters long; the paths in SYSTEM.IDX allow "
                "at most %zu\n",
                std::strlen(target_dir), max_outdir_length);
  return said(target_dir) + text;
}

int check_command_line(const std::vector<const char*>& args, const run_options& options) {
  // A run with fewer than two arguments only prints its usage line.
  if (args.size() <= 1) return 0;
  if (std::string refused = outdir_name_refusal(args[0], options); !refused.empty())
    throw fatal_error(refused);
  if (!options.report.empty()) check_side_file(options.report, "--report", args[0]);
  if (!options.depfile.empty()) check_side_file(options.depfile, "--depfile", args[0]);
  if (!options.names_root.empty())
    if (std::string refused = names_root_refusal(options.names_root); !refused.empty())
      throw fatal_error(refused);
  for (size_t k = 1; k < args.size(); ++k) {
    const char* input = args[k];
    if (input[0] == '@') {
      // "@-" is standard input, which is not read here.
      if (std::strcmp(input, "@-") != 0 && !status_at(input + 1, link_rule::follow))
        die("%s: Error opening list file\n", said(input + 1).c_str());
    } else if (!status_at(input, link_rule::follow)) {
      die("%s: Error opening file\n", said(input).c_str());
    }
  }
  return 0;
}

}  // namespace texpage
