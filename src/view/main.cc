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
     "given exactly in hex as \"name_hex\" (\"pages_hex\")",
     set_flag<&view_options::json>},
    {"png", "DIR",
     "write each page as DIR/page-K.png and DIR/atlas.png, the\n"
     "whole atlas with every rectangle outlined",
     store<&view_options::png_dir>},
    {"extract", "DIR",
     "write every subtexture back as DIR/NAME.tga, a NAME with\n"
     "\"/\" into sub-folders of DIR (never outside it)",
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
     "paths, PSNR and each sprite's source beside the target",
     store<&view_options::html_path>},
    {"report", "FILE",
     "the report that texpage --report=FILE wrote for OUTDIR,\n"
     "whose input paths --compare and --html read",
     store<&view_options::report_path>},
    {"jobs", "N",
     "encode the pictures on N threads (1 to 256; default: the\n"
     "hardware's, at most 16); the outputs are the same for\n"
     "every N",
     store<&view_options::jobs>},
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

std::string count(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// What the command line asks for, from reading OUTDIR on; the exit status.
int run(const view_options& o) {
  output_dir contents = read_output(o.dir);
  if (contents.index_read)
    std::fprintf(stderr, "%s: %s, %s\n", escaped_text(o.dir).c_str(),
                 count(contents.entries.size(), "subtexture").c_str(),
                 count(size_t(contents.page_count), "page").c_str());
  for (const fault& f : contents.faults) {
    if (f.offset >= 0)
      std::fprintf(stderr, "%s: offset %lld: %s\n", f.file.c_str(), f.offset, f.message.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", f.file.c_str(), f.message.c_str());
  }
  for (const fault& w : contents.warnings)
    std::fprintf(stderr, "%s: warning: %s\n", w.file.c_str(), w.message.c_str());
  bool pictures = !o.png_dir.empty() || !o.extract_dir.empty() || !o.compare_dir.empty() ||
                  !o.html_path.empty();
  if (contents.index_read && o.json)
    write_json(contents, stdout);
  else if (contents.index_read && (o.table || !pictures))
    write_table(contents, stdout);
  const int jobs = texpage::resolve_jobs(o.jobs.empty() ? 0 : *texpage::parse_jobs(o.jobs));
  bool written = true;
  if (!o.png_dir.empty()) written = write_pngs(contents, o.png_dir, jobs, stderr) && written;
  if (!o.extract_dir.empty())
    written = write_extracts(contents, o.extract_dir,
                             o.extract_format == "png" ? extract_format::png : extract_format::tga,
                             stderr) &&
              written;
  if (!o.compare_dir.empty())
    written = write_compare(contents, o.report_path, o.compare_dir, jobs, stderr) && written;
  if (!o.html_path.empty())
    written = write_html(contents, o.report_path, o.html_path, jobs, stderr) && written;
  return contents.faults.empty() && written ? 0 : 1;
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
    return run(o);
  } catch (const std::bad_alloc&) {
    std::fputs("texpage-view: not enough memory\n", stderr);
    return 1;
  }
}
