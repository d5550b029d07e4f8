// Names that more than one input gives: --unique-names refuses them (the
// first pair alone, or with --keep-going every name once with all its
// paths, then how many), and the dry run lists them with their counts.

#include "input/paths/names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "input/paths/expand.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;

// Order matters here: shared_names reports inputs by position, so the place of a pair in the
// braces is the index a case expects. In {"a/x.tga", "x"}, {"b/y.png", "y"}, {"c/x.png", "x"} the
// name x has inputs 0 and 2.
input_set set_of(std::vector<std::pair<std::string, std::string>> files) {
  input_set set;
  for (auto& [path, name] : files) set.files.push_back({path, name});
  return set;
}

TEST(SharedNames, EachNameOnceWithAllItsInputsInOrder) {
  // Each case gives the inputs, the shared names with the positions of their inputs, and the full
  // refusal text. An empty text also means that both checks must accept the set, so a case with a
  // shared name needs its text filled in.
  struct {
    input_set inputs;
    std::vector<std::pair<std::string, std::vector<size_t>>> shared;
    std::string every;
  } cases[] = {
      {set_of({{"a.tga", "a"}, {"b.tga", "b"}}), {}, ""},
      {set_of({}), {}, ""},
      {set_of({{"a/x.tga", "x"}, {"b/y.png", "y"}, {"c/x.png", "x"}}),
       {{"x", {0, 2}}},
       "a/x.tga and c/x.png: Both are named \"x\" (--unique-names)\n"
       "1 name is given by more than one input\n"},
      // In the order of each name's first input, not of its second.
      {set_of({{"1/w.tga", "w"},
               {"1/v.tga", "v"},
               {"2/v.tga", "v"},
               {"2/w.tga", "w"},
               {"3/v.tga", "v"},
               {"u.tga", "u"},
               {"4/v.tga", "v"}}),
       {{"w", {0, 3}}, {"v", {1, 2, 4, 6}}},
       "1/w.tga and 2/w.tga: Both are named \"w\" (--unique-names)\n"
       "1/v.tga, 2/v.tga, 3/v.tga and 4/v.tga: All 4 are named \"v\" (--unique-names)\n"
       "2 names are given by more than one input\n"},
      // Control bytes escaped, as in every message.
      {set_of({{"a/\x1b[31m.tga", "\x1b[31m"}, {"b/\x1b[31m.tga", "\x1b[31m"}}),
       {{"\x1b[31m", {0, 1}}},
       "a/\\u001b[31m.tga and b/\\u001b[31m.tga: Both are named \"\\u001b[31m\" (--unique-names)\n"
       "1 name is given by more than one input\n"},
      // Names compare byte for byte.
      {set_of({{"a/X.tga", "X"}, {"b/x.tga", "x"}, {"c/x .tga", "x "}}), {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::vector<size_t>>> got;
    for (const shared_name_inputs& shared : shared_names(c.inputs))
      got.push_back({std::string(shared.name), shared.inputs});
    // The text is printed on a failure only to tell the cases apart; cases without shared names
    // print nothing here.
    EXPECT_EQ(got, c.shared) << c.every;
    std::string every;
    EXPECT_EQ(every_name_unique(c.inputs, &every), c.every.empty());
    EXPECT_EQ(every, c.every);
    // Alone, the refusal names the first input whose name an earlier one
    // has, with that one: what every_name_unique says first, or a later
    // name's pair.
    std::string first;
    // Only the outcome is compared, not the wording, because for some sets the pair named here
    // differs from the first line of every_name_unique. The set below pins that difference.
    EXPECT_EQ(names_unique(c.inputs, &first), c.every.empty());
    EXPECT_EQ(first.empty(), c.every.empty());
  }
  // Scanning in input order, the first repeat is v at position 2, which pairs with position 1; w
  // repeats only at position 3. So v is refused here, although w has the earlier first input and
  // would lead the full list.
  input_set later =
      set_of({{"1/w.tga", "w"}, {"1/v.tga", "v"}, {"2/v.tga", "v"}, {"2/w.tga", "w"}});
  std::string refused;
  EXPECT_FALSE(names_unique(later, &refused));
  EXPECT_EQ(refused, "1/v.tga and 2/v.tga: Both are named \"v\" (--unique-names)\n");
}

TEST(SharedNames, TheCommandLineNamesEveryOneOrListsThem) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  // The same bytes serve for all six files, so the inputs differ in nothing but their paths.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 1, 2, 3, 4};
  for (const char* name : {"art/foe/walk.tga", "art/hero/walk.tga", "art/hero/jump.tga",
                           "art/npc/walk.tga", "art/npc/jump.tga", "art/sky.tga"}) {
    // Several files share a folder, and create_directories accepts one that is already there.
    fs::create_directories((dir.path() / name).parent_path());
    write_bytes(dir.path() / name, tga);
  }
  const std::string both_jump =
      "art/hero/jump.tga and art/npc/jump.tga: Both are named \"jump\" (--unique-names)\n";
  // walk comes before jump in the expected text because art/foe/walk.tga is the first path in
  // sorted order, ahead of art/hero/jump.tga. The files are created in another order, with walk
  // before jump in art/hero, so these strings don't depend on it.
  const std::string all_walk =
      "art/foe/walk.tga, art/hero/walk.tga and art/npc/walk.tga: All 3 are named \"walk\" "
      "(--unique-names)\n";
  const std::string listed =
      "Name \"walk\" is given by 3 inputs\nName \"jump\" is given by 2 inputs\n";
  // The folder art gives 6 inputs. Naming art/sky.tga besides makes 7, because a file reached
  // twice counts as two inputs, and so sky is listed with 2.
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    // An empty string is found in any output and so demands nothing. The value "<" has a second
    // effect: it switches off the comparison of standard error, while the character itself must
    // still appear in standard output.
    std::string out_has;  // a part of standard output
  } cases[] = {
      // Alone: the first pair, as before.
      {{"--unique-names", "out", "art"},
       1,
       "art/foe/walk.tga and art/hero/walk.tga: Both are named \"walk\" (--unique-names)\n",
       ""},
      {{"--unique-names", "--keep-going", "out", "art"},
       1,
       all_walk + both_jump + "2 names are given by more than one input\n",
       ""},
      {{"--unique-names", "--keep-going", "--quiet", "out", "art"},
       1,
       all_walk + both_jump + "2 names are given by more than one input\n",
       ""},
      // Before any input is read: a missing one is not seen.
      {{"--unique-names", "--keep-going", "out", "art", "missing.tga"},
       1,
       all_walk + both_jump + "2 names are given by more than one input\n",
       ""},
      {{"--unique-names", "--keep-going", "--names=path", "out", "art"}, 0, "", "<"},
      // The dry run lists the names, with or without --unique-names.
      {{"--dry-run", "out", "art"},
       0,
       "Reading TGA files ... 6 headers read\n",
       "0 not .tga, .png, .jpg, .jpeg, .gif, .bmp or .webp\n" + listed + "Page 0:"},
      {{"--dry-run", "--keep-going", "out", "art", "art/sky.tga"},
       0,
       "Reading TGA files ... 7 headers read\n",
       listed + "Name \"sky\" is given by 2 inputs\nPage 0:"},
      {{"--dry-run", "--names=path", "out", "art"},
       0,
       "Reading TGA files ... 6 headers read\n",
       "0 not .tga, .png, .jpg, .jpeg, .gif, .bmp or .webp\nPage 0:"},
  };
  for (const auto& c : cases) {
    // The paths in the arguments are relative, so the run has to start in the temporary directory.
    // All cases share that directory and its out folder.
    testing::run_result run = run_texpage(c.args, {.cwd = dir.path().string()});
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(run.status, c.status) << what << run.err;
    if (c.out_has != "<") {
      EXPECT_EQ(run.err, c.err) << what;
    }
    EXPECT_NE(run.out.find(c.out_has), std::string::npos) << what << ": " << run.out;
  }
}

