#include "main/run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "arrange/alias.h"
#include "arrange/arrange.h"
#include "base/format.h"
#include "base/shown.h"
#include "input/load.h"
#include "input/paths/names.h"
#include "input/paths/names_root.h"
#include "main/check_command_line.h"
#include "main/dry_run.h"
#include "main/options.h"
#include "output/depfile.h"
#include "output/output.h"
#include "output/report.h"
#include "output/side_file.h"
#include "pages/pages.h"

namespace texpage {
namespace {

// What is refused before any input is read, said as a fatal error would say
// it, or empty; `depfile` gets the dependency file's text, empty without
// --depfile.
std::string check_before_reading(const char* outdir, const input_set& inputs,
                                 const run_options& options, std::string& depfile) {
  if (std::string refused = outdir_name_refusal(outdir, options); !refused.empty()) return refused;
  if (inputs.files.size() > size_t(max_inputs))
    return "Too many input files: " + std::to_string(inputs.files.size()) +
           " (SYSTEM.IDX numbers at most " + std::to_string(max_inputs) + " subtextures)\n";
  // The dependency file's text is formed before any input is read, so that
  // a path it cannot name is refused before anything is written; the file
  // itself is written only once every output is complete.
  if (!options.depfile.empty()) {
    // SYSTEM.IDX is the one target: ninja wants every target of a dependency
    // file declared as an output of its build edge, and the page files
    // cannot be, as their number follows from the inputs. The prerequisites:
    // every image, then every list file and folder read.
    std::vector<std::string> paths = {index_file_path(outdir)};
    paths.reserve(1 + inputs.files.size() + inputs.walked.size());
    for (const input_file& file : inputs.files) paths.push_back(file.path);
    paths.insert(paths.end(), inputs.walked.begin(), inputs.walked.end());
    for (const std::string& path : paths)
      if (std::string refused = depfile_refusal(path); !refused.empty()) return refused;
    depfile = depfile_text(std::span(paths).first(1), std::span(paths).subspan(1));
  }
  return {};
}

// One attempt: the inputs expanded, what is refused before reading passed,
// and every input loaded (or the first failure in input order; with
// --keep-going every failure). `load` refers to `inputs`, which stay in
// place when this is moved.
struct opened_inputs {
  input_set inputs;
  std::string refused;      // what the expansion or the checks before reading refused
  bool ends_early = false;  // nothing or one file: nothing is read
  std::string depfile;
  std::unique_ptr<loading> load;
  load_failures failures;

