// Files and directories on Windows: handles from CreateFileW, paths in
// UTF-16 at the edge, a directory's names joined to its final path.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/system_windows.h"

namespace texpage {

namespace windows {

// Does the file work through Win32 calls and reports it in errno values, so that callers can treat
// both systems alike. UTF-8 paths become UTF-16 in wide, and wide_within first puts a folder's
// present path before a name; both return nullopt when they fail, which the helpers below turn
// into EILSEQ. The public functions convert their paths and pass them to those helpers, which
// open, create, rename, remove or look. Handles are owned by file_handle, with null as its empty
// state. An error code has to be fetched before another Win32 call can replace it.
std::optional<std::wstring> wide(const std::string& text) {
  // MultiByteToWideChar fails on a length of 0, so an empty text needs its own answer.
  if (text.empty()) return std::wstring();
  if (text.size() > size_t(INT_MAX)) return std::nullopt;
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                     nullptr, 0);
  // A result of 0 here means the text is not valid UTF-8, since MB_ERR_INVALID_CHARS refuses bad
  // bytes instead of replacing them.
  if (length <= 0) return std::nullopt;
  std::wstring out(size_t(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(),
                        length);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  // A path as long as MAX_PATH or longer is opened whole, as "\\?\" and
  // the absolute path, which the system takes up to 32767 characters long.
  if (out.size() >= MAX_PATH - 12 && !out.starts_with(L"\\\\?\\")) {
    // Asked with no buffer, the call returns the size needed with the terminator; asked with one,
    // the length without it. A path of 300 characters gives 301 and then 300.
    DWORD length = ::GetFullPathNameW(out.c_str(), 0, nullptr, nullptr);
    if (length == 0) return out;
    std::wstring full(length, L'\0');
    length = ::GetFullPathNameW(out.c_str(), length, full.data(), nullptr);
    // A length that does not fit means the absolute path grew between the two calls, as it can
    // when the current folder changes. The unprefixed path is used then.
    if (length == 0 || length >= full.size()) return out;
    full.resize(length);
    // A network path has a prefix of its own: "\\server\share\a" loses its two leading separators
    // and becomes "\\?\UNC\server\share\a".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
  }
  return out;
}

// With flags of 0 an unpaired surrogate becomes U+FFFD instead of failing the conversion, so such
// a name does not convert back to the same UTF-16. An empty result stands for empty input and for
// failure alike.
std::string narrow(const wchar_t* text, size_t length) {
  if (length == 0 || length > size_t(INT_MAX)) return {};
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(size_t(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), bytes, nullptr, nullptr);
  return out;
}

// Several Win32 codes share one errno value, so the original code cannot be had back; code that
// needs the difference must look at it first, as read_once does. make_folders relies on ENOENT and
// ENOTDIR for a missing part and on EEXIST for a folder already made.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    // Windows tells a missing folder on the way from a missing file; POSIX gives ENOENT for both.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file that another program holds open without sharing is reported as a refusal of access.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DELETE_PENDING:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    default:
      return EIO;
  }
}

// Win32 paths have no counterpart here to the "at" calls, so the folder's path is asked of its
// handle at each call and the name is joined to it. A folder renamed since it was opened is thus
// found under its new path.
std::optional<std::wstring> wide_within(const dir_handle& dir, const std::string& name) {
  std::optional<std::wstring> own = wide(name);
  if (!own) return std::nullopt;
  if (&dir == &dir_handle::current() || !dir.is_open()) return own;
  // A name given whole (a drive or a leading separator) is not the folder's.
  if (name.size() >= 2 && (name[1] == ':' || name[0] == '/' || name[0] == '\\')) return own;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(dir.handle.get(), path.data(), DWORD(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminator and is below the buffer size. Otherwise it
    // is the size needed, and the loop asks again with a larger buffer.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(size_t(length) + 1);
  }
  // A short path without its "\\?\" prefix, so that the system reads "."
  // and ".." in the name as it does in any other path.
  if (path.starts_with(L"\\\\?\\") && path.size() + own->size() + 1 < MAX_PATH &&
      !path.starts_with(L"\\\\?\\UNC\\"))
    path.erase(0, 4);
  // A drive's root already ends in a separator: "C:\" and "a" give "C:\a", while "C:\data" needs
  // one added to give "C:\data\a".
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + *own;
}

}  // namespace windows

