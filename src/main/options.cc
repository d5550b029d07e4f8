/*
 * Turns the command line into run_options and prints the help and version texts. One table drives
 * the work: a row ties an option's name to its help and to a function that stores the value and
 * returns an empty string, or the message of the mistake. Rules between two options are checked as
 * either one is applied, or, for those tied to --split, after the whole line is parsed. The
 * functions at the end derive from the parsed options the names of folders and side files that the
 * rest of the run uses.
 */
#include "main/options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "base/format.h"
#include "base/jobs.h"
#include "base/nearest.h"
#include "input/formats/formats.h"
#include "output/manifest.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// TEXPAGE_VERSION has to be a string literal, since it is joined to the text before it at compile
// time.
constexpr const char* version_text = "texpage " TEXPAGE_VERSION;

// A value as the messages quote it.
std::string quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

// --alpha-threshold goes with the threshold rule only, whichever comes first.
std::string check_alpha_options(const run_options& o) {
  // The flag is tested first because colour.alpha may be unset; apply_alpha_threshold fills it
  // before raising the flag, so the dereference has a rule to read. Both options call this check:
  // --alpha=dither --alpha-threshold=100 is refused at the second option, and so is the reverse
  // order.
  if (o.alpha_threshold_given && o.colour.alpha->mode != alpha_mode::threshold)
    return std::string("option --alpha-threshold applies only to --alpha=threshold, not --alpha=") +
           alpha_mode_name(o.colour.alpha->mode);
  return {};
}

// --names-root names by paths: --names=file goes against it, in either order.
std::string check_names_options(const run_options& o) {
  // names_given tells a --names=file that was typed from the same value standing as the default.
  // Without it, --names-root alone would be refused.
  if (!o.names_root.empty() && o.names_given && o.names == naming::file_name)
    return "option --names-root names by paths, not with --names=file";
  return {};
}

// "-" is standard output for one side file, not for both.
std::string apply_side_file(std::string& path, std::string_view value, const char* option,
                            const run_options& o) {
  // An empty path means that no such side file was asked for, so an empty value cannot be accepted
  // as a name.
  if (value.empty()) return std::string("option --") + option + " needs a file name";
  // `path` refers to a member of `o` (report or depfile), so this assignment is already visible in
  // the test below, though `o` is const here. Passing a string from elsewhere would make that test
  // miss the new value.
  path = std::string(value);
  if (o.report == "-" && o.depfile == "-")
    return "options --report and --depfile cannot both be \"-\": standard output takes one";
  return {};
}

// Handles --alpha. The stored rule changes only once the name has been recognised, so a bad value
// leaves it as it was.
std::string apply_alpha(run_options& o, std::string_view value) {
  std::optional<alpha_mode> mode = parse_alpha_mode(value);
  if (!mode) return "option --alpha takes threshold, dither or diffuse, not " + quoted(value);
  // A rule is created only when there is none, which keeps a threshold given earlier:
  // --alpha-threshold=100 --alpha=threshold still uses 100.
  if (!o.colour.alpha) o.colour.alpha = alpha_rule{};
  o.colour.alpha->mode = *mode;
  return check_alpha_options(o);
}

// Handles --alpha-threshold. The number must take up the whole value, in plain decimal digits.
std::string apply_alpha_threshold(run_options& o, std::string_view value) {
  int threshold = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threshold);
  // The error code catches an empty value, one without digits and one too big for an int; the end
  // pointer catches trailing text such as "12x"; the range catches 0, 256 and negative numbers,
  // which from_chars does parse.
  if (error != std::errc() || end != value.data() + value.size() || threshold < 1 ||
      threshold > 255)
    return "option --alpha-threshold needs an alpha from 1 to 255, not " + quoted(value);
  // Creates the rule if --alpha has not done so, with its default mode. An existing rule keeps its
  // mode, which the check below then judges.
  if (!o.colour.alpha) o.colour.alpha = alpha_rule{};
  o.colour.alpha->threshold = uint32_t(threshold);
  // Raised before the check, which does nothing while it is false.
  o.alpha_threshold_given = true;
  return check_alpha_options(o);
}

