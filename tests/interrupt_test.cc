// Runs killed (SIGKILL) while they write their files, and inputs that are
// not regular files.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_bytes;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

using file_set = std::map<std::string, std::vector<uint8_t>>;

file_set files_in(const fs::path& dir) {
  file_set files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = read_bytes(entry.path());
  return files;
}

// Two input sets with the same names and sizes (so the same page files) but
// different pixels: five pages each.
void write_inputs(const temp_dir& dir, const std::string& set, uint32_t colour) {
  fs::create_directory(dir / set);
  struct {
    const char* name;
    uint16_t width, height;
  } images[] = {{"tall", 3, 4800}, {"wide", 1000, 60}, {"dot", 9, 9}};
  for (const auto& image : images) {
    std::vector<uint32_t> pixels(size_t(image.width) * image.height, colour);
    tga_layout layout;
    layout.rle = true;
    write_bytes(dir / (set + "/" + image.name + ".tga"),
                encode_tga(image.width, image.height, pixels, layout));
  }
}

std::vector<std::string> inputs_of(const std::string& set) {
  return {set + "/tall.tga", set + "/wide.tga", set + "/dot.tga"};
}

TEST(Interrupted, EveryFinalFileIsOldOrNewAndNeverTruncated) {
  temp_dir dir;
  write_inputs(dir, "a", 0xFF112233);
  write_inputs(dir, "b", 0x80CCDDEE);
  // The complete outputs of both sets; the index names "out", so both are
  // made there.
  file_set complete[2];
  for (int set = 0; set < 2; ++set) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"out"};
    for (const std::string& input : inputs_of(set == 0 ? "a" : "b")) args.push_back(input);
    ASSERT_EQ(
        run_texpage(args, {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY}).status,
        0);
    complete[set] = files_in(dir / "out");
  }
  file_set& old_files = complete[0];
  file_set& new_files = complete[1];
  ASSERT_EQ(old_files.size(), 6u);  // five pages and the index
  const std::regex temporary(R"(\.texpage-tmp\.([0-9a-f]+\.gcz|SYSTEM\.IDX)\.[0-9]+\.[0-9]+)");

  // Kill points: as the temporary file of each output appears, and at a
  // spread of times from the start.
  std::vector<std::string> await = {".texpage-tmp.0.gcz", ".texpage-tmp.2.gcz",
                                    ".texpage-tmp.4.gcz", ".texpage-tmp.SYSTEM.IDX"};
  std::vector<int> delays_us = {0, 1000, 3000, 8000, 15000, 30000, 60000};
  int runs = int(await.size() + delays_us.size()), interrupted_mid_file = 0;
  for (int run = 0; run < runs; ++run) {
    fs::path out = dir.path() / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    for (const auto& [name, bytes] : old_files) write_bytes(out / name, bytes);
    std::vector<std::string> args = {"out"};
    for (const std::string& input : inputs_of("b")) args.push_back(input);
    testing::child_process child =
        testing::spawn_texpage(args, {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY},
                               dir / "stdout", dir / "stderr");
    auto started = std::chrono::steady_clock::now();
    bool ended = false;
    if (run < int(await.size())) {
      // Poll for the temporary file; give up after five seconds.
      bool seen = false;
      while (!seen && !ended &&
             std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
        for (const auto& entry : fs::directory_iterator(out))
          seen = seen || entry.path().filename().string().starts_with(await[size_t(run)]);
        if (!seen) ended = testing::has_ended(child);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delays_us[size_t(run) - await.size()]));
    }
    if (!ended) testing::kill_now(child);

    bool left_temporary = false;
    for (const auto& [name, bytes] : files_in(out)) {
      if (std::regex_match(name, temporary) || name == ".texpage-journal") {
        left_temporary = true;
        continue;
      }
      ASSERT_TRUE(old_files.count(name)) << "unexpected file " << name;
      EXPECT_TRUE(bytes == old_files[name] || bytes == new_files[name])
          << "run " << run << ": " << name << " is neither the old nor the new file ("
          << bytes.size() << " bytes)";
    }
    interrupted_mid_file += left_temporary;
  }
  // The test means something only if some kills landed inside a write.
  EXPECT_GT(interrupted_mid_file, 0);
}

TEST(Interrupted, InputsThatAreNotRegularFilesEndTheRunAtOnce) {
  TEXPAGE_POSIX_ONLY("FIFOs");
#ifndef _WIN32
  temp_dir dir;
  fs::create_directory(dir / "out");
  ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
  std::vector<uint32_t> pixels(4, 0xFF000000);
  write_bytes(dir / "ok.tga", encode_tga(2, 2, pixels));
  // (A folder is an input of its own kind: it stands for the images under it.)
  for (const char* input : {"pipe.tga"}) {
    // A FIFO without a writer would block a plain open: this must return.
    auto result = run_texpage({"out", "ok.tga", input},
                              {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("Reading TGA files ... ") + input + ": Error opening file\n");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
#endif
}

}  // namespace
}  // namespace texpage
