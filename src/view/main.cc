// texpage-view's command line: texpage-view [OPTIONS] OUTDIR. Checks the
// output directory, lists its index and writes what the options ask for.

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "base/jobs.h"
#include "base/nearest.h"
#include "view/html.h"
#include "view/view.h"

namespace {

using namespace texpage::view;
using texpage::nearest_name;
using texpage::shown;

// The exit status of a command-line mistake, as texpage's.
constexpr int command_line_mistake_status = 2;

// Printed by --help with fputs(), so a percent sign here would need no doubling. The text is
// written by hand: a new option has to be added here, in option_names, in flag_of() or value_of(),
// and in placeholder() when its value is not a DIR.
constexpr const char* usage =
    "usage: texpage-view [OPTIONS] OUTDIR\n"
    "\n"
    "Checks the page files and SYSTEM.IDX that texpage wrote into OUTDIR. Each\n"
    "fault is one line on standard error, \"FILE: offset N: what is wrong\" (or\n"
    "\"FILE: what is wrong\"). Then lists the index as a table on standard output,\n"
    "unless it writes pictures or extracts.\n"
    "\n"
    "Options (before or after OUTDIR; DIR and FILE also as --option=VALUE):\n"
    "  --help           print this text and exit\n"
    "  --version        print the version and exit\n"
    "  --table          list the index as a table: name (control bytes escaped\n"
    "                   as in JSON), number, x, y, width, height, the pages the\n"
    "                   rectangle touches (\"2-3\") and its top row on the first;\n"
    "                   the default unless --png, --extract or --compare is given;\n"
    "                   rectangles exactly equal (texpage --alias) are one shared:\n"
    "                   each after the first names it (\"alias of\", \"alias_of\")\n"
    "  --json           list the index as JSON instead; a name or page path that\n"
    "                   is not UTF-8 has its bytes escaped as \\u00XX each and\n"
    "                   given exactly in hex as \"name_hex\" (\"pages_hex\")\n"
    "  --png DIR        write each page as DIR/page-K.png and DIR/atlas.png, the\n"
    "                   whole atlas with every rectangle outlined\n"
    "  --extract DIR    write every subtexture back as DIR/NAME.tga, a NAME with\n"
    "                   \"/\" into sub-folders of DIR (never outside it)\n"
    "  --extract-format tga|png\n"
    "                   the extracts' format: tga (the default, 32-bit TGA) or\n"
    "                   png (RGBA PNG, DIR/NAME.png); only with --extract\n"
    "  --compare DIR    write each page as DIR/compare-K.png: what the target\n"
    "                   shows beside the 8-bit source pixels; needs --report\n"
    "  --html FILE      write one self-contained page to explore OUTDIR in a\n"
    "                   browser: the pages, every subtexture outlined with a\n"
    "                   tooltip, a search box, a sortable list of every\n"
    "                   subtexture, the sprites that cross a page border, names\n"
    "                   given twice and aliases, zoom and background, an\n"
    "                   address per sprite (FILE#NAME); with --report, input\n"
    "                   paths, PSNR and each sprite's source beside the target\n"
    "  --report FILE    the report that texpage --report=FILE wrote for OUTDIR,\n"
    "                   whose input paths --compare and --html read\n"
    "  --jobs N         encode the pictures on N threads (1 to 256; default: the\n"
    "                   hardware's, at most 16); the outputs are the same for\n"
    "                   every N\n"
    "\n"
    "Exit status: 0 when every check passes and every file asked for is written,\n"
    "1 otherwise, 2 for a mistake in the command line (an unknown option, a\n"
    "missing or bad value), which is one line on standard error.\n";

// What parse() collects and run() acts on. An empty string means that the option was not given;
// this works because parse() refuses an empty value. The number of jobs stays text, so that
// parse() can quote it in its message, and run() converts it.
struct view_options {
  std::string dir, png_dir, extract_dir, extract_format, compare_dir, report_path, html_path, jobs;
  bool table = false, json = false, help = false, version = false;
};

// Every option, for did-you-mean; "-h" is --help's short form.
constexpr std::string_view option_names[] = {
    "help",           "version", "table", "json",   "png", "extract",
    "extract-format", "compare", "html",  "report", "jobs"};

// The option an argument names, with its value; nullptr when it is none.
std::string* value_of(view_options& o, const std::string& name) {
  // The pointer leads into `o`, so parse() stores a value through it without knowing which option
  // it has. An option given twice keeps its last value.
  if (name == "--png") return &o.png_dir;
  if (name == "--extract") return &o.extract_dir;
  if (name == "--extract-format") return &o.extract_format;
  if (name == "--compare") return &o.compare_dir;
  if (name == "--report") return &o.report_path;
  if (name == "--html") return &o.html_path;
  if (name == "--jobs") return &o.jobs;
  return nullptr;
}

// What a value option's value is, in the help text and in messages.
std::string placeholder(const std::string& name) {
  // The result is more than text to print: parse() compares it with "DIR" and "FILE" to choose
  // between "needs a directory", "needs a file" and "needs a value". An option that is not named
  // here counts as one that takes a directory.
  if (name == "--report" || name == "--html") return "FILE";
  if (name == "--extract-format") return "tga|png";
  if (name == "--jobs") return "N";
  return "DIR";
}

// The switch an argument turns on, or nullptr. parse() calls it twice, with the whole argument and
// then with the part before "=", to tell --json from --json=1.
bool* flag_of(view_options& o, const std::string& name) {
  if (name == "--help" || name == "-h") return &o.help;
  if (name == "--version") return &o.version;
  if (name == "--table") return &o.table;
  if (name == "--json") return &o.json;
  return nullptr;
}

// The message for an argument that starts with "-" and names no option. Only the part before "="
// is quoted and compared. The dashes come off first because option_names holds bare names; an
// argument with a single dash gets no suggestion.
std::string unknown_option(const std::string& arg) {
  std::string name = arg.substr(0, arg.find('='));
  std::string nearest;
  if (name.starts_with("--"))
    nearest = nearest_name(std::string_view(name).substr(2), option_names);
  return "unknown option " + name + (nearest.empty() ? "" : ": did you mean --" + nearest + "?") +
         " (texpage-view --help lists them)";
}

// "" when the command line is sound, else the message.
std::string parse(int argc, const char* const* argv, view_options& o) {
  // One pass over the arguments in any order, stopping at the first mistake. What depends on
  // several options together is checked after the loop, since --report may come after the
  // --compare that needs it.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Cut at the first "=" only: --png=a=b has the name --png and the value "a=b". Without "=",
    // find() gives npos and the name is the whole argument.
    std::string name = arg.substr(0, arg.find('='));
    if (bool* flag = flag_of(o, arg)) {
      *flag = true;
    } else if (flag_of(o, name)) {
      // Reached only when the whole argument is no switch but its name is, as in --json=1.
      return "option " + name + " takes no value";
    } else if (std::string* value = value_of(o, name)) {
      std::string what = placeholder(name);
      // The argument is longer than its name only when it has an "=". Otherwise the next argument
      // is the value, whatever it looks like: "--png --json" writes into a directory called
      // "--json". The ++i keeps the loop from reading that argument again.
      if (name.size() < arg.size()) {
        *value = arg.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        *value = argv[++i];
      } else if (what == "DIR" || what == "FILE") {
        return "option " + name + " needs a " + (what == "FILE" ? "file" : "directory") + ": " +
               name + " " + what;
      } else {
        return "option " + name + " needs a value: " + name + " " + what;
      }
      // Catches both --png= and an empty next argument. Were it let through, the option would look
      // as if it had not been given.
      if (value->empty()) return "option " + name + " needs a non-empty " + what;
    } else if (arg.starts_with("-")) {
      // This test comes after the known options and before OUTDIR, so a directory whose name
      // starts with "-" has to be given as "./-name".
      return unknown_option(arg);
    } else if (!o.dir.empty()) {
      return "unexpected argument " + arg + ": OUTDIR is " + o.dir + " (one OUTDIR only)";
    } else {
      o.dir = arg;
    }
  }
  // --help and --version need no OUTDIR and skip the checks below, but not those of the loop:
  // "--help --bogus" is still a mistake.
  if (o.help || o.version) return "";
  // An empty argument also ends here, as it leaves o.dir empty.
  if (o.dir.empty())
    return "no OUTDIR given: texpage-view [OPTIONS] OUTDIR (texpage-view --help says more)";
  // --compare cannot do without a report, while --html can; so --report is accepted with either of
  // them and refused when neither would read it.
  if (!o.compare_dir.empty() && o.report_path.empty()) return "--compare needs --report";
  if (!o.report_path.empty() && o.compare_dir.empty() && o.html_path.empty())
    return "--report needs --compare or --html";
  if (!o.extract_format.empty() && o.extract_format != "tga" && o.extract_format != "png")
    return "option --extract-format takes tga or png, not " + o.extract_format;
  if (!o.extract_format.empty() && o.extract_dir.empty()) return "--extract-format needs --extract";
  // Checked here so that run() may dereference the result of parse_jobs() without a test.
  if (!o.jobs.empty() && !texpage::parse_jobs(o.jobs)) return texpage::jobs_mistake(o.jobs);
  return "";
}

