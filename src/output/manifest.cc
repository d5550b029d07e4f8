// sets.json: its bytes, and a strict reader of its one shape.

#include "output/manifest.h"

#include <cstdio>

#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"
#include "platform/paths.h"

namespace texpage {
namespace {

// Bounds the recursion of reader::skip, which calls itself for each nested object or array, so
// that a deeply nested value is refused instead of using up the stack. The message in items spells
// the number out and must change with it.
constexpr int max_depth = 64;

std::string quoted(std::string_view bytes) {
  return "\"" + escaped_text(bytes) + "\"";
}

// "key": "text", with "key_hex" after it when the bytes are not UTF-8.
void append_text(std::string& out, const char* key, std::string_view bytes) {
  out += std::string("\"") + key + "\": " + json_string(bytes);
  if (!is_utf8(bytes)) out += std::string(", \"") + key + "_hex\": \"" + hex_bytes(bytes) + "\"";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point in one to four bytes: 0x20AC gives 0x2, 0x02 and 0x2C as its parts, and so
// E2 82 AC. The code point must not be a surrogate or exceed 0x10FFFF; reader::string joins or
// refuses surrogates before it calls this.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | (code >> 12 & 0x3F));
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// The JSON text, read from the front. The first fault is kept and every
// later step fails at once.
struct reader {
  std::string_view text;
  size_t at = 0;
  std::string error;

  // The result is false every time, so that a step can report and give up in one return. As the
  // innermost step reports first, what an outer one adds later cannot hide the real cause.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  // Damage at the current byte: cut short when the text ends there.
  bool damaged(const char* what) {
    if (at >= text.size())
      return fail("cut short at byte " + std::to_string(text.size()) + " (" + what + ")");
    return fail("damaged at byte " + std::to_string(at) + ": " + what);
  }

  void skip_space() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      ++at;
  }
  // Moves `at` past white space even when the answer is no, so a fault reported next names the
  // byte that was found there, not the space before it. At the end of the text the answer is no
  // for every `c`.
  bool peek(char c) {
    skip_space();
    return at < text.size() && text[at] == c;
  }
  bool take(char c, const char* what) {
    if (!peek(c)) return damaged(what);
    ++at;
    return true;
  }

  // Four hex digits of a \u escape.
  bool code_unit(uint32_t& unit) {
    // On a bad digit `at` stays on it, for the message. The digits come highest first: "00e9"
    // gives 0xE9.
    unit = 0;
    for (int k = 0; k < 4; ++k, ++at) {
      int v = at < text.size() ? hex_value(text[at]) : -1;
      if (v < 0) return damaged("a \\u escape needs four hex digits");
      unit = unit << 4 | uint32_t(v);
    }
    return true;
  }

  // A string, its value decoded into `out` (at most `most` bytes), or only
  // checked when out is null.
  bool string(std::string* out, size_t most = max_manifest_text) {
    if (!take('"', "a string was expected")) return false;
    size_t run = at;  // the raw bytes not yet taken
    auto take_run = [&](size_t end) {
      std::string_view raw = text.substr(run, end - run);
      // A run ends only at a quote or a backslash, both ASCII, so checking each run by itself
      // never cuts a valid multi-byte character in two.
      if (!is_utf8(raw))
        return fail("damaged in the string before byte " + std::to_string(end) +
                    ": it is not UTF-8");
      if (out) out->append(raw);
      return true;
    };
    for (;;) {
      // Counts the decoded bytes and the raw ones still waiting in the run, so an overlong string
      // is given up while it is read, not after. Exactly `most` bytes pass. A string that is only
      // checked has no limit here.
      if (out && out->size() + (at - run) > most)
        return fail("a string before byte " + std::to_string(at) + " is longer than " +
                    std::to_string(most) + " bytes");
      if (at >= text.size()) return damaged("the string does not end");
      char c = text[at];
      if (c == '"') {
        ++at;
        return take_run(at - 1);
      }
      if (uint8_t(c) < 0x20) return damaged("a control byte in a string");
      if (c != '\\') {
        ++at;
        continue;
      }
      // The bytes before the escape must go out first, or the decoded character would land ahead
      // of them.
      if (!take_run(at)) return false;
      if (++at >= text.size()) return damaged("the string does not end");
      char e = text[at++];
      const char* simple = "\"\\/bfnrt";
      const char* value = "\"\\/\b\f\n\r\t";
      // The two lists run in parallel: 'n' is found at index 5 of `simple`, and index 5 of `value`
      // is the newline. The length is given so that the terminating zero is not matched.
      if (const char* found = std::char_traits<char>::find(simple, 8, e)) {
        if (out) *out += value[found - simple];
      } else if (e == 'u') {
        uint32_t unit = 0;
        if (!code_unit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return damaged("a lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          uint32_t low = 0;
          if (!literal("\\u", "a high surrogate without its low one") || !code_unit(low))
            return false;
          if (low < 0xDC00 || low > 0xDFFF) return damaged("a high surrogate without its low one");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, unit);
      } else {
        // Steps back onto the escape's letter, so that the message names its byte.
        --at;
        return damaged("an unknown escape in a string");
      }
      // The next run starts after the escape, whose own bytes must not be copied as text.
      run = at;
    }
  }

  // A number as JSON writes it; its value when it is a whole number of at
  // most 9 digits (no sign, fraction or exponent), else none.
  bool number(std::optional<uint64_t>& whole) {
    // Checks the whole JSON form first and only then decides whether there is a value: "12" gives
    // 12, while "-3", "1.0" and "1e3" are valid but give none. A caller that needs a number must
    // therefore test `whole` even after true.
    skip_space();
    size_t start = at;
    auto digits = [&] {
      size_t from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      return at - from;
    };
    bool plain = true;
    if (at < text.size() && text[at] == '-') {
      ++at;
      plain = false;
    }
    size_t int_start = at;
    size_t count = digits();
    if (count == 0) return damaged("a value was expected");
    // "0" alone is fine; for "007" the fault is placed at the second digit.
    if (count > 1 && text[int_start] == '0') {
      at = int_start + 1;
      return damaged("a number has a leading zero");
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      plain = false;
      if (digits() == 0) return damaged("a number's fraction has no digit");
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      plain = false;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (digits() == 0) return damaged("a number's exponent has no digit");
    }
    whole.reset();
    // Nine digits stay below 10^9, so the sum cannot overflow. A longer number is still valid JSON
    // and simply has no value.
    if (plain && count <= 9) {
      uint64_t v = 0;
      for (size_t k = start; k < at; ++k) v = v * 10 + uint64_t(text[k] - '0');
      whole = v;
    }
    return true;
  }

  // The bytes `w` next, else the fault `what` (where the text ends within
  // them, it is cut short).
  bool literal(std::string_view w, const char* what) {
    if (text.substr(at, w.size()) == w) {
      at += w.size();
      return true;
    }
    // Moving to the end makes damaged report a cut text: "tru" at the very end is cut short, while
    // "trux" is damaged at its first byte.
    if (text.size() - at < w.size() && w.substr(0, text.size() - at) == text.substr(at))
      at = text.size();
    return damaged(what);
  }

  // Items between `open` and `close`, apart by commas: `item(k)` reads
  // item k.
  template <typename on_item>
  bool items(int depth, char open, char close, on_item item) {
    bool braces = open == '{';
    if (depth > max_depth) return damaged("nested more than 64 deep");
    if (!take(open, braces ? "an object was expected" : "an array was expected")) return false;
    // An empty list is settled here because the loop below insists on an item each time round.
    // That is also what refuses a comma before the closing bracket.
    if (peek(close)) {
      ++at;
      return true;
    }
    for (size_t k = 0;; ++k) {
      if (!item(k)) return false;
      if (peek(close)) {
        ++at;
        return true;
      }
      if (!take(',', braces ? "a ',' or '}' was expected" : "a ',' or ']' was expected"))
        return false;
    }
  }
  // The members of an object: `member(key)` reads each value.
  template <typename on_member>
  bool object(int depth, on_member member) {
    // `member` is called with `at` just after the colon and must consume the whole value, or the
    // search for the next comma fails. Repeated keys are not noticed here; the callers track the
    // ones they care about.
    return items(depth, '{', '}', [&](size_t) {
      std::string key;
      return string(&key) && take(':', "a ':' was expected") && member(key);
    });
  }
  // The elements of an array: `element(index)` reads each.
  template <typename on_element>
  bool array(int depth, on_element element) {
    return items(depth, '[', ']', element);
  }

  // Any value, checked and passed over.
  bool skip(int depth) {
    // `depth` is that of the container the value lies in, so a nested one is opened one deeper,
    // and items refuses it beyond max_depth. The first byte alone decides the kind of value;
    // whatever is not a bracket, quote or word is tried as a number.
    skip_space();
    if (at >= text.size()) return damaged("a value was expected");
    switch (text[at]) {
      case '{':
        return object(depth + 1, [&](const std::string&) { return skip(depth + 1); });
      case '[':
        return array(depth + 1, [&](size_t) { return skip(depth + 1); });
      case '"':
        return string(nullptr);
      case 't':
        return literal("true", "a value was expected");
      case 'f':
        return literal("false", "a value was expected");
      case 'n':
        return literal("null", "a value was expected");
      default: {
        std::optional<uint64_t> ignored;
        return number(ignored);
      }
    }
  }
};

// One subtexture's or set's fields as read, before they are checked whole.
struct text_field {
  // An empty optional means the key has not been seen, which is how both missing and repeated keys
  // are found.
  std::optional<std::string> text, hex;
};

// Where a fault lies, for its message: "set 2" or "set 2, subtexture 5".
struct place_name {
  size_t set;
  std::optional<size_t> sub;
  std::string text() const {
    std::string out = "set " + std::to_string(set);
    if (sub) out += ", subtexture " + std::to_string(*sub);
    return out;
  }
};

// Reads the manifest's shape on top of the JSON reader, whose single error also keeps the faults
// found here. Keys may come in any order, so each object is read to its end before missing fields
// are looked for. Unknown keys are checked as JSON and passed over.
struct shape_reader {
  reader r;

  bool fault(const place_name& where, const std::string& what) {
    return r.fail(where.text() + ": " + what);
  }
  bool twice(const place_name& where, const std::string& key) {
    return fault(where, "\"" + key + "\" is there twice");
  }

  // A whole number from `least` to `most`.
  bool whole(const place_name& where, const std::string& key, std::optional<uint64_t>& value,
             uint64_t least, uint64_t most) {
    // A filled `value` means the key came before. Text that is not a number fails in the reader
    // with its byte position; 1.5 or a number of ten digits reads well but has no value, and gets
    // the range message.
    if (value) return twice(where, key);
    if (!r.number(value)) return false;
    if (!value || *value < least || *value > most)
      return fault(where, "\"" + key + "\" is not a whole number from " + std::to_string(least) +
                              " to " + std::to_string(most));
    return true;
  }

  // A text field ("name") or its hex companion ("name_hex"), when `key` is
  // one of them.
  std::optional<bool> text_value(const place_name& where, const std::string& key,
                                 const std::string& base, text_field& field) {
    // Nothing in the result means that the key belongs to another field and its value is still
    // unread; otherwise the value was consumed, and the result says whether it was good.
    bool hex = key == base + "_hex";
    if (!hex && key != base) return std::nullopt;
    std::optional<std::string>& slot = hex ? field.hex : field.text;
    if (slot) return twice(where, key);
    slot.emplace();
    // The text of bytes that are not UTF-8 takes up to two bytes for one,
    // as their hex does.
    if (!r.string(&*slot, 2 * max_manifest_text)) return false;
    // An even length is what lets from_hex read digits[k + 1] for every k.
    if (hex && slot->size() % 2 != 0)
      return fault(where, "\"" + key + "\" is not pairs of hex digits");
    return true;
  }

  // The bytes of a text field's hex, which must give its text.
  bool from_hex(const place_name& where, const char* key, const text_field& field,
                std::string& out) {
    // Both parts of the field must be there, as bytes_of makes certain. "ff41" gives the bytes FF
    // and 41, and the text must then equal what utf8_text makes of those two, so a manifest where
    // only one of the pair was edited is refused.
    const std::string& digits = *field.hex;
    std::string bytes;
    for (size_t k = 0; k < digits.size(); k += 2) {
      int high = hex_value(digits[k]), low = hex_value(digits[k + 1]);
      if (high < 0 || low < 0)
        return fault(where, std::string("\"") + key + "_hex\" is not pairs of hex digits");
      bytes += char(high << 4 | low);
    }
    if (utf8_text(bytes) != *field.text)
      return fault(where, std::string("\"") + key + "_hex\" does not match \"" + key + "\"");
    out = std::move(bytes);
    return true;
  }

  // The bytes a text field gives: its hex when there is one, else its text;
  // at most max_manifest_text of them.
  bool bytes_of(const place_name& where, const char* key, text_field& field, std::string& out) {
    // The text is required even when the hex is there. It may be moved out below, so a field is
    // good for one call.
    if (!field.text) return fault(where, std::string("there is no \"") + key + "\"");
    if (!field.hex)
      out = std::move(*field.text);
    else if (!from_hex(where, key, field, out))
      return false;
    // The limit is applied to the final bytes, since text_value let through twice as many for the
    // encoded forms.
    if (out.size() > max_manifest_text)
      return fault(where, std::string("\"") + key + "\" is longer than " +
                              std::to_string(max_manifest_text) + " bytes");
    return true;
  }

  bool subtexture(size_t set, size_t index, manifest_subtexture& sub) {
    place_name where{set, index};
    text_field name, input, folder;
    std::optional<uint64_t> width, height;
    bool read = r.object(3, [&](const std::string& key) {
      // The first field that knows the key settles the member; when none does, the key goes on to
      // the numbers below.
      for (auto [base, field] : {std::pair{"name", &name}, {"input", &input}, {"folder", &folder}})
        if (std::optional<bool> done = text_value(where, key, base, *field)) return *done;
      if (key == "width") return whole(where, key, width, 0, uint64_t(atlas_width));
      if (key == "height") return whole(where, key, height, 0, uint64_t(max_atlas_rows_in_pages));
      return r.skip(3);
    });
    // Done only now because a field's hex may come before or after its text.
    if (!read || !bytes_of(where, "name", name, sub.name) ||
        !bytes_of(where, "input", input, sub.input) ||
        !bytes_of(where, "folder", folder, sub.folder))
      return false;
    if (!width) return fault(where, "there is no \"width\"");
    if (!height) return fault(where, "there is no \"height\"");
    // whole has already held both numbers to their ranges, so they are narrowed only after that
    // check.
    sub.width = uint16_t(*width);
    sub.height = uint16_t(*height);
    return true;
  }

  bool set(size_t index, manifest_set& set) {
    place_name where{index, {}};
    text_field dir;
    std::optional<uint64_t> pages;
    bool listed = false;
    bool read = r.object(2, [&](const std::string& key) {
      if (std::optional<bool> done = text_value(where, key, "dir", dir)) return *done;
      if (key == "pages") return whole(where, key, pages, 0, uint64_t(max_pages));
      if (key != "subtextures") return r.skip(2);
      // `listed` keeps a missing "subtextures" apart from an empty one, which gets its own message
      // below, and catches a second list before it adds to the first.
      if (listed) return twice(where, key);
      listed = true;
      return r.array(3, [&](size_t k) {
        // Tested before the element is added, so the vector never grows past max_inputs however
        // long the text's list is.
        if (k == size_t(max_inputs))
          return fault(where, "there are more than " + std::to_string(max_inputs) + " subtextures");
        return subtexture(index, k, set.subtextures.emplace_back());
      });
    });
    if (!read || !bytes_of(where, "dir", dir, set.dir)) return false;
    if (!pages) return fault(where, "there is no \"pages\"");
    if (!listed) return fault(where, "there is no \"subtextures\"");
    if (set.subtextures.empty()) return fault(where, "it holds no subtexture");
    set.pages = int(*pages);
    return true;
  }
};

}  // namespace

std::string manifest_path(const std::string& outdir) {
  std::string path = outdir;
  // "out" and "out/" both give "out/" followed by the file name; the empty test keeps back() from
  // being called on an empty string.
  if (path.empty() || !is_path_separator(path.back())) path += '/';
  return path + manifest_file_name;
}

std::string set_dir_name(std::string_view name, size_t k) {
  return std::string(name) + std::to_string(k);
}

// The result is the end of a sentence that starts with the dir, or empty when the name will do.
// The name must be a single path component, so both kinds of slash are refused on every platform.
std::string set_dir_fault(std::string_view dir) {
  if (dir.empty()) return "is empty";
  if (dir == "." || dir == "..") return "is not a folder inside the collection folder";
  for (const char* c : {"/", "\\"})
    if (dir.find(c) != std::string_view::npos)
      return std::string("holds a \"") + escaped_text(c) + "\"";
  if (dir.find('\0') != std::string_view::npos) return "holds a zero byte";
  if (dir.size() > max_outdir_length)
    return "is " + std::to_string(dir.size()) + " bytes long; a set's folder has at most " +
           std::to_string(max_outdir_length);
  return {};
}

// Equal manifests must give equal bytes, because the collection's commit writes nothing when the
// file in place already holds them; even a change of spacing here would make it write. With no
// sets the text is {"sets": []} and a newline. The numbers and lengths must lie within
// parse_manifest's limits for the text to be read back.
std::string manifest_text(const manifest& m) {
  std::string out = "{\"sets\": [";
  for (size_t s = 0; s < m.sets.size(); ++s) {
    const manifest_set& set = m.sets[s];
    out += s == 0 ? "\n {" : ",\n {";
    append_text(out, "dir", set.dir);
    out += ", \"pages\": " + std::to_string(set.pages) + ", \"subtextures\": [";
    for (size_t k = 0; k < set.subtextures.size(); ++k) {
      const manifest_subtexture& sub = set.subtextures[k];
      out += k == 0 ? "\n  {" : ",\n  {";
      append_text(out, "name", sub.name);
      out += ", ";
      append_text(out, "input", sub.input);
      out += ", ";
      append_text(out, "folder", sub.folder);
      out += ", \"width\": " + std::to_string(sub.width) +
             ", \"height\": " + std::to_string(sub.height) + "}";
    }
    out += "]}";
  }
  out += "]}\n";
  return out;
}

// Works in two passes: the text is read into sets, each checked by itself, and then the dirs are
// checked against one another. The result holds either an error or the sets with their common
// name. An empty "sets" list is accepted and leaves the name empty.
manifest_reading parse_manifest(std::string_view text) {
  manifest_reading reading;
  if (text.size() > max_manifest_size) {
    reading.error = "it is larger than " + std::to_string(max_manifest_size) + " bytes";
    return reading;
  }
  // `r` is a reference into `shape`, so faults from either end up in the same error, which decides
  // the outcome at the end.
  shape_reader shape{reader{text, 0, {}}};
  reader& r = shape.r;
  manifest m;
  bool listed = false;
  bool read = r.object(1, [&](const std::string& key) {
    if (key != "sets") return r.skip(1);
    if (listed) return r.fail("\"sets\" is there twice");
    listed = true;
    return r.array(2, [&](size_t k) {
      if (k == max_manifest_sets)
        return r.fail("there are more than " + std::to_string(max_manifest_sets) + " sets");
      return shape.set(k, m.sets.emplace_back());
    });
  });
  if (read) {
    // White space may follow the object, such as the newline manifest_text ends with, but nothing
    // else.
    r.skip_space();
    if (r.at < text.size()) r.damaged("there is more after the end");
  }
  if (read && !listed) r.fail("there is no \"sets\"");
  std::string name;
  // Set 0 fixes the name and every later dir must be that name and its own number: after "atlas0",
  // set 1 must be "atlas1", and "atlas01" is refused although it ends in 1. The checks on the
  // ending and the length come before substr, so the name is never empty. The loop stops at the
  // first fault, including one left from the reading.
  for (size_t k = 0; r.error.empty() && k < m.sets.size(); ++k) {
    const std::string& dir = m.sets[k].dir;
    place_name where{k, {}};
    std::string number = std::to_string(k);
    if (std::string fault = set_dir_fault(dir); !fault.empty())
      shape.fault(where, "its dir " + quoted(dir) + " " + fault);
    else if (!dir.ends_with(number))
      shape.fault(where, "its dir " + quoted(dir) + " does not end in the set's number " + number);
    else if (dir.size() == number.size())
      shape.fault(where, "its dir " + quoted(dir) + " has no name before the set's number");
    else if (k == 0)
      name = dir.substr(0, dir.size() - number.size());
    else if (dir != set_dir_name(name, k))
      shape.fault(where, "its dir " + quoted(dir) + " is not " + quoted(set_dir_name(name, k)) +
                             ", as set 0's dir names the sets");
  }
  if (!r.error.empty()) {
    reading.error = r.error;
    return reading;
  }
  reading.value = std::move(m);
  reading.name = std::move(name);
  return reading;
}

// The plan keeps the manifest's order, so entry k belongs to set k. `images` is one buffer used
// for all sets and must be cleared for each, or a set would also carry the subtextures of those
// before it.
std::vector<previous_set> previous_plan(const manifest& m) {
  std::vector<previous_set> plan;
  std::vector<plan_image> images;
  for (const manifest_set& set : m.sets) {
    images.clear();
    for (const manifest_subtexture& sub : set.subtextures)
      images.push_back({sub.folder, sub.name, 0, sub.width, sub.height});
    plan.push_back(previous_set_of(images));
  }
  return plan;
}

}  // namespace texpage
