// --dry-run: the arrangement from the headers alone, its summary on
// standard output with the pages and maxy last (the full run's), and
// nothing written at all: no page, index, report, dependency file, lock or
// temporary file.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "input/formats/formats.h"
#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;

// Runs the texpage program with --dry-run on generated images in a temporary directory and checks
// its exact words, its exit status and what it leaves on disk. The expected text comes from a full
// run over the same inputs, from another dry run, or from figures worked out by hand from the
// image sizes. The helpers put OUTDIR ahead of the inputs on the command line and name both
// relative to the test's directory, which is the program's working directory. The lock test starts
// the program as a child process instead, so that it can give up on one that hangs.
std::string last_line(const std::string& text) {
  // One trailing newline is dropped first; otherwise the search for the last newline would find
  // the final one and give an empty line. Text with no other newline comes back whole, and empty
  // text stays empty.
  std::string body = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
  return body.substr(body.rfind('\n') == std::string::npos ? 0 : body.rfind('\n') + 1);
}

// The pages and maxy of a full run, from its progress and its files, in the
// dry run's words.
std::string full_run_outcome(const fs::path& dir, const std::vector<std::string>& inputs) {
  // OUTDIR starts empty, so the .gcz files counted below are this run's alone.
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  std::vector<std::string> args = {"out"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  testing::run_result run = run_texpage(args, {.cwd = dir.string()});
  std::smatch maxy, needs;
  // A set that needs too many pages ends the full run with this message, so the outcome is built
  // from it, ahead of the check for status 0. With 14 pages the text ends in "1 more than
  // SYSTEM.IDX holds", 14 less the 13 that fit.
  if (std::regex_search(run.err, needs,
                        std::regex("The arrangement needs (\\d+) pages \\(maxy = (\\d+)\\)")))
    return needs[1].str() + " pages (maxy " + needs[2].str() +
           "): " + std::to_string(std::stoi(needs[1].str()) - 13) + " more than SYSTEM.IDX holds";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, maxy, std::regex("maxy = (\\d+)\n"))) << run.err;
  int pages = 0;
  // The comparison adds 1 for a .gcz file and 0 for anything else, so an index beside the pages
  // does not raise the count.
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    pages += entry.path().extension() == ".gcz";
  return std::to_string(pages) + (pages == 1 ? " page" : " pages") + " (maxy " + maxy[1].str() +
         ")";
}

testing::run_result dry_run(const fs::path& dir, const std::vector<std::string>& inputs,
                            std::vector<std::string> options = {}) {
  // The options are a copy of the caller's, built up into the whole command line: the caller's
  // options, --dry-run, OUTDIR, then the inputs in their given order.
  options.push_back("--dry-run");
  options.push_back("out");
  options.insert(options.end(), inputs.begin(), inputs.end());
  return run_texpage(options, {.cwd = dir.string()});
}

TEST(DryRun, LastLineIsTheFullRunsPagesAndMaxy) {
  // The fixed seed repeats the sizes from run to run. Another standard library may draw others
  // from it, which does no harm, as the expected line comes from a full run over the same files.
  std::mt19937 random(20);
  std::uniform_int_distribution<int> side(1, 60), tall(100, 1500), kind(0, 9);
  struct set {
    const char* what;
    std::vector<std::pair<uint16_t, uint16_t>> sizes;
  };
  std::vector<set> sets = {{"one page", {{10, 20}, {30, 5}, {1024, 1}}},
                           {"random", {}},
                           {"past the pages by its arrangement", {}}};
  for (int i = 0; i < 2000; ++i) {
    // About one image in ten is 15 to 900 wide, still within the atlas's 1024 columns, and one in
    // ten is 100 to 1500 tall, so that some are taller than a 1024-row page. The rest are at most
    // 60 a side.
    int k = kind(random);
    sets[1].sizes.push_back({uint16_t(k == 0 ? side(random) * 15 : side(random)),
                             uint16_t(k == 1 ? tall(random) : side(random))});
  }
  // 600 columns each: one a row, 14 rows of 1001: 14 pages, though their
  // area fits 13.
  for (int i = 0; i < 14; ++i) sets[2].sizes.push_back({600, 1000});
  for (const set& s : sets) {
    temp_dir dir;
    std::vector<std::string> inputs;
    for (size_t i = 0; i < s.sizes.size(); ++i) {
      inputs.push_back("s/" + std::to_string(i) + ".tga");
      testing::write_flat_tga(dir.path() / inputs.back(), s.sizes[i].first, s.sizes[i].second);
    }
    // The full run goes first and its output is then cleared away, so the dry run cannot take its
    // figures from files already there.
    std::string expected = full_run_outcome(dir.path(), inputs);
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    // The thread count must not change the arrangement or the text, so both counts are held to the
    // one expected line.
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
      testing::run_result dry = dry_run(dir.path(), inputs, {jobs});
      EXPECT_EQ(last_line(dry.out), expected) << s.what << "\n" << dry.out;
      // The pointers are compared, not the text: s refers to an element of sets, so they are equal
      // for the third set alone. That set stacks to 13 * 1001 + 1000 = 14013 rows, which is 14
      // pages, and must fail.
      EXPECT_EQ(dry.status, s.what == sets[2].what ? 1 : 0) << s.what << ": " << dry.err;
      EXPECT_TRUE(dry.out.starts_with("Inputs taken: " + std::to_string(inputs.size()) + "\n"))
          << dry.out;
      // The summary, not the sketch.
      EXPECT_EQ(dry.out.find("<div"), std::string::npos);
      // The whole of standard error is compared, so a warning or any further progress line would
      // fail the test, even for the set that does not fit.
      EXPECT_EQ(dry.err,
                "Reading TGA files ... " + std::to_string(inputs.size()) + " headers read\n");
    }
  }
}