  // Ended before every header was read while some path was taken without
  // a look: the attempt is made again looking at every path.
  bool unsure() const {
    return inputs.unverified > 0 && (!refused.empty() || ends_early || failures.stopped);
  }
};

// An input's failure, whichever stage raised it, starts with the input's
// path: escaped here, once for every reader and decoder.
std::string said_at_start(const std::string& message, const std::string& path) {
  if (!message.starts_with(path) || !has_control_bytes(path)) return message;
  return said(path) + message.substr(path.size());
}

on_failure failure_mode(const run_options& options) {
  return options.keep_going ? on_failure::go_on : on_failure::stop;
}

// An --include or --exclude that matched no image of any walk is likely a
// slip: said on lines of their own before the reading's progress line, so
// that a message ending the run still continues that line.
void warn_of_unused_patterns(const path_filter& filter, const console& con) {
  for (const std::string& pattern : filter.unused())
    progress(con, "texpage: warning: %s matched no image in any folder walk\n",
             said(pattern).c_str());
}

// Says nothing but the progress line (and the warnings before it) once the
// headers are read (and, in an attempt that may be made again, every one of
// them was): the caller says what the outcome calls for.
opened_inputs open_inputs(const std::vector<const char*>& args, const run_options& options,
                          int jobs, bool look_at_paths, list_texts* lists, const console& con) {
  opened_inputs opened;
  // The count rules apply to the images that lists and folders yield.
  opened.inputs = expand_inputs(std::span<const char* const>(args).subspan(1), options.names, stdin,
                                look_at_paths, lists, options.filter, options.formats);
  opened.refused = opened.inputs.failure;
  if (!opened.refused.empty()) return opened;
  opened.ends_early = opened.inputs.files.size() <= 1;
  if (opened.ends_early) return opened;
  if (!options.names_root.empty())
    opened.refused = name_below_root(opened.inputs, options.names_root);
  if (options.unique_names && opened.refused.empty())
    opened.refused =
        options.keep_going ? every_shared_name(opened.inputs) : shared_name(opened.inputs);
  if (opened.refused.empty())
    opened.refused = check_before_reading(args[0], opened.inputs, options, opened.depfile);
  if (!opened.refused.empty()) return opened;
  // Each image is converted with the chosen colour settings as it is read;
  // what each conversion cost is kept, by input, only for the report.
  opened.load =
      std::make_unique<loading>(opened.inputs.files, options.colour, !options.report.empty());
  opened.load->slices = options.slices;
  // With --alias a dry run reads the pixels too: only they show what is shared.
  opened.load->sizes_only = options.dry_run && !options.alias;
  opened.load->keep_usable = options.dry_run && options.alias;
  opened.failures = load_inputs(*opened.load, jobs, failure_mode(options),
                                [&](const std::vector<indexed_failure>& failed) {
                                  if (!failed.empty() && opened.inputs.unverified > 0) return false;
                                  warn_of_unused_patterns(options.filter, con);
                                  progress(con, "Reading TGA files ... ");
                                  return true;
                                });
  for (indexed_failure& failure : opened.failures.inputs)
    failure.message = said_at_start(failure.message, opened.inputs.files[failure.index].path);
  return opened;
}

void run_stages(const char* outdir, const std::string& depfile, std::vector<subtexture> subs,
                const std::vector<sprite_quality>& quality, const run_options& options, int jobs,
                const console& con) {
  // --alias: only the first of each set of identical records is placed and
  // packed; the others take its rectangle once the pages are built.
  alias_split repeats;
  if (options.alias) repeats = take_repeats(subs);
  // Standard output carries a side file given as "-" rather than the sketch.
  console arrange_con = con;
  if (is_standard_output(options.report) || is_standard_output(options.depfile))
    arrange_con.out = nullptr;
  int maxy = place_subs(subs, arrange_con);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages)
    die("The arrangement needs %d pages (maxy = %d); SYSTEM.IDX holds at most %d pages\n",
        page_count, maxy, max_pages);
  // Under the directory's lock from here until the set is committed and the
  // report and dependency file are written: they may lie in the output
  // directory, where another run's start removes temporary files it finds.
  output_set set = open_output_set(outdir, con);
  std::unique_ptr<page_source> pages = prepare_pages(subs, page_count, con, jobs);
  if (options.alias) subs = with_repeats(std::move(subs), std::move(repeats));
  // The report is made while the subtextures are still there and stored
  // once every output file is.
  std::vector<uint8_t> report;
  if (!options.report.empty()) {
    std::vector<sprite_quality> in_order(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) in_order[k] = quality[subs[k].input];
    report = report_bytes({options.colour, page_count, maxy}, subs, in_order);
    plan_side_file(set, options.report, report);
  }
  std::span<const uint8_t> depfile_bytes(reinterpret_cast<const uint8_t*>(depfile.data()),
                                         depfile.size());
  if (!options.depfile.empty()) plan_side_file(set, options.depfile, depfile_bytes);
  // The index is built while the subtextures are there, and compared with
  // the one in place before the pages are; the set takes it after them.
  built_index index =
      build_system_idx(set, target_dir_name(options, outdir), std::move(subs), page_count);
  progress(con, "Writing out GCZ files ... ");
  std::vector<size_t> page_files = plan_gcz_files(set, *pages, jobs);
  size_t index_file = plan_file(set, std::move(index.file));
  // Every file is planned: writing begins (the room checked, the temporary
  // files created) before the first file that changes is written, under its
  // line: a page's, or else the index's.
  bool pages_change = any_changes(set, page_files);
  if (pages_change) begin_writing(set);
  write_gcz_files(set, *pages, page_files, jobs);
  pages.reset();
  progress(con, "Done\n");
  // The index's line covers the commit: a failure there continues it.
  progress(con, "Creating SYSTEM.IDX ... ");
  if (!pages_change) begin_writing(set);
  write_system_idx(set, index_file);
  std::string stale;
  if (options.prune) {
    plan_removals(set, page_count);
    for (const std::string& name : set.removals) stale += " " + name;
  }
  commit_output_set(set);
  progress(con, "Done\n");
  if (!stale.empty()) progress(con, "Removed stale page files:%s\n", stale.c_str());
  if (!options.report.empty()) write_report(options.report, report, con);
  if (is_standard_output(options.depfile))
    write_standard_output(depfile_bytes, con.out);
  else if (!options.depfile.empty())
    write_depfile(options.depfile, depfile);
}

// --keep-going: every input that cannot be used, in input order, each with
// the message it gets on its own, then how many of how many.
std::string every_failure(const std::vector<indexed_failure>& failures, size_t inputs) {
  std::string text;
  for (const indexed_failure& failure : failures) text += failure.message;
  char count[96];
  std::snprintf(count, sizeof count, "%zu of %zu inputs cannot be used\n", failures.size(), inputs);
  return text + count;
}

// --dry-run, once every header is read: the summary of the usable inputs on
// standard output. Without --keep-going the first bad input ends the run as
// it would a full one.
int dry_run(const input_set& inputs, loading& load, const std::vector<indexed_failure>& failures,
            const run_options& options, const console& con) {
  if (!options.keep_going) die_on(failures);
  if (failures.empty())
    progress(con, "%zu headers read\n", load.subs.size());
  else
    std::fputs(every_failure(failures, load.files.size()).c_str(), con.err);
  std::fflush(con.err);
  size_t images = load.subs.size() - failures.size();
  std::vector<subtexture> usable = take_subtextures(load, failures).subs;
  if (std::string refused = frame_count_refusal(usable.size()); !refused.empty())
    die("%s", refused.c_str());
  dry_run_shares shares;
  if (!options.slices.empty()) shares.images = images;
  if (options.alias) {
    shares.alias = true;
    shares.repeats = take_repeats(usable).repeats.size();
  }
  bool fits =
      write_dry_run_summary(usable, inputs, failures.size(), con.out, shares, options.formats);
  return fits && failures.empty() ? 0 : 1;
}

int run_inputs(const std::vector<const char*>& args, const run_options& options,
               const console& con) {
  console run_con = con;
  run_con.quiet = con.quiet || options.quiet;
  // Nothing is read while a side file would land on the set.
  if (!options.report.empty()) check_side_file(options.report, "--report", args[0]);
  if (!options.depfile.empty()) check_side_file(options.depfile, "--depfile", args[0]);
  int jobs = resolve_jobs(options.jobs);
  // A plain path costs a look (is it a folder?) before it is read, as much
  // as opening it. So the inputs are first expanded taking every plain path
  // for a file, and read as such: reading a file's header shows it is one.
  // Should anything fail or end the run before every header is read, while
  // some path was taken without a look, the arguments are expanded again
  // looking at each path, and read again; only that attempt says anything.
  // The lists are read once, and no further than the expansion gets (it
  // stops past 65535 inputs): the second expansion takes what the first
  // read from `lists`, and reads on only where it gets further.
  kept_lists lists = keep_lists();
  std::optional<opened_inputs> attempt =
      open_inputs(args, options, jobs, /*look_at_paths=*/false, lists.get(), run_con);
  if (attempt->unsure()) {
    attempt.reset();  // its memory goes before the second attempt
    attempt = open_inputs(args, options, jobs, /*look_at_paths=*/true, lists.get(), run_con);
  }
  opened_inputs& opened = *attempt;
  lists.reset();
  if (!opened.refused.empty()) die("%s", opened.refused.c_str());
  if (opened.inputs.files.empty()) {
    std::fputs("usage: [outdir] [infiles...]\n", con.out);
    return 0;
  }
  if (opened.ends_early) {
    std::fputs("current version needs more than one .tga", con.out);
    return 0;
  }
  loading& load = *opened.load;
  const std::vector<indexed_failure>& failures = opened.failures.inputs;
  // A dry run reaches the area check only with --alias, which reads the pixels.
  if (options.dry_run && opened.failures.area.empty())
    return dry_run(opened.inputs, load, failures, options, run_con);
  if (!opened.failures.area.empty()) die("%s", opened.failures.area.c_str());
  if (!options.keep_going) die_on(failures);
  if (!failures.empty()) die("%s", every_failure(failures, load.files.size()).c_str());
  progress(run_con, "%d read\n", int(load.subs.size()));
  subtexture_set records = take_subtextures(load);
  run_stages(args[0], opened.depfile, std::move(records.subs), records.quality, options, jobs,
             run_con);
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv, const console& con) {
  try {
    command_line line = parse_command_line(argc, argv);
    if (!line.mistake.empty()) {
      std::fprintf(con.err, "texpage: %s\n", line.mistake.c_str());
      return command_line_error_status;
    }
    if (line.options.help) {
      write_help(con.out);
      return 0;
    }
    if (line.options.version) {
      write_version(con.out);
      return 0;
    }
    const std::vector<const char*>& args = line.positional;
    if (line.options.check_command_line) return check_command_line(args, line.options);
    if (args.size() <= 1) {
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return 0;
    }
    return run_inputs(args, line.options, con);
  } catch (const fatal_error& error) {
    std::fputs(error.what(), con.err);
    return 1;
  }
  return 0;
}

}  // namespace texpage
