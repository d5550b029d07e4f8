// The capped readers' fuzz check: an image read no further than its cap,
// from a file with other bytes after it, decodes as the whole file does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/die.h"
#include "checks.h"
#include "input/formats/formats.h"
#include "input/read_image.h"

namespace texpage::fuzz {
namespace {

// A decode's outcome: the image, or the message it died with.
struct outcome {
  decoded_image image;
  std::string message;
};

template <typename Decode>
outcome outcome_of(Decode decode) {
  outcome result;
  try {
    result.image = decode();
  } catch (const fatal_error& error) {
    result.message = error.what();
  }
  return result;
}

std::string differs(const outcome& a, const outcome& b) {
  if (a.message != b.message) return "message \"" + a.message + "\" not \"" + b.message + "\"";
  if (a.image.width != b.image.width || a.image.height != b.image.height ||
      a.image.bottom_up != b.image.bottom_up || a.image.pixels != b.image.pixels)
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
  outcome whole = outcome_of([&] { return format.decode(whole_file, path); });

  // Whatever size a caller expects: a bound cap is the header's alone.
  image_size expected{bytes.empty() ? 1u : bytes[0] * 5u, bytes.size() < 2 ? 1u : bytes[1] * 3u};
  read_buffer buffer;
  outcome capped = outcome_of([&] {
    return read_image_file(path, buffer, [&](const image_format&, auto) { return expected; });
  });
  if (std::string why = differs(capped, whole); !why.empty()) return "capped read: " + why;

  // An allowance far too small, from the bytes' length: read again, further
  // each time, until the image decodes or the file ends.
  read_cap small{bytes.size() % 61, false};
  std::span<const uint8_t> first(whole_file.data(), small.bytes);
  outcome again =
      outcome_of([&] { return decode_capped(format, first, true, small, path, buffer); });
  if (std::string why = differs(again, whole); !why.empty()) return "allowance read: " + why;
  return "";
}

}  // namespace texpage::fuzz
