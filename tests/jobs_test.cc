// The number of threads changes nothing: the same files, standard output,
// standard error and exit status for --jobs=1, 2, 8 and the default, on a
// fixed set, a random one, one full of ties and sets with failing inputs.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#endif

#include <filesystem>
#include <map>
#include <random>

#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

struct sprite {
  std::string path;  // relative to the set's folder
  uint16_t width, height;
  bool bottom_up = true;
  bool run_length = false;
};

std::vector<uint32_t> picture(uint16_t width, uint16_t height, uint32_t seed) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint32_t(seed * 2654435761u + k * 40503u);
  return pixels;
}

// Writes the set's files under `dir`, returns the input arguments.
std::vector<std::string> write_set(const fs::path& dir, const std::vector<sprite>& set) {
  std::vector<std::string> args;
  for (size_t i = 0; i < set.size(); ++i) {
    const sprite& s = set[i];
    fs::create_directories((dir / s.path).parent_path());
    tga_layout layout;
    layout.bottom_up = s.bottom_up;
    layout.rle = s.run_length;
    write_bytes(dir / s.path,
                encode_tga(s.width, s.height, picture(s.width, s.height, uint32_t(i)), layout));
    args.push_back(s.path);
  }
  return args;
}

struct outcome {
  int status;
  std::string out, err;
  std::map<std::string, std::string> files;
  bool operator==(const outcome&) const = default;
};

outcome run_with(const fs::path& dir, const std::vector<std::string>& jobs,
                 const std::vector<std::string>& inputs) {
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  std::vector<std::string> args = jobs;
  args.push_back("out");
  args.insert(args.end(), inputs.begin(), inputs.end());
  auto result = run_texpage(args, {.cwd = dir.string()});
  outcome o{result.status, result.out, result.err, {}};
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    o.files[entry.path().filename().string()] = testing::read_text(entry.path());
  return o;
}

void expect_same_for_every_job_count(const fs::path& dir, const std::vector<std::string>& inputs,
                                     const std::string& what,
                                     const std::vector<std::string>& options = {}) {
  auto with = [&](std::vector<std::string> jobs) {
    jobs.insert(jobs.end(), options.begin(), options.end());
    return run_with(dir, jobs, inputs);
  };
  outcome one = with({"--jobs=1"});
  for (const std::vector<std::string>& jobs :
       {std::vector<std::string>{"--jobs=2"}, {"--jobs=8"}, {}}) {
    outcome other = with(jobs);
    EXPECT_TRUE(other == one) << what << " with " << (jobs.empty() ? "the default" : jobs[0]);
  }
}

std::vector<sprite> fixed_set() {
  return {{"wall.tga", 700, 400},   {"door.tga", 64, 64, false},
          {"cliff.tga", 300, 1100}, {"sky.tga", 700, 500, true, true},
          {"icon.tga", 20, 64},     {"tall.tga", 3, 1500, false, true},
          {"wide.tga", 1024, 3}};
}

std::vector<sprite> random_set() {
  std::mt19937 random(14);
  std::uniform_int_distribution<int> side(1, 40), kind(0, 9);
  std::vector<sprite> set;
  for (int i = 0; i < 600; ++i) {
    int k = kind(random);
    uint16_t w = uint16_t(k == 0 ? side(random) * 20 : side(random));
    uint16_t h = uint16_t(k == 1 ? side(random) * 30 : side(random));
    set.push_back({"r/" + std::to_string(i) + ".tga", w, h, k % 2 == 0, k == 3});
  }
  return set;
}

// Equal sizes and equal names everywhere: the orders among equals must not
// depend on timing.
std::vector<sprite> tie_set() {
  std::vector<sprite> set;
  for (int i = 0; i < 400; ++i)
    set.push_back({"t" + std::to_string(i % 7) + "/" + (i % 3 ? "same" : "other") + ".tga",
                   uint16_t(5 + i % 2), uint16_t(5 + i % 3)});
  // Each folder holds one "same" and one "other": the rest are the same files again.
  return set;
}

TEST(Jobs, SameOutputsForEveryThreadCount) {
  struct {
    const char* what;
    std::vector<sprite> set;
  } sets[] = {{"fixed", fixed_set()}, {"random", random_set()}, {"ties", tie_set()}};
  for (const auto& s : sets) {
    temp_dir dir;
    std::vector<std::string> inputs = write_set(dir.path(), s.set);
    outcome one = run_with(dir.path(), {"--jobs=1"}, inputs);
    ASSERT_EQ(one.status, 0) << s.what << ": " << one.err;
    ASSERT_FALSE(one.files.empty());
    expect_same_for_every_job_count(dir.path(), inputs, s.what);
  }
}

