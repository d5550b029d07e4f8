#include "main/options.h"

#include <cstring>
#include <string_view>

#include "base/die.h"

namespace texpage {
namespace {

constexpr const char* version_text = "texpage " TEXPAGE_VERSION;

struct option_spec {
  const char* name;   // without the leading "--"
  const char* value;  // the value's placeholder in the help text, or nullptr for a flag
  const char* help;
  void (*apply)(run_options&, std::string_view value);
};

const option_spec option_table[] = {
    {"help", nullptr, "print this text and exit", [](run_options& o, std::string_view) { o.help = true; }},
    {"version", nullptr, "print the version and exit",
     [](run_options& o, std::string_view) { o.version = true; }},
    {"depfile", "FILE", "write a make-style dependency file after a complete run",
     [](run_options& o, std::string_view value) {
       if (value.empty()) die("texpage: option --depfile needs a file name\n");
       o.depfile = value;
     }},
};

const option_spec* find_option(std::string_view name) {
  for (const option_spec& spec : option_table)
    if (name == spec.name) return &spec;
  return nullptr;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line line;
  int at = 1;
  for (; at < argc; ++at) {
    std::string_view arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if (!arg.starts_with("--")) break;
    std::string_view body = arg.substr(2);
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    const option_spec* spec = find_option(name);
    if (!spec)
      die("texpage: unknown option --%.*s (texpage --help lists them)\n", int(name.size()),
          name.data());
    if (spec->value && equals == std::string_view::npos)
      die("texpage: option --%s needs a value: --%s=%s\n", spec->name, spec->name, spec->value);
    if (!spec->value && equals != std::string_view::npos)
      die("texpage: option --%s takes no value\n", spec->name);
    spec->apply(line.options, equals == std::string_view::npos ? "" : body.substr(equals + 1));
  }
  for (; at < argc; ++at) line.positional.push_back(argv[at]);
  return line;
}

void write_help(std::FILE* out) {
  std::fputs(
      "usage: texpage [OPTIONS] OUTDIR IN1.tga IN2.tga [IN3.tga ...]\n"
      "\n"
      "Packs 32-bit TGA images onto a 1024-pixel-wide atlas, cuts it into 1024 x 1024\n"
      "pages of 16-bit pixels and writes OUTDIR/0.gcz, 1.gcz, ... and OUTDIR/SYSTEM.IDX.\n"
      "The HTML sketch of the arrangement goes to standard output, progress to\n"
      "standard error.\n"
      "\n"
      "Options come before OUTDIR; \"--\" ends them.\n",
      out);
  for (const option_spec& spec : option_table) {
    std::string left = std::string("  --") + spec.name;
    if (spec.value) left += std::string("=") + spec.value;
    std::fprintf(out, "%-24s %s\n", left.c_str(), spec.help);
  }
  std::fputs(
      "\n"
      "Exit status: 0 for a complete run (and for a command line with fewer than two\n"
      "inputs, after its message), 1 after an error, whose message ends standard error.\n",
      out);
}

void write_version(std::FILE* out) { std::fprintf(out, "%s\n", version_text); }

}  // namespace texpage
