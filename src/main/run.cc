#include "main/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "arrange/alias.h"
#include "arrange/arrange.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"
#include "base/pool.h"
#include "input/load.h"
#include "input/paths/names.h"
#include "input/paths/names_root.h"
#include "main/check_command_line.h"
#include "main/dry_run.h"
#include "main/options.h"
#include "output/collection.h"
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
           " (SYSTEM.IDX numbers at most " + std::to_string(max_inputs) + " subtextures)" +
           split_hint + "\n";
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
    // With --split the manifest is the one target.
    std::vector<std::string> paths = {options.split ? manifest_path(outdir)
                                                    : index_file_path(outdir)};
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
// The animations of which only the first frame was taken: without
// --frames, or cut by a --slice rule.
void warn_of_left_frames(const loading& load, const console& con) {
  for (size_t i = 0; i < load.pending.size(); ++i)
    if (load.pending[i].frames > 1 && (!load.all_frames || load.pending[i].slice))
      progress(
          con,
          "texpage: warning: %s holds %u frames; only the first is taken (--frames takes each)\n",
          escaped_path(load.files[i].path).c_str(), unsigned(load.pending[i].frames));
}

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
  bool named =
      options.names_root.empty() || name_below_root(opened.inputs, options.names_root, refused);
  if (named && options.keep_extension) keep_extensions(opened.inputs);
  bool checked =
      named &&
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
  opened.load->all_frames = options.frames;
  // With --alias a dry run reads the pixels too: only they show what is
  // shared; so with --frames, where only decoding counts an animation's
  // frames. The plan of --split places every image by its size.
  // (A plan of --split needs the frames, not what the sets share.)
  const bool decoded = options.split ? options.frames : options.alias || options.frames;
  opened.load->sizes_only = options.dry_run && !decoded;
  opened.load->keep_usable = options.dry_run && decoded;
  opened.load->one_index = !options.split;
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

// One set's stages after the reading, up to its commit: the arrangement,
// the pages, and the set's files planned, written to their temporaries and
// synced, under the lines "Writing out GCZ files ... Done" and "Creating
// SYSTEM.IDX ... ". What differs between a plain run's set and a set of a
// collection is in `target`.
struct set_target {
  std::function<bool(output_set&, std::string*)> open;  // opens and locks the set's directory
  std::string target_dir;                               // its name in the index's page paths
  const side_files* sides = nullptr;                    // the side files counted in its space check
  const std::string* depfile = nullptr;
  std::string* sketch = nullptr;  // takes the sketch instead of standard output
  bool prune = false;
};

struct staged_set {
  output_set set;
  int page_count = 0;
  int maxy = 0;
  std::vector<uint8_t> report;
  uint64_t pixels = 0;  // the sprites' area on the pages
};

bool stage_set(std::vector<subtexture> subs, const std::vector<sprite_quality>& quality,
               const run_options& options, const set_target& target, int jobs, const console& con,
               staged_set& staged, std::string* err) {
  // --alias: only the first of each set of identical records is placed and
  // packed; the others take its rectangle once the pages are built.
  alias_split repeats;
  if (options.alias) repeats = take_repeats(subs);
  // Standard output carries a side file given as "-" rather than the sketch.
  console arrange_con = con;
  if (target.sides && target.sides->on_standard_output()) arrange_con.out = nullptr;
  int maxy = place_subs(subs, arrange_con, {.within_pages = options.within_pages}, target.sketch);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages) {
    *err = "The arrangement needs " + std::to_string(page_count) +
           " pages (maxy = " + std::to_string(maxy) + "); SYSTEM.IDX holds at most " +
           std::to_string(max_pages) + " pages" + split_hint + "\n";
    return false;
  }
  staged.page_count = page_count;
  staged.maxy = maxy;
  for (const subtexture& sub : subs) staged.pixels += uint64_t(sub.width) * sub.height;
  // Under the directory's lock from here until the set is committed and the
  // report and dependency file are written: they may lie in the output
  // directory, where another run's start removes temporary files it finds.
  output_set& set = staged.set;
  if (!target.open(set, err)) return false;
  std::unique_ptr<page_source> pages = prepare_pages(subs, page_count, con, jobs);
  if (options.alias) subs = with_repeats(std::move(subs), std::move(repeats));
  // The report is made while the subtextures are still there and stored
  // once every output file is.
  if (!options.report.empty()) {
    std::vector<sprite_quality> in_order(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) in_order[k] = quality[subs[k].input];
    staged.report =
        report_bytes({options.colour, page_count, maxy, current_folder()}, subs, in_order);
  }
  if (target.sides)
    plan_side_files(
        set, *target.sides,
        {staged.report, std::span(reinterpret_cast<const uint8_t*>(target.depfile->data()),
                                  target.depfile->size())});
  // The index is built while the subtextures are there, and compared with
  // the one in place before the pages are; the set takes it after them.
  built_index index = build_system_idx(set, target.target_dir, std::move(subs), page_count);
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
  if (target.prune) plan_removals(set, page_count);
  return true;
}

