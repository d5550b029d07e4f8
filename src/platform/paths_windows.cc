// Paths on Windows: '/' and '\\' both separate, a drive ("C:") begins a
// path; real paths from the final path of an open handle.

#include <windows.h>

#include "platform/paths.h"
#include "platform/system_windows.h"

namespace texpage {

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  // "C:name" is the name in drive C's current folder.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return path.substr(0, 2);
  return "";
}

std::string name_of(const std::string& path) {
  return path.substr(folder_of(path).size());
}

// "C:\x", "C:/x", "\\server\share", "\x" (the current drive's root):
// not relative to the current folder.
bool is_absolute_path(const std::string& path) {
  if (!path.empty() && is_path_separator(path[0])) return true;
  return path.size() >= 3 && path[1] == ':' && is_path_separator(path[2]);
}

std::string path_from(const std::string& folder, const std::string& path) {
  if (folder.empty() || is_absolute_path(path)) return path;
  return is_path_separator(folder.back()) ? folder + path : folder + "\\" + path;
}

namespace {

// A final path as the user writes it: without "\\?\" (or "\\?\UNC\" as
// "\\").
std::string plain_path(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\"))
    path.replace(0, 8, L"\\\\");
  else if (path.starts_with(L"\\\\?\\"))
    path.erase(0, 4);
  return windows::narrow(path);
}

}  // namespace

std::optional<std::string> real_path(const std::string& path) {
  std::optional<std::wstring> own = windows::wide(path);
  if (!own || own->empty()) return std::nullopt;
  HANDLE handle = ::CreateFileW(own->c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  file_handle opened(handle);
  std::wstring real(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, real.data(), DWORD(real.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < real.size()) {
      real.resize(length);
      return plain_path(real);
    }
    real.resize(size_t(length) + 1);
  }
}

std::string current_folder() {
  DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "\\";
  std::wstring here(length, L'\0');
  length = ::GetCurrentDirectoryW(length, here.data());
  if (length == 0 || length >= here.size()) return "\\";
  here.resize(length);
  return windows::narrow(here);
}

}  // namespace texpage
