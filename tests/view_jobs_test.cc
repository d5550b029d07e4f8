// texpage-view's pictures on several threads: every output the same for any
// --jobs, a bad --jobs a command-line mistake, and the pictures and
// extracts stored as a batch, complete, with no temporary file left.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "input/formats/tga_write.h"
#include "testing/inputs.h"
#include "testing/support.h"
#include "view/pictures.h"
#include "view/png_bands.h"
#include "view/view.h"

namespace texpage {
namespace {

using testing::read_text;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

testing::run_result run_view(const std::vector<std::string>& args, const std::string& cwd) {
  return testing::run_program(TEXPAGE_VIEW_BIN, args, {.cwd = cwd});
}

// Every regular file under `dir` by its relative path, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_text(entry);
  return files;
}

bool holds_temporary(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".texpage-tmp.")) return true;
  return false;
}

// A set of 3 pages, with a report: 90 sprites of noise (so that the PNGs
// take real work) in sub-folders and three smooth ones of 1000 x 700 to 900,
// and one page left unreadable afterwards (--png, --html and --compare
// skip it).
class ViewJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args = {"--names=path", "--report=run.json", "out"};
    uint32_t seed = 1;
    auto add = [&](const std::string& path, uint16_t width, uint16_t height) {
      std::vector<uint32_t> pixels(size_t(width) * height);
      for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = width < 1000 ? (seed = seed * 1664525u + 1013904223u) | 0x80000000u
                                 : 0xFF000000u | uint32_t(k % width) << 8 | uint32_t(k / width);
      fs::create_directories((dir.path() / path).parent_path());
      write_bytes(dir.path() / path, encode_tga(width, height, pixels));
      args.push_back(path);
    };
    for (int k = 0; k < 90; ++k)
      add("art/" + std::to_string(k % 4) + "/s" + std::to_string(k) + ".tga", uint16_t(40 + k % 50),
          uint16_t(30 + k % 70));
    add("big.tga", 1000, 900);
    add("wide.tga", 1000, 700);
    add("tall.tga", 1000, 800);
    fs::create_directory(dir.path() / "out");
    auto run = testing::run_texpage(args, {.cwd = dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(dir.path() / "out/2.gcz"));
  }

  struct outcome {
    int status;
    std::string out, err;
    std::map<std::string, std::string> files;
    bool operator==(const outcome&) const = default;
  };

  // Runs into an empty folder `written`.
  outcome run_with(const std::vector<std::string>& args, const std::string& written) {
    fs::remove_all(dir.path() / written);
    fs::create_directory(dir.path() / written);
    auto result = run_view(args, dir.path().string());
    return {result.status, result.out, result.err, files_under(dir.path() / written)};
  }

  temp_dir dir;
};

TEST_F(ViewJobs, EveryOutputTheSameForEveryJobCount) {
  struct {
    std::vector<std::string> args;
    std::string written;  // the file or folder it writes
  } cases[] = {
      {{"--png", "p"}, "p"},
      {{"--html", "h/page.html", "--report", "run.json"}, "h"},
      {{"--compare", "c", "--report", "run.json"}, "c"},
      {{"--extract", "x"}, "x"},
      {{"--extract", "x", "--extract-format=png"}, "x"},
  };
  for (bool unreadable : {false, true}) {
    if (unreadable) write_bytes(dir.path() / "out/1.gcz", {1, 2, 3});
    for (const auto& c : cases) {
      std::string what = c.args[0] + (unreadable ? " (page 1 unreadable)" : "");
      std::vector<std::string> args = c.args;
      args.push_back("out");
      const outcome plain = run_with(args, c.written);
      EXPECT_FALSE(plain.files.empty()) << what;
      EXPECT_EQ(plain.status, unreadable ? 1 : 0) << what << plain.err;
      for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        std::vector<std::string> with = args;
        with.insert(with.begin(), jobs);
        outcome o = run_with(with, c.written);
        EXPECT_EQ(o.status, plain.status) << what << " " << jobs;
        EXPECT_EQ(o.out, plain.out) << what << " " << jobs;
        EXPECT_EQ(o.err, plain.err) << what << " " << jobs;
        EXPECT_TRUE(o.files == plain.files) << what << " " << jobs;
      }
    }
  }
}

