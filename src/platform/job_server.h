// The job server of a parallel make, seen from one of its recipes. Under
// `make -jN` the whole build shares N job slots: make holds N-1 tokens (one
// byte each) in a pipe or a named FIFO, which MAKEFLAGS names to a recipe
// marked `+` (or one that calls $(MAKE)); each running recipe holds one slot
// without a token. A run of texpage takes a token for each thread beyond
// its first while that thread runs, and writes the same byte back after it,
// so that the threads of every run in a build stay within the N slots.
//
// Nothing here ever waits for a token: a token is taken only when one is in
// the pipe at once, and the thread it pays for starts then (the thread pool,
// base/pool.h, looks again before each batch it takes). Without a job server,
// or with one whose descriptors this process did not get (a recipe not
// marked `+`: make names them in MAKEFLAGS all the same, closed), nothing
// is taken and every thread asked for runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace texpage {

// What MAKEFLAGS says about the job server: the last --jobserver-auth= (or
// the older --jobserver-fds=) word before the variables (" -- "), in either
// form: "R,W" (the read and write ends of a pipe, by descriptor number) or
// "fifo:PATH" (make 4.4).
struct job_server_auth {
  enum kind { none, pipe_fds, fifo } kind = none;
  int read_fd = -1, write_fd = -1;
  std::string fifo_path;
  bool operator==(const job_server_auth&) const = default;
};
job_server_auth parse_job_server_auth(std::string_view makeflags);

// An open job server: handles of this process's own (closed with it), the
// reading one non-blocking, so that taking a token never waits and never
// changes the blocking mode of the descriptions make and the other recipes
// share.
struct job_server {
  file_handle reading, writing;
};

// Opens the job server `auth` names; nullopt when there is none, when a
// descriptor is not open or not one end of the same pipe, or the FIFO cannot
// be opened.
std::optional<job_server> open_job_server(const job_server_auth& auth);

// The job server of this process, from MAKEFLAGS, opened at the first call;
// null without one.
job_server* run_job_server();

// A token taken from a job server (or none, from no server), written back
// when it is destroyed.
struct job_token {
  job_server* server = nullptr;
  char byte = 0;
  job_token() = default;
  job_token(job_server* from, char taken) : server(from), byte(taken) {}
  job_token(job_token&& other) noexcept;
  job_token& operator=(job_token&& other) noexcept;
  ~job_token();
  void give_back();
};

// A token if the pipe holds one now; nullopt at once if not.
std::optional<job_token> try_take_token(job_server& server);

}  // namespace texpage
