// The --include and --exclude filters of folder walks: glob patterns on the
// path below the walked folder, each part matched as fnmatch(3) matches it,
// with "**" for any number of parts, and a pattern that names a folder
// standing for everything under it.
//
// Both levels are matched by sets of states, never by backtracking: the
// parts of a path against the parts of a pattern, and the bytes of a part
// against the offsets of a part pattern, so that the time is the path's
// length times the pattern's whatever the number of "*" and "**".

#include <wctype.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "input/paths/expand.h"

namespace texpage {
namespace {

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    size_t end = path.find('/', at);
    parts.push_back(path.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// Where a part pattern goes from offset `at` on the byte `c`: past the
// element there (an offset), or nowhere. The element is not "*"; the end of
// `pattern` is the end of the part, and a pattern holds no zero byte (it
// comes from the command line). The rules are fnmatch's with no flags in
// the C locale, bracket expressions with their odd corners included.
constexpr size_t nowhere = std::string_view::npos;

// The longest name of a character class.
constexpr size_t class_name_limit = 256;

// A bracket expression opened at `open`, on the byte `c`, read as fnmatch
// reads it: element by element until one takes `c` (the rest is then
// skipped, by rules of its own) or the closing "]". "!" or "^" first
// negates, a "]" first is itself, "\" takes the next byte as it is,
// "[:class:]" is the class (one unknown matches nothing), "[=c=]" and
// "[.c.]" are the byte c, "a-z" a range by byte value. A bracket with no
// closing "]" is a "[" itself, when no element took `c` before its end.
size_t bracket_step(std::string_view pattern, size_t open, uint8_t c) {
  // The pattern's byte at k, and 0 past its end.
  auto at = [&](size_t k) -> int { return k < pattern.size() ? uint8_t(pattern[k]) : 0; };
  size_t p = open + 1;
  const bool negated = at(p) == '!' || at(p) == '^';
  if (negated) ++p;
  int ch = at(p++);
  for (;;) {
    int low;  // the element's byte: the start of a range
    if (ch == '\\') {
      if (at(p) == 0) return nowhere;
      ch = at(p++);
      goto plain;
    }
    if (ch == '[' && at(p) == ':') {
      size_t start = p;
      std::string name;
      for (;;) {
        if (name.size() == class_name_limit) return nowhere;
        ch = at(++p);
        if (ch == ':' && at(p + 1) == ']') {
          p += 2;
          break;
        }
        if (ch < 'a' || ch >= 'z') {  // no class name: a plain "["
          p = start;
          ch = '[';
          goto plain;
        }
        name += char(ch);
      }
      wctype_t type = ::wctype(name.c_str());
      if (type == 0) return nowhere;
      if (::iswctype(::btowc(c), type)) goto matched;
      ch = at(p++);
    } else if (ch == '[' && at(p) == '=') {
      size_t start = p;
      int byte = at(++p);
      if (byte == 0 || at(p + 1) != '=' || at(p + 2) != ']') {
        p = start;
        ch = '[';
        goto plain;
      }
      p += 3;
      if (c == byte) goto matched;
      ch = at(p++);
    } else if (ch == 0) {
      // No closing "]": the "[" is itself.
      return c == '[' ? open + 1 : nowhere;
    } else {
      bool is_range;
      if (ch == '[' && at(p) == '.') {
        size_t start = p;
        for (;;) {
          ch = at(++p);
          if (ch == '.' && at(p + 1) == ']') {
            p += 2;
            break;
          }
          if (ch == 0) return nowhere;
        }
        is_range = at(p) == '-' && at(p + 1) != 0;
        if (p - start != 4) return nowhere;  // the C locale names no longer symbol
        low = at(start + 1);
        if (!is_range && c == low) goto matched;
        ch = at(p++);
      } else {
      plain:
        is_range = at(p) == '-' && at(p + 1) != 0 && at(p + 1) != ']';
        if (!is_range && ch == c) goto matched;
        low = ch;
        ch = at(p++);
      }
      if (ch == '-' && at(p) != ']') {
        int high = at(p++);
        if (high == '[' && at(p) == '.') {
          size_t start = p;
          for (;;) {
            int d = at(++p);
            if (d == '.' && at(p + 1) == ']') {
              p += 2;
              break;
            }
            if (d == 0) return nowhere;
          }
          if (p - start != 4) return nowhere;
          high = at(start + 1);
        } else {
          if (high == '\\') high = at(p++);
          if (high == 0) return nowhere;
        }
        if (low <= c && c <= high) goto matched;
        ch = at(p++);
      }
    }
    if (ch == ']') break;
  }
  return negated ? p : nowhere;

matched:
  // The rest of the expression is skipped, to its "]".
  ch = at(p++);
  while (ch != ']') {
    if (ch == 0) return c == '[' ? open + 1 : nowhere;  // no "]" after all
    if (ch == '\\') {
      if (at(p) == 0) return nowhere;
      ++p;
    } else if (ch == '[' && at(p) == ':') {
      size_t start = p;
      size_t length = 0;
      bool named = true;
      for (;;) {
        ch = at(++p);
        if (++length == class_name_limit) return nowhere;
        if (at(p) == ':' && at(p + 1) == ']') break;
        if (ch < 'a' || ch >= 'z') {
          named = false;
          break;
        }
      }
      if (!named) {
        p = start;  // the "[" was a plain byte
        ch = at(p++);
        continue;
      }
      p += 2;
    } else if (ch == '[' && at(p) == '=') {
      if (at(++p) == 0) return nowhere;
      if (at(++p) != '=' || at(p + 1) != ']') return nowhere;
      p += 2;
    } else if (ch == '[' && at(p) == '.') {
      for (;;) {
        int d = at(++p);
        if (d == 0) return nowhere;
        if (d == '.' && at(p + 1) == ']') break;
      }
      p += 2;
    }
    ch = at(p++);
  }
  return negated ? nowhere : p;
}

size_t element_step(std::string_view pattern, size_t at, uint8_t c) {
  switch (pattern[at]) {
    case '?':
      return at + 1;
    case '\\':
      // A "\" at the end matches nothing.
      if (at + 1 == pattern.size()) return nowhere;
      return uint8_t(pattern[at + 1]) == c ? at + 2 : nowhere;
    case '[':
      return bracket_step(pattern, at, c);
    default:
      return uint8_t(pattern[at]) == c ? at + 1 : nowhere;
  }
}

// Every offset a "*" at an offset in `states` may also stand past.
void close_over_stars(std::string_view pattern, char* states) {
  for (size_t at = 0; at < pattern.size(); ++at)
    if (states[at] && pattern[at] == '*') states[at + 1] = 1;
}

// Does one part of a pattern match one part of a path? The offsets of the
// pattern that the bytes so far can reach, byte by byte.
bool part_matches(std::string_view pattern, std::string_view part) {
  // Most parts of most patterns are names, and most parts of a path differ
  // from them at once.
  if (pattern.find_first_of("*?[\\") == std::string_view::npos) return pattern == part;
  const size_t size = pattern.size() + 1;
  // On the stack for any pattern part of a sane length.
  char buffer[2 * 256];
  std::vector<char> more;
  char* states = buffer;
  if (2 * size > sizeof buffer) {
    more.resize(2 * size);
    states = more.data();
  }
  char* next = states + size;
  std::fill(states, states + size, 0);
  states[0] = 1;
  close_over_stars(pattern, states);
  for (char byte : part) {
    std::fill(next, next + size, 0);
    bool any = false;
    for (size_t at = 0; at < pattern.size(); ++at) {
      if (!states[at]) continue;
      size_t to = pattern[at] == '*' ? at : element_step(pattern, at, uint8_t(byte));
      if (to == nowhere) continue;
      next[to] = 1;
      any = true;
    }
    if (!any) return false;
    close_over_stars(pattern, next);
    std::swap(states, next);
  }
  return states[pattern.size()] != 0;
}

// Is a part pattern a plain name, with no "*", "?" or "[" that is not
// escaped?
bool is_plain_name(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '\\')
      ++at;
    else if (pattern[at] == '*' || pattern[at] == '?' || pattern[at] == '[')
      return false;
  }
  return true;
}

// Do the pattern's parts match the path's parts, or, with `or_a_folder`,
// the first parts of the path (a folder on it, with everything under it)?
// The pattern's parts that the path's parts so far can reach, part by part:
// a "**" part takes any number of path parts, none included.
bool parts_match(const std::vector<std::string_view>& pattern,
                 const std::vector<std::string_view>& path, bool or_a_folder) {
  const size_t end = pattern.size();
  char buffer[2 * 64];
  std::vector<char> more;
  char* states = buffer;
  if (2 * (end + 1) > sizeof buffer) {
    more.resize(2 * (end + 1));
    states = more.data();
  }
  char* next = states + end + 1;
  std::fill(states, states + end + 1, 0);
  auto close_over_any_parts = [&](char* reached) {
    for (size_t p = 0; p < end; ++p)
      if (reached[p] && pattern[p] == "**") reached[p + 1] = 1;
  };
  states[0] = 1;
  close_over_any_parts(states);
  for (size_t q = 0; q < path.size(); ++q) {
    if (or_a_folder && q > 0 && states[end]) return true;
    std::fill(next, next + end + 1, 0);
    bool any = false;
    for (size_t p = 0; p < end; ++p) {
      if (!states[p]) continue;
      if (pattern[p] == "**") {
        next[p] = 1;
        any = true;
      } else if (part_matches(pattern[p], path[q])) {
        next[p + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    close_over_any_parts(next);
    std::swap(states, next);
  }
  return states[end] != 0;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view relative) {
  if (pattern.find('/') == std::string_view::npos) {
    // A plain name is a file or a folder of that name at any depth; a
    // pattern with a wildcard the file's name.
    if (is_plain_name(pattern)) {
      for (size_t at = 0;;) {
        size_t end = std::min(relative.find('/', at), relative.size());
        if (part_matches(pattern, relative.substr(at, end - at))) return true;
        if (end == relative.size()) return false;
        at = end + 1;
      }
    }
    size_t slash = relative.rfind('/');
    std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return part_matches(pattern, name);
  }
  // "/x.png" is x.png at the top only; "backup/" all that lies below backup.
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::string whole(pattern);
  if (whole.ends_with('/')) whole += "**";
  std::vector<std::string_view> parts = split_parts(whole);
  return parts_match(parts, split_parts(relative), is_plain_name(parts.back()));
}

bool path_filter::takes(std::string_view relative) const {
  include_used.resize(include.size());
  exclude_used.resize(exclude.size());
  // Each pattern is tried until the file's fate is known and, past that,
  // until it has matched once: so that a pattern matching nothing is seen.
  bool taken = include.empty();
  for (size_t k = 0; k < include.size(); ++k) {
    if ((taken && include_used[k]) || !glob_matches(include[k], relative)) continue;
    taken = true;
    include_used[k] = 1;
  }
  bool left_out = false;
  for (size_t k = 0; k < exclude.size(); ++k) {
    if ((left_out && exclude_used[k]) || !glob_matches(exclude[k], relative)) continue;
    left_out = true;
    exclude_used[k] = 1;
  }
  return taken && !left_out;
}

std::vector<std::string> path_filter::unused() const {
  std::vector<std::string> patterns;
  for (size_t k = 0; k < include.size(); ++k)
    if (k >= include_used.size() || !include_used[k]) patterns.push_back("--include=" + include[k]);
  for (size_t k = 0; k < exclude.size(); ++k)
    if (k >= exclude_used.size() || !exclude_used[k]) patterns.push_back("--exclude=" + exclude[k]);
  return patterns;
}

}  // namespace texpage
