// A failed system call at every step of a complete run: strace fails each
// file-system call of the run in turn, one run per call and error, and each
// run must end with a message and status 1 (or succeed where the call is
// retried or not needed), leaving the old set whole, the new set whole, or
// a journal that the next run completes; nothing is committed after a
// failed fsync. The run replaces a taller set with --report, --depfile and
// --prune, at --jobs=1 and 8, and completes a killed run's journal. And the
// side files' and the sketch's writes after the commit, failed.
//
// strace counts the calls to fail per thread: `when=N` fails the Nth call
// of that name in every thread. Numbers at which some thread's call is the
// dynamic loader's or a sanitizer runtime's are left out (failing those
// stops the program before texpage runs); so at --jobs=8 a worker's first
// few opens, reads and closes are failed only at --jobs=1, where the same
// code runs on the main thread.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "input/formats/tga_write.h"
#include "output/output_set.h"
#include "testing/support.h"

extern char** environ;

namespace texpage {
namespace {

using testing::read_bytes;
using testing::read_text;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

using file_set = std::map<std::string, std::vector<uint8_t>>;

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs `argv` in `cwd`, its output to `out` and `err`: posix_spawn, as the
// sweep starts runs from several threads at once. The exit status, or -1.
int run_in(const fs::path& cwd, const std::vector<std::string>& argv, const fs::path& out,
           const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // LeakSanitizer stops the threads with ptrace, which a traced program
  // cannot: a sanitizer build's runs leave it out.
  std::vector<std::string> env;
  bool asan_options = false;
  for (char** var = environ; *var; ++var) {
    env.emplace_back(*var);
    if (env.back().starts_with("ASAN_OPTIONS=")) {
      env.back() += ":detect_leaks=0";
      asan_options = true;
    }
  }
  if (!asan_options) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int failed = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_temporary(const std::string& name) {
  return name.starts_with(".texpage-tmp.");
}

// The directory's files, temporaries and the journal apart.
struct dir_state {
  file_set files;
  file_set temporaries;
  std::optional<std::string> journal;
};

dir_state state_of(const fs::path& dir) {
  dir_state state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == journal_file_name)
      state.journal = read_text(entry.path());
    else
      (is_temporary(name) ? state.temporaries : state.files)[name] = read_bytes(entry.path());
  }
  return state;
}

void write_set(const fs::path& dir, const file_set& files) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) write_bytes(dir / name, bytes);
}

// One traced call: "PID NAME(ARGS) = RESULT", its parts joined when strace
// split it across threads ("<unfinished ...>", "<... NAME resumed>").
struct traced_call {
  std::string pid, name, line;
  bool injected = false;
};

std::vector<traced_call> read_trace(const fs::path& log) {
  std::vector<traced_call> calls;
  std::map<std::string, size_t> unfinished;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string pid = line.substr(0, space);
    // The number is padded to five places.
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.starts_with("<... ")) {
      auto it = unfinished.find(pid);
      if (it == unfinished.end()) continue;
      traced_call& call = calls[it->second];
      call.line += rest;
      call.injected = rest.ends_with("(INJECTED)");
      unfinished.erase(it);
      continue;
    }
    size_t paren = rest.find('(');
    if (paren == std::string::npos || rest.starts_with("+++") || rest.starts_with("---")) continue;
    traced_call call{pid, rest.substr(0, paren), rest, rest.ends_with("(INJECTED)")};
    if (rest.ends_with("<unfinished ...>")) unfinished[pid] = calls.size();
    calls.push_back(std::move(call));
  }
  return calls;
}

