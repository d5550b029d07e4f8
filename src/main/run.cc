#include "main/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "arrange/alias.h"
#include "arrange/arrange.h"
#include "base/escape.h"
#include "base/format.h"
#include "input/load.h"
#include "input/paths/names.h"
#include "input/paths/names_root.h"
#include "main/check_command_line.h"
#include "main/dry_run.h"
#include "main/options.h"
#include "output/depfile.h"
#include "output/manifest.h"
#include "output/output.h"
#include "output/report.h"
#include "output/side_file.h"
#include "pages/pages.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// With --split no index limits the inputs, only the numbering of the plan
// (arrange/split_plan.h: plan_image::input).
constexpr size_t max_split_inputs = size_t(UINT32_MAX) - 1;

// What is refused before any input is read: false, with the refusal in
// `err`; `depfile` gets the dependency file's text, empty without
// --depfile.
bool check_before_reading(const char* outdir, const input_set& inputs, const run_options& options,
                          std::string& depfile, std::string* err) {
  if (!check_outdir_name(outdir, options, err)) return false;
  if (!options.split && inputs.files.size() > size_t(max_inputs)) {
    *err = "Too many input files: " + std::to_string(inputs.files.size()) +
           " (SYSTEM.IDX numbers at most " + std::to_string(max_inputs) + " subtextures)\n";
    return false;
  }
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
      if (!check_depfile_path(path, err)) return false;
    depfile = depfile_text(std::span(paths).first(1), std::span(paths).subspan(1));
  }
  return true;
}

// How one attempt at opening the inputs ended.
enum class attempt_end {
  read,                    // every header read: `failures` says what failed
  refused,                 // the expansion or a check before reading refused: `refused`
  usage,                   // no input: the usage line, nothing read
  one_input,               // one input: the line that more are needed, nothing read
  retry_looking_at_paths,  // ended early while some path was taken without a look
};

// One attempt: the inputs expanded, what is refused before reading passed,
// and every input loaded (or the first failure in input order; with
// --keep-going every failure). `load` refers to `inputs`, which stay in
// place when this is moved.
struct opened_inputs {
  attempt_end end = attempt_end::read;
  input_set inputs;
  std::string refused;
  std::string depfile;
  std::unique_ptr<loading> load;
  load_failures failures;
};

// An input's failure, whichever stage raised it, starts with the input's
// path: escaped here, once for every reader and decoder.
std::string said_at_start(const std::string& message, const std::string& path) {
  if (!message.starts_with(path) || !has_control_bytes(path)) return message;
  return escaped_path(path) + message.substr(path.size());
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
             escaped_path(pattern).c_str());
}

// The end of an attempt that stopped before every header was read: made
// again looking at every path when some path was taken without a look
// (only a first attempt takes any so).
attempt_end ended_early(const opened_inputs& opened, attempt_end end) {
  return opened.inputs.unverified > 0 ? attempt_end::retry_looking_at_paths : end;
}

// Says nothing but the progress line (and the warnings before it) once the
// headers are read (and, in an attempt that may be made again, every one of
// them was): the caller says what the outcome calls for.
opened_inputs open_inputs(const std::vector<const char*>& args, const run_options& options,
                          int jobs, bool look_at_paths, list_texts* lists, const console& con) {
  opened_inputs opened;
  // The count rules apply to the images that lists and folders yield.
  opened.inputs = expand_inputs(std::span<const char* const>(args).subspan(1), options.names, stdin,
                                look_at_paths, lists, options.filter, options.formats,
                                options.split ? max_split_inputs : size_t(max_inputs));
  opened.refused = opened.inputs.failure;
  if (!opened.refused.empty()) {
    opened.end = ended_early(opened, attempt_end::refused);
    return opened;
  }
  if (opened.inputs.files.size() <= 1) {
    opened.end = ended_early(
        opened, opened.inputs.files.empty() ? attempt_end::usage : attempt_end::one_input);
    return opened;
  }
  std::string* refused = &opened.refused;
  bool checked =
      (options.names_root.empty() || name_below_root(opened.inputs, options.names_root, refused)) &&
      (!options.unique_names || (options.keep_going ? every_name_unique(opened.inputs, refused)
                                                    : names_unique(opened.inputs, refused))) &&
      check_before_reading(args[0], opened.inputs, options, opened.depfile, refused);
  if (!checked) {
    opened.end = ended_early(opened, attempt_end::refused);
    return opened;
  }
  // Each image is converted with the chosen colour settings as it is read;
  // what each conversion cost is kept, by input, only for the report.
  opened.load =
      std::make_unique<loading>(opened.inputs.files, options.colour, !options.report.empty());
  opened.load->slices = options.slices;
  // With --alias a dry run reads the pixels too: only they show what is
  // shared. The plan of --split places every image by its size.
  opened.load->sizes_only = options.dry_run && (!options.alias || options.split);
  opened.load->keep_usable = options.dry_run && options.alias && !options.split;
  opened.failures = read_inputs(*opened.load, jobs, failure_mode(options),
                                opened.inputs.unverified > 0, options.filter, con);
  // Stopped only where a failure came while some path was taken unlooked.
  if (opened.failures.stopped) opened.end = attempt_end::retry_looking_at_paths;
  return opened;
}

