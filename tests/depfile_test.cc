// The dependency file: exact spelling of every kind of path, the refusals,
// the whole text, and GNU make and ninja reading the paths back.

#include "output/depfile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/die.h"
#include "base/escape.h"
#include "input/formats/tga_write.h"
#include "output/side_file.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::find_program;
using testing::read_bytes;
using testing::read_text;
using testing::run_program;
using testing::temp_dir;
namespace fs = std::filesystem;

// One row of the table shared by three tests: path is the name as the file system has it, written
// is the exact text depfile_path must give for it. The ninja and make tests feed the same paths
// through the real tools, so a new row must be readable by ninja, and by make too unless
// readable_paths leaves it out.
struct spelling {
  std::string path;
  std::string written;
};

// The literals are C++ escaped, so "\\" is one backslash. Backslashes are doubled only where they
// run up to a space, and the space then gets one of its own: one backslash and a space become
// three and a space, two become five. In "back\\slash.tga" no space follows, so the single
// backslash stays as it is. A dollar sign is doubled and a hash gets a backslash. Bytes above 0x7F
// pass through unchanged, valid UTF-8 or not.
const spelling spellings[] = {
    {"a.tga", "a.tga"},
    {"assets/hero/walk_0001.tga", "assets/hero/walk_0001.tga"},
    {"my sprites/a b.tga", "my\\ sprites/a\\ b.tga"},
    {"  two.tga", "\\ \\ two.tga"},
    {"x#1.tga", "x\\#1.tga"},
    {"$HOME.tga", "$$HOME.tga"},
    {"a$$b.tga", "a$$$$b.tga"},
    {"back\\ slash.tga", "back\\\\\\ slash.tga"},
    {"two\\\\ slashes.tga", "two\\\\\\\\\\ slashes.tga"},
    {"back\\slash.tga", "back\\slash.tga"},
    {"a:b.tga", "a:b.tga"},
    {"%[x]{y}(z)=@!~+,.-_.tga", "%[x]{y}(z)=@!~+,.-_.tga"},
    {"\xc3\xa9t\xc3\xa9.tga", "\xc3\xa9t\xc3\xa9.tga"},
    {"\xff\x80.tga", "\xff\x80.tga"},
};

TEST(Depfile, SpellingOfEachKindOfPath) {
  for (const spelling& s : spellings) EXPECT_EQ(depfile_path(s.path), s.written) << s.path;
}

TEST(Depfile, RefusesWhatMakeOrNinjaCannotRead) {
  const struct {
    std::string path;
    std::string what;
  } cases[] = {
      {"line\nbreak.tga", "a newline"},
      {"cr\r.tga", "a carriage return"},
      {"tab\t.tga", "a tab"},
      {"bell\x01.tga", "a control character"},
      {"del\x7f.tga", "a control character"},
      {"quote\".tga", "the character '\"'"},
      {"R&D.tga", "the character '&'"},
      {"hero's.tga", "the character '''"},
      {"star*.tga", "the character '*'"},
      {"semi;colon.tga", "the character ';'"},
      {"a<b.tga", "the character '<'"},
      {"a>b.tga", "the character '>'"},
      {"what?.tga", "the character '?'"},
      {"hat^.tga", "the character '^'"},
      {"tick`.tga", "the character '`'"},
      {"pipe|.tga", "the character '|'"},
      {"a\\#b.tga", "a backslash before '#'"},
      {"folder\\", "a backslash at the end"},
  };
  for (const auto& c : cases) {
    try {
      depfile_path(c.path);
      ADD_FAILURE() << "no refusal for " << c.path;
    } catch (const fatal_error& error) {
      // The path as messages name it: control bytes escaped (base/escape.h).
      EXPECT_EQ(std::string(error.what()),
                escaped_path(c.path) +
                    ": Cannot be named in the dependency file: make and ninja have no way "
                    "to read " +
                    c.what + " in a path\n");
    }
  }
}

TEST(Depfile, WholeText) {
  std::vector<std::string> targets = {"out/SYSTEM.IDX", "out/0.gcz"};
  // "art dir/a.tga" is listed twice on purpose: the text names it once, at its first place, and
  // otherwise keeps the order given.
  std::vector<std::string> inputs = {"list.txt", "art dir", "art dir/a.tga", "b.tga",
                                     "art dir/a.tga"};
  EXPECT_EQ(depfile_text(targets, inputs),
            "out/SYSTEM.IDX out/0.gcz: \\\n"
            "  list.txt \\\n"
            "  art\\ dir \\\n"
            "  art\\ dir/a.tga \\\n"
            "  b.tga\n");
  // With no inputs the colon is followed directly by the newline, with no space and no
  // continuation. The span views the first target only.
  EXPECT_EQ(depfile_text(std::span(targets).first(1), {}), "out/SYSTEM.IDX:\n");
  // A refused target is refused like a refused input.
  std::vector<std::string> bad = {"o;ut/SYSTEM.IDX"};
  EXPECT_THROW(depfile_text(bad, inputs), fatal_error);
}