// A plain run's stages after the reading: its one set staged, committed,
// then the side files. False, with the message in `err`, at the first that
// fails.
bool run_stages(const char* outdir, const side_files& sides, const std::string& depfile,
                std::vector<subtexture> subs, const std::vector<sprite_quality>& quality,
                const run_options& options, int jobs, const console& con, std::string* err) {
  set_target target;
  target.open = [&](output_set& set, std::string* failure) {
    return open_output_set(set, outdir, con, failure);
  };
  target.target_dir = target_dir_name(options, outdir);
  target.sides = &sides;
  target.depfile = &depfile;
  target.prune = options.prune;
  staged_set staged;
  if (!stage_set(std::move(subs), quality, options, target, jobs, con, staged, err)) return false;
  output_set& set = staged.set;
  std::string stale;
  for (const std::string& name : set.removals) stale += " " + name;
  if (!commit_output_set(set, err)) return false;
  progress(con, "Done\n");
  if (!stale.empty()) progress(con, "Removed stale page files:%s\n", stale.c_str());
  const side_bytes side{
      staged.report, std::span(reinterpret_cast<const uint8_t*>(depfile.data()), depfile.size())};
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
  warn_of_left_frames(load, con);
  std::fflush(con.err);
  if (size_t images = load.files.size() - failures.size(); images < 2) {
    *err = too_few_images(images, options);
    return false;
  }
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
  shares.placement.within_pages = options.within_pages;
  if (!options.slices.empty() || options.frames) shares.images = images;
  shares.slices = !options.slices.empty();
  shares.frames = options.frames;
  if (options.alias) {
    shares.alias = true;
    shares.repeats = take_repeats(usable).repeats.size();
  }
  bool fits =
      write_dry_run_summary(usable, inputs, failures.size(), con.out, shares, options.formats);
  *status = fits && failures.empty() ? 0 : 1;
  return true;
}

// The plan that OUTDIR/sets.json records, into `previous` (and the NAME of
// its sets' folders into `name`): none when there is no such file. False,
// with the refusal in `err`, when it is there and cannot be read or parsed:
// the manifest is never trusted.
bool read_previous_plan(const char* outdir, std::vector<previous_set>& previous, std::string& name,
                        std::string* err) {
  const std::string path = manifest_path(outdir);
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
  name = reading.name;
  return true;
}

// The folder key of an input: the folder argument it was found under, or
// for a file given or listed its parent folder as given ("." for none).
std::string folder_key(const input_file& file) {
  std::string key = file.below > 0 ? file.path.substr(0, file.below) : folder_of(file.path);
  while (key.size() > 1 && is_path_separator(key.back())) key.pop_back();
  return key.empty() ? "." : key;
}

// The plan of a collection: the records' folder keys and plan images (the
// images' views point into `keys`), the plan, and the sets' NAME.
struct collection_plan {
  std::vector<std::string> keys;
  std::vector<plan_image> images;
  split_plan plan;
  std::string name;
};

