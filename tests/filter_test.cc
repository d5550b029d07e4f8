// --include and --exclude: the glob patterns, and which files of a folder
// walk they take, with what each walk left out.

#ifndef _WIN32
#include <fnmatch.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "input/paths/expand.h"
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
      // A plain name (no wildcard in the last part) names a folder too,
      // standing for everything under it: without "/" at any depth...
      {"balls", "balls/red.png", true},
      {"balls", "gfx/balls/red.png", true},
      {"balls", "gfx/balls/big/red.png", true},
      {"balls", "gfx/balls", true},  // a file of that name
      {"balls", "gfx/ballsy/red.png", false},
      {"balls", "gfx/red_balls.png", false},
      {"b\\*lls", "gfx/b*lls/red.png", true},  // escaped: a plain name
      {"b\\*lls", "gfx/bells/red.png", false},
      // ... with "/" from the top.
      {"gfx/balls", "gfx/balls/red.png", true},
      {"gfx/balls", "gfx/balls/big/red.png", true},
      {"gfx/balls", "x/gfx/balls/red.png", false},
      {"gfx/balls", "gfx/ballsy/red.png", false},
      {"gfx/balls", "gfx", false},
      {"gfx/balls/", "gfx/balls/big/red.png", true},
      {"/balls", "balls/red.png", true},
      {"/balls", "gfx/balls/red.png", false},
      {"**/balls", "a/b/balls/red.png", true},
      {"gfx/*/balls", "gfx/x/balls/red.png", true},
      // A wildcard in the last part matches files only ("/*": the files at
      // the top), unless a trailing "/" says all below.
      {"ball?", "balls/red.png", false},
      {"ball?", "gfx/balls", true},
      {"/*", "ui/button.png", false},
      {"/*", "button.png", true},
      {"gfx/ball*", "gfx/balls/red.png", false},
      {"gfx/ball*/", "gfx/balls/red.png", true},
      {"*.png", "x.png/y.tga", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
}

// Within a part, a pattern means what it means to fnmatch(3) with no flags
// (in the C locale every run has), bracket expressions with their odd
// corners included: many small patterns of the bytes that mean something
// there, against many names of the same bytes.
TEST(Glob, APartMatchesAsFnmatchMatches) {
  TEXPAGE_POSIX_ONLY("fnmatch as the reference");
#ifndef _WIN32
  const std::string pattern_bytes = "ab]-[!^\\*?:.=z";
  const std::string name_bytes = "ab]-[!^\\:.=z*?";
  std::mt19937 random(27);
  auto pick = [&](const std::string& bytes, size_t longest) {
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text) c = bytes[random() % bytes.size()];
    return text;
  };
  std::vector<std::string> patterns = {"[[:alpha:]]x", "[![:digit:]]", "[[:bogus:]]",
                                       "[[:alpha:]",   "[[.a.]-c]",    "[[.ab.]]",
                                       "[[=a=]b]",     "[a-[.c.]]",    "[]a]",
                                       "[!]a]",        "[a-]",         "[\\]]",
                                       "[a\\-c]",      "*[ab",         "[[",
                                       "\\",           "a\\",          "[[:upper:][:lower:]]",
                                       "[[:a]",        "[z-a]",        "[^a]",
                                       "[[=a]",        "[b[=a]",       "[b[:a]"};
  for (int k = 0; k < 60000; ++k) patterns.push_back(pick(pattern_bytes, 9));
  std::vector<std::string> names = {"", "A", "7", "\xe9", "[[", "ab", "x"};
  for (int k = 0; k < 60; ++k) names.push_back(pick(name_bytes, 5));
  size_t differ = 0;
  for (const std::string& pattern : patterns)
    for (const std::string& name : names) {
      bool expected = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
      if (glob_matches(pattern, name) == expected) continue;
      if (++differ <= 20)
        ADD_FAILURE() << "\"" << pattern << "\" on \"" << name << "\": fnmatch says " << expected;
    }
  EXPECT_EQ(differ, 0u);
#endif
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
      paths.push_back(fs::relative(file.path, dir.path()).generic_string());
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
                  ": No .tga, .png, .jpg, .jpeg, .gif, .bmp or .webp file in this folder that "
                  "--include and --exclude take (they left out 5)\n");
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