TEST_F(ViewJobs, EachPictureIsItsOwnPage) {
  view::output_dir out = view::read_output((dir.path() / "out").string());
  ASSERT_EQ(out.pages.size(), 3u);
  for (const char* jobs : {"--jobs=1", "--jobs=8", "-j3"}) {
    fs::remove_all(dir.path() / "p");
    ASSERT_EQ(run_view({jobs, "out", "--png", "p"}, dir.path().string()).status, 0) << jobs;
    for (size_t k = 0; k < out.pages.size(); ++k)
      EXPECT_TRUE(testing::read_bytes(dir.path() / ("p/page-" + std::to_string(k) + ".png")) ==
                  view::encode_png(view::page_picture(out.pages[k])))
          << jobs << " page " << k;
    EXPECT_TRUE(testing::read_bytes(dir.path() / "p/atlas.png") ==
                view::encode_png_in_bands(view::atlas_picture(out), 1))
        << jobs;
  }
}

TEST_F(ViewJobs, ABadJobCountIsAMistake) {
  struct {
    std::string arg, err;
  } cases[] = {
      {"--jobs=0", "option --jobs needs a number of threads from 1 to 256, not 0"},
      {"-j0", "option --jobs needs a number of threads from 1 to 256, not 0"},
      {"--jobs=257", "option --jobs needs a number of threads from 1 to 256, not 257"},
      {"--jobs=-1", "option --jobs needs a number of threads from 1 to 256, not -1"},
      {"--jobs=4x", "option --jobs needs a number of threads from 1 to 256, not 4x"},
      {"--jobs=+4", "option --jobs needs a number of threads from 1 to 256, not +4"},
      {"--jobs=", "option --jobs needs a non-empty N"},
      {"--jobs", "option --jobs needs a value: --jobs N"},
      {"--jbos=2", "unknown option --jbos: did you mean --jobs? (texpage-view --help lists them)"},
  };
  for (const auto& c : cases) {
    auto result = run_view({"out", "--png", "p", c.arg}, dir.path().string());
    EXPECT_EQ(result.status, 2) << c.arg;
    EXPECT_EQ(result.err, "texpage-view: " + c.err + "\n") << c.arg;
    EXPECT_FALSE(fs::exists(dir.path() / "p")) << c.arg;
  }
  // The bounds themselves are taken, as texpage takes them.
  EXPECT_EQ(run_view({"--jobs=256", "out"}, dir.path().string()).status, 0);
  EXPECT_EQ(run_view({"--jobs", "1", "out"}, dir.path().string()).status, 0);
  EXPECT_EQ(testing::run_texpage({"--jobs=0", "o", "a.tga"}, {.cwd = dir.path().string()}).err,
            "texpage: option --jobs needs a number of threads from 1 to 256, not \"0\"\n");
}

TEST_F(ViewJobs, ExtractsAreCompleteWithNoTemporaryLeft) {
  // 93 files, more than a batch keeps open: synced as a file system.
  auto result = run_view({"out", "--extract", "x"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> files = files_under(dir.path() / "x");
  ASSERT_EQ(files.size(), 93u);
  EXPECT_FALSE(holds_temporary(dir.path() / "x"));
  // Each extract whole: a TGA of its source's size, at the source's path.
  for (const auto& [name, bytes] : files) {
    decoded_image back = testing::read_tga((dir.path() / "x" / name).string().c_str());
    decoded_image source = testing::read_tga((dir.path() / name).string().c_str());
    EXPECT_EQ(back.width, source.width) << name;
    EXPECT_EQ(back.height, source.height) << name;
  }
  // A second run into the same folder changes nothing and leaves nothing.
  auto again = run_view({"out", "--extract", "x"}, dir.path().string());
  EXPECT_EQ(again.err, result.err);
  EXPECT_TRUE(files_under(dir.path() / "x") == files);
  EXPECT_FALSE(holds_temporary(dir.path() / "x"));
  // The pictures, a batch small enough to sync file by file.
  ASSERT_EQ(run_view({"out", "--png", "p"}, dir.path().string()).status, 0);
  EXPECT_EQ(files_under(dir.path() / "p").size(), 4u);  // 3 pages and the atlas
  EXPECT_FALSE(holds_temporary(dir.path() / "p"));
}

}  // namespace
}  // namespace texpage