// The quoted strings of a traced call, in order: its file names, and the
// start of the bytes it reads or writes.
std::vector<std::string> quoted_names(const std::string& line) {
  std::vector<std::string> names;
  for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
    size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    names.push_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* const traced_calls =
    "openat,write,pwrite64,fsync,fdatasync,renameat,renameat2,rename,unlinkat,fstatfs,statfs,"
    "flock,read,pread64,close";

// What each call is failed with: the errors it can return.
struct call_errors {
  const char* name;
  std::vector<int> errors;
};
const std::vector<call_errors> swept_calls = {
    {"openat", {ENOSPC, EDQUOT, EIO, EINTR}},
    {"write", {ENOSPC, EDQUOT, EIO, EINTR}},
    {"pwrite64", {ENOSPC, EDQUOT, EIO, EINTR}},
    {"fsync", {ENOSPC, EDQUOT, EIO, EINTR}},
    {"fdatasync", {ENOSPC, EDQUOT, EIO, EINTR}},
    {"renameat", {ENOSPC, EDQUOT, EIO}},
    {"renameat2", {ENOSPC, EDQUOT, EIO}},
    {"rename", {ENOSPC, EDQUOT, EIO}},
    {"unlinkat", {EIO}},
    {"fstatfs", {EIO, EINTR}},
    {"statfs", {EIO, EINTR}},
    {"flock", {EINTR}},
    {"read", {EIO, EINTR}},
    {"pread64", {EIO, EINTR}},
    {"close", {EIO, EINTR}},
};

const char* errno_name(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EDQUOT:
      return "EDQUOT";
    case EIO:
      return "EIO";
    case EINTR:
      return "EINTR";
  }
  return "?";
}

enum class verdict { failed_cleanly, succeeded, not_reached, fault };

struct case_result {
  std::string call;
  int error = 0;
  int when = 0;
  verdict outcome = verdict::fault;
  std::string detail;  // what went wrong, for a fault
};

// What a swept run starts from and makes.
struct scenario {
  file_set start;  // the output directory as the run finds it, journal and temporaries too
  std::vector<std::string> inputs;
  // The set the directory holds (its journal completed), and the run's.
  file_set before, target;
  std::vector<uint8_t> before_report, target_report, before_deps, target_deps;
  std::string target_stdout;
};

// The old set (three pages) and the new one (two): the same names, other
// pixels, so that every file changes and --prune removes a page.
struct sweep_fixture {
  temp_dir dir;
  std::vector<std::string> new_inputs, old_inputs;
  file_set old_set, new_set;
  std::vector<uint8_t> old_report, new_report, old_deps, new_deps;
  std::string old_stdout, new_stdout;

  void write_inputs(const std::string& set, uint16_t tall, uint32_t colour,
                    std::vector<std::string>& paths) {
    fs::create_directory(dir / set);
    struct {
      const char* name;
      uint16_t width, height;
    } images[] = {{"tall", 3, tall}, {"wide", 900, 40}, {"dot", 7, 7}};
    for (const auto& image : images) {
      std::vector<uint32_t> pixels(size_t(image.width) * image.height, colour);
      std::string path = dir / (set + "/" + image.name + ".tga");
      write_bytes(path, encode_tga(image.width, image.height, pixels));
      paths.push_back(path);
    }
  }

