// --split --dry-run: the plan of a collection on standard output, one line
// per set and then the count, from the headers alone and the manifest in
// place (unless --replan); nothing written, OUTDIR not even created. The
// options that go with --split, and the ones refused without it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "output/manifest.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::run_texpage;
using testing::temp_dir;

// `count` images of 1024 x `height` in `folder`: each fills its rows, one
// row of gap between them, so that a set's maxy is certain.
void write_wide(const fs::path& folder, int count, uint16_t height) {
  for (int k = 0; k < count; ++k)
    testing::write_flat_tga(folder / ("w" + std::to_string(k) + ".tga"), 1024, height);
}

// Three folders of two 1024 x 3000 images: 6001 rows each, two of them
// together 12003 rows (12 pages), all three past 13 pages.
void three_folders(const fs::path& dir) {
  for (const char* folder : {"a", "b", "c"}) write_wide(dir / folder, 2, 3000);
}

// The manifest of a plan that holds c in set 0 and a, b in set 1.
std::string earlier_plan() {
  manifest m;
  for (const char* folders : {"c", "ab"}) {
    manifest_set set{std::string("out") + (folders[0] == 'c' ? "0" : "1"), 0, {}};
    for (const char* f = folders; *f; ++f)
      for (int k = 0; k < 2; ++k)
        set.subtextures.push_back({"w" + std::to_string(k),
                                   std::string(1, *f) + "/w" + std::to_string(k) + ".tga",
                                   std::string(1, *f), 1024, 3000});
    set.pages = int(set.subtextures.size()) * 3;
    m.sets.push_back(std::move(set));
  }
  return manifest_text(m);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// three_folders with `text` in OUTDIR/sets.json.
std::function<void(const fs::path&)> three_folders_and_manifest(std::string text) {
  return [text](const fs::path& dir) {
    three_folders(dir);
    write_text(dir / "out" / manifest_file_name, text);
  };
}

// Two images and a file that is none.
void folder_with_bad_input(const fs::path& dir) {
  write_wide(dir / "a", 2, 100);
  write_text(dir / "a" / "x.tga", "not an image");
}

// Lines of the fresh plan of three_folders.
const std::string fresh_three =
    "Set 0: out0, 4 subtextures, 12 pages (maxy 12003), fill 97.7% from a, b\n"
    "Set 1: out1, 2 subtextures, 6 pages (maxy 6001), fill 97.7% from c\n"
    "2 sets\n";

struct plan_case {
  const char* what;
  std::function<void(const fs::path&)> setup;
  std::vector<std::string> args;  // after --split --dry-run, before OUTDIR
  std::vector<std::string> inputs;
  int status;
  std::string out;  // the whole of standard output
  std::string err;  // what ends standard error
};

TEST(SplitDryRun, PrintsThePlanOfTheSets) {
  const std::string damaged = "{\"sets\": [";
  const std::vector<plan_case> cases = {
      {"two folders that fit together: one set",
       [](const fs::path& dir) {
         write_wide(dir / "a", 2, 1000);
         write_wide(dir / "b", 1, 1000);
       },
       {},
       {"a", "b"},
       0,
       "Set 0: out0, 3 subtextures, 3 pages (maxy 3002), fill 97.7% from a, b\n1 set\n",
       " headers read\n"},
      {"three folders that need two sets", three_folders, {}, {"a", "b", "c"}, 0, fresh_three, ""},
      {"a folder too big for one set, cut in name order",
       [](const fs::path& dir) { write_wide(dir / "a", 5, 3000); },
       {},
       {"a"},
       0,
       "Set 0: out0, 4 subtextures, 12 pages (maxy 12003), fill 97.7% from a\n"
       "Set 1: out1, 1 subtexture, 3 pages (maxy 3000), fill 97.7% from a\n2 sets\n",
       ""},
      {"files given and listed: their parent folders as given",
       [](const fs::path& dir) {
         write_wide(dir / "a", 2, 3000);
         write_wide(dir / "b", 2, 3000);
         write_wide(dir, 1, 100);
         write_text(dir / "list", "b/w0.tga\nb/w1.tga\n");
       },
       {"--set-name=art"},
       {"a/w0.tga", "w0.tga", "@list", "a/w1.tga"},
       0,
       "Set 0: art0, 5 subtextures, 12 pages (maxy 12104), fill 98.5% from a, ., b\n1 set\n",
       ""},
      {"the manifest in place keeps each folder's set",
       three_folders_and_manifest(earlier_plan()),
       {},
       {"a", "b", "c"},
       0,
       "Set 0: out0, 2 subtextures, 6 pages (maxy 6001), fill 97.7% from c\n"
       "Set 1: out1, 4 subtextures, 12 pages (maxy 12003), fill 97.7% from a, b\n2 sets\n",
       ""},
      {"--replan plans afresh",
       three_folders_and_manifest(earlier_plan()),
       {"--replan"},
       {"a", "b", "c"},
       0,
       fresh_three,
       ""},
      {"a damaged manifest is refused",
       three_folders_and_manifest(damaged),
       {},
       {"a", "b", "c"},
       1,
       "",
       "out/sets.json: " + parse_manifest(damaged).error + "\n"},
      {"--replan does not read a damaged manifest",
       three_folders_and_manifest(damaged),
       {"--replan"},
       {"a", "b", "c"},
       0,
       fresh_three,
       ""},
      {"a bad input ends the plan", folder_with_bad_input, {}, {"a"}, 1, "", ""},
      {"with --keep-going the rest is planned, status 1",
       folder_with_bad_input,
       {"--keep-going"},
       {"a"},
       1,
       "Set 0: out0, 2 subtextures, 1 page (maxy 201), fill 19.5% from a\n1 set\n",
       "1 of 3 inputs cannot be used\n"},
      {"an image taller than 13 pages is refused",
       [](const fs::path& dir) {
         write_wide(dir / "a", 1, 100);
         testing::write_flat_tga(dir / "a" / "z.tga", 10, 13313);
       },
       {},
       {"a"},
       1,
       "",
       "no arrangement of it fits the 13 pages SYSTEM.IDX holds (13312 rows)\n"},
      {"--slice: frames planned as images",
       [](const fs::path& dir) { testing::write_flat_tga(dir / "s" / "strip.tga", 1024, 6000); },
       {"--slice=1024x2000:*.tga", "--set-name=f"},
       {"s", "s"},
       0,
       "Set 0: f0, 6 subtextures, 12 pages (maxy 12005), fill 97.7% from s\n1 set\n",
       ""},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    c.setup(dir.path());
    bool had_outdir = fs::exists(dir.path() / "out");
    std::vector<std::string> args = {"--split", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out");
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    testing::run_result run = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
    if (c.status != 0) {
      EXPECT_FALSE(run.err.empty());
    }
    // Nothing written: OUTDIR is not made, nor anything added to it.
    EXPECT_EQ(fs::exists(dir.path() / "out"), had_outdir);
    if (had_outdir) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 1);
    }
  }
}