TEST(DryRun, PlacesUpToTheLastRowOfTheAtlas) {
  temp_dir dir;
  std::vector<std::string> inputs;
  // 66 images stacked 1001 rows apart: the 66th would end at row 66065.
  for (int i = 0; i < 66; ++i) {
    // Counting from 100 keeps the names at three digits, so their order by name is also their
    // order as inputs. The last is s/165.tga, the one the message below must name.
    inputs.push_back("s/" + std::to_string(100 + i) + ".tga");
    testing::write_flat_tga(dir.path() / inputs.back(), 600, 1000);
  }
  testing::run_result dry = dry_run(dir.path(), inputs);
  EXPECT_EQ(dry.status, 1);
  // The figures are lower bounds, as placing stops at the image that does not fit. A bottom edge
  // at 65 * 1001 + 1000 = 66065 reaches into a 65th page of 1024 rows, and 65 less 13 is 52.
  EXPECT_EQ(last_line(dry.out),
            "at least 65 pages (maxy at least 66065): at least 52 more than SYSTEM.IDX holds");
  EXPECT_NE(dry.out.find("s/165.tga would end at row 66065, past the atlas's last row 65535\n"),
            std::string::npos)
      << dry.out;
  // The 65th image still fits, ending at 64 * 1001 + 1000 = 65064. That is within page 63, which
  // covers rows 64512 to 65535 and is the last to get a fill line.
  EXPECT_NE(dry.out.find("\nPage 63: "), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("\nPage 64: "), std::string::npos) << dry.out;
}