using windows::last_error;
using windows::wide;
using windows::wide_within;

namespace {

// Binary standard streams (no "\r\n" for "\n"), and every stream the C
// library opens binary too, before main.
struct binary_streams {
  binary_streams() {
    // _fmode governs files opened later without a mode of their own; the three standard streams
    // are open already and have to be switched one by one.
    _fmode = _O_BINARY;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
} const binary_streams_set;

}  // namespace

std::string error_text(int error) {
  // The words the other systems' C library gives, so that a message reads
  // the same on every system.
  switch (error) {
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case EEXIST:
      return "File exists";
    case ENOSPC:
      return "No space left on device";
    case EIO:
      return "Input/output error";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOMEM:
      return "Cannot allocate memory";
    case EBUSY:
      return "Device or resource busy";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EILSEQ:
      return "Invalid or incomplete multibyte or wide character";
    case EROFS:
      return "Read-only file system";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTEMPTY:
      return "Directory not empty";
    case EPIPE:
      return "Broken pipe";
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    case EFBIG:
      return "File too large";
    case EBADF:
      return "Bad file descriptor";
    case EMFILE:
      return "Too many open files";
    case ENOSYS:
      return "Function not implemented";
    case EOVERFLOW:
      return "Value too large for defined data type";
    case EPERM:
      return "Operation not permitted";
    default:
      return std::strerror(error);
  }
}

// The source is left null, so that one object alone closes the handle.
file_handle::file_handle(file_handle&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  // A self-assignment would otherwise close the handle and keep nothing.
  if (this != &other) {
    close();
    handle = std::exchange(other.handle, nullptr);
  }
  return *this;
}

file_handle::~file_handle() {
  close();
}

bool file_handle::is_open() const {
  return handle != nullptr;
}

int file_handle::close() {
  if (!handle) return 0;
  // The member is null before CloseHandle runs, so the destructor after an explicit close() does
  // not close the same value twice.
  return ::CloseHandle(std::exchange(handle, nullptr)) ? 0 : last_error();
}

namespace {

// Windows refuses to rename or delete an open file unless its handles share deletion, and refuses
// a second open that conflicts with the sharing of the first.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

file_result opened(HANDLE handle) {
  // CreateFileW fails with INVALID_HANDLE_VALUE, which is not null; it must not get into a
  // file_handle, whose is_open() would take it for an open one.
  if (handle == INVALID_HANDLE_VALUE) return {file_handle(), last_error()};
  return {file_handle(handle), 0};
}

std::optional<file_status> status_from(HANDLE handle, int* error) {
  file_status status;
  DWORD type = ::GetFileType(handle);
  // Pipes and character devices such as the console are settled here, because
  // GetFileInformationByHandle is meant for files and folders on a disk.
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
    status.kind = type == FILE_TYPE_PIPE ? file_status::fifo : file_status::other;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    if (error) *error = last_error();
    return std::nullopt;
  }
  // The reparse test comes first because a link to a folder carries the directory attribute as
  // well. Junctions have the reparse attribute too and so count as links.
  status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? file_status::link
                : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? file_status::directory
                                                                       : file_status::regular;
  // The size comes in two 32-bit halves: a high half of 1 and a low half of 5 make 4294967301. The
  // cast must come before the shift, which would otherwise be done in 32 bits.
  status.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The index is unique within one volume, so the serial number goes with it.
  status.id = {info.dwVolumeSerialNumber,
               (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return status;
}

// Opens `path` to look at (or read), a folder too; a last link itself when
// `links` refuses it.
HANDLE open_path(const std::wstring& path, DWORD access, link_rule links) {
  // CreateFileW does not open a folder without FILE_FLAG_BACKUP_SEMANTICS.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == link_rule::refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
}

file_result open_reading(const std::optional<std::wstring>& path, link_rule links) {
  if (!path) return {file_handle(), EILSEQ};
  file_result got = opened(open_path(*path, GENERIC_READ, links));
  // With `refuse` the open succeeds on the link itself, so the kind is read from the handle just
  // opened and a link is turned into ELOOP, as O_NOFOLLOW does. The handle closes when `got` goes.
  if (got.file.is_open() && links == link_rule::refuse) {
    std::optional<file_status> status = status_from(got.file.get(), nullptr);
    if (status && status->kind == file_status::link) return {file_handle(), ELOOP};
  }
  return got;
}

// The disposition decides about an existing file: CREATE_NEW fails with EEXIST, CREATE_ALWAYS
// empties it, and OPEN_EXISTING keeps its contents but fails if there is none.
file_result create_at(const std::optional<std::wstring>& path, DWORD disposition) {
  if (!path) return {file_handle(), EILSEQ};
  return opened(::CreateFileW(path->c_str(), GENERIC_WRITE, share_all, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<file_status> status_of_path(const std::optional<std::wstring>& path, link_rule links,
                                          int* error) {
  if (!path) {
    if (error) *error = EILSEQ;
    return std::nullopt;
  }
  // FILE_READ_ATTRIBUTES is enough for the status and does not ask for the right to read the
  // contents.
  HANDLE handle = open_path(*path, FILE_READ_ATTRIBUTES, links);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = last_error();
    return std::nullopt;
  }
  // Closes the handle on return, after status_from has used it.
  file_handle own(handle);
  return status_from(handle, error);
}

int renamed(const std::optional<std::wstring>& from, const std::optional<std::wstring>& to) {
  if (!from || !to) return EILSEQ;
  // MOVEFILE_WRITE_THROUGH holds the call back until the move has been flushed to disk.
  // MOVEFILE_COPY_ALLOWED is not given, so a file is not moved to another volume by copying.
  if (::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  // Taken before GetFileAttributesW, which would replace the last error with its own.
  int error = last_error();
  // As rename says of a file over a folder.
  DWORD attributes = ::GetFileAttributesW(to->c_str());
  if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EISDIR;
  return error;
}

int removed(const std::optional<std::wstring>& path) {
  if (!path) return EILSEQ;
  if (::DeleteFileW(path->c_str())) return 0;
  int error = last_error();
  // As unlink says of a folder.
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them, so without the
  // first test a missing file would be reported as a folder.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EISDIR;
  return error;
}

// One call moves at most this many bytes.
constexpr size_t most_at_once = size_t(1) << 30;

}  // namespace

file_result open_to_read(const char* path, link_rule links) {
  return open_reading(wide(path), links);
}

file_result open_to_read(const dir_handle& dir, const std::string& name, link_rule links) {
  return open_reading(wide_within(dir, name), links);
}

std::FILE* open_stdio_to_read(const std::string& path) {
  // Through a handle that shares everything, so that the file may be
  // renamed or removed while it is read, as on other systems.
  std::optional<std::wstring> own = wide(path);
  if (!own) return nullptr;
  HANDLE handle = open_path(*own, GENERIC_READ, link_rule::follow);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Ownership moves on with each step: the descriptor takes over the handle, then the stream takes
  // over the descriptor. A failure therefore closes just the latest owner, and _close closes the
  // handle beneath it.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "rb");
  if (!stream) ::_close(fd);
  return stream;
}

file_result create_exclusive(const std::string& path) {
  return create_at(wide(path), CREATE_NEW);
}

file_result create_exclusive(const dir_handle& dir, const std::string& name) {
  return create_at(wide_within(dir, name), CREATE_NEW);
}

file_result create_truncated(const dir_handle& dir, const std::string& name) {
  std::optional<std::wstring> path = wide_within(dir, name);
  // CREATE_ALWAYS would go through a link and empty its target, so a link is looked for first. A
  // missing file gives no status and is then created; a path that could not be converted also gets
  // past here and fails in create_at.
  std::optional<file_status> there = status_of_path(path, link_rule::refuse, nullptr);
  if (there && there->kind == file_status::link) return {file_handle(), ELOOP};
  return create_at(path, CREATE_ALWAYS);
}

file_result open_existing_to_write(const std::string& path) {
  return create_at(wide(path), OPEN_EXISTING);
}

io_result read_once(const file_handle& file, std::span<uint8_t> into,
                    std::optional<uint64_t> offset) {
  DWORD got = 0;
  OVERLAPPED at{};
  if (offset) {
    // The offset is split into 32-bit halves: 5 GiB, 0x140000000, gives 0x40000000 and a high part
    // of 1.
    at.Offset = DWORD(*offset);
    at.OffsetHigh = DWORD(*offset >> 32);
  }
  // ReadFile counts in 32 bits, so a span of exactly 4 GiB would be cut to 0 without the limit. A
  // larger span gets a short read, which callers must expect in any case.
  DWORD size = DWORD(std::min(into.size(), most_at_once));
  if (::ReadFile(file.get(), into.data(), size, &got, offset ? &at : nullptr)) return {got, 0};
  DWORD code = ::GetLastError();
  // A read at an offset past the end, or from a pipe whose writer has gone, is an ordinary end: 0
  // bytes and no error. errno_of would make EIO and EPIPE of these codes.
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, 0};
  // open_path opens folders too, so reading one fails only here; the status tells it from other
  // refusals and gives the EISDIR that read gives.
  if (code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED) {
    std::optional<file_status> status = status_from(file.get(), nullptr);
    if (status && status->is_directory()) return {0, EISDIR};
  }
  return {0, windows::errno_of(code)};
}

int write_all(const file_handle& file, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    // Limited for the same 32-bit count; a span of 2.5 GiB goes out in at least three calls.
    DWORD size = DWORD(std::min(bytes.size() - done, most_at_once));
    if (!::WriteFile(file.get(), bytes.data() + done, size, &put, nullptr)) return last_error();
    // A write that succeeds without taking a byte would keep the loop going for good.
    if (put == 0) return ENOSPC;
    done += put;
  }
  return 0;
}

int sync_file(const file_handle& file) {
  // FlushFileBuffers needs a handle with write access, as create_at asks for; one from
  // open_to_read fails.
  return ::FlushFileBuffers(file.get()) ? 0 : last_error();
}

// Starting the writeback early is a hint with no result, so doing nothing is allowed; sync_file is
// what waits for the data.
void start_writeback(const file_handle&) {}

std::optional<file_status> status_of(const file_handle& file, int* error) {
  return status_from(file.get(), error);
}

std::optional<file_status> status_at(const std::string& path, link_rule links, int* error) {
  return status_of_path(wide(path), links, error);
}

std::optional<file_status> status_at(const dir_handle& dir, const std::string& name,
                                     link_rule links, int* error) {
  return status_of_path(wide_within(dir, name), links, error);
}

int rename_over(const std::string& from, const std::string& to) {
  return renamed(wide(from), wide(to));
}

int rename_over(const dir_handle& dir, const std::string& from, const std::string& to) {
  // Both names are resolved against the same folder, and renamed gives EILSEQ if either cannot be.
  return renamed(wide_within(dir, from), wide_within(dir, to));
}

int remove_file(const std::string& path) {
  return removed(wide(path));
}

int remove_file(const dir_handle& dir, const std::string& name) {
  return removed(wide_within(dir, name));
}

int remove_folder(const dir_handle& dir, const std::string& name) {
  std::optional<std::wstring> path = wide_within(dir, name);
  if (!path) return EILSEQ;
  // RemoveDirectoryW takes an empty folder only; one with entries gives ENOTEMPTY.
  if (::RemoveDirectoryW(path->c_str())) return 0;
  DWORD code = ::GetLastError();
  return code == ERROR_DIR_NOT_EMPTY ? ENOTEMPTY : windows::errno_of(code);
}

int make_folder(const dir_handle& dir, const std::string& name) {
  std::optional<std::wstring> path = wide_within(dir, name);
  if (!path) return EILSEQ;
  // Null security attributes let the folder inherit its access rights from the one above. An
  // existing name gives EEXIST, which make_folders accepts once it has seen that a folder is
  // there.
  return ::CreateDirectoryW(path->c_str(), nullptr) ? 0 : windows::last_error();
}

}  // namespace texpage
