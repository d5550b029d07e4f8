// What texpage says about paths on standard error, what names it gives under
// --names-root, and where "-" sends a side file.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <filesystem>
#include <fstream>

#include "base/escape.h"
#include "input/formats/formats.h"
#include "input/formats/tga_write.h"
#include "input/paths/names_root.h"
#include "testing/support.h"
#include "view/view.h"

namespace texpage {
namespace {

using testing::read_text;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

std::vector<uint8_t> small_tga(uint32_t colour) {
  return encode_tga(2, 2, std::vector<uint32_t>(4, colour));
}

std::vector<std::string> index_names(const std::string& dir) {
  view::output_dir out = view::read_output(dir);
  std::vector<std::string> names;
  for (const view::index_entry& e : out.entries) names.push_back(e.name);
  return names;
}

// A path stays as it is unless it holds a control byte; then it is shown
// whole as texpage-view shows a name, so that its "\" cannot pass for an
// escape.
TEST(Messages, PathsKeepTheirBytesUnlessTheyHoldControlBytes) {
  struct {
    std::string path, said;
  } cases[] = {
      {"art/hero.tga", "art/hero.tga"},
      {"C:\\art\\\"q\".tga", "C:\\art\\\"q\".tga"},         // no control byte: as it is
      {"\xc3\xa9t\xc3\xa9.tga", "\xc3\xa9t\xc3\xa9.tga"},   // UTF-8
      {"bad\xff\xfe.tga", "bad\xff\xfe.tga"},               // not UTF-8, yet no control
      {"\xe2\x82\xac.tga", "\xe2\x82\xac.tga"},             // 82 as a continuation byte
      {"\x1b[31mRED.tga", "\\u001b[31mRED.tga"},            // ESC
      {"ok.tga\r", "ok.tga\\u000d"},                        // a list line's second "\r"
      {"a\nb.tga", "a\\u000ab.tga"},                        // a line end in a name
      {"del\x7f.tga", "del\\u007f.tga"},                    // DEL
      {"c1\xc2\x9b.tga", "c1\\u009b.tga"},                  // C1 CSI in UTF-8
      {"lone\x9b.tga", "lone\\u009b.tga"},                  // C1 CSI as a raw byte
      {"back\\slash\x07.tga", "back\\\\slash\\u0007.tga"},  // once escaped, "\" is "\\"
      {"gpj.\xe2\x80\xae"
       "exe",
       "gpj.\\u202e"
       "exe"},                                                           // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xad.tga", "\\u202a\\u202d.tga"},            // embedding, override
      {"\xe2\x81\xa6x\xe2\x81\xa9.tga", "\\u2066x\\u2069.tga"},          // isolates
      {"\xe2\x80\xa9\xe2\x81\xaa.tga", "\xe2\x80\xa9\xe2\x81\xaa.tga"},  // U+2029, U+206A: not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped_path(c.path), c.said) << c.said;
    EXPECT_EQ(has_control_bytes(c.path), c.said != c.path) << c.said;
  }
}

// Every kind of message that names a path: an input's failure (on its own
// and under --keep-going), a list line, a folder, the output directory.
TEST(Messages, ControlBytesInPathsNeverReachTheTerminal) {
  TEXPAGE_POSIX_ONLY("file names with control bytes");
#ifndef _WIN32
  temp_dir dir;
  write_bytes(dir / "ok.tga", small_tga(0xFF102030));
  write_bytes(dir / "\x1b[31mRED.tga", {'x'});
  write_bytes(dir / "crlf.lst", {'o', 'k', '.', 't', 'g', 'a', '\r', '\r', '\n'});
  fs::create_directory(dir / "d\x07ir");
  fs::create_directory(dir / "out");
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--quiet", "out", "ok.tga", "\x1b[31mRED.tga"}, "\\u001b[31mRED.tga: Truncated TGA file\n"},
      {{"--quiet", "--keep-going", "out", "\x1b[31mRED.tga", "ok.tga"},
       "\\u001b[31mRED.tga: Truncated TGA file\n1 of 2 inputs cannot be used\n"},
      {{"--quiet", "out", "ok.tga", "@crlf.lst"}, "ok.tga\\u000d: Error opening file\n"},
      {{"--quiet", "out", "ok.tga", "d\x07ir"},
       "d\\u0007ir: No " + image_suffixes() + " file in this folder\n"},
      {{"--quiet", "out", "ok.tga", "@l\x1bst"}, "l\\u001bst: Error opening list file\n"},
      {{"--quiet", "o\x1b[2Jut", "ok.tga", "ok.tga"},
       "Error opening o\\u001b[2Jut/0.gcz for writing\n"},
  };
  for (const auto& c : cases) {
    auto result = run_texpage(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
#endif
}

// The index holds the name as the path gave it: only messages escape.
TEST(Messages, TheIndexKeepsNamesAsTheyAre) {
  TEXPAGE_POSIX_ONLY("file names with control bytes");
#ifndef _WIN32
  temp_dir dir;
  write_bytes(dir / "ok.tga", small_tga(0xFF102030));
  write_bytes(dir / "\x1b[31mRED.tga", small_tga(0xFF405060));
  fs::create_directory(dir / "out");
  auto result =
      run_texpage({"--quiet", "out", "ok.tga", "\x1b[31mRED.tga"}, {.cwd = dir.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(index_names(dir / "out"), (std::vector<std::string>{"\x1b[31mRED", "ok"}));
#endif
}

#ifndef _WIN32
// Folders nested until their paths pass what the system opens: made and
// removed level by level through descriptors, as no whole path opens.
struct deep_folders {
  std::vector<int> levels;  // each level's descriptor, the top first
  std::string part = std::string(200, 'd');

  deep_folders(const std::string& top, size_t depth) {
    levels.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY));
    for (size_t k = 0; k < depth; ++k) {
      ::mkdirat(levels.back(), part.c_str(), 0755);
      levels.push_back(::openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    }
    int file = ::openat(levels.back(), "deep.tga", O_WRONLY | O_CREAT, 0644);
    std::vector<uint8_t> bytes = small_tga(0xFF000000);
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(file);
  }
  ~deep_folders() {
    ::unlinkat(levels.back(), "deep.tga", 0);
    for (size_t k = levels.size() - 1; k > 0; --k) {
      ::close(levels[k]);
      ::unlinkat(levels[k - 1], part.c_str(), AT_REMOVEDIR);
    }
    ::close(levels[0]);
  }
};
#endif

TEST(Messages, AFolderNestedPastTheLongestPathSaysSo) {
  TEXPAGE_POSIX_ONLY("openat to make folders deeper than the longest path");
#ifndef _WIN32
  temp_dir dir;
  fs::create_directories(dir / "art");
  fs::create_directory(dir / "out");
  write_bytes(dir / "ok.tga", small_tga(0xFF102030));
  deep_folders deep(dir / "art", PATH_MAX / 201 + 1);
  auto result = run_texpage({"--quiet", "out", "ok.tga", "art"}, {.cwd = dir.path().string()});
  EXPECT_EQ(result.status, 1);
  // The deepest folder whose entries still open is named.
  std::string folder = "art";
  while (folder.size() + 1 + deep.part.size() < PATH_MAX) folder += "/" + deep.part;
  EXPECT_EQ(result.err, folder + ": Folder nested too deep: a path below it reaches " +
                            std::to_string(folder.size() + 1 + deep.part.size()) +
                            " bytes, and the system opens none longer than " +
                            std::to_string(PATH_MAX - 1) + "\n");
#endif
}

// A failure deep in a folder walk ends the whole expansion there: the set
// keeps the files of the arguments before it and the folders read on the
// way down, and nothing of that folder or of the arguments after it.
TEST(Messages, AFailureDeepInAWalkEndsTheExpansionThere) {
  TEXPAGE_POSIX_ONLY("openat to make folders deeper than the longest path");
#ifndef _WIN32
  temp_dir dir;
  std::string art = dir.path().string() + "/art";
  fs::create_directories(art);
  write_bytes(dir / "art/a.tga", small_tga(0xFF102030));  // walked before the deep folders
  deep_folders deep(art, PATH_MAX / 201 + 1);
  std::vector<std::string> walked = {art};
  while (walked.back().size() + 1 + deep.part.size() < PATH_MAX)
    walked.push_back(walked.back() + "/" + deep.part);
  std::vector<const char*> args = {"ok.tga", art.c_str(), "later.tga", "@never.txt"};
  input_set set = expand_inputs(args, naming::file_name, nullptr);
  EXPECT_EQ(set.failure, walked.back() + ": Folder nested too deep: a path below it reaches " +
                             std::to_string(walked.back().size() + 1 + deep.part.size()) +
                             " bytes, and the system opens none longer than " +
                             std::to_string(PATH_MAX - 1) + "\n");
  ASSERT_EQ(set.files.size(), 1u);
  EXPECT_EQ(set.files[0].path, "ok.tga");
  EXPECT_EQ(set.walked, walked);
  EXPECT_TRUE(set.folders.empty());
#endif
}

// --names-root: one name for each input, however it was given, compared by
// letters after the path is made absolute, and through the root's links.
TEST(NamesRoot, NamesArePathsBelowTheRootHoweverGiven) {
  temp_dir dir;
  std::string top = fs::canonical(dir.path()).string();
  fs::create_directories(top + "/art/hero");
  fs::create_directory(top + "/else");
  if (testing::symbolic_links) fs::create_directory_symlink(top + "/art", top + "/link");
  struct {
    std::string root, path, name;  // an empty name: refused
    bool through_link = false;
  } cases[] = {
      {"art", "art/hero/walk.png", "hero/walk"},
      {"art", "./art//hero/./walk.tga", "hero/walk"},
      {"art", top + "/art/hero/walk.png", "hero/walk"},
      {"art/", top + "/art/hero/../hero/walk.png", "hero/walk"},
      {top + "/art", "art/x.y.png", "x.y"},
      {"link", top + "/art/hero/walk.png", "hero/walk", true},  // through the root's real path
      {"art", top + "/link/hero/walk.png", "hero/walk", true},  // through the folder's real path
      {".", "art/hero/walk.png", "art/hero/walk"},
      {"art", "else/walk.png", ""},
      {"art", top + "/artwork/walk.png", ""},  // a prefix of letters is no folder
      {"art/hero", "art/walk.png", ""},
  };
  fs::path before = fs::current_path();
  fs::current_path(top);
  for (const auto& c : cases) {
    if (c.through_link && !testing::symbolic_links) continue;
    input_set set;
    set.files.push_back({c.path, "unnamed"});
    std::string refused;
    EXPECT_EQ(name_below_root(set, c.root, &refused), !c.name.empty()) << c.path;
    if (c.name.empty()) {
      EXPECT_EQ(refused, c.path + ": Not below the --names-root folder " + c.root + "\n");
    } else {
      EXPECT_EQ(refused, "") << c.path;
      EXPECT_EQ(set.files[0].name, c.name) << c.root << " " << c.path;
    }
  }
  input_set none;
  std::string refused;
  EXPECT_FALSE(name_below_root(none, "missing", &refused));
  EXPECT_EQ(refused,
            "missing: Error opening the --names-root folder (No such file or directory)\n");
  fs::current_path(before);
}

TEST(NamesRoot, AbsoluteListedPathsGetTheirPathNames) {
  temp_dir dir;
  std::string top = fs::canonical(dir.path()).string();
  fs::create_directories(top + "/art/hero");
  fs::create_directory(top + "/out");
  write_bytes(top + "/art/hero/walk.tga", small_tga(0xFF102030));
  write_bytes(top + "/art/wall.tga", small_tga(0xFF405060));
  std::ofstream(top + "/list") << top << "/art/hero/walk.tga\n" << top << "/art/wall.tga\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--quiet", "--names-root=art", "out", "@list"}, 0, ""},
      {{"--quiet", "--names=path", "--names-root", "art", "out", "@list"}, 0, ""},
      {{"--quiet", "--names-root=art/hero", "out", "@list"},
       1,
       top + "/art/wall.tga: Not below the --names-root folder art/hero\n"},
      {{"--names-root=art", "--names=file", "out", "@list"},
       2,
       "texpage: option --names-root names by paths, not with --names=file\n"},
      {{"--names=file", "--names-root=art", "out", "@list"},
       2,
       "texpage: option --names-root names by paths, not with --names=file\n"},
      {{"--check-command-line", "--names-root=art/wall.tga", "out", "@list"},
       1,
       "art/wall.tga: The --names-root is no folder\n"},
  };
  for (const auto& c : cases) {
    fs::remove(top + "/out/SYSTEM.IDX");
    auto result = run_texpage(c.args, {.cwd = top});
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_EQ(result.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(index_names(top + "/out"), (std::vector<std::string>{"hero/walk", "wall"}));
    }
  }
}

// "-" sends the report or the dependency file to standard output, in place
// of the sketch, with the bytes the file would hold; no file "-" is made.
TEST(SideFiles, DashIsStandardOutput) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  write_bytes(dir / "a.tga", small_tga(0xFF102030));
  write_bytes(dir / "b.tga", small_tga(0xFF405060));
  struct {
    std::string option, file;
  } cases[] = {{"--report", "report.json"}, {"--depfile", "deps.d"}};
  for (const auto& c : cases) {
    auto to_file = run_texpage({"--quiet", c.option + "=" + c.file, "out", "a.tga", "b.tga"},
                               {.cwd = dir.path().string()});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    auto to_stdout = run_texpage({"--quiet", c.option, "-", "out", "a.tga", "b.tga"},
                                 {.cwd = dir.path().string()});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, read_text(dir / c.file)) << c.option;
    EXPECT_FALSE(fs::exists(dir / "-"));
  }
  auto both = run_texpage({"--report=-", "--depfile=-", "out", "a.tga", "b.tga"},
                          {.cwd = dir.path().string()});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err,
            "texpage: options --report and --depfile cannot both be \"-\": standard output "
            "takes one\n");
  EXPECT_EQ(both.out, "");
}

}  // namespace
}  // namespace texpage