// Every page's fill; the folder walk's counts; the line on pixel data.
TEST(DryRun, SummaryLines) {
  temp_dir dir;
  testing::write_flat_tga(dir.path() / "art/a.tga", 1024, 1000);  // page 0: 1024000 pixels
  testing::write_flat_tga(dir.path() / "art/b.tga", 512,
                          1000);  // below a: page 0 512 x 23, page 1 512 x 977
  // This image is left out by the --exclude pattern and notes.txt by its suffix, which gives each
  // of the two "left out" counts exactly one file.
  testing::write_flat_tga(dir.path() / "art/backup/c.tga", 5, 5);
  write_bytes(dir.path() / "art/notes.txt", {1});
  testing::write_flat_tga(dir.path() / "d.tga", 100, 10);  // beside b, on page 0
  // The folder yields a and b; d.tga is named directly, so it is among the 3 inputs taken but not
  // in the folder's count. One empty row lies between a and b, so b starts at row 1001 and ends at
  // 2001, the maxy. Page 0 holds 1024000 + 512 * 23 + 100 * 10 = 1036776 pixels and page 1 holds
  // 512 * 977 = 500224.
  testing::run_result dry = dry_run(dir.path(), {"art", "d.tga"}, {"--exclude=backup/"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Inputs taken: 3\n"
            "Folder art: 2 found; left out: 1 by --include/--exclude, 1 not .tga, .png, .jpg, "
            ".jpeg, .gif, .bmp or .webp\n"
            "Page 0: 98.9% filled (1036776 of 1048576 pixels)\n"
            "Page 1: 47.7% filled (500224 of 1048576 pixels)\n"
            "Pixel data not read: a dry run does not see a file cut short in its pixels, bad "
            "run-length data or a damaged PNG body\n"
            "2 pages (maxy 2001)\n");
}

// A set that fits no pages by its area gets its summary with --alias
// (which reads the pixels, and so meets the area check) as without it.
TEST(DryRun, PastTheAreaLimitTheSummaryComesWithAliasToo) {
  temp_dir dir;
  std::vector<std::string> inputs;
  // Heights run from 1000 down to 985, so no two of these can be identical. Their area is 15880000
  // pixels, while 13 pages of 1048576 hold 13631488.
  for (int i = 0; i < 16; ++i) {  // each its own colour
    inputs.push_back("s/" + std::to_string(i) + ".tga");
    testing::write_flat_tga(dir.path() / inputs.back(), 1000, uint16_t(1000 - i));
  }
  testing::run_result plain = dry_run(dir.path(), inputs);
  EXPECT_EQ(plain.status, 1);
  // The pattern leaves the exact page count and maxy open, since this test is about the summary
  // being printed at all.
  EXPECT_TRUE(std::regex_search(
      last_line(plain.out),
      std::regex("^1[56] pages \\(maxy \\d+\\): \\d more than SYSTEM.IDX holds$")))
      << plain.out;
  // A byte-for-byte copy of the first image gives --alias exactly one rectangle to share: 17
  // inputs, 16 placed.
  fs::copy_file(dir.path() / "s/0.tga", dir.path() / "copy.tga");
  inputs.push_back("copy.tga");
  testing::run_result aliased = dry_run(dir.path(), inputs, {"--alias"});
  // The expected text is the plain run's with only the input count, the sharing line and the pixel
  // data line changed, so each page's fill and the last line must come out the same with the copy
  // added.
  std::string expected = std::regex_replace(
      plain.out, std::regex("^Inputs taken: 16\n"),
      "Inputs taken: 17\nShared rectangles (--alias): 1 share an identical one's; 16 placed\n");
  expected = std::regex_replace(expected, std::regex("Pixel data not read[^\n]*\n"),
                                "Pixel data read and compared (--alias)\n");
  EXPECT_EQ(aliased.out, expected);
  EXPECT_EQ(aliased.status, 1) << aliased.err;
}

// Not a byte of output: with an output set there already, the files and
// their times stay; no report, no dependency file; the directory's lock,
// held here throughout, is never waited for; OUTDIR need not even exist.
TEST(DryRun, WritesNothingAtAll) {
  TEXPAGE_POSIX_ONLY("flock on the directory");
#ifndef _WIN32
  temp_dir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 30; ++i) {
    inputs.push_back("s/" + std::to_string(i) + ".tga");
    testing::write_flat_tga(dir.path() / inputs.back(), uint16_t(20 + i), uint16_t(200 - i));
  }
  fs::create_directory(dir.path() / "out");
  std::vector<std::string> first = {"out", "s/0.tga", "s/1.tga"};
  ASSERT_EQ(run_texpage(first, {.cwd = dir.path().string()}).status, 0);
  // Takes the bytes and modification time of each regular file beside OUTDIR and each entry in it.
  // The top level is included because the dependency file asked for below would land there.
  auto listing = [&] {
    std::map<std::string, std::pair<std::vector<uint8_t>, fs::file_time_type>> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = {testing::read_bytes(entry.path()),
                                                   entry.last_write_time()};
    for (const auto& entry : fs::directory_iterator(dir.path() / "out"))
      files["out/" + entry.path().filename().string()] = {testing::read_bytes(entry.path()),
                                                          entry.last_write_time()};
    return files;
  };
  auto before = listing();
  // Creating or removing an entry changes the directory's own time, so this also shows a temporary
  // or lock file that was gone again before the second listing.
  auto out_time = fs::last_write_time(dir.path() / "out");
  // Close-on-exec keeps the descriptor out of the child. An inherited one would refer to the same
  // open file and so share the lock that the child is meant to find held.
  int held = ::open((dir.path() / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::vector<std::string> args = {"--dry-run", "--report=out/r.json", "--depfile=out.d",
                                   "--keep-going", "out"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  // The child's output goes to a directory of its own, as files added beside OUTDIR would show up
  // in the listing.
  testing::temp_dir capture;
  pid_t child = testing::spawn_texpage(args, {.cwd = dir.path().string()}, capture / "stdout",
                                       capture / "stderr");
  int status = 0;
  bool ended = false;
  // Polls without blocking for at least ten seconds, 1000 waits of 10 ms, so a child stuck on the
  // lock fails the test instead of hanging it.
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running is killed and reaped before the assertion below can leave the test, so
  // no process outlives it.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(held);
  ASSERT_TRUE(ended) << "the dry run waited for the directory's lock";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::read_text(capture / "stderr").find("waiting"), std::string::npos);
  std::string summary = testing::read_text(capture / "stdout");
  EXPECT_TRUE(summary.starts_with("Inputs taken: 30\n")) << summary;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(fs::last_write_time(dir.path() / "out"), out_time);

  // OUTDIR is still in place for this run. Its text is what the next run, with OUTDIR renamed
  // away, must repeat.
  testing::run_result missing = dry_run(dir.path(), inputs, {"--target-dir=x"});
  fs::rename(dir.path() / "out", dir.path() / "gone");
  testing::run_result no_outdir = dry_run(dir.path(), inputs);
  EXPECT_EQ(no_outdir.status, 0) << no_outdir.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_EQ(no_outdir.out, missing.out);
#endif
}

// A bad input ends a dry run as it ends a full one; with --keep-going every
// one is named as a full run names them, and the rest is summed up. A fault
// in the pixel data is not seen.
TEST(DryRun, BadInputs) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  testing::write_flat_tga(dir.path() / "a.tga", 10, 10);
  testing::write_flat_tga(dir.path() / "b.tga", 20, 10);
  std::vector<uint8_t> wide = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 1, 0, 32, 0x28};
  // The file is a header with no pixels after it, yet the width alone is enough to refuse it, so
  // full and dry runs give the same message.
  write_bytes(dir.path() / "wide.tga", wide);
  std::vector<uint8_t> cut = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 0x28, 1, 2};
  write_bytes(dir.path() / "cut.tga", cut);
  std::vector<std::string> inputs = {"a.tga", "missing.tga", "b.tga", "wide.tga", "cut.tga"};

  std::vector<std::string> full_args = {"--keep-going", "out"};
  full_args.insert(full_args.end(), inputs.begin(), inputs.end());
  testing::run_result full = run_texpage(full_args, {.cwd = dir.path().string()});
  EXPECT_EQ(full.err,
            "Reading TGA files ... missing.tga: Error opening file\n"
            "wide.tga: Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n"
            "cut.tga: Truncated TGA file\n"
            "3 of 5 inputs cannot be used\n");

  testing::run_result first = dry_run(dir.path(), inputs);
  EXPECT_EQ(first.status, 1);
  // Without --keep-going the run ends at the first bad input: wide.tga is not mentioned and no
  // summary is printed.
  EXPECT_EQ(first.err, "Reading TGA files ... missing.tga: Error opening file\n");
  EXPECT_EQ(first.out, "");

  testing::run_result every = dry_run(dir.path(), inputs, {"--keep-going"});
  EXPECT_EQ(every.status, 1);
  // The full run's list less cut.tga, whose header is sound and whose pixels are not read. It
  // therefore counts among the 3 inputs taken.
  EXPECT_EQ(every.err,
            "Reading TGA files ... missing.tga: Error opening file\n"
            "wide.tga: Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n"
            "2 of 5 inputs cannot be used\n");
  EXPECT_TRUE(
      every.out.starts_with("Inputs taken: 3 of 5 (2 cannot be used: named on standard error)\n"))
      << every.out;
  EXPECT_TRUE(every.out.ends_with("1 page (maxy 10)\n")) << every.out;

  testing::run_result unseen = dry_run(dir.path(), {"a.tga", "cut.tga"});
  EXPECT_EQ(unseen.status, 0);
  EXPECT_TRUE(unseen.out.ends_with("1 page (maxy 10)\n")) << unseen.out;
  // This covers the full run above as well, which had bad inputs and so left OUTDIR empty.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A dry run with fewer than two images to arrange fails, so that a "does
