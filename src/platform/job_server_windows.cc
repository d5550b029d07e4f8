// The job server on Windows: there is none to be had (make's job server
// here is a semaphore this client does not take), so a run's threads are
// all its own.

#include "platform/job_server.h"

namespace texpage {

std::optional<job_server> open_job_server(const job_server_auth&) {
  return std::nullopt;
}

void job_token::give_back() {
  server = nullptr;
}

std::optional<job_token> try_take_token(job_server&) {
  return std::nullopt;
}

}  // namespace texpage