// Plans `records` (in input order) into sets, keeping what `previous` held
// where it still fits: false, with the refusal in `err`, when an image fits
// no set or the sets' folders cannot all be named.
bool plan_collection(const char* outdir, const input_set& inputs,
                     std::span<const subtexture> records, std::span<const previous_set> previous,
                     const run_options& options, collection_plan& planned, std::string* err) {
  if (records.size() > max_split_inputs) {
    *err = "Too many subtextures: " + std::to_string(records.size()) +
           " with the frames --slice cuts (--split plans at most " +
           std::to_string(max_split_inputs) + ")\n";
    return false;
  }
  // Each record's input file (the records come in input order) gives its
  // folder key; the plan's views point into `keys`, which is sized once.
  planned.keys.assign(inputs.files.size(), std::string());
  planned.images.resize(records.size());
  for (size_t k = 0, file = 0; k < records.size(); ++k) {
    const subtexture& record = records[k];
    while (inputs.files[file].path.c_str() != record.path) ++file;
    if (planned.keys[file].empty()) planned.keys[file] = folder_key(inputs.files[file]);
    planned.images[k] = {planned.keys[file], record.name, uint32_t(k), record.width, record.height};
  }
  planned.plan = plan_split(planned.images, previous, {.within_pages = options.within_pages});
  if (planned.plan.unplaceable) {
    const subtexture& record = records[*planned.plan.unplaceable];
    if (options.within_pages && record.height > page_side) refuse_taller_than_page(record);
    *err = escaped_path(record.path) + ": " + std::to_string(record.width) + " x " +
           std::to_string(record.height) +
           " pixels: no set holds the image (a set's pages are 1024 pixels wide, " +
           std::to_string(max_atlas_rows_in_pages) + " rows in all)\n";
    return false;
  }
  planned.name = set_name_of(options, outdir);
  if (!planned.plan.sets.empty())
    if (std::string fault = set_folder_fault(planned.name, planned.plan.sets.size() - 1);
        !fault.empty()) {
      *err =
          "The plan needs " + std::to_string(planned.plan.sets.size()) + " sets: " + fault + "\n";
      return false;
    }
  return true;
}

// --split --dry-run, once every header is read: the plan of the usable
// inputs (and frames) on standard output, and the status in `status`.
bool split_dry_run(const char* outdir, const input_set& inputs, loading& load,
                   const std::vector<indexed_failure>& failures, const run_options& options,
                   const console& con, int* status, std::string* err) {
  std::vector<previous_set> previous;
  std::string old_name;
  if (!options.replan && !read_previous_plan(outdir, previous, old_name, err)) return false;
  std::vector<subtexture> usable;
  if (!usable_records(load, failures, options, con, usable, err)) return false;
  collection_plan planned;
  if (!plan_collection(outdir, inputs, usable, previous, options, planned, err)) return false;
  write_split_plan(planned.plan, planned.images, planned.name, con.out);
  *status = failures.empty() ? 0 : 1;
  return true;
}

// The manifest of the planned collection (its page counts once the sets are
// arranged).
manifest manifest_of(const collection_plan& planned, std::span<const subtexture> records) {
  manifest m;
  m.sets.resize(planned.plan.sets.size());
  for (size_t k = 0; k < m.sets.size(); ++k) {
    manifest_set& set = m.sets[k];
    set.dir = set_dir_name(planned.name, k);
    for (uint32_t i : planned.plan.sets[k].images) {
      const plan_image& image = planned.images[i];
      set.subtextures.push_back(
          {records[i].name, records[i].path, std::string(image.folder), image.width, image.height});
    }
  }
  return m;
}