// The plural is a plain "s" for any number but one: "0 pages", "1 page", "2 pages".
std::string count(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// What the command line asks for, from reading OUTDIR on; the exit status.
int run(const view_options& o) {
  // Faults do not stop the run: they are printed, the listing and the pictures still follow from
  // what was read, and the exit status tells of them at the end.
  output_dir contents = read_output(o.dir);
  if (contents.index_read)
    std::fprintf(stderr, "%s: %s, %s\n", shown(o.dir).c_str(),
                 count(contents.entries.size(), "subtexture").c_str(),
                 count(size_t(contents.page_count), "page").c_str());
  for (const fault& f : contents.faults) {
    // A negative offset marks a fault that belongs to no place in the file.
    if (f.offset >= 0)
      std::fprintf(stderr, "%s: offset %lld: %s\n", f.file.c_str(), f.offset, f.message.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", f.file.c_str(), f.message.c_str());
  }
  // Warnings are printed only; the exit status does not depend on them.
  for (const fault& w : contents.warnings)
    std::fprintf(stderr, "%s: warning: %s\n", w.file.c_str(), w.message.c_str());
  // Whether any option writes files. Such a run prints no table unless --table asks for it, while
  // --json prints the index in either case and wins over --table.
  bool pictures = !o.png_dir.empty() || !o.extract_dir.empty() || !o.compare_dir.empty() ||
                  !o.html_path.empty();
  if (contents.index_read && o.json)
    write_json(contents, stdout);
  else if (contents.index_read && (o.table || !pictures))
    write_table(contents, stdout);
  // Without --jobs, resolve_jobs() gets 0 and picks the number itself.
  const int jobs = texpage::resolve_jobs(o.jobs.empty() ? 0 : *texpage::parse_jobs(o.jobs));
  bool written = true;
  // The call stands left of "&& written" so that it runs even when an earlier output failed: each
  // output asked for is tried, and one failure is enough for status 1.
  if (!o.png_dir.empty()) written = write_pngs(contents, o.png_dir, jobs, stderr) && written;
  if (!o.extract_dir.empty())
    written =
        write_extracts(contents, o.extract_dir,
                       o.extract_format == "png" ? image_format::png : image_format::tga, stderr) &&
        written;
  if (!o.compare_dir.empty())
    written = write_compare(contents, o.report_path, o.compare_dir, jobs, stderr) && written;
  if (!o.html_path.empty())
    written = write_html(contents, o.report_path, o.html_path, jobs, stderr) && written;
  return contents.faults.empty() && written ? 0 : 1;
}

}  // namespace

// parse() only fills `o` and returns a message, so nothing is read or written before the whole
// command line is accepted. A mistake gives status 2; after that the status is that of run().
int main(int argc, char** argv) {
  // Writes past the file-size limit fail (and are reported) rather than
  // ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  view_options o;
  if (std::string mistake = parse(argc, argv, o); !mistake.empty()) {
    // The message may quote an argument as it was typed, so shown() escapes it before it reaches
    // the terminal.
    std::fprintf(stderr, "texpage-view: %s\n", shown(mistake).c_str());
    return command_line_mistake_status;
  }
  // --help comes first, so it wins when --version is given too.
  if (o.help) {
    std::fputs(usage, stdout);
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