// What the loading of a read attempt came to.
enum class loaded {
  usable,         // every input can be used
  inputs_failed,  // some cannot: `failures.inputs`
  area_refused,   // every input can, but by their area they fit no pages: `failures.area`
};

loaded outcome_of(const load_failures& failures) {
  if (!failures.area.empty()) return loaded::area_refused;
  return failures.inputs.empty() ? loaded::usable : loaded::inputs_failed;
}

// Every stage after the reading: the arrangement, the pages, the output set
// written and committed, then the side files. False, with the message in
// `err`, at the first that fails.
bool run_stages(const char* outdir, const side_files& sides, const std::string& depfile,
                std::vector<subtexture> subs, const std::vector<sprite_quality>& quality,
                const run_options& options, int jobs, const console& con, std::string* err) {
  // --alias: only the first of each set of identical records is placed and
  // packed; the others take its rectangle once the pages are built.
  alias_split repeats;
  if (options.alias) repeats = take_repeats(subs);
  // Standard output carries a side file given as "-" rather than the sketch.
  console arrange_con = con;
  if (sides.on_standard_output()) arrange_con.out = nullptr;
  int maxy = place_subs(subs, arrange_con);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages) {
    *err = "The arrangement needs " + std::to_string(page_count) +
           " pages (maxy = " + std::to_string(maxy) + "); SYSTEM.IDX holds at most " +
           std::to_string(max_pages) + " pages\n";
    return false;
  }
  // Under the directory's lock from here until the set is committed and the
  // report and dependency file are written: they may lie in the output
  // directory, where another run's start removes temporary files it finds.
  output_set set;
  if (!open_output_set(set, outdir, con, err)) return false;
  std::unique_ptr<page_source> pages = prepare_pages(subs, page_count, con, jobs);
  if (options.alias) subs = with_repeats(std::move(subs), std::move(repeats));
  // The report is made while the subtextures are still there and stored
  // once every output file is.
  std::vector<uint8_t> report;
  if (!sides.report.empty()) {
    std::vector<sprite_quality> in_order(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) in_order[k] = quality[subs[k].input];
    report = report_bytes({options.colour, page_count, maxy, current_folder()}, subs, in_order);
  }
  const side_bytes side{
      report, std::span(reinterpret_cast<const uint8_t*>(depfile.data()), depfile.size())};
  plan_side_files(set, sides, side);
  // The index is built while the subtextures are there, and compared with
  // the one in place before the pages are; the set takes it after them.
  built_index index =
      build_system_idx(set, target_dir_name(options, outdir), std::move(subs), page_count);
  progress(con, "Writing out GCZ files ... ");
  std::vector<size_t> page_files;
  if (!plan_gcz_files(set, *pages, page_files, jobs, err)) return false;
  size_t index_file = plan_file(set, std::move(index.file));
  // Every file is planned: writing begins (the space checked, the temporary
  // files created) before the first file that changes is written, under its
  // line: a page's, or else the index's.
  bool pages_change = any_changes(set, page_files);
  if (pages_change && !begin_writing(set, err)) return false;
  if (!write_gcz_files(set, *pages, page_files, jobs, err)) return false;
  pages.reset();
  progress(con, "Done\n");
  // The index's line covers the commit: a failure there continues it.
  progress(con, "Creating SYSTEM.IDX ... ");
  if (!pages_change && !begin_writing(set, err)) return false;
  if (!write_system_idx(set, index_file, err)) return false;
  std::string stale;
  if (options.prune) {
    plan_removals(set, page_count);
    for (const std::string& name : set.removals) stale += " " + name;
  }
  if (!commit_output_set(set, err)) return false;
  progress(con, "Done\n");
  if (!stale.empty()) progress(con, "Removed stale page files:%s\n", stale.c_str());
  return write_side_files(sides, side, con, err);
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

// A dry run once every header is read: the usable inputs' records, in
// input order (with --slice their frames). Without --keep-going the first
// bad input ends the run as it would a full one (false, the message in
// `err`); with it every bad input is named on standard error.
bool usable_records(loading& load, const std::vector<indexed_failure>& failures,
                    const run_options& options, const console& con, std::vector<subtexture>& usable,
                    std::string* err) {
  if (!options.keep_going && !failures.empty()) {
    *err = failures[0].message;
    return false;
  }
  if (failures.empty())
    progress(con, "%zu headers read\n", load.subs.size());
  else
    std::fputs(every_failure(failures, load.files.size()).c_str(), con.err);
  std::fflush(con.err);
  usable = take_subtextures(load, failures).subs;
  return true;
}

