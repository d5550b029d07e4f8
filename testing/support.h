// Shared test fixtures: a temporary directory that cleans up after itself,
// a runner for the real binary, and small file helpers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/formats/tga_write.h"
#include "main/run.h"

namespace texpage::testing {

namespace fs = std::filesystem;

class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "texpage-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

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

struct run_options {
  std::string cwd;  // empty: the current directory
  rlim_t file_size_limit = RLIM_INFINITY;
  std::string stdin_path = "";  // empty: /dev/null
  // The address space the program may take (RLIMIT_AS), in bytes; a build
  // with AddressSanitizer, which needs far more of its own, cannot run
  // under one.
  rlim_t address_space_limit = RLIM_INFINITY;
};

// Starts a program with the given arguments (argv[0] is added), its output
// to the given files; returns its process id.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const run_options& options, const std::string& out_path,
                           const std::string& err_path) {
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
}

inline pid_t spawn_texpage(const std::vector<std::string>& args, const run_options& options,
                           const std::string& out_path, const std::string& err_path) {
  return spawn_program(TEXPAGE_BIN, args, options, out_path, err_path);
}

// Runs a program to its end with the given arguments (argv[0] is added).
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const run_options& options = {}) {
  temp_dir capture;
  std::string out_path = capture / "stdout";
  std::string err_path = capture / "stderr";
  pid_t child = spawn_program(program, args, options, out_path, err_path);
  run_result result;
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

// The path of a program found on PATH, or "" when it is not there.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = std::min(folders.find(':', at), folders.size());
    std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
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
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = run(int(argv.size()), argv.data(), console{out, err});
  return {status, drain(out), drain(err)};
}

}  // namespace texpage::testing
