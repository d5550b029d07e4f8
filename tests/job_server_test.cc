// The job server client: what MAKEFLAGS names, which descriptors are taken
// for a job server, the thread pool on a pipe of tokens (never more threads
// than tokens and its own, every token back, byte for byte, after a failure
// too, and a token that comes late still used), and texpage under
// `make -j3`: the same outputs as on its own, within make's slots. What is
// checked is what texpage decides (the tokens it takes, the threads it
// starts), never how many threads the scheduler happens to run at once, so
// that the tests hold on a machine of one core.

#include "platform/job_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "base/pool.h"
#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// Each row pairs a MAKEFLAGS value with the whole parsed result, compared field by field; an
// expected {} stands for no job server. The rows fix two rules that are easy to break: words after
// a bare -- do not count, and the last job server word decides even when it is malformed, so "3,4"
// followed by "bad" gives nothing instead of falling back to 3,4.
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
  // How many tokens are in the pipe now, left there.
  int waiting() const {
    int bytes = -1;
    if (::ioctl(fds[0], FIONREAD, &bytes) != 0) std::abort();
    return bytes;
  }
  job_server_auth auth() const { return {job_server_auth::pipe_fds, fds[0], fds[1], ""}; }
};

// Threads give tokens back in whatever order they finish, so "abc" may come back as "cab"; sorting
// both sides compares which bytes returned and how many of each, not their order.
std::string sorted(std::string bytes) {
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

TEST(JobServerOpen, TakesOnlyTheTwoEndsOfOnePipeOrAFifo) {
  token_pipe make_pipe, other_pipe;
  temp_dir dir;
  // Opened for reading and writing, so that the access mode suits both roles and only its not
  // being a pipe can get it refused.
  int file = ::open((dir / "plain").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_NE(file, -1);
  ::mkfifo((dir / "fifo").c_str(), 0600);
  // Duplicating and closing at once yields a number that was just valid and now names no open
  // descriptor, as nothing else is opened before the table uses it.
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

// O_NONBLOCK is a property of the open file description, which make and its other children share
// through inherited descriptors. Setting it on the pipe would change their reads too, so the flags
// seen through the original descriptor must be the same before and after a take.
TEST(JobServerOpen, TakingATokenNeverWaitsNorChangesMakesDescriptor) {
  token_pipe tokens("+");
  int shared_flags = ::fcntl(tokens.fds[0], F_GETFL);
  std::optional<job_server> server = open_job_server(tokens.auth());
  ASSERT_TRUE(server);
  std::optional<job_token> first = try_take_token(*server);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->byte, '+');
  // The only token is held by `first` and the write end is still open, so a plain blocking read
  // would hang here.
  EXPECT_FALSE(try_take_token(*server)) << "an empty pipe gives nothing, at once";
  EXPECT_EQ(::fcntl(tokens.fds[0], F_GETFL), shared_flags);
  // Destroying the token is what writes its byte back; the server is still alive, so the drain
  // below shows that the token alone does it.
  first.reset();
  EXPECT_EQ(tokens.drain(), "+");
}

// The pool on `tokens` with 16 threads asked for: the most pieces of work
// running at once, counted by the work itself, and the fewest tokens left in
// the pipe while any piece ran.
struct pool_run {
  int most_at_once = 0;
  int fewest_waiting = 0;
  std::vector<int> done;  // times each index was worked on
  std::optional<indexed_failure> failure;
};

// Stores `value` in `kept` if it is better than what is there.
template <typename Better>
void keep_if(std::atomic<int>& kept, int value, Better better) {
  for (int seen = kept.load(); better(value, seen) && !kept.compare_exchange_weak(seen, value);) {
  }
}

pool_run run_pool(const token_pipe* tokens, job_server* server, int threads, size_t count,
                  size_t failing_index) {
  pool_run result;
  result.done.assign(count, 0);
  std::atomic<int> now{0}, most{0}, fewest{tokens ? tokens->waiting() : 0};
  std::vector<std::atomic<int>> done(count);
  std::vector<indexed_failure> failures = for_each_index<no_state>(
      count, threads, 2, on_failure::stop,
      [&](size_t i, no_state&) {
        keep_if(most, ++now, std::greater<>());
        if (tokens) keep_if(fewest, tokens->waiting(), std::less<>());
        ++done[i];
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --now;
        if (i == failing_index) die("input %zu is bad\n", i);
      },
      [](size_t, size_t, no_state&) {}, server);
  result.most_at_once = most.load();
  result.fewest_waiting = fewest.load();
  for (size_t i = 0; i < count; ++i) result.done[i] = done[i].load();
  if (!failures.empty()) result.failure = failures[0];
  return result;
}

TEST(JobServerPool, RunsNoMoreThreadsThanTokensAndGivesEveryTokenBack) {
  const size_t count = 300, none = size_t(-1);
  pool_run alone = run_pool(nullptr, nullptr, 1, count, none);
  pool_run alone_failing = run_pool(nullptr, nullptr, 1, count, 150);
  for (std::string tokens : {"", "a", "abc", "+++++++"}) {
    for (size_t failing : {none, size_t(150)}) {
      SCOPED_TRACE("tokens \"" + tokens + "\", failing index " + std::to_string(failing));
      token_pipe make_pipe(tokens);
      pool_run run;
      {
        std::optional<job_server> server = open_job_server(make_pipe.auth());
        ASSERT_TRUE(server);
        run = run_pool(&make_pipe, &*server, 16, count, failing);
      }
      EXPECT_LE(run.most_at_once, int(tokens.size()) + 1);
      // Every token is taken before the first batch: the calling thread
      // works on index 0 only after it.
      EXPECT_EQ(run.fewest_waiting, 0) << "a token was left unused";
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
  // Index 0 is the calling thread's first batch, taken before any token
  // came; the token is taken before the next batch, whoever works on it.
  std::atomic<int> left_after_first{0};
  for_each_index<no_state>(
      400, 16, 1, on_failure::stop,
      [&](size_t i, no_state&) {
        if (i == 0) make_pipe.put("+");  // another recipe of the build ends
        if (i > 0) left_after_first += make_pipe.waiting();
      },
      [](size_t, size_t, no_state&) {}, &*server);
  EXPECT_EQ(left_after_first.load(), 0) << "the token that came back was not used";
  EXPECT_EQ(make_pipe.drain(), "+");
}

// What one run of texpage did with threads and tokens, read from an strace
// of its read, write and clone calls (-y: with what each descriptor is): the
// threads it started, the tokens it took (a read of one byte from a pipe or
// the FIFO `jobserver`) and gave back (a write of one byte to one), the most
// it held at once, and whether it had taken a token for each thread before
// starting it. These are texpage's own decisions, the same on any number of
// cores. Its standard output and error are files here, so the only pipe is
// make's (the runs without a job server check that no token is seen).
struct thread_trace {
  int started = 0, taken = 0, given_back = 0, most_held = 0;
  bool each_on_a_token = true;
};

thread_trace read_thread_trace(const fs::path& file) {
  static const std::regex one_byte(
      R"(^\d+ +(read|write)\(\d+<(pipe:\[\d+\]|[^>]*/jobserver)>, .*, 1\)\s*= 1$)");
  static const std::regex thread_start(R"(^\d+ +clone3?\(.*CLONE_THREAD.*\)\s*= [1-9]\d*$)");
  thread_trace trace;
  std::map<std::string, std::string> unfinished;  // by thread: the call's first part
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::string thread = line.substr(0, line.find(' '));
    if (size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[thread] = line.substr(0, cut);
      continue;
    }
    if (size_t resumed = line.find(" <... "); resumed != std::string::npos) {
      size_t rest = line.find("resumed>", resumed);
      if (rest == std::string::npos) continue;
      line = unfinished[thread] + line.substr(rest + 8);
    }
    std::smatch match;
    if (std::regex_match(line, match, one_byte)) {
      if (match[1] == "read") {
        ++trace.taken;
      } else {
        ++trace.given_back;
      }
      trace.most_held = std::max(trace.most_held, trace.taken - trace.given_back);
    } else if (std::regex_match(line, thread_start)) {
      ++trace.started;
      if (trace.started > trace.taken) trace.each_on_a_token = false;
    }
  }
  return trace;
}

// texpage as a recipe of `make -j3`, on a set of small sprites, under strace.
class under_make : public ::testing::Test {
 protected:
  void SetUp() override {
    make = testing::find_program("make");
    if (make.empty()) GTEST_SKIP() << "make is not installed";
    strace = testing::find_program("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    testing::run_result traced =
        testing::run_program(strace, {"-f", "-o", "/dev/null", "/bin/true"});
    if (traced.status != 0) GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    fs::create_directories(dir.path() / "art");
    for (int i = 0; i < 2000; ++i) {
      uint16_t w = uint16_t(3 + i % 13), h = uint16_t(2 + i * 7 % 11);
      std::vector<uint32_t> pixels(size_t(w) * h, 0xff000000u | uint32_t(i * 2654435761u));
      testing::write_bytes(dir.path() / "art" / ("s" + std::to_string(i) + ".tga"),
                           encode_tga(w, h, pixels, tga_layout{}));
    }
  }

  // texpage with --jobs=16 into out/, traced into threads.trace. Without
  // LeakSanitizer in a sanitizer build: it stops the threads with ptrace,
  // which a traced program cannot.
  std::vector<std::string> traced_texpage() const {
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    std::string no_leaks = "ASAN_OPTIONS=";
    if (asan_options) no_leaks += std::string(asan_options) + ":";
    no_leaks += "detect_leaks=0";
    std::vector<std::string> words = {strace, "-f", "-qq", "-y", "-e", "signal=none", "-s", "1"};
    for (const char* word : {"-e", "trace=read,write,clone,clone3", "-E"}) words.push_back(word);
    words.push_back(no_leaks);
    for (const char* word :
         {"-o", "threads.trace", TEXPAGE_BIN, "--quiet", "--jobs=16", "out", "art"})
      words.push_back(word);
    return words;
  }

  void clean() const {
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    fs::remove(dir.path() / "threads.trace");
  }

  // Runs `make -j3` on a Makefile of `rules`, where $(RUN) runs texpage
  // traced, in a clean environment: no MAKEFLAGS of a make this test may
  // itself run under.
  testing::run_result make_j3(const std::string& rules) {
    clean();
    fs::remove(dir.path() / "done");
    std::string makefile = "RUN :=";
    for (const std::string& word : traced_texpage()) makefile += " " + word;
    makefile += " > sketch.html\n" + rules;
    testing::write_bytes(dir.path() / "Makefile",
                         std::vector<uint8_t>(makefile.begin(), makefile.end()));
    return testing::run_program(
        "/usr/bin/env", {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", make, "-s", "-j3"},
        {.cwd = dir.path().string()});
  }

  // Runs texpage traced on its own, with the environment given (NAME=VALUE...).
  testing::run_result texpage_alone(const std::vector<std::string>& environment) {
    clean();
    std::vector<std::string> args = {"-u", "MAKEFLAGS"};
    args.insert(args.end(), environment.begin(), environment.end());
    for (const std::string& word : traced_texpage()) args.push_back(word);
    return testing::run_program("/usr/bin/env", args, {.cwd = dir.path().string()});
  }

  thread_trace threads() const { return read_thread_trace(dir.path() / "threads.trace"); }

  std::map<std::string, std::string> outputs() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
      files[entry.path().filename().string()] = testing::read_text(entry.path());
    return files;
  }

  temp_dir dir;
  std::string make, strace;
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
  thread_trace trace = threads();
  EXPECT_GT(trace.started, 0) << "the two free slots were not used";
  EXPECT_TRUE(trace.each_on_a_token) << "a thread started without a token";
  EXPECT_LE(trace.most_held, 2) << "more threads than make -j3 allows";
  EXPECT_EQ(trace.given_back, trace.taken);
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
  thread_trace trace = threads();
  EXPECT_EQ(trace.started, 0);
  EXPECT_EQ(trace.taken, 0);
}

TEST_F(under_make, AFailingRunGivesTheTokensBack) {
  testing::write_bytes(dir.path() / "art" / "s1000.tga", {0, 1, 2});
  testing::run_result alone = texpage_alone({});
  ASSERT_EQ(alone.status, 1);
  testing::run_result made = make_j3("run:\n\t+$(RUN)\n");
  EXPECT_NE(made.status, 0);
  EXPECT_EQ(made.err.find("INTERNAL"), std::string::npos) << made.err;
  EXPECT_EQ(made.err.find(alone.err), 0u) << "texpage's own message comes first: " << made.err;
  thread_trace trace = threads();
  EXPECT_EQ(trace.given_back, trace.taken);
}

TEST_F(under_make, WithoutTheDescriptorsNothingChanges) {
  // A recipe not marked + gets MAKEFLAGS naming the job server, but not its
  // descriptors; texpage then starts the threads it starts on its own.
  testing::run_result alone = texpage_alone({});
  ASSERT_EQ(alone.status, 0) << alone.err;
  thread_trace on_its_own = threads();
  EXPECT_EQ(on_its_own.taken, 0);
  EXPECT_GE(on_its_own.started, 15) << "fewer threads than the --jobs asked for";
  testing::run_result made = make_j3("run:\n\t$(RUN)\n");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.err, "");
  thread_trace trace = threads();
  EXPECT_EQ(trace.taken, 0);
  EXPECT_EQ(trace.started, on_its_own.started) << "the --jobs asked for were limited";
}

TEST_F(under_make, TakesTokensFromAFifo) {
  std::string fifo = dir / "jobserver";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // make's own end
  ASSERT_NE(held, -1);
  ASSERT_EQ(::write(held, "++", 2), 2);
  testing::run_result run = texpage_alone({"MAKEFLAGS=-j3 --jobserver-auth=fifo:" + fifo});
  EXPECT_EQ(run.status, 0) << run.err;
  thread_trace trace = threads();
  EXPECT_GT(trace.started, 0);
  EXPECT_TRUE(trace.each_on_a_token);
  EXPECT_LE(trace.most_held, 2);
  char back[8];
  EXPECT_EQ(::read(held, back, sizeof back), 2) << "the tokens did not all come back";
  ::close(held);
}

}  // namespace
}  // namespace texpage