// Pages are built to be compared with the files in place, and built again
// to be written, each in its thread's reused room: whatever the thread
// count, a page file that holds the page is left alone and every other (of
// the same size with other bytes, missing, cut short) is replaced.
TEST(Jobs, PageFilesInPlaceAreComparedAndReplacedAlikeOnEveryThreadCount) {
  temp_dir dir;
  std::vector<sprite> set;
  for (int i = 0; i < 8; ++i) set.push_back({"p" + std::to_string(i) + ".tga", 1000, 500});
  set.push_back({"small.tga", 30, 20});
  std::vector<std::string> inputs = write_set(dir.path(), set);
  outcome fresh = run_with(dir.path(), {"--jobs=1"}, inputs);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_TRUE(fresh.files.count("3.gcz")) << "the set makes at least 4 pages";
  const fs::path out = dir.path() / "out";
  for (const char* jobs : {"--jobs=1", "--jobs=3", "--jobs=8"}) {
    // 0.gcz as written, 1.gcz with one byte changed, 2.gcz gone, 3.gcz cut short.
    std::string other = fresh.files["1.gcz"];
    other[other.size() / 2] ^= 1;
    write_bytes(out / "1.gcz", std::vector<uint8_t>(other.begin(), other.end()));
    fs::remove(out / "2.gcz");
    fs::resize_file(out / "3.gcz", 1000);
#ifndef _WIN32
    struct utimbuf old_time = {1000000000, 1000000000};
    for (const char* name : {"0.gcz", "1.gcz", "3.gcz"})
      ASSERT_EQ(::utime((out / name).c_str(), &old_time), 0);
#endif
    std::vector<std::string> args = {jobs, "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    auto rerun = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(rerun.status, 0) << jobs;
    EXPECT_EQ(rerun.err, fresh.err) << jobs;
    for (const auto& [name, bytes] : fresh.files)
      EXPECT_TRUE(testing::read_text(out / name) == bytes) << name << " with " << jobs;
#ifndef _WIN32  // which were rewritten, where utime sets the times
    for (const char* name : {"0.gcz", "1.gcz", "3.gcz"}) {
      struct stat info;
      ASSERT_EQ(::stat((out / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mtime == 1000000000, std::string(name) == "0.gcz") << name << " " << jobs;
    }
#endif
  }
}

// Every colour conversion happens as the images are read, on the threads
// that read them: the pages and the report do not depend on their number.
TEST(Jobs, ColourModesAndTheReportAreTheSameForEveryThreadCount) {
  temp_dir dir;
  std::vector<std::string> inputs = write_set(dir.path(), random_set());
  for (const char* mode : {"round", "ordered", "diffuse"}) {
    std::vector<std::string> options = {std::string("--colour=") + mode, "--bleed",
                                        "--report=out/run.json"};
    std::vector<std::string> one_job = {"--jobs=1"};
    one_job.insert(one_job.end(), options.begin(), options.end());
    outcome one = run_with(dir.path(), one_job, inputs);
    ASSERT_EQ(one.status, 0) << mode << ": " << one.err;
    ASSERT_TRUE(one.files.count("run.json")) << mode;
    expect_same_for_every_job_count(dir.path(), inputs, mode, options);
  }
}

// The alpha rules too, alone and with a colour mode, the bleed and the
// report (the random pixels have every alpha).
TEST(Jobs, AlphaRulesAreTheSameForEveryThreadCount) {
  temp_dir dir;
  std::vector<std::string> inputs = write_set(dir.path(), random_set());
  const std::vector<std::string> cases[] = {
      {"--alpha=dither"},
      {"--alpha=dither", "--colour=diffuse", "--bleed", "--report=out/run.json"},
      {"--alpha=diffuse", "--colour=ordered", "--bleed", "--report=out/run.json"},
      {"--alpha-threshold=200", "--colour=round", "--report=out/run.json"}};
  for (const std::vector<std::string>& options : cases) {
    std::vector<std::string> one_job = {"--jobs=1"};
    one_job.insert(one_job.end(), options.begin(), options.end());
    outcome one = run_with(dir.path(), one_job, inputs);
    ASSERT_EQ(one.status, 0) << options[0] << ": " << one.err;
    expect_same_for_every_job_count(dir.path(), inputs, options[0] + " ...", options);
  }
}

TEST(Jobs, FirstFailingInputInOrderIsReported) {
  temp_dir dir;
  std::vector<std::string> inputs = write_set(dir.path(), random_set());
  // A missing file in the middle, and later ones that fail too: files that
  // are no 32-bit TGA and one cut short.
  std::vector<std::string> failing = inputs;
  failing[300] = "r/missing.tga";
  write_bytes(dir / "r/cut.tga", std::vector<uint8_t>(30, 0));
  failing[301] = "r/cut.tga";
  std::vector<uint8_t> short_file = encode_tga(4, 4, picture(4, 4, 1));
  short_file.resize(short_file.size() - 5);
  write_bytes(dir / "r/short.tga", short_file);
  failing[450] = "r/short.tga";
  failing[599] = "r/cut.tga";
  outcome one = run_with(dir.path(), {"--jobs=1"}, failing);
  EXPECT_EQ(one.status, 1);
  EXPECT_TRUE(one.err.ends_with("r/missing.tga: Error opening file\n")) << one.err;
  expect_same_for_every_job_count(dir.path(), failing, "missing in the middle");

  // Failures the header pass cannot see, in pixel data cut short: a large
  // image is decoded before smaller ones, yet the one named is the first
  // in input order, and --keep-going names both in input order.
  std::vector<std::string> bodies = inputs;
  for (auto [name, side] : {std::pair{"r/small_cut.tga", 6}, std::pair{"r/large_cut.tga", 600}}) {
    tga_layout packed;
    packed.rle = true;
    std::vector<uint8_t> cut = encode_tga(uint16_t(side), uint16_t(side),
                                          picture(uint16_t(side), uint16_t(side), 2), packed);
    cut.resize(cut.size() - 10);
    write_bytes(dir / name, cut);
  }
  bodies[120] = "r/small_cut.tga";
  bodies[480] = "r/large_cut.tga";
  outcome body = run_with(dir.path(), {"--jobs=1"}, bodies);
  EXPECT_EQ(body.status, 1);
  EXPECT_NE(body.err.find("r/small_cut.tga: "), std::string::npos) << body.err;
  EXPECT_EQ(body.err.find("r/large_cut.tga"), std::string::npos) << body.err;
  expect_same_for_every_job_count(dir.path(), bodies, "pixel data cut short");
  outcome both = run_with(dir.path(), {"--jobs=1", "--keep-going"}, bodies);
  size_t small_at = both.err.find("r/small_cut.tga: ");
  ASSERT_NE(small_at, std::string::npos) << both.err;
  EXPECT_LT(small_at, both.err.find("r/large_cut.tga: ")) << both.err;
  expect_same_for_every_job_count(dir.path(), bodies, "pixel data cut short, every failure",
                                  {"--keep-going"});

#ifndef _WIN32
  // A FIFO whose writer has written, among enough inputs that they are
  // read in batches: refused unread, as when read alone.
  std::vector<std::string> with_fifo = inputs;
  ASSERT_EQ(::mkfifo((dir / "r/fed.tga").c_str(), 0644), 0);
  int writer = ::open((dir / "r/fed.tga").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::vector<uint8_t> fed = encode_tga(2, 2, picture(2, 2, 3));
  ASSERT_EQ(::write(writer, fed.data(), fed.size()), ssize_t(fed.size()));
  with_fifo[100] = "r/fed.tga";
  outcome fifo = run_with(dir.path(), {"--jobs=1"}, with_fifo);
  EXPECT_TRUE(fifo.err.ends_with("r/fed.tga: Error opening file\n")) << fifo.err;
  expect_same_for_every_job_count(dir.path(), with_fifo, "a FIFO with bytes in it");
  std::vector<uint8_t> left(fed.size() + 1);
  EXPECT_EQ(::read(writer, left.data(), left.size()), ssize_t(fed.size()));
  ::close(writer);
#endif

  // The first failure at the very start and at the very end.
  for (size_t at : {size_t(0), inputs.size() - 1}) {
    std::vector<std::string> edge = inputs;
    edge[at] = "r/short.tga";
    outcome first = run_with(dir.path(), {"--jobs=1"}, edge);
    EXPECT_TRUE(first.err.ends_with("r/short.tga: Truncated TGA file\n")) << first.err;
    expect_same_for_every_job_count(dir.path(), edge, "failure at " + std::to_string(at));
  }
}

}  // namespace
}  // namespace texpage
