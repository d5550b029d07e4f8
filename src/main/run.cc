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

// What is refused before any input is read; returns the dependency file's
// text, empty without --depfile.
std::string check_before_reading(const char* outdir, const input_set& inputs,
                                 const run_options& options) {
  const char* target_dir = target_dir_name(options, outdir);
  if (std::strlen(target_dir) > max_outdir_length)
    die("%s: Output directory name is %zu characters long; the paths in SYSTEM.IDX allow at "
        "most %zu\n",
        target_dir, std::strlen(target_dir), max_outdir_length);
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
    std::vector<std::string> targets = {index_file_path(outdir)};
    std::vector<std::string> prerequisites;
    prerequisites.reserve(inputs.files.size() + inputs.walked.size());
    for (const input_file& file : inputs.files) prerequisites.push_back(file.path);
    prerequisites.insert(prerequisites.end(), inputs.walked.begin(), inputs.walked.end());
    depfile = depfile_text(targets, prerequisites);
  }
  return depfile;
}

void run_stages(const char* outdir, const input_set& inputs, const run_options& options,
                const console& con, list_texts& lists) {
  int jobs = resolve_jobs(options.jobs);
  bool unverified = inputs.unverified > 0;
  std::string depfile;
  try {
    depfile = check_before_reading(outdir, inputs, options);
  } catch (const fatal_error&) {
    if (unverified) throw unverified_inputs();
    throw;
  }
  // Each image is converted with the chosen colour settings as it is read;
  // what each conversion cost is kept, by input, only for the report.
  std::vector<sprite_quality> quality;
  std::vector<subtexture> subs = get_subs(inputs.files, con, jobs, options.colour,
                                          options.report.empty() ? nullptr : &quality, unverified);
  // Every input has been read as what it was taken for: the run does not
  // start again, and the lists' texts can go.
  lists = list_texts();
  int maxy = place_subs(subs, con);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages)
    die("The arrangement needs %d pages (maxy = %d); SYSTEM.IDX holds at most %d pages\n",
        page_count, maxy, max_pages);
  // Under the directory's lock from here until the set is committed and the
  // report and dependency file are written: they may lie in the output
  // directory, where another run's start removes temporary files it finds.
  // Each page file is written as soon as its page is built, while later
  // pages are still being built, when the directory has room for them all;
  // the page's memory then goes back to the system.
  output_set set = open_output_set(outdir, con);
  ahead_files ahead = plan_pages_ahead(set, page_count, system_idx_size(subs));
  page_buffer pages = pack_gc_files(subs, page_count, con, jobs,
                                    [&](int k, std::span<const uint8_t> file) {
                                      if (!ahead.active) return false;
                                      write_ahead(set, ahead, size_t(k), file);
                                      return true;
                                    });
  // The report is made while the subtextures are still there and stored
  // once every output file is.
  std::vector<uint8_t> report;
  if (!options.report.empty()) {
    std::vector<sprite_quality> in_order(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) in_order[k] = quality[subs[k].input];
    report = report_bytes({options.colour, page_count, maxy}, subs, in_order);
  }
  planned_index index =
      plan_system_idx(set, target_dir_name(options, outdir), std::move(subs), page_count);
  write_gcz_files(set, std::move(pages), page_count, con, jobs, &ahead);
  write_system_idx(set, std::move(index), con);
  if (!options.report.empty()) write_report(options.report, report, con);
  if (!options.depfile.empty()) write_depfile(options.depfile, depfile);
}

int run_inputs(const std::vector<const char*>& args, const run_options& options,
               const console& con, bool look_at_paths, list_texts& lists) {
  input_set inputs;
  try {
    // The count rules apply to the images that lists and folders yield. A
    // lone plain path is only looked at, never opened.
    inputs = expand_inputs(std::span<const char* const>(args).subspan(1), options.names, stdin,
                           look_at_paths, &lists);
    bool ends_here = inputs.files.size() <= 1;
    if (ends_here && inputs.unverified > 0) throw unverified_inputs();
    if (inputs.files.empty()) {
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return 0;
    }
    if (inputs.files.size() == 1) {
      std::fputs("current version needs more than one .tga", con.out);
      return 0;
    }
    if (options.unique_names) check_unique_names(inputs);
  } catch (const fatal_error&) {
    if (!look_at_paths) throw unverified_inputs();
    throw;
  }
  console run_con = con;
  run_con.quiet = con.quiet || options.quiet;
  run_stages(args[0], inputs, options, run_con, lists);
  return 0;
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
    // A plain path costs a look (is it a folder?) before it is read, as
    // much as opening it. So the run first takes every plain path for a
    // file and reads them as such; should anything fail or end the run
    // before every input has been read as a file, it starts again from the
    // arguments, looking at each path, and says only what that run says.
    list_texts lists;
    try {
      return run_inputs(args, line.options, con, false, lists);
    } catch (const unverified_inputs&) {
      return run_inputs(args, line.options, con, true, lists);
    }
  } catch (const command_line_error& error) {
    std::fputs(error.what(), con.err);
    return command_line_error_status;
  } catch (const fatal_error& error) {
    std::fputs(error.what(), con.err);
    return 1;
  }
  return 0;
}

}  // namespace texpage
