// Shared test fixtures: a temporary directory that cleans up after itself,
// a runner for the real binary, and small file helpers.
#pragma once

#ifdef _WIN32
#include <windows.h>
// Old words of its headers that name nothing today.
#undef near
#undef far
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/formats/tga_write.h"
#include "main/run.h"

#ifdef _WIN32
// Windows has no resource limits: a limit asked for there is not set, and
// the tests that need one skip.
using rlim_t = uint64_t;
#define RLIM_INFINITY (~rlim_t(0))
#endif

namespace texpage::testing {

namespace fs = std::filesystem;

// A started program: its process id, on Windows its handle.
#ifdef _WIN32
using child_process = HANDLE;
#else
using child_process = pid_t;
#endif

// Whether run_options' file size limit is set here (Windows has none), and
// whether the tests may make symbolic links (on Windows they need a
// privilege, and wine makes none).
#ifdef _WIN32
constexpr bool file_size_limits = false;
constexpr bool symbolic_links = false;
#else
constexpr bool file_size_limits = true;
constexpr bool symbolic_links = true;
#endif

// Why a test does not run on this system ("" where it runs): for the
// tests that need what only POSIX systems have.
#ifdef _WIN32
#define TEXPAGE_POSIX_ONLY(what) GTEST_SKIP() << "needs " what ", which Windows lacks"
#else
#define TEXPAGE_POSIX_ONLY(what) (void)0
#endif

#ifdef _WIN32
// A path in the tests' folder (TEXPAGE_TEST_TMPDIR, else the system's) that
// no other process or test takes: this process's id and a count.
inline fs::path fresh_test_path(const std::string& kind) {
  static std::atomic<unsigned> made{0};
  const char* within = std::getenv("TEXPAGE_TEST_TMPDIR");
  return (within ? fs::path(within) : fs::temp_directory_path()) /
         ("texpage-" + kind + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
          std::to_string(made++));
}
#endif

class temp_dir {
 public:
  temp_dir() {
#ifdef _WIN32
    for (;;) {
      fs::path path = fresh_test_path("test");
      std::error_code error;
      if (fs::create_directory(path, error)) {
        path_ = path;
        break;
      }
      if (error) std::abort();
    }
#else
    std::string pattern = (fs::temp_directory_path() / "texpage-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
#endif
  }
  ~temp_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const fs::path& path() const {
    return path_;
  }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  if (size < 0) {  // not a file with a size: read what comes
    std::ifstream again(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(again), {});
  }
  // In one read: byte by byte is slow in sanitizer builds.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A flat image as a run-length encoded TGA file, so that large ones are
// small files; its folders are made.
inline void write_flat_tga(const fs::path& path, uint16_t width, uint16_t height) {
  fs::create_directories(path.parent_path());
  std::vector<uint32_t> pixels(size_t(width) * height, 0xFF000000u | (width * 977u + height));
  tga_layout layout;
  layout.rle = true;
  write_bytes(path, encode_tga(width, height, pixels, layout));
}

struct run_result {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

#ifdef _WIN32
// The exit code kill_now gives a program it ends.
constexpr DWORD terminated_code = 0xdead;
#endif

struct run_options {
  std::string cwd;  // empty: the current directory
  rlim_t file_size_limit = RLIM_INFINITY;
  std::string stdin_path = "";  // empty: /dev/null
  // The address space the program may take (RLIMIT_AS), in bytes; a build
  // with AddressSanitizer, which needs far more of its own, cannot run
  // under one.
  rlim_t address_space_limit = RLIM_INFINITY;
};

#ifdef _WIN32
// One argument of a command line as the C library splits it again.
inline std::wstring quoted_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

inline std::wstring wide_text(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end())).wstring();
}
#endif

// Starts a program with the given arguments (argv[0] is added), its output
// to the given files; returns its process id (on Windows its handle).
inline child_process spawn_program(const std::string& program, const std::vector<std::string>& args,
                                   const run_options& options, const std::string& out_path,
                                   const std::string& err_path) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open_file = [&](const std::string& path, bool write) {
    return ::CreateFileW(wide_text(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open_file(out_path, true), err = open_file(err_path, true);
  HANDLE in = open_file(options.stdin_path.empty() ? "NUL" : options.stdin_path, false);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = quoted_argument(wide_text(program));
  for (const std::string& arg : args) line += L" " + quoted_argument(wide_text(arg));
  PROCESS_INFORMATION started{};
  std::wstring cwd = options.cwd.empty() ? std::wstring() : wide_text(options.cwd);
  BOOL ok = ::CreateProcessW(wide_text(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &started);
  for (HANDLE own : {in, out, err})
    if (own != INVALID_HANDLE_VALUE) ::CloseHandle(own);
  if (!ok) std::abort();
  ::CloseHandle(started.hThread);
  return started.hProcess;
#else
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int none =
        ::open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    // The program starts with the signal at its default, whatever this
    // process does with it: how it copes with the limit is its own business.
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit != RLIM_INFINITY) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit != RLIM_INFINITY) {
      struct rlimit limit = {options.address_space_limit, options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
#endif
}

// Waits for a started program: its exit status, -1 when a signal ended it
// (on Windows: when it was terminated).
inline int wait_for(child_process child) {
#ifdef _WIN32
  ::WaitForSingleObject(child, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(child, &code);
  ::CloseHandle(child);
  return code == terminated_code ? -1 : int(code);
#else
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Whether a started program has ended, without waiting; its status then in
// `status` (and the program is waited for).
inline bool has_ended(child_process child, int* status = nullptr) {
#ifdef _WIN32
  if (::WaitForSingleObject(child, 0) != WAIT_OBJECT_0) return false;
  int code = wait_for(child);
#else
  int got = 0;
  if (::waitpid(child, &got, WNOHANG) != child) return false;
  int code = WIFEXITED(got) ? WEXITSTATUS(got) : -1;
#endif
  if (status) *status = code;
  return true;
}

// Ends a started program at once (SIGKILL, TerminateProcess) and waits for
// it.
inline void kill_now(child_process child) {
#ifdef _WIN32
  ::TerminateProcess(child, terminated_code);
  wait_for(child);
#else
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
#endif
}

inline child_process spawn_texpage(const std::vector<std::string>& args, const run_options& options,
                                   const std::string& out_path, const std::string& err_path) {
  return spawn_program(TEXPAGE_BIN, args, options, out_path, err_path);
}

// Runs a program to its end with the given arguments (argv[0] is added).
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const run_options& options = {}) {
  temp_dir capture;
  std::string out_path = capture / "stdout";
  std::string err_path = capture / "stderr";
  child_process child = spawn_program(program, args, options, out_path, err_path);
  run_result result;
  result.status = wait_for(child);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

// The path of a program found on PATH, or "" when it is not there.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t at = 0; at <= folders.size();) {
#ifdef _WIN32
    size_t end = std::min(folders.find(';', at), folders.size());
    std::string candidate = folders.substr(at, end - at) + "\\" + name + ".exe";
    if (end > at && fs::exists(candidate)) return candidate;
#else
    size_t end = std::min(folders.find(':', at), folders.size());
    std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
#endif
    at = end + 1;
  }
  return "";
}

inline run_result run_texpage(const std::vector<std::string>& args,
                              const run_options& options = {}) {
  return run_program(TEXPAGE_BIN, args, options);
}

// Output of run() called in this process, on temporary streams.
struct captured_run {
  int status;
  std::string out;
  std::string err;
};

// A temporary stream to write and read back, gone when closed: tmpfile()'s,
// on Windows one in the tests' folder (tmpfile() there makes its files in
// the drive's root, where tests that run at once collide).
inline std::FILE* temporary_stream() {
#ifdef _WIN32
  std::FILE* stream =
      ::_wfopen(fresh_test_path("stream").c_str(), L"w+bTD");  // D: removed when closed
  if (!stream) std::abort();
  return stream;
#else
  return std::tmpfile();
#endif
}

// Reads a temporary stream from its start and closes it.
inline std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Runs the driver in this process (argv[0] is added); a fatal error comes
// back as status 1 instead of ending the test.
inline captured_run run_here(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"texpage"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* out = temporary_stream();
  std::FILE* err = temporary_stream();
  int status = run(int(argv.size()), argv.data(), console{out, err});
  return {status, drain(out), drain(err)};
}

}  // namespace texpage::testing
