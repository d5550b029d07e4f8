// --include and --exclude: the glob patterns, and which files of a folder
// walk they take, with what each walk left out.

#include <gtest/gtest.h>

#include <filesystem>

#include "input/expand.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;
using testing::write_bytes;

TEST(Glob, PatternsOnThePathBelowTheFolder) {
  struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      // No "/": the file name at any depth.
      {"*_anim.png", "hero_anim.png", true},
      {"*_anim.png", "chars/hero/hero_anim.png", true},
      {"*_anim.png", "chars/hero_anim.png.bak", false},
      {"hero?.tga", "a/hero1.tga", true},
      {"hero?.tga", "a/hero12.tga", false},
      {"[ab]*.tga", "x/b.tga", true},
      {"[!ab]*.tga", "x/b.tga", false},
      {"*.TGA", "x.tga", false},  // case counts
      // A "/": the whole path, "*" and "?" within one part.
      {"traps/*.png", "traps/spike.png", true},
      {"traps/*.png", "traps/old/spike.png", false},
      {"traps/*.png", "level/traps/spike.png", false},
      {"*/spike.png", "traps/spike.png", true},
      {"*/spike.png", "a/traps/spike.png", false},
      {"t?aps/s*", "traps/spike.png", true},
      // "**" spans parts, none included.
      {"traps/**", "traps/spike.png", true},
      {"traps/**", "traps/old/deep/spike.png", true},
      {"traps/**", "trapsx/spike.png", false},
      {"traps/**", "level/traps/spike.png", false},
      {"**/backup/**", "backup/a.png", true},
      {"**/backup/**", "x/y/backup/z/a.png", true},
      {"**/backup/**", "x/backups/a.png", false},
      {"**/backup/**", "x/backup.png", false},
      {"**/*.png", "a.png", true},
      {"**/*.png", "a/b/c.png", true},
      {"a/**/c.png", "a/c.png", true},
      {"a/**/c.png", "a/b/b/c.png", true},
      {"a/**/c.png", "a/b/b/d.png", false},
      {"a/**/**/c.png", "a/c.png", true},
      {"**/**", "any/thing.png", true},
      // A leading "/" anchors at the top as any "/" does; a trailing one
      // stands for all below.
      {"/logo.png", "logo.png", true},
      {"/logo.png", "ui/logo.png", false},
      {"backup/", "backup/a/b.png", true},
      {"backup/", "x/backup/b.png", false},
      // "**" inside a part is "*" there.
      {"a**.png", "ab.png", true},
      {"a**.png", "a/b.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
}

TEST(Glob, IncludeAndExclude) {
  path_filter none;
  EXPECT_TRUE(none.takes("a/b.png"));
  path_filter filter{{"ui/**", "*_icon.png"}, {"**/backup/**", "*_old.*"}};
  struct {
    const char* path;
    bool taken;
  } cases[] = {
      {"ui/button.png", true},      {"ui/deep/button.png", true},    {"chars/hero_icon.png", true},
      {"chars/hero.png", false},    {"ui/backup/button.png", false}, {"ui/button_old.png", false},
      {"hero_icon_old.tga", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.takes(c.path), c.taken) << c.path;
}

// Through the folder walk: only folder inputs are filtered, and each walk
// says how many files it left out and why.
TEST(Glob, FolderWalksAreFilteredAndCounted) {
  temp_dir dir;
  for (const char* path : {"art/hero.tga", "art/hero_anim.png", "art/readme.txt",
                           "art/backup/hero.tga", "art/ui/button.png", "art/ui/notes.md",
                           "art/ui/backup/old.png", "art/.hidden.tga", "solo/hero_anim.png"}) {
    fs::create_directories((dir.path() / path).parent_path());
    write_bytes(dir.path() / path, {1});
  }
  std::string art = dir / "art";
  std::string listed = dir / "list.txt";
  {
    std::string line = art + "\n" + (dir / "solo/hero_anim.png") + "\n";
    write_bytes(listed, std::vector<uint8_t>(line.begin(), line.end()));
  }
  auto expand = [&](std::vector<std::string> args, const path_filter& filter) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    input_set set = expand_inputs(argv, naming::file_name, stdin, true, nullptr, filter);
    if (!set.failure.empty()) throw fatal_error(set.failure);
    std::vector<std::string> paths;
    for (const input_file& file : set.files)
      paths.push_back(fs::relative(file.path, dir.path()).string());
    return std::pair(paths, set.folders);
  };
  path_filter filter{{}, {"**/backup/**", "*_anim.png"}};
  auto [paths, folders] = expand({art, dir / "solo/hero_anim.png"}, filter);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"art/hero.tga", "art/ui/button.png", "solo/hero_anim.png"}));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].folder, art);
  EXPECT_EQ(folders[0].taken, 2u);
  EXPECT_EQ(folders[0].filtered_out, 3u);  // two under backup/, one animation strip
  EXPECT_EQ(folders[0].not_images, 2u);    // readme.txt, notes.md; .hidden.tga not counted

  // A folder in a list is a folder input; a listed file is not filtered.
  auto [from_list, list_folders] = expand({"@" + listed}, filter);
  EXPECT_EQ(from_list,
            (std::vector<std::string>{"art/hero.tga", "art/ui/button.png", "solo/hero_anim.png"}));
  EXPECT_EQ(list_folders.size(), 1u);

  // Includes: direct children only, or the ui tree less its backup.
  EXPECT_EQ(expand({art}, path_filter{{"/*"}, {}}).first,
            (std::vector<std::string>{"art/hero.tga", "art/hero_anim.png"}));
  EXPECT_EQ(expand({art}, path_filter{{"ui/**"}, {"**/backup/**"}}).first,
            (std::vector<std::string>{"art/ui/button.png"}));

  // A walk the filters leave empty says so.
  try {
    expand({art}, path_filter{{"*.jpg"}, {}});
    ADD_FAILURE() << "no error";
  } catch (const fatal_error& error) {
    EXPECT_EQ(std::string(error.what()),
              art +
                  ": No .tga or .png file in this folder that --include and --exclude take "
                  "(they left out 5)\n");
  }
}

TEST(Glob, TheOptionsReachTheWalk) {
  temp_dir dir;
  fs::create_directories(dir.path() / "art/sub");
  fs::create_directory(dir.path() / "out");
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 1, 2, 3, 4};
  for (const char* name : {"art/a.tga", "art/b.tga", "art/sub/c.tga", "art/sub/d_anim.tga"})
    write_bytes(dir.path() / name, tga);
  testing::run_result run =
      testing::run_texpage({"--include", "sub/**", "--include=a.tga", "--exclude=*_anim.tga",
                            "--names=path", "out", "art"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(">a<"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(">sub/c<"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(">b<"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("d_anim"), std::string::npos) << run.out;
  EXPECT_EQ(testing::run_texpage({"--include=", "out", "art"}).status, 2);
}

}  // namespace
}  // namespace texpage