// The options' mistakes: status 2, one line naming the option.
TEST(SplitDryRun, OptionMistakes) {
  temp_dir dir;
  write_wide(dir.path() / "a", 2, 10);
  struct mistake {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<mistake> cases = {
      {{"--split", "--dry-run", "--set-name=abcdefghijklmnopqrst", "out", "a"},
       "texpage: option --set-name: the set folder \"abcdefghijklmnopqrst0\" is 21 bytes long; a "
       "set's folder has at most 20\n"},
      {{"--split", "--dry-run", "--set-name=x/y", "out", "a"},
       "texpage: option --set-name: the set folder \"x/y0\" holds a \"/\"\n"},
      {{"--set-name=art", "--dry-run", "out", "a"},
       "texpage: option --set-name names the sets of --split\n"},
      {{"--replan", "--dry-run", "out", "a"},
       "texpage: option --replan plans the sets of --split\n"},
      {{"--split", "--dry-run", "--target-dir=x", "out", "a"},
       "texpage: option --target-dir names one set's folder; with --split, --set-name names the "
       "sets' folders\n"},
  };
  for (const mistake& c : cases) {
    SCOPED_TRACE(c.args[2]);
    testing::run_result run = run_texpage(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

// OUTDIR's last component names the sets unless --set-name does; a name
// whose first set's folder is too long is OUTDIR's mistake, status 1.
TEST(SplitDryRun, SetNameFromOutdir) {
  temp_dir dir;
  write_wide(dir.path() / "a", 2, 10);
  testing::run_result named =
      run_texpage({"--split", "--dry-run", "build/art/", "a"}, {.cwd = dir.path().string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.out.starts_with("Set 0: art0, 2 subtextures")) << named.out;
  testing::run_result too_long = run_texpage(
      {"--split", "--dry-run", "x/abcdefghijklmnopqrst", "a"}, {.cwd = dir.path().string()});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err,
            "x/abcdefghijklmnopqrst: the set folder \"abcdefghijklmnopqrst0\" is 21 bytes long; a "
            "set's folder has at most 20\n");
  testing::run_result dot =
      run_texpage({"--split", "--dry-run", ".", "a"}, {.cwd = dir.path().string()});
  EXPECT_EQ(dot.status, 1);
  EXPECT_TRUE(dot.err.ends_with("--set-name gives one)\n")) << dot.err;
}

// More than 65,535 inputs: taken with --split (the plan cuts them into
// sets of at most 65,535), refused before any is read without it.
TEST(SplitDryRun, TakesMoreThan65535Inputs) {
  temp_dir dir;
  testing::write_flat_tga(dir.path() / "t.tga", 1, 1);
  std::string list;
  for (int k = 0; k < 65536; ++k) list += "t.tga\n";
  write_text(dir.path() / "list", list);
  testing::run_result split =
      run_texpage({"--split", "--dry-run", "out", "@list"}, {.cwd = dir.path().string()});
  EXPECT_EQ(split.status, 0) << split.err;
  EXPECT_TRUE(split.out.starts_with("Set 0: out0, 65535 subtextures, 1 page")) << split.out;
  EXPECT_NE(
      split.out.find("\nSet 1: out1, 1 subtexture, 1 page (maxy 1), fill 0.0% from .\n2 sets\n"),
      std::string::npos)
      << split.out;
  testing::run_result plain =
      run_texpage({"--dry-run", "out", "@list"}, {.cwd = dir.path().string()});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "Too many input files: 65536 (SYSTEM.IDX numbers at most 65535 subtextures); --split "
            "writes such art as a collection of sets\n");
}

}  // namespace
}  // namespace texpage
