// Input made to cost, and the system failing quietly: PNG chunks that
// declare gigabytes or inflate to megabytes of text are passed over for
// their bytes alone, the peak memory of each run (by its resource usage)
// far below what they declare; texpage-view's extracts never reach through
// a link the extract folder holds; under strace, a side file's folder is synced
// after its rename, a free-space check that cannot ask is said to be
// skipped, an input that cannot be opened or read for the system's reasons
// is named with them, and the journal's messages say what failed.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;
using testing::write_bytes;

// A run of a program and the peak of its resident memory.
struct measured_run {
  testing::run_result result;
  long peak_kib = 0;
};

measured_run run_measured(const char* program, const std::vector<std::string>& args,
                          const testing::run_options& options) {
  temp_dir capture;
  pid_t child = testing::spawn_program(program, args, options, capture / "out", capture / "err");
  int status = 0;
  struct rusage usage = {};
  ::wait4(child, &status, 0, &usage);
  measured_run run;
  run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.result.out = testing::read_text(capture / "out");
  run.result.err = testing::read_text(capture / "err");
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// A PNG chunk of `data`, declaring `length` bytes (its data's, unless
// given).
void append_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data,
                  std::optional<uint32_t> length = std::nullopt) {
  size_t at = png.size();
  png.resize(at + 8);
  put_be32(&png[at], length.value_or(uint32_t(data.size())));
  std::copy(type, type + 4, png.begin() + std::ptrdiff_t(at + 4));
  png.insert(png.end(), data.begin(), data.end());
  uLong crc = crc32(0, &png[at + 4], uInt(4 + data.size()));
  png.resize(png.size() + 4);
  put_be32(&png[png.size() - 4], uint32_t(crc));
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9);
  out.resize(size);
  return out;
}

// An 8 x 8 RGBA PNG with `middle` (whole chunks, or a chunk's start)
// between IHDR and IDAT, and nothing after them when `ends` is false.
std::vector<uint8_t> png_with(const std::vector<uint8_t>& middle, bool ends = true) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header(13, 0);
  put_be32(&header[0], 8);
  put_be32(&header[4], 8);
  header[8] = 8;  // depth
  header[9] = 6;  // RGBA
  append_chunk(png, "IHDR", header);
  png.insert(png.end(), middle.begin(), middle.end());
  if (!ends) return png;
  std::vector<uint8_t> rows;
  for (int y = 0; y < 8; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 8; ++x) rows.insert(rows.end(), {uint8_t(x * 30), uint8_t(y * 30), 9, 255});
  }
  append_chunk(png, "IDAT", deflated(rows));
  append_chunk(png, "IEND", {});
  return png;
}

// The start of a chunk that declares 2^31 - 1 bytes and holds a few.
std::vector<uint8_t> huge_chunk(const char* type) {
  std::vector<uint8_t> chunk;
  append_chunk(chunk, type, {'k', 0, 0, 'v'}, 0x7FFFFFFF);
  return chunk;
}

// `count` zTXt chunks, each inflating to a MiB of text.
std::vector<uint8_t> text_chunks(size_t count) {
  std::vector<uint8_t> data = {'k', 0, 0};
  std::vector<uint8_t> text = deflated(std::vector<uint8_t>(size_t(1) << 20, 'a'));
  data.insert(data.end(), text.begin(), text.end());
  std::vector<uint8_t> chunks;
  for (size_t k = 0; k < count; ++k) append_chunk(chunks, "zTXt", data);
  return chunks;
}

struct costly_case {
  const char* what;
  std::vector<uint8_t> png;
  int status;
  const char* message;  // on standard error when the run fails
};

