// The option table and parser that texpage and texpage-view share: its
// rules on a small table of its own, under each program's kind of rules,
// then the programs' own tables where their rules differ.

#include "base/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "main/options.h"
#include "testing/support.h"

namespace texpage {
namespace {

// Every action of a parse, in order: "quiet", "jobs=3".
struct picked {
  std::string actions;
};

std::string note(picked& p, const std::string& what) {
  p.actions += (p.actions.empty() ? "" : " ") + what;
  return {};
}

const option_row<picked> rows[] = {
    {"quiet", nullptr, "no lines", [](picked& p, std::string_view) { return note(p, "quiet"); },
     'q'},
    {"jobs", "N", "threads\nat most 256",
     [](picked& p, std::string_view value) { return note(p, "jobs=" + std::string(value)); }, 'j'},
    {"out", "FILE", "where",
     [](picked& p, std::string_view value) {
       if (value == "bad") return std::string("option --out refuses bad");
       return note(p, "out=" + std::string(value));
     }},
};

std::string missing(std::string_view option, std::string_view placeholder) {
  return "missing " + std::string(option) + " " + std::string(placeholder);
}

std::string empty(std::string_view option, std::string_view placeholder) {
  return "empty " + std::string(option) + " " + std::string(placeholder);
}

// A positional argument "stop" is refused as it comes.
std::string take(picked&, const char* arg) {
  return std::string_view(arg) == "stop" ? "refused stop" : "";
}

// The plain kind: options first, "--" ends them, "-x" is positional, a
// value never begins with "--".
const command_line_table<picked> options_first = {
    .rules = {.program = "prog", .missing_value = missing}, .options = rows, .positional = take};

// texpage-view's kind: options anywhere, every argument that begins with
// "-" is one, a value is any next argument and never empty.
const command_line_table<picked> options_anywhere = {.rules = {.program = "prog",
                                                               .options_anywhere = true,
                                                               .double_dash_ends_options = false,
                                                               .single_dash_options = true,
                                                               .value_may_begin_with_dashes = true,
                                                               .missing_value = missing,
                                                               .empty_value = empty},
                                                     .options = rows,
                                                     .positional = take};

// texpage's kind: the plain kind, but a known option (long, or a short
// form) is one also after a positional argument, up to "--"; any other
// argument that could stand there is positional.
const command_line_table<picked> known_anywhere = {.rules = {.program = "prog",
                                                             .known_options_anywhere = true,
                                                             .known_short_options = true,
                                                             .missing_value = missing},
                                                   .options = rows,
                                                   .positional = take};

struct outcome {
  std::string actions;
  std::vector<std::string> positional;
  std::string mistake;
  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  out << "actions \"" << o.actions << "\", positional";
  for (const std::string& arg : o.positional) out << " \"" << arg << "\"";
  return out << ", mistake \"" << o.mistake << "\"";
}

outcome parsed(const command_line_table<picked>& table, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"prog"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  parsed_command_line<picked> line = parse_command_line(table, int(argv.size()), argv.data());
  return {line.options.actions, {line.positional.begin(), line.positional.end()}, line.mistake};
}

// Each case under the three kinds of rules; a mistake ends the parse, so
// that the first one in the command line is the one named.
TEST(CommandLine, RulesOfEachKind) {
  const std::string unknown_dashes = "unknown option -- (prog --help lists them)";
  struct {
    std::vector<std::string> args;
    outcome first, anywhere, known;
  } cases[] = {
      {{}, {}, {}, {}},
      {{"--quiet", "--jobs=3", "--out", "f", "a", "b"},
       {"quiet jobs=3 out=f", {"a", "b"}, ""},
       {"quiet jobs=3 out=f", {"a", "b"}, ""},
       {"quiet jobs=3 out=f", {"a", "b"}, ""}},
      {{"--out=a=b"}, {"out=a=b", {}, ""}, {"out=a=b", {}, ""}, {"out=a=b", {}, ""}},
      {{"a", "--quiet", "b"},
       {"", {"a", "--quiet", "b"}, ""},
       {"quiet", {"a", "b"}, ""},
       {"quiet", {"a", "b"}, ""}},
      {{"--", "--quiet", "a"},
       {"", {"--quiet", "a"}, ""},
       {"", {}, unknown_dashes},
       {"", {"--quiet", "a"}, ""}},
      {{"a", "--", "b"},
       {"", {"a", "--", "b"}, ""},
       {"", {"a"}, unknown_dashes},
       {"", {"a", "b"}, ""}},
      {{"--=x"}, {"", {}, unknown_dashes}, {"", {}, unknown_dashes}, {"", {}, unknown_dashes}},
      {{"-q", "-j", "2", "a"},
       {"", {"-q", "-j", "2", "a"}, ""},
       {"quiet jobs=2", {"a"}, ""},
       {"quiet jobs=2", {"a"}, ""}},
      {{"-j=4", "-q=1"},
       {"", {"-j=4", "-q=1"}, ""},
       {"jobs=4", {}, "option -q takes no value"},
       {"jobs=4", {}, "option -q takes no value"}},
      {{"-x", "-"},
       {"", {"-x", "-"}, ""},
       {"", {}, "unknown option -x (prog --help lists them)"},
       {"", {"-x", "-"}, ""}},
      // A short form's value right after it; no bundled flags.
      {{"-j4", "-qx"},
       {"", {"-j4", "-qx"}, ""},
       {"jobs=4", {}, "unknown option -qx (prog --help lists them)"},
       {"jobs=4", {"-qx"}, ""}},
      // After a positional argument only the known options are options
      // under texpage's rules.
      {{"a", "--bogus", "-x", "-j4", "--out", "f"},
       {"", {"a", "--bogus", "-x", "-j4", "--out", "f"}, ""},
       {"", {"a"}, "unknown option --bogus (prog --help lists them)"},
       {"jobs=4 out=f", {"a", "--bogus", "-x"}, ""}},
      {{"a", "-j"},
       {"", {"a", "-j"}, ""},
       {"", {"a"}, "missing -j N"},
       {"", {"a"}, "missing -j N"}},
      {{"--jobs", "--quiet"},
       {"", {}, "missing --jobs N"},
       {"jobs=--quiet", {}, ""},
       {"", {}, "missing --jobs N"}},
      {{"--jobs", "--", "a"},
       {"", {}, "missing --jobs N"},
       {"jobs=--", {"a"}, ""},
       {"", {}, "missing --jobs N"}},
      {{"--out=", "--out", ""},
       {"out= out=", {}, ""},
       {"", {}, "empty --out FILE"},
       {"out= out=", {}, ""}},
      {{"--quiet", "--jobs"},
       {"quiet", {}, "missing --jobs N"},
       {"quiet", {}, "missing --jobs N"},
       {"quiet", {}, "missing --jobs N"}},
      {{"--quiet=yes"},
       {"", {}, "option --quiet takes no value"},
       {"", {}, "option --quiet takes no value"},
       {"", {}, "option --quiet takes no value"}},
      {{"--quiet", "--jbos=2", "--out=bad"},
       {"quiet", {}, "unknown option --jbos: did you mean --jobs? (prog --help lists them)"},
       {"quiet", {}, "unknown option --jbos: did you mean --jobs? (prog --help lists them)"},
       {"quiet", {}, "unknown option --jbos: did you mean --jobs? (prog --help lists them)"}},
      // An action's mistake and a refused positional argument come in turn
      // with the parser's own.
      {{"--out=bad", "--bogus"},
       {"", {}, "option --out refuses bad"},
       {"", {}, "option --out refuses bad"},
       {"", {}, "option --out refuses bad"}},
      {{"stop", "--bogus"},
       {"", {"stop"}, "refused stop"},
       {"", {"stop"}, "refused stop"},
       {"", {"stop"}, "refused stop"}},
      {{"--bogus", "stop"},
       {"", {}, "unknown option --bogus (prog --help lists them)"},
       {"", {}, "unknown option --bogus (prog --help lists them)"},
       {"", {}, "unknown option --bogus (prog --help lists them)"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += "[" + arg + "]";
    EXPECT_EQ(parsed(options_first, c.args), c.first) << line;
    EXPECT_EQ(parsed(options_anywhere, c.args), c.anywhere) << line;
    EXPECT_EQ(parsed(known_anywhere, c.args), c.known) << line;
  }
}

// Each option's entry: the name (with its placeholder, as the rules join
// them) in its column, the help's lines under each other; a name too wide
// for the column has a line of its own.
TEST(CommandLine, HelpEntriesFromTheTable) {
  struct {
    int column;
    const char* joiner;
    std::string help;
  } cases[] = {
      {14, "=",
       "  -q, --quiet  no lines\n"
       "  -j, --jobs=N threads\n"
       "               at most 256\n"
       "  --out=FILE   where\n"},
      {12, " ",
       "  -q, --quiet\n"
       "             no lines\n"
       "  -j, --jobs N\n"
       "             threads\n"
       "             at most 256\n"
       "  --out FILE where\n"},
  };
  for (const auto& c : cases) {
    command_line_rules rules = {.program = "prog", .missing_value = missing};
    rules.help_column = c.column;
    rules.help_value_joiner = c.joiner;
    std::FILE* out = testing::temporary_stream();
    write_option_help(out, rules, forms_of(std::span<const option_row<picked>>(rows)));
    EXPECT_EQ(testing::drain(out), c.help) << c.column;
  }
}

// Where texpage and texpage-view read the same arguments differently, each
// by its own table: texpage parsed here, texpage-view run.
TEST(CommandLine, TheProgramsDifferWhereTheirRulesDo) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> texpage_positional;
    std::string texpage_mistake;
    int view_status;
    std::string view_err;
  } cases[] = {
      {{"--", "out"},
       {"out"},
       "",
       2,
       "texpage-view: unknown option -- (texpage-view --help lists them)\n"},
      {{"-x"}, {"-x"}, "", 2, "texpage-view: unknown option -x (texpage-view --help lists them)\n"},
      // After OUTDIR, an option of texpage-view and an input of texpage,
      // which takes only its own options there.
      {{"out", "--json"},
       {"out", "--json"},
       "",
       1,
       "out/SYSTEM.IDX: cannot be read (No such file or directory)\n"},
      {{"--report", "--json", "out"},
       {},
       "option --report needs a value: --report=FILE or --report FILE",
       2,
       "texpage-view: --report needs --compare or --html\n"},
      // texpage checks --jobs as it comes, texpage-view once the line is read.
      {{"--jobs=0", "--bogus"},
       {},
       "option --jobs needs a number of threads from 1 to 256, not \"0\"",
       2,
       "texpage-view: unknown option --bogus (texpage-view --help lists them)\n"},
  };
  testing::temp_dir dir;
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += "[" + arg + "]";
    std::vector<const char*> argv = {"texpage"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    command_line parsed = parse_command_line(int(argv.size()), argv.data());
    EXPECT_EQ(std::vector<std::string>(parsed.positional.begin(), parsed.positional.end()),
              c.texpage_positional)
        << line;
    EXPECT_EQ(parsed.mistake, c.texpage_mistake) << line;
    auto view = testing::run_program(TEXPAGE_VIEW_BIN, c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(view.status, c.view_status) << line;
    EXPECT_EQ(view.err, c.view_err) << line;
    EXPECT_EQ(view.out.starts_with("usage: texpage-view"), c.view_status == 0) << line;
  }
}

}  // namespace
}  // namespace texpage