// parse_jobs decides what counts as a thread count; on a refusal o.jobs keeps its value and the
// message quotes the text as given.
std::string apply_jobs(run_options& o, std::string_view value) {
  std::optional<int> jobs = parse_jobs(value);
  if (!jobs) return jobs_mistake(quoted(value));
  o.jobs = *jobs;
  return {};
}

// --colour and --color; the message names the spelling given.
std::string apply_colour(run_options& o, std::string_view value, const char* spelling) {
  // An unknown mode leaves o.colour.mode unchanged. `spelling` is used in the message alone: both
  // spellings store to the same field, so when both are given without a mistake the later one
  // holds.
  std::optional<colour_mode> mode = parse_colour_mode(value);
  if (!mode)
    return std::string("option --") + spelling +
           " takes top-bits, round, ordered or diffuse, not " + quoted(value);
  o.colour.mode = *mode;
  return {};
}

// --formats=LIST, repeatable: the walks take the formats of every list.
std::string apply_formats(run_options& o, std::string_view value) {
  // Receives the list entry that could not be recognised, so that the message quotes that entry
  // rather than the whole list.
  std::string bad;
  std::optional<format_set> chosen = parse_format_list(value, bad);
  if (!chosen) {
    std::string known;
    for (std::string_view name : format_list_names())
      known += (known.empty() ? "" : ", ") + std::string(name);
    // The suggestion is left out when no known name is near enough, which nearest_name reports
    // with an empty view.
    std::string_view nearest = nearest_name(bad, format_list_names());
    return "option --formats takes a list of " + known + " (separated by \",\"), not " +
           quoted(bad) + (nearest.empty() ? "" : ": did you mean " + std::string(nearest) + "?");
  }
  // The first list replaces the default rows and later lists are added to it. With --formats=tga
  // --formats=png the rows are 0 | tga, then tga | png; without the test of formats_given, the
  // first list would be merged with whatever the default holds.
  o.formats.rows = (o.formats_given ? o.formats.rows : 0) | chosen->rows;
  o.formats_given = true;
  return {};
}

// Shared by --include and --exclude. Patterns pile up in the order given, copied out of the
// argument; their syntax is not examined here, only that there is some text.
std::string add_pattern(std::vector<std::string>& patterns, std::string_view value,
                        const char* option) {
  if (value.empty()) return std::string("option --") + option + " needs a pattern";
  patterns.emplace_back(value);
  return {};
}

using option = option_row<run_options>;

