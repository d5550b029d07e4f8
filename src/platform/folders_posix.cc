// Making folders on POSIX systems beneath one that is open: each folder
// opened within the one above without following a link (openat with
// O_NOFOLLOW), made there (mkdirat) when missing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/directories.h"

namespace texpage {

beneath_result make_folders_beneath(const std::string& root,
                                    const std::vector<std::string>& parts) {
  constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  file_handle at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.is_open()) return {errno, 0};
  for (size_t k = 0; k < parts.size(); ++k) {
    const char* name = parts[k].c_str();
    int fd = ::openat(at.get(), name, folder_flags);
    if (fd < 0 && errno == ENOENT && ::mkdirat(at.get(), name, 0777) != 0 && errno != EEXIST)
      return {errno, k};
    if (fd < 0) fd = ::openat(at.get(), name, folder_flags);
    if (fd < 0) {
      int error = errno;
      // O_NOFOLLOW on a link gives ELOOP, with O_DIRECTORY some systems
      // ENOTDIR: which it is, told by the entry itself.
      struct stat info;
      if (::fstatat(at.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        error = ELOOP;
      return {error, k};
    }
    at = file_handle(fd);
  }
  return {};
}

}  // namespace texpage
