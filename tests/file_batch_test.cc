// Files stored as a batch: nothing under a final name before the commit,
// every file whole after it, no temporary file left either way, a file that
// holds the bytes already left alone, for a batch kept open and one synced
// as a file system; and a file stored as a stream, its failures given back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/die.h"
#include "output/store.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_text;
using testing::temp_dir;
namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

size_t entries_in(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

ino_t inode_of(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(FileBatch, NothingInPlaceBeforeTheCommitEverythingAfter) {
  for (size_t count : {size_t(3), file_batch::max_open + 6}) {
    temp_dir dir;
    const std::string old_text = "old";
    testing::write_bytes(dir.path() / "f0", bytes_of(old_text));
    file_batch batch;
    std::string err;
    for (size_t k = 0; k < count; ++k)
      ASSERT_TRUE(stage_file(batch, dir / ("f" + std::to_string(k)),
                             bytes_of("new " + std::to_string(k)), "Error opening %s for writing\n",
                             &err))
          << err;
    EXPECT_EQ(batch.whole_file_system, count > file_batch::max_open) << count;
    // Only the old file and the temporary files so far.
    EXPECT_EQ(read_text(dir.path() / "f0"), old_text) << count;
    EXPECT_FALSE(fs::exists(dir.path() / "f1")) << count;
    EXPECT_EQ(entries_in(dir.path()), count + 1) << count;
    EXPECT_TRUE(commit_files(batch).empty()) << count;
    EXPECT_TRUE(batch.files.empty());
    EXPECT_EQ(entries_in(dir.path()), count) << count;
    for (size_t k = 0; k < count; ++k)
      EXPECT_EQ(read_text(dir.path() / ("f" + std::to_string(k))), "new " + std::to_string(k));
  }
}

TEST(FileBatch, ABatchDroppedUncommittedLeavesTheOldFiles) {
  for (size_t count : {size_t(2), file_batch::max_open + 1}) {
    temp_dir dir;
    testing::write_bytes(dir.path() / "f0", bytes_of("old"));
    {
      file_batch batch;
      std::string err;
      for (size_t k = 0; k < count; ++k)
        ASSERT_TRUE(stage_file(batch, dir / ("f" + std::to_string(k)), bytes_of("new"),
                               "Error opening %s for writing\n", &err))
            << err;
    }
    EXPECT_EQ(entries_in(dir.path()), 1u) << count;
    EXPECT_EQ(read_text(dir.path() / "f0"), "old") << count;
  }
}

TEST(FileBatch, AFileHoldingTheBytesIsLeftAloneAMissingFolderFails) {
  temp_dir dir;
  testing::write_bytes(dir.path() / "same", bytes_of("same"));
  ino_t before = inode_of(dir.path() / "same");
  file_batch batch;
  std::string err;
  EXPECT_TRUE(
      stage_file(batch, dir / "same", bytes_of("same"), "Error opening %s for writing\n", &err));
  EXPECT_TRUE(batch.files.empty());
  EXPECT_EQ(err, "");
  EXPECT_FALSE(
      stage_file(batch, dir / "no/such", bytes_of("x"), "Error opening %s for writing\n", &err));
  EXPECT_EQ(err, "Error opening " + (dir / "no/such") + " for writing\n");
  EXPECT_TRUE(commit_files(batch).empty());
  EXPECT_EQ(inode_of(dir.path() / "same"), before);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A stream's file is in place only once finish() succeeds, a new one or over
// an older one; a folder that is not there fails the opening, with the
// message, and leaves nothing behind.
TEST(FileStream, StoresOnFinishAndFailsAsAValue) {
  temp_dir dir;
  const std::string path = dir / "page.html";
  for (int round = 0; round < 2; ++round) {
    ino_t before = inode_of(path);
    std::string err;
    {
      file_stream stream;
      ASSERT_TRUE(stream.open(path, "Error opening %s for writing\n", &err)) << err;
      stream.write("<p>");
      stream.write(std::string(size_t(3) << 20, 'x'));
      EXPECT_EQ(inode_of(path), before) << round;
      ASSERT_TRUE(stream.finish(&err)) << err;
    }
    EXPECT_EQ(read_text(path), "<p>" + std::string(size_t(3) << 20, 'x'));
    EXPECT_EQ(entries_in(dir.path()), 1u) << round;
    // The same bytes again: the file in place is kept, not replaced.
    if (round == 1) {
      EXPECT_EQ(inode_of(path), before);
    }
  }
  std::string err;
  {
    file_stream stream;
    EXPECT_FALSE(stream.open(dir / "no/such.html", "Error opening %s for writing\n", &err));
  }
  EXPECT_EQ(err, "Error opening " + (dir / "no/such.html") + " for writing\n");
  // Dropped unfinished: its temporary file goes.
  {
    file_stream stream;
    ASSERT_TRUE(stream.open(dir / "other", "Error opening %s for writing\n", &err)) << err;
    stream.write("unfinished");
    EXPECT_EQ(entries_in(dir.path()), 2u);
  }
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace texpage