// it fit?" check does not pass on an empty set; a plain run keeps its
// message and status 0.
TEST(DryRun, FewerThanTwoImagesFail) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  testing::write_flat_tga(dir.path() / "a.tga", 10, 10);
  // The suffixes come from the program's own list, so a new format needs no change here. The case
  // with --formats=png spells its ending out, since the list is then narrowed to that one.
  const std::string needs = " to arrange; a set needs at least two (" + image_suffixes() + ")\n";
  // Both output streams are compared whole. In the case with -k, one of two inputs is missing, so
  // the count of bad inputs is printed first and the single image left then fails the run.
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-n"}, 1, "", "The dry run has 0 images" + needs},
      {{"-n", "out"}, 1, "", "The dry run has 0 images" + needs},
      {{"-n", "out", "a.tga"}, 1, "", "The dry run has 1 image" + needs},
      {{"out", "a.tga", "--dry-run", "--formats=png"},
       1,
       "",
       "The dry run has 1 image to arrange; a set needs at least two (.png)\n"},
      {{"-n", "-k", "out", "a.tga", "missing.tga"},
       1,
       "",
       "Reading TGA files ... missing.tga: Error opening file\n1 of 2 inputs cannot be used\n"
       "The dry run has 1 image" +
           needs},
      {{"out", "a.tga"}, 0, "current version needs more than one .tga", ""},
      {{"out"}, 0, "usage: [outdir] [infiles...]\n", ""},
  };
  for (const auto& c : cases) {
    testing::run_result run = run_texpage(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << c.args.size() << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // Checked once after the whole table, so it holds for the two plain runs as well as the dry
  // ones.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

}  // namespace
}  // namespace texpage
