#include "main/run.h"

#include <cstring>
#include <span>

#include "arrange/arrange.h"
#include "base/format.h"
#include "input/input.h"
#include "main/options.h"
#include "output/depfile.h"
#include "output/output.h"
#include "output/report.h"
#include "pages/pages.h"

namespace texpage {
namespace {

void run_stages(const char* outdir, const input_set& inputs, const run_options& options,
                const console& con) {
  if (std::strlen(outdir) > max_outdir_length)
    die("%s: Output directory name is %zu characters long; the paths in SYSTEM.IDX allow at "
        "most %zu\n",
        outdir, std::strlen(outdir), max_outdir_length);
  if (inputs.files.size() > size_t(max_inputs))
    die("Too many input files: %zu (SYSTEM.IDX numbers at most %d subtextures)\n",
        inputs.files.size(), max_inputs);
  // The dependency file's text is formed before any input is read, so that
  // a path it cannot name is refused before anything is written; the file
  // itself is written only once every output is complete.
  std::string depfile;
  if (!options.depfile.empty()) {
    // SYSTEM.IDX is the one target: ninja wants every target of a dependency
    // file declared as an output of its build edge, and the page files
    // cannot be, as their number follows from the inputs. The prerequisites:
    // every image, then every list file and folder read.
    std::vector<std::string> targets = {std::string(outdir) + "/SYSTEM.IDX"};
    std::vector<std::string> prerequisites;
    prerequisites.reserve(inputs.files.size() + inputs.walked.size());
    for (const input_file& file : inputs.files) prerequisites.push_back(file.path);
    prerequisites.insert(prerequisites.end(), inputs.walked.begin(), inputs.walked.end());
    depfile = depfile_text(targets, prerequisites);
  }
  std::vector<subtexture> subs = get_subs(inputs.files, con);
  int maxy = place_subs(subs, con);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages)
    die("The arrangement needs %d pages (maxy = %d); SYSTEM.IDX holds at most %d pages\n",
        page_count, maxy, max_pages);
  std::vector<sprite_quality> quality;
  page_buffer pages = pack_gc_files(subs, page_count, con, options.colour,
                                    options.report.empty() ? nullptr : &quality);
  // The report is made while the subtextures are still there and stored
  // once every output file is.
  std::vector<uint8_t> report;
  if (!options.report.empty())
    report = report_bytes({options.colour, page_count, maxy}, subs, quality);
  {
    // Under the directory's lock until the set is committed.
    output_set set = open_output_set(outdir, con);
    planned_index index = plan_system_idx(set, std::move(subs), page_count);
    write_gcz_files(set, std::move(pages), page_count, con);
    write_system_idx(set, std::move(index), con);
  }
  if (!options.report.empty()) write_report(options.report, report, con);
  if (!options.depfile.empty()) write_depfile(options.depfile, depfile);
}

}  // namespace

int run(int argc, const char* const* argv, const console& con) {
  try {
    command_line line = parse_command_line(argc, argv);
    if (line.options.help) {
      write_help(con.out);
      return 0;
    }
    if (line.options.version) {
      write_version(con.out);
      return 0;
    }
    const std::vector<const char*>& args = line.positional;
    if (args.size() <= 1) {
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return 0;
    }
    // The count rules apply to the images that lists and folders yield. A
    // lone plain path is only looked at, never opened.
    input_set inputs = expand_inputs(std::span<const char* const>(args).subspan(1),
                                     line.options.names, stdin);
    if (inputs.files.empty()) {
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return 0;
    }
    if (inputs.files.size() == 1) {
      std::fputs("current version needs more than one .tga", con.out);
      return 0;
    }
    if (line.options.unique_names) check_unique_names(inputs);
    console run_con = con;
    run_con.quiet = con.quiet || line.options.quiet;
    run_stages(args[0], inputs, line.options, run_con);
  } catch (const fatal_error& error) {
    std::fputs(error.what(), con.err);
    return 1;
  }
  return 0;
}

}  // namespace texpage