// The ways people write "leave out that folder" all leave out the same
// files as "FOLDER/**", as includes all take them; a plain name without "/"
// every folder of that name.
TEST(Glob, AFolderNamedLeavesOutOrTakesAllUnderIt) {
  temp_dir dir;
  for (const char* path :
       {"gfx/balls/red.tga", "gfx/balls/big/blue.tga", "gfx/ballsy/x.tga", "gfx/paddle.tga",
        "gfx/old/balls/green.tga", "balls/top.tga", "sounds/balls.tga", "logo.tga"}) {
    fs::create_directories((dir.path() / path).parent_path());
    write_bytes(dir.path() / path, {1});
  }
  auto taken = [&](const path_filter& filter) {
    input_set set =
        expand_inputs(std::vector<const char*>{"."}, naming::path, stdin, true, nullptr, filter);
    std::vector<std::string> names;
    for (const input_file& file : set.files) names.push_back(file.name);
    return names;
  };
  std::string here = fs::current_path().string();
  fs::current_path(dir.path());
  const std::vector<std::string> all = taken({});
  auto without = [&](std::vector<std::string> out) {
    std::vector<std::string> rest;
    for (const std::string& name : all)
      if (std::find(out.begin(), out.end(), name) == out.end()) rest.push_back(name);
    return rest;
  };
  const std::vector<std::string> gfx_balls = {"gfx/balls/big/blue", "gfx/balls/red"};
  // Not sounds/balls.tga: its name is "balls.tga".
  const std::vector<std::string> any_balls = {"balls/top", "gfx/balls/big/blue", "gfx/balls/red",
                                              "gfx/old/balls/green"};
  struct {
    std::vector<std::string> patterns;
    std::vector<std::string> left_out;
  } cases[] = {
      {{"gfx/balls/**"}, gfx_balls}, {{"gfx/balls"}, gfx_balls},
      {{"gfx/balls/"}, gfx_balls},   {{"/gfx/balls"}, gfx_balls},
      {{"balls"}, any_balls},        {{"**/balls/**", "balls"}, any_balls},
      {{"**/balls"}, any_balls},     {{"gfx/balls/big"}, {"gfx/balls/big/blue"}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& pattern : c.patterns) what += pattern + " ";
    EXPECT_EQ(taken({{}, c.patterns}), without(c.left_out)) << "--exclude " << what;
    EXPECT_EQ(taken({c.patterns, {}}), c.left_out) << "--include " << what;
  }
  fs::current_path(here);
}

// A pattern that matches no image of any walk is named in a warning, on a
// line of its own before the reading's progress (so a message that ends
// the run still continues that line); the run goes on as without it.
TEST(Glob, APatternMatchingNothingIsNamed) {
  temp_dir dir;
  fs::create_directories(dir.path() / "art/gfx/balls");
  fs::create_directory(dir.path() / "out");
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x28, 1, 2, 3, 4};
  for (const char* name : {"art/a.tga", "art/b.tga", "art/gfx/balls/c.tga", "d.tga"})
    write_bytes(dir.path() / name, tga);
  write_bytes(dir.path() / "art/notes.txt", {1});
  const std::string reading = "Reading TGA files ... ";
  auto warning = [](const std::string& pattern) {
    return "texpage: warning: " + pattern + " matched no image in any folder walk\n";
  };
  struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;  // the whole of standard error when it ends in "\n"
  } cases[] = {
      {{"--exclude=gfx/bals", "out", "art"}, 0, warning("--exclude=gfx/bals") + reading},
      {{"--exclude=gfx/balls", "out", "art"}, 0, reading + "2 read"},
      // Only images count: notes.txt is not looked at.
      {{"--include=*.tga", "--include=*.txt", "--exclude=x", "out", "art"},
       0,
       warning("--include=*.txt") + warning("--exclude=x") + reading},
      // An exclude matching only what no include takes still matches.
      {{"--include=a.tga", "--include=gfx/**", "--exclude=b.tga", "out", "art"}, 0, reading},
      // An include matching only what another include took still matches.
      {{"--include=*.tga", "--include=b.tga", "out", "art"}, 0, reading},
      // No folder walked: nothing matched.
      {{"--exclude=a.tga", "out", "d.tga", "art/a.tga"}, 0, warning("--exclude=a.tga") + reading},
      {{"--exclude=nope", "out", "art", "missing.tga"},
       1,
       warning("--exclude=nope") + reading + "missing.tga: Error opening file\n"},
      {{"--quiet", "--exclude=nope", "out", "art", "missing.tga"},
       1,
       "missing.tga: Error opening file\n"},
      {{"--dry-run", "--exclude=nope", "out", "art"},
       0,
       warning("--exclude=nope") + reading + "3 headers read\n"},
      // A walk the filters leave empty ends the run with its message alone.
      {{"--include=nope", "out", "art"},
       1,
       "art: No .tga, .png, .jpg, .jpeg, .gif, .bmp or .webp file in this folder that --include "
       "and --exclude take "
       "(they left "
       "out 3)\n"},
  };
  for (const auto& c : cases) {
    testing::run_result run = testing::run_texpage(c.args, {.cwd = dir.path().string()});
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(run.status, c.status) << what << run.err;
    if (c.err_start.ends_with('\n'))
      EXPECT_EQ(run.err, c.err_start) << what;
    else
      EXPECT_TRUE(run.err.starts_with(c.err_start)) << what << ": " << run.err;
  }
}

}  // namespace
}  // namespace texpage
