// The dependency file (--depfile=FILE): a make-style rule that tells a build
// tool what a run wrote and what it read, so that it runs texpage again
// exactly when one of those inputs changes.
//
// The text is one rule, every path escaped so that GNU make and ninja read
// back the same path. The targets come first, then a colon, then every
// prerequisite on a line of its own, each line but the last ending in " \":
// "OUTDIR/SYSTEM.IDX:", "  a.tga", "  sprites", "  sprites/b.tga".
//
// - a space is written "\ ", and backslashes directly before a space are
//   doubled ("a\ b" is written "a\\\ b");
// - '#' is written "\#" and '$' is written "$$";
// - every other byte is written as it is, ':' too: ninja and CMake's reader
//   (add_custom_command(DEPFILE)) take it as part of the path, but GNU make
//   reading the file itself stops at it ("\:" would suit make and ninja,
//   but CMake reads it as "/:");
// - a path with a byte that make or ninja cannot read back in any spelling
//   is refused with a fatal error naming the path: control characters (a
//   newline ends the rule, a tab separates paths), the characters
//   " & ' * ; < > ? ^ ` | (ninja ends a path at each of them, make reads
//   ';' and '|' as rule syntax), a backslash before '#' (make and ninja
//   count such backslashes differently) and a backslash at the end (it
//   would escape the space or line end after the path).
// Each prerequisite appears once, at its first place in the list.
#pragma once

#include <span>
#include <string>

namespace texpage {

// One path as the dependency file spells it.
std::string depfile_path(const std::string& path);

// False, with the refusal depfile_path dies with in `err`, when the path
// cannot be named.
bool check_depfile_path(const std::string& path, std::string* err);

// The whole text: the targets on the first line, then every prerequisite on
// a line of its own, continued with " \".
std::string depfile_text(std::span<const std::string> targets,
                         std::span<const std::string> prerequisites);

}  // namespace texpage
