// Command lines: a program's options as a table of rows, one parser for
// texpage and texpage-view, and the options' --help entries made from the
// same rows. Where the programs' rules differ (where options may stand,
// whether "--" ends them, whether "-x" is an option, whether an unknown one
// is a mistake or an argument) and in their messages,
// each program says its own in a command_line_rules. Mistakes come back as
// values: the program decides what they end with.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace texpage {

// What the parser and the help know of an option.
struct option_form {
  const char* name;   // the long form, without the leading "--"
  const char* value;  // the value's placeholder (help, messages), or nullptr for a flag
  const char* help;   // its lines break at "\n"
  char short_name;    // the short form "-c", or 0 for none
};

// One option of a program whose command line fills an `Options`.
template <class Options>
struct option_row {
  const char* name;   // the long form, without the leading "--"
  const char* value;  // the value's placeholder (help, messages), or nullptr for a flag
  const char* help;   // its lines break at "\n"
  // Stores the value ("" for a flag) into the options: the mistake in it,
  // without the program's name, or "" when it is sound.
  std::string (*apply)(Options& options, std::string_view value);
  char short_name = 0;  // the short form "-c", or 0 for none
};

// An option's action that sets one flag of the options:
// set_flag<&my_options::quiet>.
template <auto flag, class Options>
std::string set_flag(Options& options, std::string_view) {
  options.*flag = true;
  return {};
}

// Where one program's command line differs from another's.
struct command_line_rules {
  const char* program;  // as in "(texpage --help lists them)"
  // Options also after a positional argument; otherwise the first
  // positional argument ends them.
  bool options_anywhere = false;
  // After a positional argument, a known option (a long name or a short
  // form of the table, up to "--") is still one; any other argument is
  // positional, "--x" and "-x" included.
  bool known_options_anywhere = false;
  // "--" ends the options (what follows is positional); otherwise it is
  // an unknown option.
  bool double_dash_ends_options = true;
  // An argument beginning with a single "-" is an option (a short form, or
  // an unknown one); otherwise it is positional.
  bool single_dash_options = false;
  // Without single_dash_options: a short form of the table ("-q", "-j 4",
  // "-j4", "-j=4") is an option, any other "-x" positional.
  bool known_short_options = false;
  // "--name VALUE" takes a VALUE that begins with "--"; otherwise such an
  // argument is never a value, and the value is missing.
  bool value_may_begin_with_dashes = false;
  // The message for an option without its value: the option as typed
  // ("--jobs") and its placeholder.
  std::string (*missing_value)(std::string_view option, std::string_view placeholder);
  // When set, the message for an empty value, which no option then takes.
  std::string (*empty_value)(std::string_view option, std::string_view placeholder) = nullptr;
  // The help: the width of the options' column and what joins an option's
  // name to its placeholder there ("--jobs=N" or "--jobs N").
  int help_column = 28;
  const char* help_value_joiner = "=";
};

// A program's command line: its rules and its options.
template <class Options>
struct command_line_table {
  command_line_rules rules;
  std::span<const option_row<Options>> options;
  // Takes each positional argument as it comes, for a program that checks
  // them in turn with the options: the mistake, or "". Without it every
  // positional argument is taken.
  std::string (*positional)(Options& options, const char* arg) = nullptr;
};

// What a command line chose: the options, the positional arguments in
// order, and the first mistake.
template <class Options>
struct parsed_command_line {
  Options options;
  std::vector<const char*> positional;
  std::string mistake;  // without the program's name; "" when the command line is sound
};

// ---------------------------------------------------------------------------
// The parser, argument by argument (command_line.cc).

// One step through a command line: an option with its value, a positional
// argument, a mistake, or the end.
struct argument_step {
  enum kind_t { end, option, positional, mistake } kind = end;
  size_t row = 0;               // option: its row
  std::string_view value = {};  // option: its value, "" for a flag
  const char* arg = nullptr;    // positional: the argument
  std::string message = {};     // mistake: what is wrong
};

// Where a parse has got to in argv, and by which rules and options.
struct argument_reader {
  const command_line_rules& rules;
  std::vector<option_form> forms;
  int argc;
  const char* const* argv;
  int at = 1;  // argv[0] is the program
  bool options_ended = false;
  bool after_positional = false;  // a positional argument came
};

// Reads the next option (with its value, after "=" or as the next
// argument; a short form's also right after it, "-j4") or positional
// argument by the rules. A mistake: an unknown
// option (with the nearest known long name when one is close), a value
// given to a flag, a missing or (by the rules) empty value.
argument_step next_argument(argument_reader& reader);

// The known long name nearest to `name` (without "--") when it is close
// enough to be a likely slip; empty otherwise.
std::string nearest_option(std::span<const option_form> forms, std::string_view name);

// One entry of a help text: `left`, padded to `column`, then the text,
// whose lines break at "\n", each under the first; a `left` too long for
// its column has a line of its own.
void write_help_entry(std::FILE* out, std::string left, std::string_view help, int column);

// Every option's entry, in table order: "  --name=VALUE" (the rules'
// joiner; "  -c, --name=VALUE" with a short form), then its help.
void write_option_help(std::FILE* out, const command_line_rules& rules,
                       std::span<const option_form> forms);

// ---------------------------------------------------------------------------
// For a program's own table.

template <class Options>
std::vector<option_form> forms_of(std::span<const option_row<Options>> rows) {
  std::vector<option_form> forms;
  forms.reserve(rows.size());
  for (const option_row<Options>& row : rows)
    forms.push_back({row.name, row.value, row.help, row.short_name});
  return forms;
}

// Parses argv (argv[0] is the program) up to its first mistake: each
// option's action in order, each positional argument taken.
template <class Options>
parsed_command_line<Options> parse_command_line(const command_line_table<Options>& table, int argc,
                                                const char* const* argv) {
  argument_reader reader{table.rules, forms_of(table.options), argc, argv};
  parsed_command_line<Options> line;
  while (line.mistake.empty()) {
    argument_step step = next_argument(reader);
    if (step.kind == argument_step::end) break;
    if (step.kind == argument_step::mistake) {
      line.mistake = std::move(step.message);
    } else if (step.kind == argument_step::option) {
      line.mistake = table.options[step.row].apply(line.options, step.value);
    } else {
      line.positional.push_back(step.arg);
      if (table.positional) line.mistake = table.positional(line.options, step.arg);
    }
  }
  return line;
}

template <class Options>
void write_option_help(std::FILE* out, const command_line_table<Options>& table) {
  write_option_help(out, table.rules, forms_of(table.options));
}

}  // namespace texpage