// Each file loaded beside a small TGA, texpage and texpage-view --compare
// both: the outcome of a file of the same bytes, without the cost. The
// address space is limited to a few GiB, so that a run that does allocate
// what a chunk declares cannot take the machine down.
TEST(HostileInput, PngChunksCostTheirBytesNotWhatTheyDeclare) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "measures peak memory, which AddressSanitizer's own storage swamps";
#endif
  const char* ends_early = "a.png: Bad PNG file: file ends too early\n";
  std::vector<costly_case> cases = {
      {"tEXt declaring 2 GiB", png_with(huge_chunk("tEXt"), false), 1, ends_early},
      {"zTXt declaring 2 GiB", png_with(huge_chunk("zTXt"), false), 1, ends_early},
      {"iTXt declaring 2 GiB", png_with(huge_chunk("iTXt"), false), 1, ends_early},
      {"sPLT declaring 2 GiB", png_with(huge_chunk("sPLT"), false), 1, ends_early},
      {"zTXt declaring 2 GiB before IDAT", png_with(huge_chunk("zTXt")), 1, ends_early},
      {"300 zTXt of a MiB of text each", png_with(text_chunks(300)), 0, nullptr},
  };
  for (const costly_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_bytes(dir / "a.png", c.png);
    testing::write_flat_tga(dir / "b.tga", 2, 2);
    fs::create_directory(dir / "out");
    testing::run_options options = {.cwd = dir.path().string(),
                                    .address_space_limit = rlim_t(4) << 30};
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      measured_run run = run_measured(TEXPAGE_BIN, {jobs, "out", "a.png", "b.tga"}, options);
      EXPECT_EQ(run.result.status, c.status) << run.result.err;
      if (c.message) {
        EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
      }
      EXPECT_LT(run.peak_kib, 64 << 10);
    }
    // The viewer compares the file with a set made from its plain twin
    // (the same IDAT) through the same reader, and pictures it: the same
    // pictures when the file decodes, its message when not, and no more
    // memory either way.
    write_bytes(dir / "a.png", png_with({}));
    ASSERT_EQ(testing::run_texpage({"--report=run.json", "out", "a.png", "b.tga"}, options).status,
              0);
    write_bytes(dir / "a.png", c.png);
    for (std::vector<std::string> mode :
         {std::vector<std::string>{"--compare", "c"}, {"--html", "page.html"}}) {
      SCOPED_TRACE(mode[0]);
      mode.insert(mode.begin(), "out");
      mode.insert(mode.end(), {"--report", "run.json"});
      measured_run run = run_measured(TEXPAGE_VIEW_BIN, mode, options);
      if (c.message) {
        EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
      } else {
        EXPECT_EQ(run.result.status, 0) << run.result.err;
      }
      EXPECT_LT(run.peak_kib, 64 << 10);
    }
  }
}

// A run-length TGA of `width` x `height` pixels of one colour, 128 a packet.
std::vector<uint8_t> run_length_tga(uint16_t width, uint16_t height) {
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 10;  // run-length true colour
  put_le16(&tga[12], width);
  put_le16(&tga[14], height);
  tga[16] = 32;
  tga[17] = 0x28;  // top row first, 8 alpha bits
  size_t packets = (size_t(width) * height + 127) / 128;
  tga.reserve(18 + 5 * packets);
  for (size_t k = 0; k < packets; ++k) tga.insert(tga.end(), {0xFF, 0x10, 0x20, 0x30, 0xFF});
  return tga;
}

// 30 images of 1024 x 13000 pixels (53 MB each as words, 520 KB as files)
// are more than the atlas holds: every body is checked before the area
// refusal, on as few threads as their size asks, so that the run at 8
// threads costs about one image, as at one.
TEST(HostileInput, CheckingTheBodiesOfARefusedSetCostsAboutOneImage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "measures peak memory, which AddressSanitizer's own storage swamps";
#endif
  temp_dir dir;
  std::vector<uint8_t> tga = run_length_tga(1024, 13000);
  std::vector<std::string> args = {"--jobs=8", "out"};
  for (int k = 0; k < 30; ++k) {
    std::string name = "t" + std::to_string(k) + ".tga";
    write_bytes(dir / name, tga);
    args.push_back(name);
  }
  fs::create_directory(dir / "out");
  measured_run run = run_measured(TEXPAGE_BIN, args, {.cwd = dir.path().string()});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE(run.result.err.find("The images need at least"), std::string::npos) << run.result.err;
  EXPECT_LT(run.peak_kib, 160 << 10);
}