// A row holds the long name, the placeholder of the value (nullptr when the option takes none),
// the help text, the function that applies it and, for some, a short letter. The help text carries
// its own line breaks, so new text has to be broken by hand to the width of its neighbours. The
// lambdas report a mistake by returning a message and success by returning an empty string.
const option option_table[] = {
    {"help", nullptr, "print this text and exit", set_flag<&run_options::help>, 'h'},
    {"version", nullptr, "print the version and exit", set_flag<&run_options::version>},
    {"quiet", nullptr, "no progress lines on standard error; errors still\ngo there",
     set_flag<&run_options::quiet>, 'q'},
    {"names", "file|path",
     "subtexture names. file (the default): the file\n"
     "name without its last extension. path: the path\n"
     "below the folder argument, or a relative path as\n"
     "given, without its last extension",
     [](run_options& o, std::string_view value) {
       if (value == "file")
         o.names = naming::file_name;
       else if (value == "path")
         o.names = naming::path;
       else
         return "option --names takes file or path, not " + quoted(value);
       // Set for either value, before the check, as the check has to know that the option was
       // typed. Refused values have already returned by then.
       o.names_given = true;
       return check_names_options(o);
     }},
    {"names-root", "DIR",
     "name every input by its path below DIR, without\n"
     "its last extension, however it is given\n"
     "(absolute, relative, listed, in a folder); an\n"
     "input outside DIR is an error. Implies\n"
     "--names=path",
     [](run_options& o, std::string_view value) {
       // The returns in this lambda spell out std::string because they must all have one type for
       // it to be deduced.
       if (value.empty()) return std::string("option --names-root needs a folder name");
       o.names_root = std::string(value);
       // The root is stored before this check, which looks at it. A --names=file that comes later
       // is caught by the same check from the other side, when --names is applied.
       if (std::string mistake = check_names_options(o); !mistake.empty()) return mistake;
       // Switched to path names only after the check: done earlier, it would overwrite a
       // --names=file typed before and hide the conflict.
       o.names = naming::path;
       return std::string();
     }},
    {"unique-names", nullptr,
     "two inputs with the same name are an error that\nnames both paths (with --keep-going, "
     "every\nshared name with all its paths)",
     set_flag<&run_options::unique_names>},
    {"keep-extension", nullptr,
     "names keep their file's last extension\n"
     "(graphics/001.jpg, graphics/001.png), so that\n"
     "files that differ only by format are named apart",
     set_flag<&run_options::keep_extension>},
    {"depfile", "FILE",
     "write a make-style dependency file after a\n"
     "complete run; - writes it to standard output\n"
     "(and no sketch there)",
     [](run_options& o, std::string_view value) {
       return apply_side_file(o.depfile, value, "depfile", o);
     }},
    {"jobs", "N",
     "read, decode, build and write pages on N\n"
     "threads (1 to 256; default: the hardware's, at\n"
     "most 16); the outputs are the same for every N",
     apply_jobs, 'j'},
    {"colour", "MODE",
     "how colours go down to 5 bits: top-bits (the\n"
     "default: the top five bits), round (the nearest\n"
     "level), ordered (4 x 4 Bayer) or diffuse\n"
     "(Floyd-Steinberg)",
     [](run_options& o, std::string_view value) { return apply_colour(o, value, "colour"); }},
    {"color", "MODE", "the same as --colour",
     [](run_options& o, std::string_view value) { return apply_colour(o, value, "color"); }},
    {"bleed", nullptr,
     "give transparent pixels the colour of their\nnearest opaque pixels in the same sprite",
     [](run_options& o, std::string_view) -> std::string {
       // `bleed` lies inside the nested colour options, so a lambda sets it instead of set_flag on
       // a member of run_options. The return type is written out because `return {}` gives nothing
       // to deduce it from.
       o.colour.bleed = true;
       return {};
     }},
    {"alpha", "RULE",
     "how the opacity bit is chosen: threshold (the\n"
     "default: alpha 128 and up, or --alpha-threshold),\n"
     "dither (4 x 4 Bayer dither of the alpha) or\n"
     "diffuse (Floyd-Steinberg on the alpha); alpha 0\n"
     "stays transparent and 255 opaque",
     apply_alpha},
    {"alpha-threshold", "N",
     "opaque when the alpha is at least N (1 to 255;\nthe default rule is 128); only "
     "with\n--alpha=threshold",
     apply_alpha_threshold},
    {"report", "FILE",
     "write a JSON report of the run and of each\n"
     "subtexture's colour error after a complete run;\n"
     "- writes it to standard output (and no sketch\n"
     "there)",
     [](run_options& o, std::string_view value) {
       return apply_side_file(o.report, value, "report", o);
     }},
    {"target-dir", "NAME",
     "the name the index gives the pages' folder\n"
     "(/sys/NAME/K.gcz; at most 20 characters; the\n"
     "default is OUTDIR); the files still go into\n"
     "OUTDIR, which may then be any path",
     [](run_options& o, std::string_view value) {
       // An empty target_dir means "use OUTDIR" in target_dir_name, so an empty value is refused
       // instead of being taken as not given.
       if (value.empty()) return std::string("option --target-dir needs a directory name");
       // The length is that of the value as given, while the message shows it escaped, so the two
       // can differ in length. A name of exactly max_outdir_length passes. check_outdir_name
       // applies the same limit to the name in use, which covers OUTDIR when this option is
       // absent.
       if (value.size() > max_outdir_length)
         return "option --target-dir: " + quoted(escaped_path(std::string(value))) + " is " +
                std::to_string(value.size()) +
                " characters long; the paths in SYSTEM.IDX allow at most " +
                std::to_string(max_outdir_length);
       o.target_dir = std::string(value);
       return std::string();
     }},
    {"keep-going", nullptr,
     "read every input and name every one that cannot\n"
     "be used, in input order, then how many; nothing\n"
     "is written when any is named",
     set_flag<&run_options::keep_going>, 'k'},
    {"include", "GLOB",
     "of the files under folder inputs take only those\n"
     "that match GLOB (repeatable: any of them); GLOB\n"
     "without \"/\" matches the file name at any depth\n"
     "(*_anim.png), with \"/\" the path below the folder,\n"
     "where ** spans folders (traps/**); a plain name\n"
     "is also a folder, with all under it (gfx/balls)",
     [](run_options& o, std::string_view value) {
       // Goes into the filter's list of files to take; --exclude fills a separate list, so the
       // relative order of the two options is not recorded.
       return add_pattern(o.filter.include, value, "include");
     }},
    {"exclude", "GLOB",
     "leave out the files under folder inputs that\n"
     "match GLOB (repeatable; **/backup/**); files\n"
     "given or listed are never filtered",
     [](run_options& o, std::string_view value) {
       return add_pattern(o.filter.exclude, value, "exclude");
     }},
    {"formats", "LIST",
     "of the files under folder inputs take only those\n"
     "of the formats LIST names, each by its name or a\n"
     "suffix, separated by \",\" (tga,png or jpg,webp;\n"
     "repeatable); files given or listed are read\n"
     "whatever they are",
     apply_formats},
    {"dry-run", nullptr,
     "read only the headers, arrange, and print on\n"
     "standard output what was taken, each page's fill\n"
     "and, last, the pages and maxy; writes nothing.\n"
     "Status 0 when the set fits the 13 pages, else 1\n"
     "(also for fewer than two images)",
     set_flag<&run_options::dry_run>, 'n'},
    {"prune", nullptr,
     "also remove the page files in OUTDIR that the new\n"
     "index does not name (those of an earlier, taller\n"
     "set), in the same commit as the new set, and\n"
     "name them in one progress line",
     set_flag<&run_options::prune>},
    {"slice", "WxH[,count=N][,margin=M][,spacing=S]:GLOB",
     "cut each image whose path (below its folder\n"
     "argument, or as given) matches GLOB into frames\n"
     "of W x H pixels, left to right, then top to\n"
     "bottom, named NAME_0, NAME_1 ... (repeatable:\n"
     "the first rule that matches; a rule that cuts\n"
     "no input is warned about). The frames start M\n"
     "pixels in from the top and left edges, S apart;\n"
     "the image must be a whole number of frames (and\n"
     "at most M or S more), or with count=N hold N\n"
     "frames, the last ones cut at its edge",
     [](run_options& o, std::string_view value) {
       // The parser returns no rule for any malformed part, so the one message below states the
       // whole form and its ranges.
       std::optional<slice_rule> rule = parse_slice_rule(value);
       if (!rule)
         return "option --slice needs WxH[,count=N][,margin=M][,spacing=S]:GLOB (sizes and "
                "counts from 1 to 65535, margins and spacings from 0), not " +
                quoted(value);
       // Rules are kept in command-line order, which decides the result where two of them match
       // one image: the first is the one that cuts it. Reordering this list would change the
       // frames.
       o.slices.push_back(std::move(*rule));
       return std::string();
     }},
    {"alias", nullptr,
     "place images (and frames) of identical size and\n"
     "pixels once: each keeps its own name and index\n"
     "entry, all with the same rectangle",
     set_flag<&run_options::alias>},
    {"check-command-line", nullptr,
     "check the command line and write nothing: the\n"
     "options, OUTDIR's name, the side files' paths,\n"
     "and that each input and @LIST exists (OUTDIR\n"
     "need not); no input is read. Status 0 when it\n"
     "would run, 1 with the run's message, 2 for the\n"
     "options' mistakes",
     set_flag<&run_options::check_command_line>},
    {"split", nullptr,
     "OUTDIR is a collection folder: the inputs planned\n"
     "into as few sets as they need, each a whole\n"
     "output set in OUTDIR/NAMEk (k = 0, 1, ...), and\n"
     "OUTDIR/sets.json naming what each holds; a folder\n"
     "stays in its set while it fits, so an edit\n"
     "rewrites one set",
     set_flag<&run_options::split>},
    {"set-name", "NAME",
     "with --split: the NAME of the set folders (the\n"
     "default is OUTDIR's last component); NAMEk is at\n"
     "most 20 characters",
     [](run_options& o, std::string_view value) {
       // An empty set_name stands for "not given" in set_name_of and in the --split check, so it
       // cannot be accepted as a value.
       if (value.empty()) return std::string("option --set-name needs a folder name");
       // Tried with set 0, the shortest folder name. By the limit of 20 characters a 19-character
       // NAME passes as NAME0, but set 10 would need 21, so passing here does not settle the
       // folders with longer numbers.
       if (std::string fault = set_folder_fault(value, 0); !fault.empty())
         return "option --set-name: " + fault;
       o.set_name = std::string(value);
       return std::string();
     }},
    {"replan", nullptr,
     "with --split: plan the sets afresh, not keeping\n"
     "each folder in the set that OUTDIR/sets.json\n"
     "gives it",
     set_flag<&run_options::replan>},
    {"within-pages", nullptr,
     "place no image across a page border, for targets\n"
     "that bind one page at a time: a position that\n"
     "would cross one is passed over (and where every\n"
     "one would, the image starts a new page); no image\n"
     "may then be taller than 1024 rows",
     set_flag<&run_options::within_pages>},
    {"frames", nullptr,
     "every frame of an animated GIF or WebP a\n"
     "subtexture of its own, NAME_0, NAME_1 ..., each\n"
     "as the animation shows it on its canvas; the\n"
     "report gives each frame's delay. Without it the\n"
     "first frame, with a warning",
     set_flag<&run_options::frames>},
};

