// The real binary, run as a process.

#include <gtest/gtest.h>

#include <filesystem>

#include "input/tga_write.h"
#include "main/run.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(Cli, RefusedCommandLinesPrintUsageAndSucceed) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"out"}, {"-h"}}) {
    auto result = run_texpage(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "usage: [outdir] [infiles...]\n");
    EXPECT_EQ(result.err, "");
  }
}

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
  fs::create_directory(dir / "out");
  auto result = run_texpage({"out", "a.tga", "missing.tga"}, {.cwd = dir.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Reading TGA files ... missing.tga: Error opening file\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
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
            "Too many input files: 65536 (SYSTEM.IDX numbers at most 65535 subtextures)\n");
}

}  // namespace
}  // namespace texpage

namespace texpage {
namespace {

using testing::captured_run;
using testing::run_here;

// Options come before OUTDIR; "--" ends them; a lone "-h" is still an
// output directory.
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
      {{"-h", "a.tga"}, 0, "current version needs more than one .tga", ""},
      {{"--bogus", "out", "a.tga", "b.tga"}, 1, "",
       "texpage: unknown option --bogus (texpage --help lists them)\n"},
      {{"--help=yes"}, 1, "", "texpage: option --help takes no value\n"},
  };
  for (const auto& c : cases) {
    captured_run result = run_here(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_TRUE(result.out.starts_with(c.out_start)) << c.args[0] << ": " << result.out;
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace texpage
