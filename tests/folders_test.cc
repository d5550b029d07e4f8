// Making folders (platform/directories.h): make_folders makes what the C++
// library's create_directories makes and fails where it fails, on a tree
// that holds a file, a folder and links in the way; make_folders_beneath
// follows none of those links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/directories.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;
using testing::write_bytes;

// A file, a folder, a link to the folder and a link to nothing.
void plant(const temp_dir& dir) {
  write_bytes(dir / "file", {1});
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink("folder", dir / "folder_link");
  fs::create_symlink("nowhere", dir / "dangling");
}

// Every path under `dir`, links not followed, with its type.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
    tree.push_back(fs::relative(entry.path(), dir).string() + " " +
                   std::to_string(int(entry.symlink_status().type())));
  std::sort(tree.begin(), tree.end());
  return tree;
}

TEST(Platform, MakeFoldersMakesWhatTheLibraryMakes) {
  TEXPAGE_POSIX_ONLY("symbolic links");
  struct folder_case {
    const char* path;  // under the tree
    int error;         // make_folders' result
  };
  const folder_case cases[] = {
      {"a/b/c", 0},
      {"a/b/c/", 0},
      {"a//b///c", 0},
      {"x/./y/../z", 0},
      {"x/..", 0},
      {"folder", 0},
      {"folder/new", 0},
      {"folder_link/new/deeper", 0},
      {"file", ENOTDIR},
      {"file/sub", ENOTDIR},
      {"file/", EEXIST},
      {"dangling", EEXIST},
      {"dangling/sub", EEXIST},
  };
  for (const folder_case& c : cases) {
    temp_dir library_dir, ours_dir;
    plant(library_dir);
    plant(ours_dir);
    std::error_code library_error;
    fs::create_directories(library_dir / c.path, library_error);
    int error = make_folders(ours_dir / c.path);
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(error, library_error.value()) << c.path;
    EXPECT_EQ(tree_of(ours_dir.path()), tree_of(library_dir.path())) << c.path;
    EXPECT_EQ(fs::is_directory(ours_dir / c.path), c.error == 0) << c.path;
  }
  EXPECT_EQ(make_folders(""), EINVAL);
}

// make_folders_beneath on the same tree: missing folders made one inside
// the other, a folder there taken as it is, a link (to a folder or to
// nothing) or a file among the parts refused at that part, and nothing made
// through a link.
TEST(Platform, MakeFoldersBeneathFollowsNoLink) {
  TEXPAGE_POSIX_ONLY("symbolic links");
  struct {
    std::vector<std::string> parts;
    int error;
    size_t failed_part;
    const char* made;  // a folder that is there afterwards, or ""
  } cases[] = {
      {{"a", "b", "c"}, 0, 0, "a/b/c"},
      {{"folder", "d"}, 0, 0, "folder/d"},
      {{}, 0, 0, ""},
      {{"folder_link", "e"}, ELOOP, 0, ""},
      {{"dangling", "f"}, ELOOP, 0, ""},
      {{"file", "g"}, ENOTDIR, 0, ""},
      {{"a", "folder_link"}, 0, 0, "a/folder_link"},  // a name that is a link elsewhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts.empty() ? std::string("none") : c.parts[0] + "/...");
    temp_dir dir;
    plant(dir);
    beneath_result result = make_folders_beneath(dir.path().string(), c.parts);
    EXPECT_EQ(result.error, c.error);
    if (c.error) {
      EXPECT_EQ(result.failed_part, c.failed_part);
    }
    if (*c.made) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / c.made)));
    }
  }
  temp_dir dir;
  plant(dir);
  make_folders_beneath(dir.path().string(), {"folder_link", "h"});
  EXPECT_FALSE(fs::exists(dir / "folder/h"));
}

}  // namespace
}  // namespace texpage