// Options before or after OUTDIR, up to "--". Where a positional argument
// may stand (after OUTDIR, or "-x" anywhere), only a known option is one:
// anything else is OUTDIR or an input, as a file so named always was.
std::string missing_value(std::string_view option, std::string_view placeholder) {
  // Copied into strings because a string_view cannot be joined with +. For "--jobs" and "N" the
  // message reads: option --jobs needs a value: --jobs=N or --jobs N.
  std::string name(option), value(placeholder);
  return "option " + name + " needs a value: " + name + "=" + value + " or " + name + " " + value;
}

// Parsing, the help and the search for a near name all read this table, so an option added to
// option_table reaches the three of them at once. The two `known` rules let unknown words that
// look like options stand as positional arguments.
const command_line_table<run_options> table = {
    .rules = {.program = "texpage",
              .known_options_anywhere = true,
              .known_short_options = true,
              .missing_value = missing_value},
    .options = option_table,
};

// The column handed to write_help_entry for FILE and FOLDER. The @LIST lines in write_help are
// aligned with spaces in their literal, so a change here means changing those by hand.
constexpr int help_column = 28;

}  // namespace

// Calls the overload that takes the forms to search, built from the table, so this is not a
// recursion.
std::string nearest_option(std::string_view name) {
  return nearest_option(forms_of(table.options), name);
}