// The dependency file `text` stored at `path` as a run stores it; the
// failure's message, or empty.
std::string write_depfile(const std::string& path, const std::string& text) {
  side_files files;
  files.depfile = path;
  side_bytes bytes;
  bytes.depfile = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string err;
  bool stored = write_side_files(files, bytes, console{nullptr, nullptr, true}, &err);
  EXPECT_EQ(stored, err.empty());
  return err;
}

TEST(Depfile, StoredLikeTheOutputs) {
  temp_dir dir;
  std::string path = dir / "deps.d";
  std::vector<std::string> targets = {"out/SYSTEM.IDX"};
  std::vector<std::string> inputs = {"a.tga", "b.tga"};
  ASSERT_EQ(write_depfile(path, depfile_text(targets, inputs)), "");
  EXPECT_EQ(read_text(path), "out/SYSTEM.IDX: \\\n  a.tga \\\n  b.tga\n");
  // Unchanged text: the file stays as it was, modification time included
  // (where utimensat sets it).
#ifndef _WIN32
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
#endif
  ASSERT_EQ(write_depfile(path, depfile_text(targets, inputs)), "");
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
#endif
  inputs.push_back("c.tga");
  ASSERT_EQ(write_depfile(path, depfile_text(targets, inputs)), "");
  EXPECT_EQ(read_text(path), "out/SYSTEM.IDX: \\\n  a.tga \\\n  b.tga \\\n  c.tga\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(write_depfile(dir / "missing/deps.d", "x:\n"),
            dir / "missing/deps.d" + ": Could not open for writing\n");
}

// The paths of the spelling table, each in a folder of its own so that
// make's wildcard expansion finds nothing to expand to.
std::vector<std::string> readable_paths(bool for_make) {
  std::vector<std::string> paths;
  for (const spelling& s : spellings) {
    // GNU make reads a colon in a prerequisite as rule syntax; ninja and
    // CMake read it as part of the path.
    if (for_make && s.path.find(':') != std::string::npos) continue;
    // The prefix also lets the make test pick these names out of the debug output. Table order is
    // kept, since both tests compare whole lists.
    paths.push_back("p/" + s.path);
  }
  return paths;
}

// getline drops the newline, so a final newline gives no extra empty line, while an empty line
// inside the text is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Depfile, NinjaReadsThePathsBack) {
  std::string ninja = find_program("ninja");
  if (ninja.empty()) GTEST_SKIP() << "ninja is not installed";
  temp_dir dir;
  std::vector<std::string> targets = {"out/SYSTEM.IDX"};
  std::vector<std::string> paths = readable_paths(false);
  ASSERT_EQ(write_depfile(dir / "deps.in", depfile_text(targets, paths)), "");
  std::ofstream(dir / "build.ninja") << "rule copy\n"
                                        "  command = mkdir -p out && cp deps.in deps.d && "
                                        "touch out/SYSTEM.IDX\n"
                                        "  depfile = deps.d\n"
                                        "  deps = gcc\n"
                                        "build out/SYSTEM.IDX: copy\n";
  testing::run_options options;
  options.cwd = dir.path().string();
  ASSERT_EQ(run_program(ninja, {}, options).status, 0);
  testing::run_result deps = run_program(ninja, {"-t", "deps"}, options);
  ASSERT_EQ(deps.status, 0);
  std::vector<std::string> lines = lines_of(deps.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 16), "out/SYSTEM.IDX: ");
  std::vector<std::string> read;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].size() > 4) read.push_back(lines[i].substr(4));
  EXPECT_EQ(read, paths);
}

