#include "base/job_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace texpage {

namespace {

// A descriptor number as make writes it: digits only, within int.
std::optional<int> parse_fd(std::string_view text) {
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc() ||
      end != text.data() + text.size())
    return std::nullopt;
  return fd;
}

job_server_auth parse_auth_value(std::string_view value) {
  job_server_auth auth;
  if (value.starts_with("fifo:")) {
    if (value.size() > 5) {
      auth.kind = job_server_auth::fifo;
      auth.fifo_path = std::string(value.substr(5));
    }
    return auth;
  }
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) return auth;
  std::optional<int> read_fd = parse_fd(value.substr(0, comma));
  std::optional<int> write_fd = parse_fd(value.substr(comma + 1));
  if (!read_fd || !write_fd) return auth;
  auth.kind = job_server_auth::pipe_fds;
  auth.read_fd = *read_fd;
  auth.write_fd = *write_fd;
  return auth;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

int access_mode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags == -1 ? -1 : flags & O_ACCMODE;
}

// Whether `fd` is open in this process and is a pipe or FIFO; its identity
// in `info`.
bool is_open_fifo(int fd, struct stat& info) {
  return fcntl(fd, F_GETFD) != -1 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

std::optional<job_server> open_pipe_fds(int read_fd, int write_fd) {
  struct stat read_info, write_info;
  if (!is_open_fifo(read_fd, read_info) || !is_open_fifo(write_fd, write_info) ||
      read_info.st_dev != write_info.st_dev || read_info.st_ino != write_info.st_ino)
    return std::nullopt;
  int read_mode = access_mode(read_fd), write_mode = access_mode(write_fd);
  if ((read_mode != O_RDONLY && read_mode != O_RDWR) ||
      (write_mode != O_WRONLY && write_mode != O_RDWR))
    return std::nullopt;
  job_server server;
  server.write_fd = fcntl(write_fd, F_DUPFD_CLOEXEC, 0);
  if (server.write_fd == -1) return std::nullopt;
  // A description of the pipe's reading end of our own, which can be made
  // non-blocking without touching make's. Where /proc is not there, make's
  // own serves only if it is non-blocking already; else the server takes
  // no tokens and the run keeps to its one slot.
  char own[64];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", read_fd);
  server.read_fd = open(own, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (server.read_fd == -1 && (fcntl(read_fd, F_GETFL) & O_NONBLOCK))
    server.read_fd = fcntl(read_fd, F_DUPFD_CLOEXEC, 0);
  return server;
}

std::optional<job_server> open_fifo(const std::string& path) {
  job_server server;
  // Opened for reading first, so that opening it for writing finds a reader
  // and does not wait.
  server.read_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (server.read_fd == -1 || fstat(server.read_fd, &info) != 0 || !S_ISFIFO(info.st_mode))
    return std::nullopt;
  server.write_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (server.write_fd == -1) return std::nullopt;
  return server;
}

}  // namespace

job_server_auth parse_job_server_auth(std::string_view makeflags) {
  job_server_auth auth;
  size_t at = 0;
  while (at < makeflags.size()) {
    while (at < makeflags.size() && is_blank(makeflags[at])) ++at;
    size_t end = at;
    while (end < makeflags.size() && !is_blank(makeflags[end])) ++end;
    std::string_view word = makeflags.substr(at, end - at);
    at = end;
    if (word == "--") break;
    for (std::string_view option : {"--jobserver-auth=", "--jobserver-fds="})
      if (word.starts_with(option)) auth = parse_auth_value(word.substr(option.size()));
  }
  return auth;
}

job_server::job_server(job_server&& other) noexcept
    : read_fd(std::exchange(other.read_fd, -1)), write_fd(std::exchange(other.write_fd, -1)) {}

job_server& job_server::operator=(job_server&& other) noexcept {
  std::swap(read_fd, other.read_fd);
  std::swap(write_fd, other.write_fd);
  return *this;
}

job_server::~job_server() {
  if (read_fd != -1) close(read_fd);
  if (write_fd != -1) close(write_fd);
}

std::optional<job_server> open_job_server(const job_server_auth& auth) {
  switch (auth.kind) {
    case job_server_auth::pipe_fds:
      return open_pipe_fds(auth.read_fd, auth.write_fd);
    case job_server_auth::fifo:
      return open_fifo(auth.fifo_path);
    case job_server_auth::none:
      break;
  }
  return std::nullopt;
}

job_server* run_job_server() {
  static std::optional<job_server> server = []() -> std::optional<job_server> {
    const char* makeflags = std::getenv("MAKEFLAGS");
    if (!makeflags) return std::nullopt;
    return open_job_server(parse_job_server_auth(makeflags));
  }();
  return server ? &*server : nullptr;
}

job_token::job_token(job_token&& other) noexcept
    : server(std::exchange(other.server, nullptr)), byte(other.byte) {}

job_token& job_token::operator=(job_token&& other) noexcept {
  if (this != &other) {
    give_back();
    server = std::exchange(other.server, nullptr);
    byte = other.byte;
  }
  return *this;
}

job_token::~job_token() {
  give_back();
}

void job_token::give_back() {
  if (!server) return;
  // The pipe has room: the byte came out of it. Should make be gone, the
  // write fails, and there is nobody to give the token to.
  while (write(server->write_fd, &byte, 1) == -1 && errno == EINTR) {
  }
  server = nullptr;
}

std::optional<job_token> try_take_token(job_server& server) {
  if (server.read_fd == -1) return std::nullopt;
  char byte;
  for (;;) {
    ssize_t got = read(server.read_fd, &byte, 1);
    if (got == 1) return job_token(&server, byte);
    if (got == -1 && errno == EINTR) continue;
    return std::nullopt;  // none there (EAGAIN), or make has gone (end of file)
  }
}

void note_pool_call(int most_threads, int tokens) {
  static const char* log = std::getenv("TEXPAGE_THREAD_LOG");
  if (!log) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "threads %d tokens %d\n", most_threads, tokens);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd == -1) return;
  ssize_t written = write(fd, line, size_t(length));
  (void)written;  // a line lost fails the test that reads it
  close(fd);
}

}  // namespace texpage
