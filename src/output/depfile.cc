/*
 * Turns paths into one make-style rule, or refuses a path that no spelling can carry. A single
 * walk over the path, spell, yields either the escaped form or a refusal, and every path written
 * or checked goes through it. The public functions differ in what they do with a refusal:
 * check_depfile_path hands it back, while depfile_path, and so depfile_text, dies with it.
 */
#include "output/depfile.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base/die.h"
#include "base/escape.h"

namespace texpage {
namespace {

// What a byte no spelling can carry is called in the refusal; empty for a
// byte that can be written.
std::string unwritable(unsigned char c) {
  if (c == '\n') return "a newline";
  if (c == '\r') return "a carriage return";
  if (c == '\t') return "a tab";
  if (c < 0x20 || c == 0x7f) return "a control character";
  // A zero byte must be caught by the test before this one, since strchr would find it as the end
  // of the list.
  if (std::strchr("\"&'*;<>?^`|", c)) return std::string("the character '") + char(c) + "'";
  return {};
}

std::string refusal(const std::string& path, const std::string& what) {
  return escaped_path(path) +
         ": Cannot be named in the dependency file: make and ninja have no way to read " + what +
         " in a path\n";
}

// The path as the file spells it into `spelled`; the refusal instead when no
// spelling can carry it.
std::string spell(const std::string& path, std::string& spelled) {
  spelled.reserve(spelled.size() + path.size() + 8);
  size_t backslashes = 0;  // directly before the current byte
  for (char c : path) {
    if (std::string what = unwritable(static_cast<unsigned char>(c)); !what.empty())
      return refusal(path, what);
    if (c == ' ') {
      // The last branch has already written these backslashes once, so two of them and a space
      // come out as five backslashes and a space.
      spelled.append(backslashes, '\\');
      spelled += "\\ ";
    } else if (c == '#') {
      if (backslashes > 0) return refusal(path, "a backslash before '#'");
      spelled += "\\#";
    } else if (c == '$') {
      spelled += "$$";
    } else {
      spelled += c;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  if (backslashes > 0) return refusal(path, "a backslash at the end");
  return {};
}

}  // namespace

std::string depfile_path(const std::string& path) {
  std::string spelled;
  if (std::string refused = spell(path, spelled); !refused.empty()) die("%s", refused.c_str());
  return spelled;
}

bool check_depfile_path(const std::string& path, std::string* err) {
  std::string spelled;
  std::string refused = spell(path, spelled);
  if (refused.empty()) return true;
  *err = std::move(refused);
  return false;
}

std::string depfile_text(std::span<const std::string> targets,
                         std::span<const std::string> prerequisites) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) text += ' ';
    text += depfile_path(targets[i]);
  }
  text += ':';
  // The views point into `prerequisites`, which outlives the set. Paths are compared byte for
  // byte: "a.tga" and "./a.tga" both stay.
  std::unordered_set<std::string_view> seen;
  seen.reserve(prerequisites.size());
  for (const std::string& prerequisite : prerequisites) {
    if (!seen.insert(prerequisite).second) continue;
    text += " \\\n  ";
    text += depfile_path(prerequisite);
  }
  text += '\n';
  return text;
}

}  // namespace texpage