// An index naming "link/evil", "deep/link/evil" and "deep/fine", the
// extract folder holding the links "link" and "deep/link" to a folder
// outside it: nothing is written there (a file there is left as it was),
// each entry behind a link refused naming the link, the others extracted.
TEST(HostileInput, AnExtractNeverReachesThroughALinkInItsFolder) {
  for (const char* format : {"tga", "png"}) {
    SCOPED_TRACE(format);
    temp_dir dir;
    for (const char* name : {"in/link/evil.tga", "in/deep/link/evil.tga", "in/deep/fine.tga"}) {
      fs::create_directories(fs::path(dir / name).parent_path());
      testing::write_flat_tga(dir / name, 2, 3);
    }
    fs::create_directories(dir / "out");
    ASSERT_EQ(testing::run_texpage({"--names-root=in", "out", "in/link/evil.tga",
                                    "in/deep/link/evil.tga", "in/deep/fine.tga"},
                                   {.cwd = dir.path().string()})
                  .status,
              0);
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "x/deep");
    fs::create_directory_symlink("../outside", dir / "x/link");
    fs::create_directory_symlink("../../outside", dir / "x/deep/link");
    std::string kept = dir / (std::string("outside/evil.") + format);
    write_bytes(kept, {'k', 'e', 'p', 't'});
    testing::run_result run = testing::run_program(
        TEXPAGE_VIEW_BIN, {"out", "--extract", "x", std::string("--extract-format=") + format},
        {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::read_bytes(kept), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
    EXPECT_NE(run.err.find("link/evil: not extracted, its folder x/link is a symbolic link\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("deep/link/evil: not extracted, its folder x/deep/link is a symbolic link\n"),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string("x/deep/fine.") + format)));
    EXPECT_NE(run.err.find("Extracted 1 of 3 subtextures into x\n"), std::string::npos) << run.err;
  }
}

// texpage under strace with `strace_args`; "" when strace is not there.
std::optional<testing::run_result> run_traced(const std::vector<std::string>& strace_args,
                                              const std::vector<std::string>& args,
                                              const std::string& cwd) {
  std::string strace = testing::find_program("strace");
  if (strace.empty()) return std::nullopt;
  // LeakSanitizer cannot run under ptrace: the leak check is left to the
  // untraced tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> all = {
      "-f", "-qq", "-E",
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
  all.insert(all.end(), strace_args.begin(), strace_args.end());
  all.push_back(TEXPAGE_BIN);
  all.insert(all.end(), args.begin(), args.end());
  return testing::run_program(strace, all, {.cwd = cwd});
}

// The report and the dependency file, each in a folder of its own: after
// the rename that puts each in place, that folder is synced.
TEST(HostileInput, ASideFileFolderIsSyncedAfterItsRename) {
  temp_dir dir;
  testing::write_flat_tga(dir / "a.tga", 2, 3);
  testing::write_flat_tga(dir / "b.tga", 4, 1);
  for (const char* folder : {"out", "reports", "deps"}) fs::create_directory(dir / folder);
  std::optional<testing::run_result> run = run_traced(
      {"-y", "-e", "trace=rename,renameat,renameat2,fsync,fdatasync", "-o", dir / "trace"},
      {"--report=reports/run.json", "--depfile=deps/run.d", "out", "a.tga", "b.tga"},
      dir.path().string());
  if (!run) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(run->status, 0) << run->err;
  std::string trace = testing::read_text(dir / "trace");
  for (const char* side : {"reports/run.json", "deps/run.d"}) {
    SCOPED_TRACE(side);
    std::string folder = fs::canonical(fs::path(dir / side).parent_path()).string();
    size_t renamed = trace.find(std::string("\"") + side + "\"");
    ASSERT_NE(renamed, std::string::npos) << trace;
    size_t synced = trace.find("fsync(", renamed);
    EXPECT_TRUE(synced != std::string::npos &&
                trace.compare(trace.find('<', synced), folder.size() + 3, "<" + folder + ">)") == 0)
        << trace;
  }
}

// A failed fstatfs leaves the free space unknown: said on standard error,
// and the run goes on.
TEST(HostileInput, AFreeSpaceCheckThatCannotAskIsAWarning) {
  temp_dir dir;
  testing::write_flat_tga(dir / "a.tga", 2, 3);
  testing::write_flat_tga(dir / "b.tga", 4, 1);
  fs::create_directory(dir / "out");
  std::optional<testing::run_result> run =
      run_traced({"-o", "/dev/null", "-e", "inject=fstatfs:error=EIO:when=1"},
                 {"out", "a.tga", "b.tga"}, dir.path().string());
  if (!run) GTEST_SKIP() << "strace is not installed";
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_NE(run->err.find("texpage: warning: out: the free space of its file system cannot be "
                          "told; written without a check\n"),
            std::string::npos)
      << run->err;
  EXPECT_TRUE(fs::exists(dir / "out/SYSTEM.IDX"));
}

// When strace (with -f) fails the call `name` at `when=N`: the N of the
// first such call of the run whose line holds `needle`, counted in its own
// thread as strace counts; 0 when there is none.
int call_number(const std::string& trace, const std::string& name, const std::string& needle) {
  std::map<std::string, int> counts;  // by process id
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string pid = line.substr(0, space);
    std::string call = line.substr(line.find_first_not_of(' ', space));
    if (!call.starts_with(name + "(")) continue;
    int n = ++counts[pid];
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}

struct failed_call_case {
  const char* call;
  const char* error;
  const char* needle;  // in the line of the call failed
  bool later_too;      // and every later call of its kind (an input's open is tried twice)
  int status;
  const char* message;  // on standard error; "" for no line but progress
};

// One call of a run failed (traced first to find it), at --jobs=1: the
// message names the system's reason.
TEST(HostileInput, FailedCallsAreNamedWithTheirReasons) {
  const failed_call_case cases[] = {
      {"openat", "EIO", "a.tga\"", true, 1, "a.tga: Error opening file (Input/output error)\n"},
      {"openat", "EMFILE", "a.tga\"", true, 1, "a.tga: Error opening file (Too many open files)\n"},
      {"pread64", "EIO", "a.tga>", true, 1, "a.tga: Error reading file (Input/output error)\n"},
      // No journal there: nothing to read, whatever the open says.
      {"openat", "EIO", ".texpage-journal\"", false, 0, ""},
      {"unlinkat", "EIO", ".texpage-journal\"", false, 1,
       "out/.texpage-journal: Could not remove the journal once its renames were done "
       "(Input/output error)\n"},
  };
  for (const failed_call_case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.error + " " + c.needle);
    temp_dir dir;
    testing::write_flat_tga(dir / "a.tga", 2, 3);
    testing::write_flat_tga(dir / "b.tga", 4, 1);
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"--jobs=1", "out", "a.tga", "b.tga"};
    std::optional<testing::run_result> traced =
        run_traced({"-y", "-e", std::string("trace=") + c.call, "-o", dir / "trace"}, args,
                   dir.path().string());
    if (!traced) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(traced->status, 0) << traced->err;
    int when = call_number(testing::read_text(dir / "trace"), c.call, c.needle);
    ASSERT_GT(when, 0);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::string inject = std::string("inject=") + c.call + ":error=" + c.error +
                         ":when=" + std::to_string(when) + (c.later_too ? "+" : "");
    testing::run_result run =
        *run_traced({"-o", "/dev/null", "-e", inject}, args, dir.path().string());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.message) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("texpage:"), std::string::npos) << run.err;
      EXPECT_TRUE(fs::exists(dir / "out/SYSTEM.IDX"));
    }
  }
}

}  // namespace
}  // namespace texpage
