// The real binary, run as a process.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "input/formats/tga_write.h"
#include "main/options.h"
#include "main/run.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

// "-x", no short form of texpage's, is an OUTDIR like any other name.
TEST(Cli, RefusedCommandLinesPrintUsageAndSucceed) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"out"}, {"-x"}}) {
    auto result = run_texpage(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "usage: [outdir] [infiles...]\n");
    EXPECT_EQ(result.err, "");
  }
}

// The file does not exist, so an attempt to open it would end in status 1 and an error, as in the
// next test. The message has no newline at its end, and the comparison is exact.
TEST(Cli, OneInputIsRefusedWithoutOpeningIt) {
  temp_dir dir;
  auto result = run_texpage({"out", "missing.tga"}, {.cwd = dir.path().string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "current version needs more than one .tga");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Cli, MissingSecondInputEndsTheRun) {
  temp_dir dir;
  std::vector<uint32_t> pixels(4, 0xFF102030);
  write_bytes(dir / "a.tga", encode_tga(2, 2, pixels));
  // The folder exists beforehand, so its being empty at the end shows that the run wrote nothing,
  // not that it lacked a place to write.
  fs::create_directory(dir / "out");
  auto result = run_texpage({"out", "a.tga", "missing.tga"}, {.cwd = dir.path().string()});
  EXPECT_EQ(result.status, 1);
  // The progress text has no newline, so the error continues on its line. The first file is good,
  // which means that the run fails after reading has begun.
  EXPECT_EQ(result.err, "Reading TGA files ... missing.tga: Error opening file\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Options where people type them: after OUTDIR, between the inputs, in
// their short forms, the run is the one with them first. "--" still ends
// them: after it "-q" is an input.
TEST(Cli, OptionsAfterOutdirRunAsBeforeIt) {
  temp_dir dir;
  std::vector<uint32_t> pixels(4, 0xFF102030);
  write_bytes(dir / "a.tga", encode_tga(2, 2, pixels));
  write_bytes(dir / "b.tga", encode_tga(2, 2, pixels));
  fs::create_directory(dir / "first");
  fs::create_directory(dir / "after");
  auto first = run_texpage({"--quiet", "--jobs=2", "--target-dir=pg", "first", "a.tga", "b.tga"},
                           {.cwd = dir.path().string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  auto after = run_texpage({"after", "a.tga", "-q", "b.tga", "-j2", "--target-dir", "pg"},
                           {.cwd = dir.path().string()});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, first.out);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(testing::read_bytes(dir / "after/SYSTEM.IDX"),
            testing::read_bytes(dir / "first/SYSTEM.IDX"));
  auto ended = run_texpage({"after", "a.tga", "--", "-q"}, {.cwd = dir.path().string()});
  EXPECT_EQ(ended.status, 1);
  EXPECT_TRUE(ended.err.ends_with("-q: Error opening file\n")) << ended.err;
}

// With --target-dir=NAME the files go into OUTDIR, any path, and are byte
// for byte those of a run into a folder called NAME: the index names the
// pages /sys/NAME/K.gcz. The dependency file still names OUTDIR/SYSTEM.IDX.
TEST(Cli, TargetDirNamesThePagesWhileOutdirTakesTheFiles) {
  temp_dir dir;
  // Two pages, so that the index names more than one page file.
  std::vector<uint32_t> tall(600 * 700, 0xFF336699);
  // Two images of width 600 do not fit side by side in the 1024 columns of the atlas, and one
  // above the other they take 1400 rows, more than the 1024 of a page.
  write_bytes(dir / "a.tga", encode_tga(600, 700, tall));
  write_bytes(dir / "b.tga", encode_tga(600, 700, tall));
  fs::create_directory(dir / "gc");
  // This path is well over 20 characters, a length that would be refused as OUTDIR if no
  // --target-dir were given.
  std::string far = dir / "build/assets/gc/pages/for/the/target";
  fs::create_directories(far);
  // Both runs get the same absolute input paths, so the reports and messages can be compared byte
  // for byte.
  std::vector<std::string> inputs = {dir / "a.tga", dir / "b.tga"};

  // The report is named relative to the working folder and so lands beside gc, not in it; the
  // listing of gc below expects the output set alone.
  std::vector<std::string> by_name = {"--report=near.json", "gc"};
  by_name.insert(by_name.end(), inputs.begin(), inputs.end());
  auto near = run_texpage(by_name, {.cwd = dir.path().string()});
  ASSERT_EQ(near.status, 0) << near.err;

  std::vector<std::string> with_target = {"--target-dir", "gc", "--report=far.json",
                                          "--depfile=far.d", far};
  with_target.insert(with_target.end(), inputs.begin(), inputs.end());
  auto moved = run_texpage(with_target, {.cwd = dir.path().string()});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, near.out);
  EXPECT_EQ(moved.err, near.err);

  // A directory iterator gives its entries in no fixed order, so the names are sorted before they
  // are compared.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "gc"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.gcz", "1.gcz", "SYSTEM.IDX"}));
  for (const std::string& name : names)
    EXPECT_EQ(testing::read_bytes(far + "/" + name), testing::read_bytes(dir / ("gc/" + name)))
        << name;
  // The reports must match as well, so nothing in them may depend on where the files were put.
  EXPECT_EQ(testing::read_bytes(dir / "far.json"), testing::read_bytes(dir / "near.json"));
  std::string index = testing::read_text(far + "/SYSTEM.IDX");
  EXPECT_NE(index.find("/sys/gc/1.gcz"), std::string::npos);
  // The index is read on the target, where the build path means nothing, so no trace of it may
  // appear.
  EXPECT_EQ(index.find(far), std::string::npos);
  // A build tool needs the path where the index really is, so here the long path is right and the
  // target name would be wrong.
  EXPECT_TRUE(testing::read_text(dir / "far.d").starts_with(far + "/SYSTEM.IDX:"));
}

// NAME has OUTDIR's limit, and OUTDIR none once NAME is given.
TEST(Cli, TargetDirIsAtMost20Characters) {
  temp_dir dir;
  std::vector<uint32_t> pixels(4, 0xFF102030);
  write_bytes(dir / "a.tga", encode_tga(2, 2, pixels));
  std::string long_outdir = "an_output_folder_of_more_than_20";
  fs::create_directory(dir / long_outdir);
  struct {
    std::vector<std::string> options;
    int status;
    std::string err_end;
  } cases[] = {
      {{},
       1,
       long_outdir + ": Output directory name is 32 characters long; the paths in SYSTEM.IDX "
                     "allow at most 20 (--target-dir=NAME gives the index a shorter one)\n"},
      // A NAME too long is a mistake in the options.
      {{"--target-dir=abcdefghijklmnopqrstu"},
       2,
       "texpage: option --target-dir: \"abcdefghijklmnopqrstu\" is 21 characters long; the "
       "paths in SYSTEM.IDX allow at most 20\n"},
      {{"--target-dir=abcdefghijklmnopqrst"}, 0, "Done\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {long_outdir, "a.tga", "a.tga"});
    auto result = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    EXPECT_EQ(fs::exists(dir / (long_outdir + "/SYSTEM.IDX")), c.status == 0) << result.err;
  }
}

// An empty OUTDIR would put the files at the root ("/0.gcz"): refused
// before any input is read (these do not exist), with --target-dir too.
TEST(Cli, EmptyOutdirIsRefusedBeforeAnyInputIsRead) {
  temp_dir dir;
  // The second row shows that naming the target does not excuse an empty OUTDIR, though it lifts
  // the limit on its length.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"", "missing.tga", "other.tga"},
        {"--target-dir=pages", "", "missing.tga", "other.tga"}}) {
    auto result = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The whole of standard error is compared, so even the "Reading TGA files" progress text must
    // not have been printed.
    EXPECT_EQ(result.err, "Output directory name is empty (\".\" names the current directory)\n");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The exit status of the process itself, for an option mistake.
TEST(Cli, OptionMistakeExitsWithStatus2) {
  // None of these inputs exists, yet the status is 2 and not 1: options are checked before any
  // file is.
  auto result = run_texpage({"--jobs", "many", "out", "a.tga", "b.tga"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "texpage: option --jobs needs a number of threads from 1 to 256, not \"many\"\n");
}

// --check-command-line: the status and message a run would end with for a
// mistake in its arguments, found without reading an input or writing
// anything (OUTDIR need not exist, and is not created). An input that
// exists but is no image passes: only a run reads it.
TEST(Cli, CheckCommandLineRefusesWhatARunWouldWithoutReading) {
  temp_dir dir;
  write_bytes(dir / "a.tga", {1, 2, 3});
  write_bytes(dir / "list.txt", {'a', '.', 't', 'g', 'a', '\n'});
  fs::create_directory(dir / "art");
  fs::create_directory(dir / "set");
  struct case_row {
    std::vector<std::string> args;  // after --check-command-line
    int status;
    std::string err;
  };
  const case_row cases[] = {
      {{"missing-out", "a.tga", "art", "@list.txt", "@-"}, 0, ""},
      {{"--colour=diffuse", "--prune", "--report=r.json", "set", "a.tga", "art"}, 0, ""},
      {{"out"}, 0, ""},
      {{"--colr=round", "out", "a.tga", "art"},
       2,
       "texpage: unknown option --colr: did you mean --color? (texpage --help lists them)\n"},
      {{"--jobs=0", "out", "a.tga", "art"},
       2,
       "texpage: option --jobs needs a number of threads from 1 to 256, not \"0\"\n"},
      {{"-n", "out"},
       1,
       "The dry run has 0 images to arrange; a set needs at least two (.tga, .png, .jpg, .jpeg, "
       ".gif, .bmp or .webp)\n"},
      {{"out", "a.tga", "nowhere"}, 1, "nowhere: Error opening file\n"},
      {{"out", "a.tga", "@none.txt"}, 1, "none.txt: Error opening list file\n"},
      {{"a-folder-name-past-twenty", "a.tga", "art"},
       1,
       "a-folder-name-past-twenty: Output directory name is 25 characters long; the paths in "
       "SYSTEM.IDX allow at most 20 (--target-dir=NAME gives the index a shorter one)\n"},
      {{"--target-dir=a-folder-name-past-twenty", "out", "a.tga", "art"},
       2,
       "texpage: option --target-dir: \"a-folder-name-past-twenty\" is 25 characters long; the "
       "paths in SYSTEM.IDX allow at most 20\n"},
      {{"--report=set/SYSTEM.IDX", "set", "a.tga", "art"},
       1,
       "set/SYSTEM.IDX: Refused for --report: it names set/SYSTEM.IDX, a file of the output "
       "set\n"},
  };
  for (const case_row& c : cases) {
    std::vector<std::string> args = {"--check-command-line"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run_texpage(args, {.cwd = dir.path().string()});
    std::string line = c.args[0] + " ...";
    EXPECT_EQ(result.status, c.status) << line;
    EXPECT_EQ(result.err, c.err) << line;
    EXPECT_EQ(result.out, "") << line;
  }
  EXPECT_FALSE(fs::exists(dir / "missing-out"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "set"));
}

}  // namespace
}  // namespace texpage

namespace texpage {
namespace {

using testing::captured_run;
using testing::run_here;

TEST(Run, MoreThan65535InputsAreRefusedBeforeAnyIsRead) {
  std::vector<std::string> args = {"out"};
  args.resize(1 + 65536, "does-not-exist.tga");
  captured_run result = run_here(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Too many input files: 65536 (SYSTEM.IDX numbers at most 65535 subtextures); --split "
            "writes such art as a collection of sets\n");
}

}  // namespace
}  // namespace texpage

namespace texpage {
namespace {

using testing::captured_run;
using testing::run_here;

// Options come before or after OUTDIR; "--" ends them. After OUTDIR, and
// for "-x" anywhere, only texpage's own options are options: any other
// argument is OUTDIR or an input. A value comes after "=" or as the next
// argument (a short form's also right after it). Every mistake in the
// options is status 2; the messages of a command line with too few inputs
// keep their status 0.
TEST(Options, ParsingRules) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string out_start;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "usage: texpage [OPTIONS] OUTDIR", ""},
      {{"--version"}, 0, "texpage ", ""},
      {{"--", "--help"}, 0, "usage: [outdir] [infiles...]\n", ""},
      {{"-h"}, 0, "usage: texpage [OPTIONS] OUTDIR", ""},
      {{"out", "a.tga", "-h"}, 0, "usage: texpage [OPTIONS] OUTDIR", ""},
      {{"-x", "a.tga"}, 0, "current version needs more than one .tga", ""},
      {{"-qk", "a.tga"}, 0, "current version needs more than one .tga", ""},
      // Known options after OUTDIR; anything else there is an input.
      {{"out", "--quiet", "-q", "-k", "-j", "2", "-j3"}, 0, "usage: [outdir] [infiles...]\n", ""},
      {{"out", "a.tga", "--jobs=2", "--names", "path"},
       0,
       "current version needs more than one .tga",
       ""},
      {{"out", "--bogus"}, 0, "current version needs more than one .tga", ""},
      {{"out", "-x"}, 0, "current version needs more than one .tga", ""},
      {{"out", "-", "-q"}, 0, "current version needs more than one .tga", ""},
      {{"out", "--", "--quiet"}, 0, "current version needs more than one .tga", ""},
      {{"out", "a.tga", "-j"}, 2, "", "texpage: option -j needs a value: -j=N or -j N\n"},
      {{"out", "a.tga", "-j0"},
       2,
       "",
       "texpage: option --jobs needs a number of threads from 1 to 256, not \"0\"\n"},
      {{"-h=1"}, 2, "", "texpage: option -h takes no value\n"},
      // The value as the next argument is taken, not read as OUTDIR.
      {{"--names", "path", "out"}, 0, "usage: [outdir] [infiles...]\n", ""},
      {{"--jobs", "2", "--", "--x", "a.tga"}, 0, "current version needs more than one .tga", ""},
      {{"--color", "diffuse", "--target-dir", "t", "out", "a.tga"},
       0,
       "current version needs more than one .tga",
       ""},
      {{"--bogus", "out", "a.tga", "b.tga"},
       2,
       "",
       "texpage: unknown option --bogus (texpage --help lists them)\n"},
      {{"--colr=diffuse", "out"},
       2,
       "",
       "texpage: unknown option --colr: did you mean --color? (texpage --help lists them)\n"},
      {{"--colur", "out"},
       2,
       "",
       "texpage: unknown option --colur: did you mean --colour? (texpage --help lists them)\n"},
      {{"--help=yes"}, 2, "", "texpage: option --help takes no value\n"},
      {{"--quiet=", "out"}, 2, "", "texpage: option --quiet takes no value\n"},
      {{"--jobs"}, 2, "", "texpage: option --jobs needs a value: --jobs=N or --jobs N\n"},
      {{"--jobs", "--", "out", "a.tga", "b.tga"},
       2,
       "",
       "texpage: option --jobs needs a value: --jobs=N or --jobs N\n"},
      {{"--report", "--quiet", "out", "a.tga", "b.tga"},
       2,
       "",
       "texpage: option --report needs a value: --report=FILE or --report FILE\n"},
      {{"--jobs", "0", "out"},
       2,
       "",
       "texpage: option --jobs needs a number of threads from 1 to 256, not \"0\"\n"},
      {{"--jobs=4x", "out"},
       2,
       "",
       "texpage: option --jobs needs a number of threads from 1 to 256, not \"4x\"\n"},
      {{"--color=fast", "out"},
       2,
       "",
       "texpage: option --color takes top-bits, round, ordered or diffuse, not \"fast\"\n"},
      {{"--names", "base", "out"},
       2,
       "",
       "texpage: option --names takes file or path, not \"base\"\n"},
      {{"--depfile=", "out"}, 2, "", "texpage: option --depfile needs a file name\n"},
      {{"--target-dir=", "out"}, 2, "", "texpage: option --target-dir needs a directory name\n"},
      // The first mistake is the one named, even before --help.
      {{"--jobs=0", "--help"},
       2,
       "",
       "texpage: option --jobs needs a number of threads from 1 to 256, not \"0\"\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    captured_run result = run_here(c.args);
    EXPECT_EQ(result.status, c.status) << line;
    EXPECT_TRUE(result.out.starts_with(c.out_start)) << line << ": " << result.out;
    EXPECT_EQ(result.err, c.err) << line;
  }
}

// "--name value" and "--name=value" set the same options; --color is
// --colour.
TEST(Options, ValueAsNextArgumentIsTheSameAsAfterEquals) {
  // The first entry is the program name, as in argv, and must appear neither among the options nor
  // in `positional`.
  std::vector<const char*> spaced = {"texpage", "--colour",     "diffuse",  "--jobs", "3",
                                     "--names", "path",         "--report", "r.json", "--depfile",
                                     "d",       "--target-dir", "t",        "out",    "a.tga"};
  std::vector<const char*> joined = {
      "texpage",     "--color=diffuse", "--jobs=3", "--names=path", "--report=r.json",
      "--depfile=d", "--target-dir=t",  "out",      "a.tga"};
  // One body checks both spellings against the same values, so an option added to one list must be
  // added to the other.
  for (const auto* args : {&spaced, &joined}) {
    command_line line = parse_command_line(int(args->size()), args->data());
    EXPECT_EQ(line.options.colour.mode, colour_mode::diffuse);
    EXPECT_EQ(line.options.jobs, 3);
    EXPECT_EQ(line.options.names, naming::path);
    EXPECT_EQ(line.options.report, "r.json");
    EXPECT_EQ(line.options.depfile, "d");
    EXPECT_EQ(line.options.target_dir, "t");
    // This stops the test when the count is wrong, since the next two lines index both entries.
    ASSERT_EQ(line.positional.size(), 2u);
    EXPECT_STREQ(line.positional[0], "out");
    EXPECT_STREQ(line.positional[1], "a.tga");
  }
}

// Near misses name the option meant; anything further off names none.
TEST(Options, NearestOptionOnlyForCloseNames) {
  // Names are given without their dashes, and an empty `nearest` means no suggestion. Each row
  // with a suggestion is one step away: a letter added, dropped or changed, or two neighbours
  // swapped, as in "jbos". "jo" and "jobsss" are two steps from "jobs" and get none. "colur" is
  // one step from both "color" and "colour", and the latter is expected.
  struct {
    std::string typed;
    std::string nearest;
  } cases[] = {
      {"colr", "color"},
      {"colur", "colour"},
      {"colours", "colour"},
      {"jbos", "jobs"},
      {"job", "jobs"},
      {"hepl", "help"},
      {"quite", "quiet"},
      {"verison", "version"},
      {"target_dir", "target-dir"},
      {"targetdir", "target-dir"},
      {"unique-name", "unique-names"},
      {"depfiles", "depfile"},
      {"jo", ""},
      {"jobsss", ""},
      {"bogus", ""},
      {"", ""},
      {"x", ""},
      {std::string(1000, 'q'), ""},
  };
  // The label is cut to 20 characters because one of the typed names is 1000 long.
  for (const auto& c : cases)
    EXPECT_EQ(nearest_option(c.typed), c.nearest) << c.typed.substr(0, 20);
}

}  // namespace
}  // namespace texpage