  static std::vector<std::string> args(int jobs, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv = {TEXPAGE_BIN,
                                     "--jobs=" + std::to_string(jobs),
                                     "--report=report.json",
                                     "--depfile=out.d",
                                     "--prune",
                                     "out"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return argv;
  }

  // Makes `case_dir` hold the scenario's start, with the old side files.
  void lay_out(const fs::path& case_dir, const file_set& start) const {
    fs::remove_all(case_dir);
    write_set(case_dir / "out", start);
    write_bytes(case_dir / "report.json", old_report);
    write_bytes(case_dir / "out.d", old_deps);
  }

  sweep_fixture() {
    write_inputs("old", 2500, 0xFF336699, old_inputs);
    write_inputs("new", 1500, 0xC0AA5511, new_inputs);
    fs::path ref = dir.path() / "ref";
    fs::create_directories(ref / "out");
    if (run_in(ref, args(1, old_inputs), ref / "stdout", ref / "stderr") != 0) return;
    old_set = state_of(ref / "out").files;
    old_report = read_bytes(ref / "report.json");
    old_deps = read_bytes(ref / "out.d");
    old_stdout = read_text(ref / "stdout");
    fs::remove_all(ref / "out");
    fs::create_directories(ref / "out");
    if (run_in(ref, args(1, new_inputs), ref / "stdout", ref / "stderr") != 0) return;
    new_set = state_of(ref / "out").files;
    new_report = read_bytes(ref / "report.json");
    new_deps = read_bytes(ref / "out.d");
    new_stdout = read_text(ref / "stdout");
  }

  // The new set over the old one.
  scenario replacing() const {
    return {old_set,    new_inputs, old_set,  new_set,   old_report,
            new_report, old_deps,   new_deps, new_stdout};
  }

  // A run of the new set killed at its second rename (its journal, one page
  // renamed, the other files' temporaries), and then the old set's run,
  // which completes that journal first. Empty when it could not be made.
  std::optional<scenario> completing(const std::string& strace) const {
    fs::path ref = dir.path() / "killed";
    lay_out(ref, old_set);
    std::vector<std::string> argv = {
        strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=renameat:signal=SIGKILL:when=2",
        "--"};
    std::vector<std::string> run = args(1, new_inputs);
    argv.insert(argv.end(), run.begin(), run.end());
    run_in(ref, argv, ref / "stdout", ref / "stderr");
    dir_state killed = state_of(ref / "out");
    if (!killed.journal) return std::nullopt;
    file_set start = killed.files;
    start.insert(killed.temporaries.begin(), killed.temporaries.end());
    start[journal_file_name] = std::vector<uint8_t>(killed.journal->begin(), killed.journal->end());
    return scenario{start,      old_inputs, new_set,  old_set,   old_report,
                    old_report, old_deps,   old_deps, old_stdout};
  }
};

// Why strace cannot run here, or "".
std::string strace_missing(const std::string& strace) {
  if (strace.empty()) return "strace is not installed";
  temp_dir dir;
  if (run_in(dir.path(), {strace, "-f", "-o", "/dev/null", "/bin/true"}, dir / "stdout",
             dir / "stderr") != 0)
    return "strace cannot trace here (ptrace refused): " + read_text(dir / "stderr");
  return "";
}

// A call of the dynamic loader or of a sanitizer's runtime, made before
// texpage's own code runs (or beside it): failing one stops the program
// before it starts, which says nothing of texpage.
bool is_foreign(const traced_call& call) {
  // The paths the call names: those strace gives for its descriptors
  // ("3</lib/...>"), and an openat's file name; not the bytes written.
  std::vector<std::string> paths;
  for (size_t at = call.line.find('<'); at != std::string::npos; at = call.line.find('<', at + 1))
    if (at > 0 && std::isdigit(static_cast<unsigned char>(call.line[at - 1])))
      paths.push_back(call.line.substr(at + 1, call.line.find('>', at) - at - 1));
  if (call.name == "openat") {
    std::vector<std::string> names = quoted_names(call.line);
    if (!names.empty()) paths.push_back(names.front());
  }
  for (const std::string& path : paths)
    // A sanitizer's runtime probes memory by writing it to a pipe of its own.
    for (const char* mark : {".so.", "/etc/", "/proc/", "/sys/", "/dev/urandom", "pipe:["})
      if (path.find(mark) != std::string::npos || path.ends_with(".so")) return true;
  return false;
}

// Where each swept call can be failed: `when` counts the calls of one name
// per thread, so a number is swept unless some thread's call of that
// number is foreign.
struct call_points {
  int points = 0;         // the busiest thread's count
  std::set<int> foreign;  // numbers left out
};

std::vector<std::string> traced_run(const scenario& from, const std::string& strace,
                                    const fs::path& case_dir, int jobs, const std::string& inject) {
  std::vector<std::string> argv = {strace, "-f",
                                   "-qq",  "-y",
                                   "-o",   (case_dir / "trace").string(),
                                   "-e",   std::string("trace=") + traced_calls};
  if (!inject.empty()) argv.insert(argv.end(), {"-e", inject});
  argv.push_back("--");
  std::vector<std::string> run = sweep_fixture::args(jobs, from.inputs);
  argv.insert(argv.end(), run.begin(), run.end());
  return argv;
}

std::map<std::string, call_points> count_calls(const sweep_fixture& fixture, const scenario& from,
                                               const std::string& strace, int jobs) {
  fs::path case_dir = fixture.dir.path() / "count";
  fixture.lay_out(case_dir, from.start);
  std::map<std::string, call_points> counts;
  if (run_in(case_dir, traced_run(from, strace, case_dir, jobs, ""), case_dir / "stdout",
             case_dir / "stderr") != 0) {
    ADD_FAILURE() << "the uninjected run failed: " << read_text(case_dir / "stderr");
    return counts;
  }
  std::map<std::pair<std::string, std::string>, int> per_thread;
  for (const traced_call& call : read_trace(case_dir / "trace")) {
    int number = ++per_thread[{call.name, call.pid}];
    call_points& points = counts[call.name];
    points.points = std::max(points.points, number);
    if (is_foreign(call)) points.foreign.insert(number);
  }
  return counts;
}

// A write of the progress and messages, which has nowhere to report its
// own failure.
bool is_console(const traced_call& call) {
  return call.name == "write" && call.line.find("(2<") != std::string::npos;
}

bool is_sync(const std::string& name) {
  return name == "fsync" || name == "fdatasync";
}
bool is_rename(const std::string& name) {
  return name.starts_with("rename");
}

case_result sweep_one(const sweep_fixture& fixture, const scenario& from, const std::string& strace,
                      int jobs, const std::string& call, int error, int when, int number) {
  case_result result{call, error, when, verdict::fault, ""};
  auto fault = [&](const std::string& what) {
    result.outcome = verdict::fault;
    result.detail = what;
    return result;
  };
  fs::path case_dir = fixture.dir.path() / ("case" + std::to_string(number));
  fixture.lay_out(case_dir, from.start);
  std::string inject =
      "inject=" + call + ":error=" + errno_name(error) + ":when=" + std::to_string(when);
  std::vector<std::string> argv = traced_run(from, strace, case_dir, jobs, inject);
  int status = run_in(case_dir, argv, case_dir / "stdout", case_dir / "stderr");
  std::string err = read_text(case_dir / "stderr");
  std::vector<traced_call> calls = read_trace(case_dir / "trace");

  bool injected = false, console_only = true, needs_failure = false;
  std::optional<size_t> failed_sync;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (!calls[k].injected) continue;
    // `when` counts per thread, and threads share the work differently from
    // run to run: the call failed may be the loader's or a sanitizer
    // runtime's though its number was texpage's in the counting run.
    if (is_foreign(calls[k])) {
      result.outcome = verdict::not_reached;
      fs::remove_all(case_dir);
      return result;
    }
    injected = true;
    console_only = console_only && is_console(calls[k]);
    // A write, sync or rename of a file that stays unchecked would lose its
    // bytes without a word.
    if (error != EINTR && !is_console(calls[k]) &&
        (calls[k].name == "write" || is_sync(calls[k].name) || is_rename(calls[k].name)))
      needs_failure = true;
    if (error != EINTR && is_sync(calls[k].name) && !failed_sync) failed_sync = k;
  }
  if (!injected) {
    result.outcome = verdict::not_reached;
    fs::remove_all(case_dir);
    return result;
  }
  std::string context = " (status " + std::to_string(status) + ", stderr: " + err + ")";
  if (status != 0 && status != 1) return fault("ended with status" + context);
  if (status == 0 && needs_failure) return fault("a failed call went unreported" + context);
  // An input that cannot be read is named with the system's reason too.
  if (status == 1 && err.find(std::string("(") + std::strerror(error) + ")") == std::string::npos)
    return fault("no message naming the error" + context);
  // A journal that the run could not read is not one that was incomplete:
  // removing it would lose the renames it names.
  if (from.start.count(journal_file_name) &&
      err.find("Removed an incomplete journal") != std::string::npos)
    return fault("removed a complete journal as incomplete" + context);