TEST(Depfile, MakeReadsThePathsBack) {
  std::string make = find_program("make");
  if (make.empty()) GTEST_SKIP() << "make is not installed";
  temp_dir dir;
  std::vector<std::string> targets = {"out/SYSTEM.IDX", "out/0.gcz"};
  std::vector<std::string> paths = readable_paths(true);
  ASSERT_EQ(write_depfile(dir / "deps.d", depfile_text(targets, paths)), "");
  // Every missing file is made by doing nothing, so make considers them all.
  std::ofstream(dir / "Makefile") << "include deps.d\n%:: ; @:\n";
  testing::run_options options;
  options.cwd = dir.path().string();
  for (const std::string& target : targets) {
    testing::run_result result = run_program(make, {"-d", target}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string mark = "Considering target file '";
    std::vector<std::string> read;
    for (const std::string& line : lines_of(result.out)) {
      size_t at = line.find(mark);
      if (at == std::string::npos || line.size() < at + mark.size() + 2) continue;
      std::string name = line.substr(at + mark.size(), line.size() - at - mark.size() - 2);
      if (name.starts_with("p/")) read.push_back(name);
    }
    EXPECT_EQ(read, paths) << target;
  }
}

// Runs of the real binary in a folder with out/, a.tga and "b c.tga".
struct depfile_run {
  // Each object has its own folder, so two of them can be compared without sharing outputs. Runs
  // on the same object do share it, and a later run replaces the outputs of an earlier one.
  temp_dir dir;
  // The same six opaque pixels fill both pictures, as 3 x 2 and as 2 x 3.
  depfile_run() {
    fs::create_directory(dir / "out");
    std::vector<uint32_t> pixels(6, 0xFF336699);
    testing::write_bytes(dir / "a.tga", encode_tga(3, 2, pixels));
    testing::write_bytes(dir / "b c.tga", encode_tga(2, 3, pixels));
  }
  // Runs inside the folder, so arguments are relative and appear that way in the dependency file
  // and in messages.
  testing::run_result run(const std::vector<std::string>& args) {
    testing::run_options options;
    options.cwd = dir.path().string();
    return testing::run_texpage(args, options);
  }
};

TEST(Depfile, OptionWritesTheRuleAndChangesNothingElse) {
  depfile_run plain;
  testing::run_result without = plain.run({"out", "a.tga", "b c.tga"});
  ASSERT_EQ(without.status, 0) << without.err;
  depfile_run with;
  // a.tga is given twice: the dependency file names it once, although the outputs count it again.
  testing::run_result result = with.run({"--depfile=out.d", "out", "a.tga", "b c.tga", "a.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_text(with.dir / "out.d"), "out/SYSTEM.IDX: \\\n  a.tga \\\n  b\\ c.tga\n");
  // The same outputs as a run without the option (the repeated input gives
  // a third subtexture, so compare against that run too).
  testing::run_result again = plain.run({"out", "a.tga", "b c.tga", "a.tga"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(result.out, again.out);
  EXPECT_EQ(result.err, again.err);
  // Both folders now hold the outputs of the same three inputs. These comparisons must stay ahead
  // of the next run in the second folder, which has only two inputs and overwrites them.
  EXPECT_EQ(read_bytes(with.dir / "out/SYSTEM.IDX"), read_bytes(plain.dir / "out/SYSTEM.IDX"));
  EXPECT_EQ(read_bytes(with.dir / "out/0.gcz"), read_bytes(plain.dir / "out/0.gcz"));
  // "--" ends the options; the dependency file may sit in OUTDIR.
  result = with.run({"--depfile=out/deps", "--", "out", "a.tga", "b c.tga"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_text(with.dir / "out/deps"), "out/SYSTEM.IDX: \\\n  a.tga \\\n  b\\ c.tga\n");
}

TEST(Depfile, NoFileAfterARunThatFails) {
  // The row with "--depfile" followed by "--" shows that the end-of-options mark is not taken as
  // the file name.
  const struct {
    std::vector<std::string> args;
    // Compared as a suffix, so anything printed before the final message does not matter.
    std::string err_end;  // the end of standard error
  } cases[] = {
      {{"--depfile=out.d", "out", "a.tga", "missing.tga"}, "missing.tga: Error opening file\n"},
      {{"--depfile=out.d", "gone", "a.tga", "b c.tga"}, "Error opening gone/0.gcz for writing\n"},
      // Refused before any input is read: no output is written either.
      {{"--depfile=out.d", "out", "a.tga", "b c.tga", "it's.tga"},
       "it's.tga: Cannot be named in the dependency file: make and ninja have no way to read "
       "the character ''' in a path\n"},
      {{"--depfile=", "out", "a.tga", "b c.tga"}, "texpage: option --depfile needs a file name\n"},
      {{"--depfile", "--", "out", "a.tga", "b c.tga"},
       "texpage: option --depfile needs a value: --depfile=FILE or --depfile FILE\n"},
      {{"--depfile=missing/out.d", "out", "a.tga", "b c.tga"},
       "missing/out.d: Could not open for writing\n"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so that no file left by one run can affect the checks of the
    // next.
    depfile_run r;
    testing::run_result result = r.run(c.args);
    // A mistake in the options is status 2, any other failure 1.
    bool option_mistake = c.err_end.starts_with("texpage: option");
    EXPECT_EQ(result.status, option_mistake ? 2 : 1) << c.args[0];
    EXPECT_TRUE(result.err.ends_with(c.err_end)) << result.err;
    EXPECT_FALSE(fs::exists(r.dir / "out.d")) << c.err_end;
    // Holds for the refused path and the two option mistakes, which must stop the run before it
    // writes anything. The other rows fail for reasons met later, so nothing is checked about
    // their outputs.
    if (c.err_end.find("Cannot be named") != std::string::npos ||
        c.err_end.find("option") != std::string::npos) {
      EXPECT_FALSE(fs::exists(r.dir / "out/SYSTEM.IDX")) << c.err_end;
    }
  }
}

}  // namespace
}  // namespace texpage
