// texpage-view's command line: texpage-view [OPTIONS] OUTDIR. Checks the
// output directory, lists its index and writes what the options ask for.

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "base/escape.h"
#include "base/jobs.h"
#include "platform/process.h"
#include "view/collection.h"
#include "view/compare.h"
#include "view/html.h"
#include "view/listing.h"
#include "view/pictures.h"
#include "view/view.h"

namespace {

using namespace texpage::view;
using texpage::escaped_text;

// The exit status of a command-line mistake, as texpage's.
constexpr int command_line_mistake_status = 2;

// What parse() collects and run() acts on. An empty string means that the option was not given;
// this works because parse() refuses an empty value. The number of jobs stays text, so that
// parse() can quote it in its message, and run() converts it.
struct view_options {
  std::string dir, png_dir, extract_dir, extract_format, compare_dir, report_path, html_path, jobs;
  bool table = false, json = false, help = false, version = false;
};

// An option's action that stores its value in one field.
template <std::string view_options::*field>
std::string store(view_options& o, std::string_view value) {
  o.*field = std::string(value);
  return {};
}

using texpage::set_flag;
using option = texpage::option_row<view_options>;

const option option_table[] = {
    {"help", nullptr, "print this text and exit", set_flag<&view_options::help>, 'h'},
    {"version", nullptr, "print the version and exit", set_flag<&view_options::version>},
    {"table", nullptr,
     "list the index as a table: name (control bytes escaped\n"
     "as in JSON), number, x, y, width, height, the pages the\n"
     "rectangle touches (\"2-3\") and its top row on the first;\n"
     "the default unless --png, --extract or --compare is given;\n"
     "rectangles exactly equal (texpage --alias) are one shared:\n"
     "each after the first names it (\"alias of\", \"alias_of\")",
     set_flag<&view_options::table>},
    {"json", nullptr,
     "list the index as JSON instead; a name or page path that\n"
     "is not UTF-8 has its bytes escaped as \\u00XX each and\n"
     "given exactly in hex as \"name_hex\" (\"pages_hex\");\n"
     "on a collection {\"sets\": [...]}, each set's listing\n"
     "with its \"dir\" first",
     set_flag<&view_options::json>},
    {"png", "DIR",
     "write each page as DIR/page-K.png and DIR/atlas.png, the\n"
     "whole atlas with every rectangle outlined (encoded in\n"
     "bands of rows on every thread of --jobs); on a\n"
     "collection, each set's in DIR/NAMEk",
     store<&view_options::png_dir>},
    {"extract", "DIR",
     "write every subtexture back as DIR/NAME.tga, a NAME with\n"
     "\"/\" into sub-folders of DIR (never outside it); on a\n"
     "collection, each set's in DIR/NAMEk",
     store<&view_options::extract_dir>},
    {"extract-format", "tga|png",
     "the extracts' format: tga (the default, 32-bit TGA) or\n"
     "png (RGBA PNG, DIR/NAME.png); only with --extract",
     store<&view_options::extract_format>},
    {"compare", "DIR",
     "write each page as DIR/compare-K.png: what the target\n"
     "shows beside the 8-bit source pixels; needs --report",
     store<&view_options::compare_dir>},
    {"html", "FILE",
     "write one self-contained page to explore OUTDIR in a\n"
     "browser: the pages, every subtexture outlined with a\n"
     "tooltip, a search box, a sortable list of every\n"
     "subtexture, the sprites that cross a page border, names\n"
     "given twice and aliases, zoom and background, an\n"
     "address per sprite (FILE#NAME); with --report, input\n"
     "paths, PSNR and each sprite's source beside the target;\n"
     "on a collection, every set, one at a time, chosen in\n"
     "its header (FILE?set=K opens set K)",
     store<&view_options::html_path>},
    {"report", "FILE",
     "the report that texpage --report=FILE wrote for OUTDIR,\n"
     "whose input paths --compare and --html read (one set's:\n"
     "on a collection, give the set's folder)",
     store<&view_options::report_path>},
    {"jobs", "N",
     "encode the pictures on N threads (1 to 256; default: the\n"
     "hardware's, at most 16); the outputs are the same for\n"
     "every N",
     store<&view_options::jobs>, 'j'},
};

// A directory or a file by name; any other value by its placeholder.
std::string missing_value(std::string_view option, std::string_view placeholder) {
  std::string name(option), what(placeholder);
  if (what == "DIR" || what == "FILE")
    return "option " + name + " needs a " + (what == "FILE" ? "file" : "directory") + ": " + name +
           " " + what;
  return "option " + name + " needs a value: " + name + " " + what;
}

std::string empty_value(std::string_view option, std::string_view placeholder) {
  return "option " + std::string(option) + " needs a non-empty " + std::string(placeholder);
}

std::string take_outdir(view_options& o, const char* arg) {
  if (!o.dir.empty())
    return "unexpected argument " + std::string(arg) + ": OUTDIR is " + o.dir +
           " (one OUTDIR only)";
  o.dir = arg;
  return {};
}

// Options before or after OUTDIR; every argument that begins with "-" is
// one ("--" too), and a value is always the next argument when not after
// "=".
const texpage::command_line_table<view_options> table = {
    .rules = {.program = "texpage-view",
              .options_anywhere = true,
              .double_dash_ends_options = false,
              .single_dash_options = true,
              .value_may_begin_with_dashes = true,
              .missing_value = missing_value,
              .empty_value = empty_value,
              .help_column = 18,
              .help_value_joiner = " "},
    .options = option_table,
    .positional = take_outdir,
};

void write_usage(std::FILE* out) {
  std::fputs(
      "usage: texpage-view [OPTIONS] OUTDIR\n"
      "\n"
      "Checks the page files and SYSTEM.IDX that texpage wrote into OUTDIR. Each\n"
      "fault is one line on standard error, \"FILE: offset N: what is wrong\" (or\n"
      "\"FILE: what is wrong\"). Then lists the index as a table on standard output,\n"
      "unless it writes pictures or extracts.\n"
      "\n"
      "On a collection folder (texpage --split: OUTDIR holds sets.json), checks\n"
      "the manifest, every set it names as one set is checked, and that they agree:\n"
      "each set's folder, pages and subtextures' names and sizes, and no set folder\n"
      "beyond the last; each set's line and table follow as for one set, the table\n"
      "after a line \"Set K: OUTDIR/NAMEk\".\n"
      "\n"
      "Options (before or after OUTDIR; DIR and FILE also as --option=VALUE):\n",
      out);
  write_option_help(out, table);
  std::fputs(
      "\n"
      "Exit status: 0 when every check passes and every file asked for is written,\n"
      "1 otherwise, 2 for a mistake in the command line (an unknown option, a\n"
      "missing or bad value), which is one line on standard error.\n",
      out);
}

// "" when the command line is sound, else the message.
std::string parse(int argc, const char* const* argv, view_options& o) {
  texpage::parsed_command_line<view_options> line = parse_command_line(table, argc, argv);
  if (!line.mistake.empty()) return line.mistake;
  o = std::move(line.options);
  if (o.help || o.version) return "";
  if (o.dir.empty())
    return "no OUTDIR given: texpage-view [OPTIONS] OUTDIR (texpage-view --help says more)";
  if (!o.compare_dir.empty() && o.report_path.empty()) return "--compare needs --report";
  if (!o.report_path.empty() && o.compare_dir.empty() && o.html_path.empty())
    return "--report needs --compare or --html";
  if (!o.extract_format.empty() && o.extract_format != "tga" && o.extract_format != "png")
    return "option --extract-format takes tga or png, not " + o.extract_format;
  if (!o.extract_format.empty() && o.extract_dir.empty()) return "--extract-format needs --extract";
  if (!o.jobs.empty() && !texpage::parse_jobs(o.jobs)) return texpage::jobs_mistake(o.jobs);
  return "";
}

// The plural is a plain "s" for any number but one: "0 pages", "1 page", "2 pages".
std::string count(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// A fault or warning, one line on standard error; `escape` escapes the
// file's path where it holds a control byte (a collection's set folders
// are named by its manifest).
void put_faults(const std::vector<fault>& faults, const char* kind, bool escape) {
  for (const fault& f : faults) {
    std::string file = escape ? texpage::escaped_path(f.file) : f.file;
    if (f.offset >= 0)
      std::fprintf(stderr, "%s: %soffset %lld: %s\n", file.c_str(), kind, f.offset,
                   f.message.c_str());
    else
      std::fprintf(stderr, "%s: %s%s\n", file.c_str(), kind, f.message.c_str());
  }
}

// One output set read: its line, its faults and warnings. `escape` as for
// put_faults.
void put_output(const output_dir& contents, const std::string& dir, bool escape) {
  if (contents.index_read)
    std::fprintf(stderr, "%s: %s, %s\n", escaped_text(dir).c_str(),
                 count(contents.entries.size(), "subtexture").c_str(),
                 count(size_t(contents.page_count), "page").c_str());
  put_faults(contents.faults, "", escape);
  put_faults(contents.warnings, "warning: ", escape);
}

bool pictures_asked(const view_options& o) {
  return !o.png_dir.empty() || !o.extract_dir.empty() || !o.compare_dir.empty() ||
         !o.html_path.empty();
}

int jobs_of(const view_options& o) {
  return texpage::resolve_jobs(o.jobs.empty() ? 0 : *texpage::parse_jobs(o.jobs));
}

// The pictures and extracts of one set into `png_dir` and `extract_dir`
// (either may be empty: not asked); false when a file is not written.
bool write_files(const output_dir& contents, const std::string& png_dir,
                 const std::string& extract_dir, const view_options& o, int jobs) {
  bool written = true;
  if (!png_dir.empty()) written = write_pngs(contents, png_dir, jobs, stderr) && written;
  if (!extract_dir.empty())
    written = write_extracts(contents, extract_dir,
                             o.extract_format == "png" ? extract_format::png : extract_format::tga,
                             stderr) &&
              written;
  return written;
}

// What the command line asks for, from reading OUTDIR on; the exit status.
int run(const view_options& o) {
  output_dir contents = read_output(o.dir);
  put_output(contents, o.dir, false);
  if (contents.index_read && o.json)
    write_json(contents, stdout);
  else if (contents.index_read && (o.table || !pictures_asked(o)))
    write_table(contents, stdout);
  const int jobs = jobs_of(o);
  bool written = write_files(contents, o.png_dir, o.extract_dir, o, jobs);
  if (!o.compare_dir.empty())
    written = write_compare(contents, o.report_path, o.compare_dir, jobs, stderr) && written;
  if (!o.html_path.empty())
    written = write_html(contents, o.report_path, o.html_path, jobs, stderr) && written;
  return contents.faults.empty() && written ? 0 : 1;
}

// The same on a collection folder, a set at a time: the collection's own
// faults, then each set's line and faults as for one set, its table after
// a line "Set K: DIR" (or its JSON object in the array of "sets"), its
// pictures and extracts in a subfolder of DIR named as the set's folder,
// and its page in the one page of the collection.
int run_collection(const view_options& o) {
  collection c = read_collection(o.dir);
  const size_t sets = c.sets ? c.sets->sets.size() : 0;
  if (c.sets)
    std::fprintf(stderr, "%s: a collection of %s\n", escaped_text(o.dir).c_str(),
                 count(sets, "set").c_str());
  put_faults(c.faults, "", true);
  put_faults(c.warnings, "warning: ", true);
  bool sound = c.faults.empty(), written = true;
  const int jobs = jobs_of(o);
  const bool table = !o.json && (o.table || !pictures_asked(o));
  collection_page page;
  if (!o.html_path.empty()) written = open_collection_page(page, c, o.html_path, stderr);
  if (o.json && c.sets) std::fputs("{\"sets\": [", stdout);
  for (size_t k = 0; k < sets; ++k) {
    const std::string& name = c.sets->sets[k].dir;
    output_dir set = read_set(c, k);
    put_output(set, set.dir, true);
    sound = sound && set.faults.empty();
    if (o.json) {
      std::fputs(k ? ",\n" : "\n", stdout);
      write_json_object(set, stdout, &name);
    } else if (table && set.index_read) {
      std::printf("%sSet %zu: %s\n", k ? "\n" : "", k, escaped_text(set.dir).c_str());
      write_table(set, stdout);
    }
    written =
        write_files(set, o.png_dir.empty() ? "" : in_collection(o.png_dir, name),
                    o.extract_dir.empty() ? "" : in_collection(o.extract_dir, name), o, jobs) &&
        written;
    if (!o.html_path.empty()) add_set_page(page, set, name, jobs, stderr);
  }
  if (o.json && c.sets) std::fputs("]}\n", stdout);
  if (!o.html_path.empty()) written = finish_collection_page(page, c, stderr) && written;
  return sound && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Writes past the file-size limit fail (and are reported) rather than
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  texpage::program_arguments arguments = texpage::arguments_of(argc, argv);
  view_options o;
  if (std::string mistake = parse(arguments.argc(), arguments.argv(), o); !mistake.empty()) {
    std::fprintf(stderr, "texpage-view: %s\n", escaped_text(mistake).c_str());
    return command_line_mistake_status;
  }
  if (o.help) {
    write_usage(stdout);
    return 0;
  }
  if (o.version) {
    std::puts("texpage-view " TEXPAGE_VERSION);
    return 0;
  }
  // Short of memory where no step says more (each file read, extract and
  // page says so itself): one line and status 1, not an abort.
  try {
    if (is_collection(o.dir)) {
      // A report is one set's (texpage --report on a run without --split).
      if (!o.report_path.empty()) {
        std::fprintf(stderr,
                     "texpage-view: %s is a collection: --report and --compare take one set's "
                     "folder (%s)\n",
                     escaped_text(o.dir).c_str(),
                     escaped_text(in_collection(o.dir, "NAMEk")).c_str());
        return command_line_mistake_status;
      }
      return run_collection(o);
    }
    return run(o);
  } catch (const std::bad_alloc&) {
    std::fputs("texpage-view: not enough memory\n", stderr);
    return 1;
  }
}