TEST(KeepExtension, TheExtensionIsWhatTheNamingDropped) {
  struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"graphics/001.jpg", ".jpg"}, {"x.tar.gz", ".gz"}, {"a.b/noext", ""},    {"noext", ""},
      {".hidden", ".hidden"},       {"a.", "."},         {"d\\b.png", ".png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
    // Stem and extension must join up to the file name with nothing lost or doubled. Without a
    // separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    EXPECT_EQ(stem(c.path) + std::string(extension_of(c.path)),
              std::string(c.path).substr(std::string(c.path).find_last_of("/\\") + 1))
        << c.path;
  }
}

// Files that differ only by format collide under --unique-names, and are
// named apart with --keep-extension, whichever rule names them (frames
// take the name with its extension).
TEST(KeepExtension, FilesThatDifferByFormatAreNamedApart) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  fs::create_directory(dir.path() / "graphics");
  // The width of 4 is what the slicing case counts on: 2x2 cells cut a 4 x 2 image into two
  // frames, _0 and _1.
  testing::write_flat_tga(dir.path() / "graphics/001.tga", 4, 2);
  testing::write_flat_tga(dir.path() / "graphics/001.bmp.tga", 2, 2);
  // A plain copy, so 001.png holds TGA bytes. The cases that expect status 0 need it to be read in
  // spite of its extension.
  fs::copy_file(dir.path() / "graphics/001.tga", dir.path() / "graphics/001.png");
  const std::vector<std::string> folder = {"graphics"};
  // With --names=path a file given directly keeps its folder, without a leading "./", while files
  // found through the folder graphics are named from inside it. The last case shows that equal
  // names are accepted when --unique-names is absent.
  struct {
    std::vector<std::string> options, inputs;
    int status;
    std::vector<std::string> names;  // in the report, in name order
  } cases[] = {
      {{"--unique-names"}, folder, 1, {}},
      {{"--unique-names", "--keep-extension"}, folder, 0, {"001.bmp.tga", "001.png", "001.tga"}},
      {{"--keep-extension", "--names=path"},
       {"graphics/001.tga", "./graphics/001.png"},
       0,
       {"graphics/001.png", "graphics/001.tga"}},
      {{"--keep-extension", "--slice=2x2:*.png"},
       folder,
       0,
       {"001.bmp.tga", "001.png_0", "001.png_1", "001.tga"}},
      {{"--names=path"}, folder, 0, {"001", "001", "001.bmp"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    // The output directory is the first argument that isn't an option, so it must stand before the
    // inputs.
    args.insert(args.end(), {"--report=r.json", "out"});
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    testing::run_result run = run_texpage(args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    // A refused run is judged by its status alone. All cases write the same r.json, so reading it
    // after a refusal could pick up the report of another case.
    if (c.status != 0) continue;
    std::string report = testing::read_text(dir.path() / "r.json");
    // Names from this key onwards must not be collected. If the key is absent, find gives npos and
    // the whole report stays.
    report = report.substr(0, report.find("\"duplicate_names\""));
    std::vector<std::string> names;
    for (size_t at = 0; (at = report.find("{\"name\": \"", at)) != std::string::npos;) {
      // 10 is the length of the marker searched for, so the position now stands on the first
      // character of the name, which runs up to the next quote.
      at += 10;
      names.push_back(report.substr(at, report.find('"', at) - at));
    }
    EXPECT_EQ(names, c.names) << c.options.back();
  }
}

}  // namespace
}  // namespace texpage
