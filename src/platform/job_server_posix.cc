// The job server's client on POSIX systems: a pipe or a named FIFO.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/job_server.h"

namespace texpage {

namespace {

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
  server.writing = file_handle(fcntl(write_fd, F_DUPFD_CLOEXEC, 0));
  if (!server.writing.is_open()) return std::nullopt;
  // A description of the pipe's reading end of our own, which can be made
  // non-blocking without touching make's. Where /proc is not there, make's
  // own serves only if it is non-blocking already; else the server takes
  // no tokens and the run keeps to its one slot.
  char own[64];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", read_fd);
  server.reading = std::move(open_to_read(own).file);
  if (!server.reading.is_open() && (fcntl(read_fd, F_GETFL) & O_NONBLOCK))
    server.reading = file_handle(fcntl(read_fd, F_DUPFD_CLOEXEC, 0));
  return server;
}

std::optional<job_server> open_fifo(const std::string& path) {
  job_server server;
  // Opened for reading first, so that opening it for writing finds a reader
  // and does not wait.
  server.reading = std::move(open_to_read(path).file);
  if (!server.reading.is_open()) return std::nullopt;
  std::optional<file_status> status = status_of(server.reading);
  if (!status || status->kind != file_status::fifo) return std::nullopt;
  server.writing = file_handle(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!server.writing.is_open()) return std::nullopt;
  return server;
}

}  // namespace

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

void job_token::give_back() {
  if (!server) return;
  // The pipe has room: the byte came out of it. Should make be gone, the
  // write fails, and there is nobody to give the token to.
  write_all(server->writing, {reinterpret_cast<const uint8_t*>(&byte), 1});
  server = nullptr;
}

std::optional<job_token> try_take_token(job_server& server) {
  if (!server.reading.is_open()) return std::nullopt;
  uint8_t byte;
  if (read_once(server.reading, {&byte, 1}, std::nullopt).count == 1)
    return job_token(&server, char(byte));
  return std::nullopt;  // none there (EAGAIN), or make has gone (end of file)
}

}  // namespace texpage