// --dry-run, once every header is read: the summary of the usable inputs on
// standard output, and the status in `status`.
bool dry_run(const input_set& inputs, loading& load, const std::vector<indexed_failure>& failures,
             const run_options& options, const console& con, int* status, std::string* err) {
  size_t images = load.subs.size() - failures.size();
  std::vector<subtexture> usable;
  if (!usable_records(load, failures, options, con, usable, err)) return false;
  if (!check_frame_count(usable.size(), err)) return false;
  dry_run_shares shares;
  if (!options.slices.empty()) shares.images = images;
  if (options.alias) {
    shares.alias = true;
    shares.repeats = take_repeats(usable).repeats.size();
  }
  bool fits =
      write_dry_run_summary(usable, inputs, failures.size(), con.out, shares, options.formats);
  *status = fits && failures.empty() ? 0 : 1;
  return true;
}

// The plan that OUTDIR/sets.json records, into `previous`: none when there
// is no such file. False, with the refusal in `err`, when it is there and
// cannot be read or parsed: the manifest is never trusted.
bool read_previous_plan(const char* outdir, std::vector<previous_set>& previous, std::string* err) {
  std::string path = outdir;
  if (!is_path_separator(path.back())) path += '/';
  path += manifest_file_name;
  const std::string said = escaped_path(path) + ": ";
  file_result opened = open_to_read(path);
  if (!opened.file.is_open()) {
    if (opened.error == ENOENT || opened.error == ENOTDIR) return true;
    *err = said + "Error opening file (" + error_text(opened.error) + ")\n";
    return false;
  }
  whole_file whole = read_whole_file(opened.file, max_manifest_size);
  switch (whole.kind) {
    case whole_file::read:
      break;
    case whole_file::not_regular:
      *err = said + "Not a regular file\n";
      return false;
    case whole_file::too_large:
      *err = said + "Larger than a manifest may be (1 GiB)\n";
      return false;
    case whole_file::failed:
      *err = said + (whole.error ? "Error reading file (" + error_text(whole.error) + ")\n"
                                 : std::string("Not enough memory to read the file\n"));
      return false;
  }
  manifest_reading reading = parse_manifest(
      std::string_view(reinterpret_cast<const char*>(whole.bytes.data()), whole.bytes.size()));
  if (!reading.value) {
    *err = said + reading.error + "\n";
    return false;
  }
  previous = previous_plan(*reading.value);
  return true;
}

// The folder key of an input: the folder argument it was found under, or
// for a file given or listed its parent folder as given ("." for none).
std::string folder_key(const input_file& file) {
  std::string key = file.below > 0 ? file.path.substr(0, file.below) : folder_of(file.path);
  while (key.size() > 1 && is_path_separator(key.back())) key.pop_back();
  return key.empty() ? "." : key;
}

// --split --dry-run, once every header is read: the plan of the usable
// inputs (and frames) on standard output, and the status in `status`.
bool split_dry_run(const char* outdir, const input_set& inputs, loading& load,
                   const std::vector<indexed_failure>& failures, const run_options& options,
                   const console& con, int* status, std::string* err) {
  std::vector<previous_set> previous;
  if (!options.replan && !read_previous_plan(outdir, previous, err)) return false;
  std::vector<subtexture> usable;
  if (!usable_records(load, failures, options, con, usable, err)) return false;
  if (usable.size() > max_split_inputs) {
    *err = "Too many subtextures: " + std::to_string(usable.size()) +
           " with the frames --slice cuts (--split plans at most " +
           std::to_string(max_split_inputs) + ")\n";
    return false;
  }
  // Each record's input file (the records come in input order) gives its
  // folder key; the plan's views point into `keys`, which is sized once.
  std::vector<std::string> keys(inputs.files.size());
  std::vector<plan_image> images(usable.size());
  for (size_t k = 0, file = 0; k < usable.size(); ++k) {
    const subtexture& record = usable[k];
    while (inputs.files[file].path.c_str() != record.path) ++file;
    if (keys[file].empty()) keys[file] = folder_key(inputs.files[file]);
    images[k] = {keys[file], record.name, uint32_t(k), record.width, record.height};
  }
  split_plan plan = plan_split(images, previous);
  if (plan.unplaceable) {
    const subtexture& record = usable[*plan.unplaceable];
    *err = escaped_path(record.path) + ": " + std::to_string(record.width) + " x " +
           std::to_string(record.height) +
           " pixels: no set holds the image (a set's pages are 1024 pixels wide, " +
           std::to_string(max_atlas_rows_in_pages) + " rows in all)\n";
    return false;
  }
  const std::string name = set_name_of(options, outdir);
  if (!plan.sets.empty())
    if (std::string fault = set_folder_fault(name, plan.sets.size() - 1); !fault.empty()) {
      *err = "The plan needs " + std::to_string(plan.sets.size()) + " sets: " + fault + "\n";
      return false;
    }
  write_split_plan(plan, images, name, con.out);
  *status = failures.empty() ? 0 : 1;
  return true;
}

