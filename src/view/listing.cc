// The index as a table or as JSON. Names are bytes: the table shows them
// escaped, JSON gives them exactly (base/json.h).

#include "view/listing.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"

namespace texpage::view {
namespace {

// "2" for one page, "2-3" for a rectangle that crosses into the next.
std::string page_list(const index_entry& e) {
  page_range pages = pages_of(e);
  std::string text = std::to_string(pages.first);
  if (pages.last != pages.first) text += "-" + std::to_string(pages.last);
  return text;
}

unsigned page_row(const index_entry& e) {
  return unsigned(e.y) % unsigned(page_side);
}

// The columns a escaped_text() text takes on a terminal: one per character (its
// UTF-8 lead bytes; escaped_text() leaves no malformed UTF-8).
size_t display_width(std::string_view text) {
  size_t width = 0;
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

}  // namespace

void put_error(std::string_view message, std::FILE* err) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::fprintf(err, "%s\n", escaped_text(message).c_str());
}

void put_error(const std::exception& error, std::FILE* err) {
  put_error(std::string_view(error.what()), err);
}

std::vector<long> alias_firsts(std::span<const index_entry> entries) {
  std::vector<long> first(entries.size(), -1);
  std::unordered_map<uint64_t, size_t> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const index_entry& e = entries[i];
    uint64_t key = uint64_t(e.x) << 48 | uint64_t(e.y) << 32 | uint64_t(e.width) << 16 | e.height;
    auto [at, added] = seen.emplace(key, i);
    if (!added) first[i] = long(at->second);
  }
  return first;
}

void write_table(const output_dir& out, std::FILE* file) {
  // Each column as wide as its widest cell, and at least as wide as the
  // table of a set of short names: the name left-aligned, the numbers
  // right-aligned.
  constexpr size_t columns = 8;
  using row = std::array<std::string, columns>;
  std::vector<row> rows = {{"name", "number", "x", "y", "width", "height", "pages", "row"}};
  rows.reserve(out.entries.size() + 1);
  for (const index_entry& e : out.entries)
    rows.push_back({escaped_text(e.name), std::to_string(e.number), std::to_string(e.x),
                    std::to_string(e.y), std::to_string(e.width), std::to_string(e.height),
                    page_list(e), std::to_string(page_row(e))});
  std::array<size_t, columns> widths = {24, 6, 5, 6, 6, 6, 5, 4};
  for (const row& r : rows)
    for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], display_width(r[c]));
  // The entries that share a rectangle name the first that has it, in a
  // last column that only a set with such entries has.
  std::vector<long> aliases = alias_firsts(out.entries);
  bool any_alias = std::any_of(aliases.begin(), aliases.end(), [](long a) { return a >= 0; });
  std::string line;
  for (size_t k = 0; k < rows.size(); ++k) {
    const row& r = rows[k];
    line.clear();
    for (size_t c = 0; c < columns; ++c) {
      std::string padding(widths[c] - display_width(r[c]), ' ');
      if (c) line += ' ';
      line += c == 0 ? r[c] + padding : padding + r[c];
    }
    if (any_alias && k == 0) line += " alias of";
    if (any_alias && k > 0 && aliases[k - 1] >= 0)
      line += " " + escaped_text(out.entries[size_t(aliases[k - 1])].name);
    line += '\n';
    std::fputs(line.c_str(), file);
  }
}

void write_json(const output_dir& out, std::FILE* file) {
  write_json_object(out, file, nullptr);
  std::fputs("\n", file);
}

void write_json_object(const output_dir& out, std::FILE* file, const std::string* dir) {
  // Names and paths are bytes: a string that is not UTF-8 gets its bytes in
  // hex beside it (see base/json.h).
  std::fputs("{", file);
  if (dir) {
    std::fprintf(file, "\"dir\": %s, ", json_string(*dir).c_str());
    if (!is_utf8(*dir)) std::fprintf(file, "\"dir_hex\": \"%s\", ", hex_bytes(*dir).c_str());
  }
  if (dir && !out.index_read) {
    std::fputs("\"unreadable\": true}", file);
    return;
  }
  bool pages_utf8 = true;
  std::fputs("\"pages\": [", file);
  for (size_t k = 0; k < out.slots.size(); ++k) {
    if (k) std::fputs(", ", file);
    std::fputs(json_string(out.slots[k]).c_str(), file);
    pages_utf8 = pages_utf8 && is_utf8(out.slots[k]);
  }
  if (!pages_utf8) {
    std::fputs("],\n \"pages_hex\": [", file);
    for (size_t k = 0; k < out.slots.size(); ++k)
      std::fprintf(file, "%s\"%s\"", k ? ", " : "", hex_bytes(out.slots[k]).c_str());
  }
  std::fputs("],\n \"subtextures\": [", file);
  std::vector<long> aliases = alias_firsts(out.entries);
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    std::fputs(i ? ",\n  {\"name\": " : "\n  {\"name\": ", file);
    std::fputs(json_string(e.name).c_str(), file);
    if (!is_utf8(e.name)) std::fprintf(file, ", \"name_hex\": \"%s\"", hex_bytes(e.name).c_str());
    std::fprintf(file, ", \"number\": %u, \"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u, ",
                 unsigned(e.number), unsigned(e.x), unsigned(e.y), unsigned(e.width),
                 unsigned(e.height));
    page_range pages = pages_of(e);
    std::fputs("\"pages\": [", file);
    for (unsigned k = pages.first; k <= pages.last; ++k)
      std::fprintf(file, "%s%u", k == pages.first ? "" : ", ", k);
    std::fprintf(file, "], \"row\": %u", page_row(e));
    if (aliases[i] >= 0) {
      const std::string& first = out.entries[size_t(aliases[i])].name;
      std::fprintf(file, ", \"alias_of\": %s", json_string(first).c_str());
      if (!is_utf8(first))
        std::fprintf(file, ", \"alias_of_hex\": \"%s\"", hex_bytes(first).c_str());
    }
    std::fputs("}", file);
  }
  std::fputs("]}", file);
}

}  // namespace texpage::view
