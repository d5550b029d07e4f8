// What the Windows implementations of the room share: UTF-8 paths made
// wide at the system's edge (and names made UTF-8 again), the system's
// error codes as errno codes, and the path of an open directory, within
// which a name is joined.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/directories.h"

namespace texpage::windows {

// The UTF-8 text as UTF-16, '/' made '\\'; nothing when it is no UTF-8
// (the system names files in UTF-16 and a byte such as 0xFF names none).
std::optional<std::wstring> wide(const std::string& text);
// UTF-16 as UTF-8.
std::string narrow(const wchar_t* text, size_t length);
inline std::string narrow(const std::wstring& text) {
  return narrow(text.data(), text.size());
}
// The errno code for a code of GetLastError().
int errno_of(DWORD code);
inline int last_error() {
  return errno_of(::GetLastError());
}
// `name` within `dir` as a wide path (the current folder's names as they
// are); nothing when one of them is no UTF-8 or the directory has no path.
std::optional<std::wstring> wide_within(const dir_handle& dir, const std::string& name);

}  // namespace texpage::windows