// The report of a collection: each set's report with its folder first,
//   {"sets": [{"dir": "art0", "colour": ...}, ...]}
std::vector<uint8_t> collection_report(const collection_plan& planned,
                                       std::span<const staged_set> staged) {
  std::string text = "{\"sets\": [";
  for (size_t k = 0; k < staged.size(); ++k) {
    std::string_view report(reinterpret_cast<const char*>(staged[k].report.data()),
                            staged[k].report.size());
    while (!report.empty() && report.back() == '\n') report.remove_suffix(1);
    text += k == 0 ? "\n" : ",\n";
    text += "{\"dir\": " + json_string(set_dir_name(planned.name, k)) + ", ";
    text += report.substr(1);
  }
  text += "]}\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A collection run (--split) once every input is read: the collection
// locked, the sets planned (keeping the manifest's plan), staged side by
// side, committed as one, then the side files.
bool run_collection(const char* outdir, const input_set& inputs, const side_files& sides,
                    const std::string& depfile, std::vector<subtexture> records,
                    const std::vector<sprite_quality>& quality, const run_options& options,
                    int jobs, const console& con, std::string* err) {
  collection_plan planned;
  collection coll;
  if (!open_collection(coll, outdir, set_name_of(options, outdir), con, err)) return false;
  std::vector<previous_set> previous;
  std::string old_name;
  if (!options.replan && !read_previous_plan(outdir, previous, old_name, err)) return false;
  progress(con, "Planning sets ... ");
  if (!plan_collection(outdir, inputs, records, previous, options, planned, err)) return false;
  const size_t count = planned.plan.sets.size();
  progress(con, "%zu %s\n", count, count == 1 ? "set" : "sets");
  // Each set's folder is made and locked in number order before any is
  // staged; the sets are then placed and written side by side.
  const console quiet{nullptr, nullptr, true};
  std::vector<staged_set> staged(count);
  for (size_t k = 0; k < count; ++k)
    if (!open_collection_set(coll, k, staged[k].set, con, err)) return false;
  // The manifest is made while the records are all there.
  manifest contents = manifest_of(planned, records);
  std::vector<std::string> sketches(count);
  const int side_by_side = int(std::min<size_t>(std::max(jobs, 1), std::max<size_t>(count, 1)));
  const int jobs_each = std::max(1, jobs / side_by_side);
  progress(con, "Writing %zu %s ... ", count, count == 1 ? "set" : "sets");
  if (std::FILE* stream = progress_stream(con)) std::fflush(stream);
  std::optional<indexed_failure> failure = for_each_in_order(count, side_by_side, 1, [&](size_t k) {
    std::vector<subtexture> subs;
    subs.reserve(planned.plan.sets[k].images.size());
    for (uint32_t i : planned.plan.sets[k].images) subs.push_back(std::move(records[i]));
    set_target target;
    target.open = [](output_set&, std::string*) { return true; };
    target.target_dir = set_dir_name(planned.name, k);
    if (con.out && !sides.on_standard_output()) target.sketch = &sketches[k];
    target.prune = true;  // a set folder is texpage's own
    std::string failed;
    if (!stage_set(std::move(subs), quality, options, target, jobs_each, quiet, staged[k], &failed))
      throw fatal_error(failed);
  });
  if (failure) {
    *err = failure->message;
    return false;
  }
  for (size_t k = 0; k < count; ++k) contents.sets[k].pages = staged[k].page_count;
  const std::string manifest_bytes = manifest_text(contents);
  std::vector<output_set*> sets(count);
  for (size_t k = 0; k < count; ++k) sets[k] = &staged[k].set;
  std::vector<std::string> stale = stale_set_folders(coll, count, old_name);
  std::vector<bool> changed;
  if (!commit_collection(
          coll, sets,
          std::span(reinterpret_cast<const uint8_t*>(manifest_bytes.data()), manifest_bytes.size()),
          stale, changed, err))
    return false;
  progress(con, "Done\n");
  for (const std::string& sketch : sketches)
    if (!sketch.empty()) std::fwrite(sketch.data(), 1, sketch.size(), con.out);
  for (size_t k = 0; k < count; ++k) {
    const staged_set& set = staged[k];
    progress(con, "%s: %s\n",
             set_line(k, set_dir_name(planned.name, k), planned.plan.sets[k].images.size(),
                      set.page_count, set.maxy, set.pixels)
                 .c_str(),
             changed[k] ? "written" : "unchanged");
  }
  if (!stale.empty()) {
    std::string removed;
    for (const std::string& dir : stale) removed += " " + escaped_path(dir);
    progress(con, "Removed set folders the collection no longer needs:%s\n", removed.c_str());
  }
  std::vector<uint8_t> report;
  if (!options.report.empty()) report = collection_report(planned, staged);
  const side_bytes side{
      report, std::span(reinterpret_cast<const uint8_t*>(depfile.data()), depfile.size())};
  return write_side_files(sides, side, con, err);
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
  if (options.split
          ? !check_collection_side_files(sides, args[0], set_name_of(options, args[0]), err)
          : !check_side_files(sides, args[0], err))
    return false;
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
    case attempt_end::one_input:
      if (options.dry_run) {
        *err = too_few_images(opened.inputs.files.size(), options);
        return false;
      }
      std::fputs(opened.end == attempt_end::usage ? "usage: [outdir] [infiles...]\n"
                                                  : "current version needs more than one .tga",
                 con.out);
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
  if (options.split)
    return run_collection(args[0], opened.inputs, sides, opened.depfile, std::move(records.subs),
                          records.quality, options, jobs, run_con, err);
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
        for (const slice_rule* rule : unused_slice_rules(load.slices, load.files))
          progress(con, "texpage: warning: --slice=%s cut no input\n",
                   escaped_path(rule->text).c_str());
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
  warn_of_left_frames(load, con);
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
  const std::vector<const char*>& args = line.positional;
  if (args.size() <= 1 && !line.options.check_command_line) {
    if (line.options.dry_run) {
      std::fputs(too_few_images(0, line.options).c_str(), con.err);
      return 1;
    }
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