command_line parse_command_line(int argc, const char* const* argv) {
  // The table's parser applies the rows and leaves the first stage's result in line.mistake, empty
  // when all went well. The tests after it run only while it is empty, so a mistake found in
  // parsing keeps its own message.
  command_line line = parse_command_line(table, argc, argv);
  // The options that go with --split only, in either order.
  const run_options& o = line.options;
  // These wait until the whole line is parsed because --split may come after the options that need
  // it.
  if (line.mistake.empty() && !o.split) {
    if (!o.set_name.empty()) line.mistake = "option --set-name names the sets of --split";
    // With both --set-name and --replan but no --split, this message replaces the one above.
    if (o.replan) line.mistake = "option --replan plans the sets of --split";
  }
  // A target name stands for a single folder in one index, while --split makes several, so the two
  // are refused together.
  if (line.mistake.empty() && o.split && !o.target_dir.empty())
    line.mistake =
        "option --target-dir names one set's folder; with --split, --set-name names the sets' "
        "folders";
  return line;
}

namespace {

// `text` broken into lines of at most 51 characters (the help's column) at
// its spaces.
std::string wrapped(std::string_view text) {
  // Must fit the hand-broken texts of the table, which the output of this function stands beside
  // in the help.
  constexpr size_t width = 51;
  std::string lines;
  size_t line_start = 0;
  for (size_t at = 0; at < text.size();) {
    // Without a further space, find returns npos and the minimum turns that into the end of the
    // text, so the last word is handled like the others.
    size_t end = std::min(text.find(' ', at), text.size());
    // Counts the line so far, one space and the next word. On a line of 45 characters a word of 5
    // still fits (51) and a word of 6 starts a new line (52). The first word skips the test, so
    // the text does not begin with a break.
    if (at > 0 && lines.size() - line_start + 1 + (end - at) > width) {
      lines += '\n';
      // Taken after the newline is added, so the newline does not count towards the new line's
      // length.
      line_start = lines.size();
    } else if (at > 0) {
      lines += ' ';
    }
    // A word longer than the width is put on a line whole, not split.
    lines.append(text.substr(at, end - at));
    // Steps over the space. After the last word this passes the end and stops the loop; two spaces
    // in a row give an empty word between them, so both are kept.
    at = end + 1;
  }
  return lines;
}

}  // namespace

