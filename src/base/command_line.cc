/*
 * Steps through argv one argument at a time, classifying each as an option, a positional argument
 * or a mistake, and lays out help text from the same option rows. The position and two flags in
 * the reader carry over between calls, so what an argument means can depend on those before it.
 * Row lookups report failure by returning the number of rows, which callers compare with the
 * table's size before indexing. Option values are views into argv, while mistake messages are
 * strings of their own.
 */
#include "base/command_line.h"

#include "base/nearest.h"

namespace texpage {
namespace {

argument_step mistake(std::string message) {
  return {.kind = argument_step::mistake, .message = std::move(message)};
}

argument_step unknown_option(const argument_reader& reader, std::string_view typed,
                             bool long_form) {
  // Dropping two characters is sound because a long form begins with "--"; a short form gets no
  // suggestion.
  std::string nearest = long_form ? nearest_option(reader.forms, typed.substr(2)) : "";
  return mistake("unknown option " + std::string(typed) +
                 (nearest.empty() ? "" : ": did you mean --" + nearest + "?") + " (" +
                 reader.rules.program + " --help lists them)");
}

// The row of the option `typed` names ("--name" or "-c"), or forms.size().
size_t row_of(std::span<const option_form> forms, std::string_view typed, bool long_form) {
  for (size_t row = 0; row < forms.size(); ++row) {
    // The test against 0 keeps a row without a short form from matching a two-character argument.
    if (long_form
            ? typed.substr(2) == forms[row].name
            : typed.size() == 2 && forms[row].short_name != 0 && typed[1] == forms[row].short_name)
      return row;
  }
  return forms.size();
}

// The row of a short form with a value given right after it ("-j4"), or
// forms.size().
size_t attached_row(std::span<const option_form> forms, std::string_view arg) {
  // With "-j=4" the caller has already looked up "-j" as typed, so reaching here with "=" third
  // means that the letter is unknown.
  if (arg.size() <= 2 || arg[2] == '=') return forms.size();
  size_t row = row_of(forms, arg.substr(0, 2), /*long_form=*/false);
  // A flag's row is refused, so "-qx" is not read as the flag "-q" with the value "x".
  return row < forms.size() && forms[row].value ? row : forms.size();
}

}  // namespace

argument_step next_argument(argument_reader& reader) {
  const command_line_rules& rules = reader.rules;
  for (; reader.at < reader.argc; ++reader.at) {
    std::string_view arg = reader.argv[reader.at];
    if (!reader.options_ended && arg == "--" && rules.double_dash_ends_options) {
      reader.options_ended = true;
      continue;
    }
    bool long_form = arg.starts_with("--");
    bool short_form = !long_form && arg.starts_with("-");
    size_t equals = arg.find('=');
    // Without "=", the position is npos and the whole argument is taken.
    std::string_view typed = arg.substr(0, equals);
    size_t row = reader.forms.size();
    bool attached = false;
    if (!reader.options_ended && (long_form || short_form)) {
      row = row_of(reader.forms, typed, long_form);
      if (row == reader.forms.size() && short_form) {
        row = attached_row(reader.forms, arg);
        attached = row < reader.forms.size();
      }
    }
    bool known = row < reader.forms.size();
    // Where the rules take only known options, anything else is positional.
    bool option =
        !reader.options_ended &&
        (long_form ||
         (short_form && (rules.single_dash_options || (rules.known_short_options && known)))) &&
        (known || !reader.after_positional || !rules.known_options_anywhere);
    if (!option) {
      reader.after_positional = true;
      if (!rules.options_anywhere && !rules.known_options_anywhere) reader.options_ended = true;
      // The step leaves the loop by returning, so the position is advanced here; otherwise the
      // next call would read the same argument again.
      return {.kind = argument_step::positional, .arg = reader.argv[reader.at++]};
    }
    // From here the position is that of a possible separate value, and the mistakes below also
    // leave the option consumed.
    ++reader.at;
    if (!known) return unknown_option(reader, typed, long_form);
    const option_form& form = reader.forms[row];
    std::string_view value;
    // Attached values are handled before "=", which may be part of the value: "-j4=5" gives "-j"
    // the value "4=5".
    if (attached) {
      typed = arg.substr(0, 2);
      value = arg.substr(2);
    } else if (equals != std::string_view::npos) {
      if (!form.value) return mistake("option " + std::string(typed) + " takes no value");
      value = arg.substr(equals + 1);
    } else if (form.value) {
      // The next argument is the value, unless there is none or (by the
      // rules) it looks like an option ("--" included, which then still
      // ends the options).
      if (reader.at == reader.argc || (!rules.value_may_begin_with_dashes &&
                                       std::string_view(reader.argv[reader.at]).starts_with("--")))
        return mistake(rules.missing_value(typed, form.value));
      value = reader.argv[reader.at++];
    }
    // A flag's value is empty too, so the placeholder is tested first.
    if (form.value && value.empty() && rules.empty_value)
      return mistake(rules.empty_value(typed, form.value));
    return {.kind = argument_step::option, .row = row, .value = value};
  }
  // A default step has the kind end, and further calls return it again.
  return {};
}

std::string nearest_option(std::span<const option_form> forms, std::string_view name) {
  std::vector<std::string_view> known;
  known.reserve(forms.size());
  for (const option_form& form : forms) known.push_back(form.name);
  return std::string(nearest_name(name, known));
}

void write_help_entry(std::FILE* out, std::string left, std::string_view help, int column) {
  if (left.size() > size_t(column)) {
    std::fprintf(out, "%s\n", left.c_str());
    left.clear();
  }
  // Each pass prints up to a line break and then drops that text with its break, so "a\nb" prints
  // "a" here and leaves "b" for the last print, which also gives an empty help its one line.
  for (size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
    std::fprintf(out, "%-*s %.*s\n", column, left.c_str(), int(end), help.data());
    // Emptied after its first use, the left part pads the following lines with spaces alone.
    left.clear();
  }
  std::fprintf(out, "%-*s %.*s\n", column, left.c_str(), int(help.size()), help.data());
}

void write_option_help(std::FILE* out, const command_line_rules& rules,
                       std::span<const option_form> forms) {
  for (const option_form& form : forms) {
    std::string left = "  ";
    if (form.short_name) left += std::string{'-', form.short_name, ',', ' '};
    left += std::string("--") + form.name;
    if (form.value) left += rules.help_value_joiner + std::string(form.value);
    write_help_entry(out, left, form.help, rules.help_column);
  }
}

}  // namespace texpage
