// The job server client: what MAKEFLAGS names, which descriptors are taken
// for a job server, the thread pool on a pipe of tokens (never more threads
// than tokens and its own, every token back, byte for byte, after a failure
// too, and a token that comes late still used), and texpage under
// `make -j3`: the same outputs as on its own, within make's slots.

#include "base/job_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/pool.h"
#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

TEST(JobServerAuth, ReadsTheLastJobServerWordBeforeTheVariables) {
  using kind = job_server_auth;
  struct {
    const char* makeflags;
    job_server_auth expected;
  } cases[] = {
      {" -j3 --jobserver-auth=3,4", {kind::pipe_fds, 3, 4, ""}},
      {"s -j3 --jobserver-auth=3,4", {kind::pipe_fds, 3, 4, ""}},
      {"-j8 --jobserver-fds=5,6", {kind::pipe_fds, 5, 6, ""}},
      {"-j4 --jobserver-auth=fifo:/tmp/GMfifo123", {kind::fifo, -1, -1, "/tmp/GMfifo123"}},
      {"--jobserver-auth=3,4 --jobserver-auth=7,8", {kind::pipe_fds, 7, 8, ""}},
      {"--jobserver-auth=3,4\t-k", {kind::pipe_fds, 3, 4, ""}},
      {"-j3 --jobserver-auth=3,4 -- CFLAGS=--jobserver-auth=9,9", {kind::pipe_fds, 3, 4, ""}},
      {"-- --jobserver-auth=3,4", {}},
      {"", {}},
      {"-j", {}},
      {"ks -j4", {}},
      {"--jobserver-auth=3", {}},
      {"--jobserver-auth=3,", {}},
      {"--jobserver-auth=,4", {}},
      {"--jobserver-auth=-2,-2", {}},
      {"--jobserver-auth=+3,4", {}},
      {"--jobserver-auth=3,4x", {}},
      {"--jobserver-auth=a,b", {}},
      {"--jobserver-auth=99999999999,4", {}},
      {"--jobserver-auth=fifo:", {}},
      {"--jobserver-authx=3,4", {}},
      {"--jobserver-auth=3,4 --jobserver-auth=bad", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_job_server_auth(c.makeflags), c.expected) << "MAKEFLAGS=" << c.makeflags;
}

// A pipe of tokens, as make holds one.
struct token_pipe {
  int fds[2] = {-1, -1};
  explicit token_pipe(const std::string& tokens = "") {
    if (::pipe(fds) != 0) std::abort();
    put(tokens);
  }
  ~token_pipe() {
    for (int fd : fds)
      if (fd != -1) ::close(fd);
  }
  void put(const std::string& tokens) const {
    if (::write(fds[1], tokens.data(), tokens.size()) != ssize_t(tokens.size())) std::abort();
  }
  // Every byte in the pipe now, taken out.
  std::string drain() const {
    int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    ::fcntl(fds[0], F_SETFL, flags);
    return bytes;
  }
  job_server_auth auth() const { return {job_server_auth::pipe_fds, fds[0], fds[1], ""}; }
};

std::string sorted(std::string bytes) {
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

TEST(JobServerOpen, TakesOnlyTheTwoEndsOfOnePipeOrAFifo) {
  token_pipe make_pipe, other_pipe;
  temp_dir dir;
  int file = ::open((dir / "plain").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_NE(file, -1);
  ::mkfifo((dir / "fifo").c_str(), 0600);
  int closed = ::dup(file);
  ::close(closed);
  using kind = job_server_auth;
  int r = make_pipe.fds[0], w = make_pipe.fds[1];
  struct {
    const char* what;
    job_server_auth auth;
    bool taken;
  } cases[] = {
      {"the two ends of a pipe", {kind::pipe_fds, r, w, ""}, true},
      {"a closed descriptor to read", {kind::pipe_fds, closed, w, ""}, false},
      {"a closed descriptor to write", {kind::pipe_fds, r, closed, ""}, false},
      {"a regular file", {kind::pipe_fds, file, file, ""}, false},
      {"the ends of two pipes", {kind::pipe_fds, r, other_pipe.fds[1], ""}, false},
      {"the ends the wrong way round", {kind::pipe_fds, w, r, ""}, false},
      {"a FIFO", {kind::fifo, -1, -1, dir / "fifo"}, true},
      {"a FIFO that is not there", {kind::fifo, -1, -1, dir / "none"}, false},
      {"a regular file for a FIFO", {kind::fifo, -1, -1, dir / "plain"}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(open_job_server(c.auth).has_value(), c.taken) << c.what;
  ::close(file);
}

TEST(JobServerOpen, TakingATokenNeverWaitsNorChangesMakesDescriptor) {
  token_pipe tokens("+");
  int shared_flags = ::fcntl(tokens.fds[0], F_GETFL);
  std::optional<job_server> server = open_job_server(tokens.auth());
  ASSERT_TRUE(server);
  std::optional<job_token> first = try_take_token(*server);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->byte, '+');
  EXPECT_FALSE(try_take_token(*server)) << "an empty pipe gives nothing, at once";
  EXPECT_EQ(::fcntl(tokens.fds[0], F_GETFL), shared_flags);
  first.reset();
  EXPECT_EQ(tokens.drain(), "+");
}

// The pool on `tokens` with 16 threads asked for: the most pieces of work
// running at once, counted by the work itself.
struct pool_run {
  int most_at_once = 0;
  std::vector<int> done;  // times each index was worked on
  std::optional<indexed_failure> failure;
};

pool_run run_pool(job_server* server, int threads, size_t count, size_t failing_index) {
  pool_run result;
  result.done.assign(count, 0);
  std::atomic<int> now{0}, most{0};
  std::vector<std::atomic<int>> done(count);
  std::vector<indexed_failure> failures = for_each_index<no_state>(
      count, threads, 2, on_failure::stop,
      [&](size_t i, no_state&) {
        int here = ++now;
        for (int seen = most.load(); seen < here && !most.compare_exchange_weak(seen, here);) {
        }
        ++done[i];
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --now;
        if (i == failing_index) die("input %zu is bad\n", i);
      },
      [](size_t, size_t, no_state&) {}, server);
  result.most_at_once = most.load();
  for (size_t i = 0; i < count; ++i) result.done[i] = done[i].load();
  if (!failures.empty()) result.failure = failures[0];
  return result;
}

TEST(JobServerPool, RunsNoMoreThreadsThanTokensAndGivesEveryTokenBack) {
  const size_t count = 300, none = size_t(-1);
  pool_run alone = run_pool(nullptr, 1, count, none);
  pool_run alone_failing = run_pool(nullptr, 1, count, 150);
  for (std::string tokens : {"", "a", "abc", "+++++++"}) {
    for (size_t failing : {none, size_t(150)}) {
      SCOPED_TRACE("tokens \"" + tokens + "\", failing index " + std::to_string(failing));
      token_pipe make_pipe(tokens);
      pool_run run;
      {
        std::optional<job_server> server = open_job_server(make_pipe.auth());
        ASSERT_TRUE(server);
        run = run_pool(&*server, 16, count, failing);
      }
      EXPECT_LE(run.most_at_once, int(tokens.size()) + 1);
      if (!tokens.empty()) {
        EXPECT_GE(run.most_at_once, 2) << "no token was used";
      }
      EXPECT_EQ(sorted(make_pipe.drain()), sorted(tokens)) << "the tokens did not all come back";
      const pool_run& expected = failing == none ? alone : alone_failing;
      ASSERT_EQ(run.failure.has_value(), expected.failure.has_value());
      if (expected.failure) {
        EXPECT_EQ(run.failure->index, expected.failure->index);
        EXPECT_EQ(run.failure->message, expected.failure->message);
        for (size_t i = 0; i <= failing; ++i) EXPECT_EQ(run.done[i], 1) << "index " << i;
      } else {
        EXPECT_EQ(run.done, expected.done);
      }
    }
  }
}

TEST(JobServerPool, StartsAThreadWhenATokenComesBackDuringTheRun) {
  token_pipe make_pipe;
  std::optional<job_server> server = open_job_server(make_pipe.auth());
  ASSERT_TRUE(server);
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> by_helper{0};
  for_each_index<no_state>(
      400, 16, 1, on_failure::stop,
      [&](size_t i, no_state&) {
        if (i == 0) make_pipe.put("+");  // another recipe of the build ends
        if (std::this_thread::get_id() != caller) ++by_helper;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      [](size_t, size_t, no_state&) {}, &*server);
  EXPECT_GT(by_helper.load(), 0) << "the token that came back was not used";
  EXPECT_EQ(make_pipe.drain(), "+");
}

// texpage as a recipe of `make -j3`, on a set of small sprites.
class under_make : public ::testing::Test {
 protected:
  void SetUp() override {
    make = testing::find_program("make");
    if (make.empty()) GTEST_SKIP() << "make is not installed";
    fs::create_directories(dir.path() / "art");
    for (int i = 0; i < 2000; ++i) {
      uint16_t w = uint16_t(3 + i % 13), h = uint16_t(2 + i * 7 % 11);
      std::vector<uint32_t> pixels(size_t(w) * h, 0xff000000u | uint32_t(i * 2654435761u));
      testing::write_bytes(dir.path() / "art" / ("s" + std::to_string(i) + ".tga"),
                           encode_tga(w, h, pixels, tga_layout{}));
    }
  }

  // Runs `make -j3` on a Makefile of `rules`, where $(RUN) runs texpage
  // into out/ with its thread log, in a clean environment: no MAKEFLAGS of
  // a make this test may itself run under.
  testing::run_result make_j3(const std::string& rules) {
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    fs::remove(dir.path() / "threads.log");
    fs::remove(dir.path() / "done");
    std::string makefile = "RUN := TEXPAGE_THREAD_LOG=threads.log " TEXPAGE_BIN
                           " --quiet --jobs=16 out art > sketch.html\n" +
                           rules;
    testing::write_bytes(dir.path() / "Makefile",
                         std::vector<uint8_t>(makefile.begin(), makefile.end()));
    return testing::run_program(
        "/usr/bin/env", {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", make, "-s", "-j3"},
        {.cwd = dir.path().string()});
  }

  // Runs texpage on its own, with the environment given (NAME=VALUE...).
  testing::run_result texpage_alone(const std::vector<std::string>& environment) {
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    fs::remove(dir.path() / "threads.log");
    std::vector<std::string> args = {"-u", "MAKEFLAGS", "TEXPAGE_THREAD_LOG=threads.log"};
    args.insert(args.end(), environment.begin(), environment.end());
    for (const char* arg : {TEXPAGE_BIN, "--quiet", "--jobs=16", "out", "art"}) args.push_back(arg);
    return testing::run_program("/usr/bin/env", args, {.cwd = dir.path().string()});
  }

  struct pool_call {
    int threads, tokens;
  };
  std::vector<pool_call> thread_log() const {
    std::stringstream log(testing::read_text(dir.path() / "threads.log"));
    std::vector<pool_call> calls;
    std::string word_threads, word_tokens;
    pool_call call;
    while (log >> word_threads >> call.threads >> word_tokens >> call.tokens) calls.push_back(call);
    return calls;
  }

  std::map<std::string, std::string> outputs() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
      files[entry.path().filename().string()] = testing::read_text(entry.path());
    return files;
  }

  temp_dir dir;
  std::string make;
};

TEST_F(under_make, UsesNoMoreThreadsThanMakeHasSlotsAndGivesTheTokensBack) {
  testing::run_result alone = texpage_alone({});
  ASSERT_EQ(alone.status, 0) << alone.err;
  std::map<std::string, std::string> alone_outputs = outputs();

  testing::run_result made = make_j3("run:\n\t+$(RUN)\n");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.err, "") << "make found tokens missing, or texpage said something";
  EXPECT_EQ(outputs(), alone_outputs);
  EXPECT_EQ(testing::read_text(dir.path() / "sketch.html"), alone.out);
  std::vector<pool_call> calls = thread_log();
  ASSERT_FALSE(calls.empty());
  int tokens = 0;
  for (const pool_call& call : calls) {
    EXPECT_LE(call.threads, 3) << "more threads than make -j3 allows";
    EXPECT_LE(call.threads, call.tokens + 1);
    tokens += call.tokens;
  }
  EXPECT_GT(tokens, 0) << "the two free slots were not used";
}

TEST_F(under_make, RunsOnOneThreadWhileTheOtherSlotsAreBusy) {
  // Two recipes hold make's other two slots until texpage is done.
  testing::run_result made = make_j3(
      "all: hold1 hold2 run\n"
      "hold1 hold2:\n"
      "\t@i=0; while [ ! -e done ] && [ $$i -lt 6000 ]; do sleep 0.01; i=$$((i+1)); done\n"
      "run:\n"
      "\t+$(RUN); status=$$?; touch done; exit $$status\n");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.err, "");
  std::vector<pool_call> calls = thread_log();
  ASSERT_FALSE(calls.empty());
  for (const pool_call& call : calls) {
    EXPECT_EQ(call.threads, 1);
    EXPECT_EQ(call.tokens, 0);
  }
}

TEST_F(under_make, AFailingRunGivesTheTokensBack) {
  testing::write_bytes(dir.path() / "art" / "s1000.tga", {0, 1, 2});
  testing::run_result alone = texpage_alone({});
  ASSERT_EQ(alone.status, 1);
  testing::run_result made = make_j3("run:\n\t+$(RUN)\n");
  EXPECT_NE(made.status, 0);
  EXPECT_EQ(made.err.find("INTERNAL"), std::string::npos) << made.err;
  EXPECT_EQ(made.err.find(alone.err), 0u) << "texpage's own message comes first: " << made.err;
}

TEST_F(under_make, WithoutTheDescriptorsNothingChanges) {
  // A recipe not marked + gets MAKEFLAGS naming the job server, but not its
  // descriptors; texpage then runs as on its own.
  testing::run_result made = make_j3("run:\n\t$(RUN)\n");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.err, "");
  std::vector<pool_call> calls = thread_log();
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls[0].threads, 3) << "the --jobs asked for were limited";
  for (const pool_call& call : calls) EXPECT_EQ(call.tokens, 0);
  testing::run_result alone = texpage_alone({});
  ASSERT_EQ(alone.status, 0);
  for (const pool_call& call : thread_log()) EXPECT_EQ(call.tokens, 0);
}

TEST_F(under_make, TakesTokensFromAFifo) {
  std::string fifo = dir / "jobserver";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // make's own end
  ASSERT_NE(held, -1);
  ASSERT_EQ(::write(held, "++", 2), 2);
  testing::run_result run = texpage_alone({"MAKEFLAGS=-j3 --jobserver-auth=fifo:" + fifo});
  EXPECT_EQ(run.status, 0) << run.err;
  int tokens = 0;
  for (const pool_call& call : thread_log()) {
    EXPECT_LE(call.threads, 3);
    tokens += call.tokens;
  }
  EXPECT_GT(tokens, 0);
  char back[8];
  EXPECT_EQ(::read(held, back, sizeof back), 2) << "the tokens did not all come back";
  ::close(held);
}

}  // namespace
}  // namespace texpage