  // Nothing committed after a failed sync: no rename, and no removal but of
  // temporaries (and of the journal before any rename).
  if (failed_sync) {
    // Renames since this run's journal was written: once there are some,
    // removing the journal commits them.
    bool renamed = false;
    for (size_t k = 0; k < *failed_sync; ++k) {
      if (calls[k].name == "openat" && calls[k].line.find(journal_file_name) != std::string::npos &&
          calls[k].line.find("O_CREAT") != std::string::npos)
        renamed = false;
      renamed = renamed || is_rename(calls[k].name);
    }
    for (size_t k = *failed_sync + 1; k < calls.size(); ++k) {
      const traced_call& later = calls[k];
      std::vector<std::string> names = quoted_names(later.line);
      std::string target = names.empty() ? "" : base_name(names.back());
      if (is_rename(later.name) || (later.name == "unlinkat" && !is_temporary(target) &&
                                    (target != journal_file_name || renamed)))
        return fault("committed after a failed sync: " + later.line + context);
    }
  }

  dir_state state = state_of(case_dir / "out");
  std::vector<uint8_t> report = read_bytes(case_dir / "report.json");
  std::vector<uint8_t> deps = read_bytes(case_dir / "out.d");
  if (report != from.before_report && report != from.target_report)
    return fault("report.json is neither the old report nor the new one" + context);
  if (deps != from.before_deps && deps != from.target_deps)
    return fault("out.d is neither the old dependency file nor the new one" + context);
  if (status == 0) {
    if (state.journal || state.files != from.target || !state.temporaries.empty() ||
        report != from.target_report || deps != from.target_deps)
      return fault("succeeded without leaving the new set alone" + context);
    if (!console_only && read_text(case_dir / "stdout") != from.target_stdout)
      return fault("succeeded with another sketch on standard output" + context);
    result.outcome = verdict::succeeded;
    fs::remove_all(case_dir);
    return result;
  }
  if (state.journal) {
    // What the journal's completion makes of the directory: the set before
    // the run, or the run's.
    std::optional<std::vector<journal_entry>> entries = parse_journal(*state.journal);
    if (!entries) return fault("left a journal that is not complete" + context);
    file_set completed = state.files;
    for (const journal_entry& entry : *entries) {
      if (entry.removal)
        completed.erase(entry.final_name);
      else if (state.temporaries.count(entry.temporary))
        completed[entry.final_name] = state.temporaries.at(entry.temporary);
    }
    if (completed != from.before && completed != from.target)
      return fault("left a journal whose completion is neither set" + context);
    int again = run_in(case_dir, sweep_fixture::args(jobs, from.inputs), case_dir / "stdout2",
                       case_dir / "stderr2");
    dir_state after = state_of(case_dir / "out");
    if (again != 0 ||
        read_text(case_dir / "stderr2").find("Completed an interrupted run") == std::string::npos)
      return fault("the next run did not complete the journal" + context);
    if (after.journal || after.files != from.target || !after.temporaries.empty())
      return fault("the next run did not leave the new set" + context);
  } else if (state.files != from.before && state.files != from.target) {
    return fault("left neither the old set nor the new one" + context);
  }
  result.outcome = verdict::failed_cleanly;
  fs::remove_all(case_dir);
  return result;
}

