/*
 * Reads the make job server's address out of MAKEFLAGS and manages ownership of the tokens taken
 * from it. The text becomes a job_server_auth, which open_job_server turns into handles on the
 * first call of run_job_server. A token with a null server owes nothing; moving one nulls its
 * source, so a byte is not written back twice.
 */
#include "platform/job_server.h"

#include <charconv>
#include <cstdlib>
#include <utility>

namespace texpage {

namespace {

// A descriptor number as make writes it: digits only, within int.
std::optional<int> parse_fd(std::string_view text) {
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // from_chars accepts a leading minus, hence the digit test; "3x" fails because parsing stops
  // before the end.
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
  // "3,4" gives 3 and 4, but "3,4,5" gives none, as "4,5" is not a number.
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

job_server* run_job_server() {
  // Initialised once, even with several threads calling; a failure to open is kept too, not
  // retried.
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
    // The token already held goes back before its server and byte are overwritten, or its slot
    // would be lost to the build.
    give_back();
    server = std::exchange(other.server, nullptr);
    byte = other.byte;
  }
  return *this;
}

job_token::~job_token() {
  give_back();
}

}  // namespace texpage