// The text comes partly from tables and partly from literals, written in reading order to one
// stream. Figures in the literals, such as 13 pages, 20 characters and 65535 images, are typed in
// and do not follow the constants in the code, so they have to be changed along with them.
void write_help(std::FILE* out) {
  std::fputs(
      "usage: texpage [OPTIONS] OUTDIR INPUT INPUT [INPUT ...]\n"
      "\n"
      "Packs images onto a 1024-pixel-wide atlas, cuts it into 1024 x 1024 pages of\n"
      "16-bit pixels and writes them with an index for the target system.\n"
      "\n"
      "Options, before or after OUTDIR (\"--\" ends them: all after it is positional).\n"
      "After OUTDIR, an argument that is no option below is an input; anywhere, a\n"
      "\"-x\" that is no short form below is OUTDIR or an input. A value comes after\n"
      "\"=\" or as the next argument, --jobs=4 or --jobs 4 (one that begins with \"--\"\n"
      "after \"=\"), a short form's also right after it, -j4:\n",
      out);
  write_option_help(out, table);
  std::fputs("\nInputs, in order:\n", out);
  // The first line of the FILE entry; each known format then adds its own line, so a new format
  // shows up here without an edit.
  std::string formats = "an image, known by its content whatever its name:";
  for (const image_format& format : image_formats()) formats += "\n" + std::string(format.help);
  write_help_entry(out, "  FILE", formats, help_column);
  write_help_entry(out, "  FOLDER",
                   wrapped("every " + image_suffixes(" and ") +
                           " file under it (of those --formats names), recursively, in byte "
                           "order of the paths; names starting with \".\" skipped; links to "
                           "folders not followed"),
                   help_column);
  std::fputs(
      "  @LIST                      the paths in LIST, one per line (files or folders;\n"
      "                             a line is always a path); @- reads standard input;\n"
      "                             a file named @x is given as ./@x; a listed folder\n"
      "                             that is or holds the current directory (., ..,\n"
      "                             /) is an error, not walked\n"
      "  At least two images in all; at most 65535 (more with --split).\n"
      "\n"
      "Outputs:\n"
      "  OUTDIR/0.gcz, 1.gcz, ...   one page file per page (at most 13 pages)\n"
      "  OUTDIR/SYSTEM.IDX          the index: page paths, rectangles, names\n"
      "  standard output            an HTML sketch of the arrangement\n"
      "  standard error             progress (none with --quiet) and error messages\n"
      "OUTDIR must exist; its name (or --target-dir's) is at most 20 characters long.\n"
      "\n"
      "Examples:\n"
      "  texpage --dry-run out art          does art fit? the last line gives the pages\n"
      "                                     and maxy; nothing is written\n"
      "  texpage -n out art                 the same\n"
      "  texpage out art -q -j4             options after OUTDIR: quiet, on 4 threads\n"
      "  texpage out -- --x.tga art         \"--\" ends the options: --x.tga is an input\n"
      "  texpage --keep-going --dry-run out art\n"
      "                                     every image that cannot be used, and\n"
      "                                     whether the rest fits\n"
      "  texpage --exclude='**/backup/**' --exclude='*_anim.png' out art\n"
      "  texpage --include='ui/**' --include='*_icon.png' out art\n"
      "  texpage --slice='132x180:graphics/0*.jpg' --alias out art\n"
      "                                     each strip cut into 132 x 180 frames; equal\n"
      "                                     images and frames share one rectangle\n"
      "  texpage --slice='282x189,count=6:traps/smasher.png' out art\n"
      "                                     6 frames, the last cut where the strip ends\n"
      "  texpage --slice='32x32,margin=1,spacing=2:tiles/*.png' out art\n"
      "                                     a tile sheet with a border and gaps\n"
      "  texpage --formats=tga,png out art  only the TGA and PNG files of art\n"
      "  texpage --keep-extension --unique-names out graphics\n"
      "                                     001.jpg and 001.png named apart\n"
      "  texpage --split --dry-run out art  the sets art needs, one line each, then how\n"
      "                                     many; nothing is written\n"
      "  texpage --split out gfx/ui gfx/levels\n"
      "                                     a collection: out/out0, out/out1, ... and\n"
      "                                     out/sets.json\n"
      "  texpage --within-pages out art     no image across a page border\n"
      "  texpage --frames --report=r.json out anim.gif anim.webp\n"
      "                                     every frame, with its delay in the report\n"
      "\n"
      "Exit status: 0 for a complete run (and for a command line with fewer than two\n"
      "inputs, after its message), 1 after an error, whose message ends standard error,\n"
      "2 for a mistake in the options (an unknown option, a missing or bad value).\n"
      "With --dry-run: 0 when the set fits, 1 when it does not, an input is bad or\n"
      "there are fewer than two images to arrange.\n",
      out);
}