// The run once the command line is parsed, with two inputs or more: false,
// with the message in `err`, when it fails; else the exit status in
// `status`.
bool run_inputs(const std::vector<const char*>& args, const run_options& options,
                const console& con, int* status, std::string* err) {
  console run_con = con;
  run_con.quiet = con.quiet || options.quiet;
  // Nothing is read while a side file would land on the set.
  // The side files are made once, here: checked now, planned with the set
  // and written after its commit.
  const side_files sides = side_files_of(options);
  if (!check_side_files(sides, args[0], err)) return false;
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
  if (attempt->end == attempt_end::retry_looking_at_paths) {
    attempt.reset();  // its memory goes before the second attempt
    attempt = open_inputs(args, options, jobs, /*look_at_paths=*/true, lists.get(), run_con);
  }
  opened_inputs& opened = *attempt;
  lists.reset();
  *status = 0;
  switch (opened.end) {
    case attempt_end::refused:
      *err = opened.refused;
      return false;
    case attempt_end::usage:
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return true;
    case attempt_end::one_input:
      std::fputs("current version needs more than one .tga", con.out);
      return true;
    case attempt_end::read:
    case attempt_end::retry_looking_at_paths:  // only a first attempt ends so
      break;
  }
  loading& load = *opened.load;
  const std::vector<indexed_failure>& failures = opened.failures.inputs;
  if (options.dry_run && options.split)
    return split_dry_run(args[0], opened.inputs, load, failures, options, run_con, status, err);
  // A dry run reaches the area check only with --alias, which reads the
  // pixels; its summary says what the area check would refuse, as it does
  // without --alias.
  if (options.dry_run) return dry_run(opened.inputs, load, failures, options, run_con, status, err);
  if (!every_input_usable(load, opened.failures, options.keep_going, run_con, err)) return false;
  subtexture_set records = take_subtextures(load);
  return run_stages(args[0], sides, opened.depfile, std::move(records.subs), records.quality,
                    options, jobs, run_con, err);
}

}  // namespace

load_failures read_inputs(loading& load, int jobs, on_failure mode, bool may_look_again,
                          const path_filter& filter, const console& con) {
  load_failures failures =
      load_inputs(load, jobs, mode, [&](const std::vector<indexed_failure>& failed) {
        if (!failed.empty() && may_look_again) return false;
        warn_of_unused_patterns(filter, con);
        progress(con, "Reading TGA files ... ");
        return true;
      });
  for (indexed_failure& failure : failures.inputs)
    failure.message = said_at_start(failure.message, load.files[failure.index].path);
  return failures;
}

bool every_input_usable(const loading& load, const load_failures& failures, bool keep_going,
                        const console& con, std::string* err) {
  switch (outcome_of(failures)) {
    case loaded::area_refused:
      *err = failures.area;
      return false;
    case loaded::inputs_failed:
      *err = keep_going ? every_failure(failures.inputs, load.files.size())
                        : failures.inputs[0].message;
      return false;
    case loaded::usable:
      break;
  }
  progress(con, "%d read\n", int(load.subs.size()));
  return true;
}

int run(int argc, const char* const* argv, const console& con) {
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
  // Until the sets are written, a run with --split only plans them: no
  // collection is left half-written.
  if (line.options.split && !line.options.dry_run) {
    std::fputs(
        "texpage: writing a collection (--split) is not built yet; --split --dry-run plans it\n",
        con.err);
    return command_line_error_status;
  }
  const std::vector<const char*>& args = line.positional;
  if (args.size() <= 1 && !line.options.check_command_line) {
    std::fputs("usage: [outdir] [infiles...]\n", con.out);
    return 0;
  }
  // The one way a run fails: a step's message, said once every step has
  // cleaned up after itself. (A stage that still dies is taken the same way.)
  int status = 0;
  std::string err;
  bool ran = false;
  try {
    ran = line.options.check_command_line ? check_command_line(args, line.options, &err)
                                          : run_inputs(args, line.options, con, &status, &err);
  } catch (const fatal_error& error) {
    err = error.what();
  }
  if (!ran) {
    std::fputs(err.c_str(), con.err);
    return 1;
  }
  return status;
}

}  // namespace texpage
