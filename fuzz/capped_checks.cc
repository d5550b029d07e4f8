// The capped readers' fuzz check: an image read no further than its cap,
// from a file with other bytes after it, decodes as the whole file does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "checks.h"
#include "input/formats/formats.h"
#include "input/read_image.h"

namespace texpage::fuzz {
namespace {

std::string differs(const outcome<decoded_image>& a, const outcome<decoded_image>& b) {
  std::string message_a = a ? "" : a.failure().message, message_b = b ? "" : b.failure().message;
  if (message_a != message_b) return "message \"" + message_a + "\" not \"" + message_b + "\"";
  if (a && (a->width != b->width || a->height != b->height || a->bottom_up != b->bottom_up ||
            a->pixels != b->pixels))
    return "image";
  return "";
}

// A file of its own in /dev/shm (or the temporary folder), removed with it.
struct scratch_file {
  std::string path;
  explicit scratch_file(const char* suffix) {
    std::string folder = std::filesystem::is_directory("/dev/shm")
                             ? std::string("/dev/shm")
                             : std::filesystem::temp_directory_path().string();
    path = folder + "/texpage-capped-" + std::to_string(::getpid()) + suffix;
  }
  ~scratch_file() { ::unlink(path.c_str()); }
};

}  // namespace

std::string check_capped_read(std::span<const uint8_t> bytes, const char* suffix) {
  scratch_file file(suffix);
  const char* path = file.path.c_str();
  // The file: the bytes, then a hole and a few bytes that are not zero, past
  // the header read and the smallest allowance.
  std::vector<uint8_t> whole_file(bytes.begin(), bytes.end());
  whole_file.resize(bytes.size() + (size_t(300) << 10));
  const uint8_t tail[] = {0x80, 0xFF, 0x12, 0x34};
  whole_file.insert(whole_file.end(), std::begin(tail), std::end(tail));
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";  // nowhere to write: nothing to check
  bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                 ::pwrite(fd, tail, sizeof tail, off_t(whole_file.size() - sizeof tail)) ==
                     ssize_t(sizeof tail);
  ::close(fd);
  if (!written) return "";
  const image_format& format = format_of(path, whole_file);
  outcome<decoded_image> whole = format.decode(whole_file, path, {}, nullptr);

  // Whatever size a caller expects: a bound cap is the header's alone.
  image_size expected{bytes.empty() ? 1u : bytes[0] * 5u, bytes.size() < 2 ? 1u : bytes[1] * 3u};
  read_buffer buffer;
  outcome<decoded_image> capped =
      read_image_file(path, buffer, [&](const image_format&, auto) { return expected; });
  if (std::string why = differs(capped, whole); !why.empty()) return "capped read: " + why;

  // An allowance far too small, from the bytes' length: read again, further
  // each time, until the image decodes or the file ends.
  read_cap small{bytes.size() % 61, false};
  std::span<const uint8_t> first(whole_file.data(), small.bytes);
  outcome<decoded_image> again = decode_capped(format, first, true, small, path, buffer);
  if (std::string why = differs(again, whole); !why.empty()) return "allowance read: " + why;
  return "";
}

}  // namespace texpage::fuzz