// The result is borrowed, either from `outdir` or from options.target_dir, and is good only while
// that string lives unchanged.
const char* target_dir_name(const run_options& options, const char* outdir) {
  return options.target_dir.empty() ? outdir : options.target_dir.c_str();
}

std::string set_name_of(const run_options& options, const char* outdir) {
  if (!options.set_name.empty()) return options.set_name;
  // Trailing separators are dropped before the last component is taken, so "out/gfx//" names its
  // sets after "gfx". At least one character is kept, so "/" stays as it is. The result may still
  // be unusable as a name, such as ".", which check_outdir_name refuses.
  std::string path = outdir;
  while (path.size() > 1 && is_path_separator(path.back())) path.pop_back();
  return name_of(path);
}

// Returns an empty string when the folder of set `k` may be used, else a message that quotes the
// folder's full name, number included, and not just the NAME given.
std::string set_folder_fault(std::string_view name, size_t k) {
  std::string dir = set_dir_name(name, k);
  std::string fault = set_dir_fault(dir);
  return fault.empty() ? fault : "the set folder \"" + escaped_path(dir) + "\" " + fault;
}

side_files side_files_of(const run_options& options) {
  // Filled by position, so the order must stay that of the members of side_files: the report, then
  // the dependency file. Either may be empty (not asked for) or "-" (standard output).
  return {options.report, options.depfile};
}

void write_version(std::FILE* out) {
  std::fprintf(out, "%s\n", version_text);
}

}  // namespace texpage