// Sweeps every call of the scenario's run at `jobs`, several runs at once,
// and prints the table of outcomes.
void sweep(const sweep_fixture& fixture, const scenario& from, const std::string& strace, int jobs,
           const char* title) {
  std::map<std::string, call_points> counts = count_calls(fixture, from, strace, jobs);
  ASSERT_GT(counts["openat"].points, 0);

  struct planned {
    std::string call;
    int error, when;
  };
  std::vector<planned> cases;
  for (const call_errors& swept : swept_calls)
    for (int error : swept.errors)
      for (int when = 1; when <= counts[swept.name].points; ++when)
        if (!counts[swept.name].foreign.count(when)) cases.push_back({swept.name, error, when});
  std::vector<case_result> results(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < cases.size();)
        results[k] = sweep_one(fixture, from, strace, jobs, cases[k].call, cases[k].error,
                               cases[k].when, int(k));
    });
  for (std::thread& worker : workers) worker.join();

  std::map<std::pair<std::string, int>, std::map<verdict, int>> table;
  for (const case_result& result : results) {
    ++table[{result.call, result.error}][result.outcome];
    EXPECT_NE(result.outcome, verdict::fault)
        << title << ", --jobs=" << jobs << ": " << result.call << " failing with "
        << errno_name(result.error) << " at call " << result.when << ": " << result.detail;
  }
  std::printf("%s, --jobs=%d\n%-10s %-7s %6s %7s %8s %9s %11s %6s\n", title, jobs, "call", "error",
              "points", "foreign", "cleanly", "succeeded", "not-reached", "faults");
  for (const call_errors& swept : swept_calls)
    for (int error : swept.errors) {
      std::map<verdict, int>& row = table[{swept.name, error}];
      int points = 0;
      for (const auto& [outcome, count] : row) points += count;
      std::printf("%-10s %-7s %6d %7zu %8d %9d %11d %6d\n", swept.name, errno_name(error), points,
                  counts[swept.name].foreign.size(), row[verdict::failed_cleanly],
                  row[verdict::succeeded], row[verdict::not_reached], row[verdict::fault]);
    }
}

