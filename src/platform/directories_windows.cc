// Directories on Windows: a folder opened as a handle (backup semantics),
// locked by a lock file inside it, listed with FindFirstFileW.

#include <windows.h>

#include <cerrno>

#include "platform/directories.h"
#include "platform/paths.h"
#include "platform/system_windows.h"

namespace texpage {

using windows::last_error;
using windows::narrow;
using windows::wide;
using windows::wide_within;

const dir_handle& dir_handle::current() {
  static const dir_handle here;
  return here;
}

dir_result open_dir(const std::string& path) {
  std::optional<std::wstring> own = wide(path);
  if (!own) return {dir_handle(), EILSEQ};
  HANDLE handle = ::CreateFileW(own->c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {dir_handle(), last_error()};
  dir_handle dir;
  dir.handle = file_handle(handle);
  std::optional<file_status> status = status_of(dir.handle);
  if (!status || !status->is_directory()) return {dir_handle(), ENOTDIR};
  return {std::move(dir), 0};
}

int make_folder(const std::string& path) {
  std::optional<std::wstring> own = wide(path);
  if (!own) return EILSEQ;
  return ::CreateDirectoryW(own->c_str(), nullptr) ? 0 : last_error();
}

// The system locks no folder: the lock is a file in it, open without
// sharing while the lock is held and gone with its last handle (a run
// ended at any moment leaves none).
constexpr const char* lock_file_name = ".texpage-lock";

int lock_dir(const dir_handle& dir, bool wait) {
  std::optional<std::wstring> path = wide_within(dir, lock_file_name);
  if (!path) return ENOENT;
  for (;;) {
    HANDLE handle =
        ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      dir.lock = file_handle(handle);
      return 0;
    }
    DWORD code = ::GetLastError();
    // Held by another run, or being removed by the run that held it.
    bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                code == ERROR_DELETE_PENDING;
    if (!held) return windows::errno_of(code);
    if (!wait) return EWOULDBLOCK;
    ::Sleep(20);
  }
}

namespace {

// Reads the folder's entries, giving `take` each (not "." and ".."): 0, or
// the reason it could not be read.
template <typename take_entry>
int read_listing(const std::optional<std::wstring>& folder, const take_entry& take) {
  if (!folder) return EILSEQ;
  std::wstring pattern = *folder;
  if (pattern.empty()) pattern = L".";
  if (pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE listing = ::FindFirstFileW(pattern.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return 0;  // empty
    return windows::errno_of(code);
  }
  int error = 0;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") take(found, narrow(name));
  } while (::FindNextFileW(listing, &found));
  if (DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) error = windows::errno_of(code);
  ::FindClose(listing);
  return error;
}

std::vector<std::string> names_in(const std::optional<std::wstring>& folder,
                                  const name_filter& keep) {
  std::vector<std::string> names;
  int error = read_listing(folder, [&](const WIN32_FIND_DATAW&, std::string name) {
    if (keep(name)) names.push_back(std::move(name));
  });
  if (error) names.clear();
  return names;
}

}  // namespace

std::vector<std::string> list_dir(const dir_handle& dir, const name_filter& keep) {
  return names_in(wide_within(dir, "."), keep);
}

std::vector<std::string> list_dir(const std::string& path, const name_filter& keep) {
  return names_in(wide(path), keep);
}

dir_listing list_entries(const std::string& path, const name_filter& keep) {
  dir_listing listing;
  listing.error = read_listing(wide(path), [&](const WIN32_FIND_DATAW& found, std::string name) {
    if (!keep(name)) return;
    dir_entry got{std::move(name)};
    bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      got.kind = file_status::link;
      std::string within = path;
      if (!within.empty() && within.back() != '/' && within.back() != '\\') within += '/';
      std::optional<file_status> target = status_at(within + got.name, link_rule::follow);
      got.leads_to_folder = target && target->is_directory();
    } else {
      got.kind = folder ? file_status::directory : file_status::regular;
    }
    listing.entries.push_back(std::move(got));
  });
  if (listing.error) listing.entries.clear();
  return listing;
}

int sync_dir(const dir_handle& dir) {
  // The system flushes a folder only through a handle that may write it;
  // where it gives none, its entries are the file system's journal's to
  // keep.
  std::optional<std::wstring> path = wide_within(dir, ".");
  if (!path) return 0;
  HANDLE handle = ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  file_handle own(handle);
  ::FlushFileBuffers(handle);
  return 0;
}

int sync_file_system(const dir_handle& dir) {
  // Flushing a whole volume takes an administrator; the folder is what a
  // user can flush.
  return sync_dir(dir);
}

namespace {

std::optional<file_system_space> space_at(const std::optional<std::wstring>& path) {
  if (!path) return std::nullopt;
  ULARGE_INTEGER available, total, free;
  if (!::GetDiskFreeSpaceExW(path->c_str(), &available, &total, &free)) return std::nullopt;
  // In the volume's clusters, the blocks a file takes.
  uint64_t block = 1;
  wchar_t root[MAX_PATH + 1];
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  if (::GetVolumePathNameW(path->c_str(), root, MAX_PATH + 1) &&
      ::GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors && bytes)
    block = uint64_t(sectors) * bytes;
  file_system_space space;
  space.block = block;
  space.free_blocks = available.QuadPart / block;
  return space;  // the system counts no files
}

}  // namespace

std::optional<file_system_space> free_space_of(const dir_handle& dir) {
  std::optional<std::wstring> path = wide_within(dir, ".");
  if (path && !path->empty() && path->back() != L'\\') *path += L'\\';
  return space_at(path);
}

std::optional<file_system_space> free_space_of(const std::string& path) {
  std::optional<std::wstring> own = wide(path);
  if (own && !own->empty() && own->back() != L'\\') *own += L'\\';
  return space_at(own);
}

// Each folder below `root` made when missing and then looked at without
// following a reparse point (a symbolic link or a junction): one is
// refused as a link is on POSIX systems.
beneath_result make_folders_beneath(const std::string& root,
                                    const std::vector<std::string>& parts) {
  std::string at = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (!at.empty() && !is_path_separator(at.back())) at += '\\';
    at += parts[k];
    std::optional<std::wstring> path = windows::wide(at);
    if (!path) return {EILSEQ, k};
    if (!::CreateDirectoryW(path->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return {windows::last_error(), k};
    DWORD attributes = ::GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {windows::last_error(), k};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {ELOOP, k};
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {ENOTDIR, k};
  }
  return {};
}

}  // namespace texpage