struct IoErrors : ::testing::Test {
  std::string strace = find_in_path("strace");
  std::unique_ptr<sweep_fixture> fixture;

  void SetUp() override {
    std::string missing = strace_missing(strace);
    if (!missing.empty()) GTEST_SKIP() << missing;
    fixture = std::make_unique<sweep_fixture>();
    ASSERT_EQ(fixture->old_set.size(), 4u);  // three pages and the index
    ASSERT_EQ(fixture->new_set.size(), 3u);
  }
};

TEST_F(IoErrors, EveryCallFailedInTurnAtOneJob) {
  sweep(*fixture, fixture->replacing(), strace, 1, "the new set over the old one");
}

TEST_F(IoErrors, EveryCallFailedInTurnAtEightJobs) {
  sweep(*fixture, fixture->replacing(), strace, 8, "the new set over the old one");
}

// The completion of a journal is a commit of its own.
TEST_F(IoErrors, EveryCallFailedInTurnWhileCompletingAJournal) {
  std::optional<scenario> from = fixture->completing(strace);
  ASSERT_TRUE(from) << "the run killed at its second rename left no journal";
  sweep(*fixture, *from, strace, 1, "a killed run's journal completed, then the old set");
}

// The side files and the sketch are written after the commit: a write of
// one that fails leaves the new set in place and fails the run with the
// reason. /dev/full refuses every write with ENOSPC; no tracing needed.
TEST(SideFiles, AFailedWriteAfterTheCommitFailsTheRun) {
  temp_dir dir;
  std::vector<uint32_t> pixels(size_t(30) * 20, 0xFF804020);
  std::vector<uint8_t> image = encode_tga(30, 20, pixels);
  write_bytes(dir / "a.tga", image);
  write_bytes(dir / "b.tga", image);
  struct {
    const char* option;  // the side file on /dev/full; none: standard output is
    const char* message;
  } cases[] = {
      {"--report=/dev/full", "/dev/full: Error writing file (No space left on device)\n"},
      {"--depfile=/dev/full", "/dev/full: Error writing file (No space left on device)\n"},
      {nullptr, "Error writing standard output (No space left on device)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "standard output");
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"out", "a.tga", "b.tga"};
    if (c.option) args.insert(args.begin(), c.option);
    pid_t child = testing::spawn_texpage(args, {.cwd = dir.path().string()},
                                         c.option ? dir / "stdout" : "/dev/full", dir / "stderr");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(read_text(dir / "stderr").ends_with(c.message)) << read_text(dir / "stderr");
    // Committed before: the set is whole.
    EXPECT_EQ(state_of(dir / "out").files.size(), 2u);  // a page and the index
    EXPECT_TRUE(state_of(dir / "out").temporaries.empty());
    testing::run_result view =
        testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = dir.path().string()});
    EXPECT_EQ(view.status, 0) << view.err;
  }
}

}  // namespace
}  // namespace texpage
