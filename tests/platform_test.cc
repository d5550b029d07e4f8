// The system's room (src/platform): what every caller counts on, on the
// real file system of this machine.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::temp_dir;
using testing::write_bytes;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A handle closes once: when moved from, the new owner closes it, and an
// explicit close leaves nothing for the destructor.
TEST(Platform, HandlesCloseOnceAndMoveTheirFile) {
  temp_dir dir;
  write_bytes(dir / "f", {1, 2, 3});
  file_result opened = open_to_read(dir / "f");
  ASSERT_TRUE(opened.file.is_open()) << error_text(opened.error);
  file_handle moved = std::move(opened.file);
  EXPECT_FALSE(opened.file.is_open());
  ASSERT_TRUE(moved.is_open());
  uint8_t byte = 0;
  EXPECT_EQ(read_once(moved, {&byte, 1}, 2).count, 1u);
  EXPECT_EQ(byte, 3);
  EXPECT_EQ(moved.close(), 0);
  EXPECT_FALSE(moved.is_open());
  EXPECT_EQ(moved.close(), 0);  // closed already: nothing to do
  file_result missing = open_to_read(dir / "missing");
  EXPECT_FALSE(missing.file.is_open());
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(error_text(ENOENT), std::strerror(ENOENT));
}

// The one read loop: positioned from an offset, or on from where the file
// stands; it stops at the end of the file, and a FIFO refuses a positioned
// read without waiting.
TEST(Platform, ReadFullyReadsToTheEndPositionedOrNot) {
  temp_dir dir;
  write_bytes(dir / "f", {10, 11, 12, 13, 14});
  file_result opened = open_to_read(dir / "f");
  ASSERT_TRUE(opened.file.is_open());
  struct reading {
    std::optional<uint64_t> offset;
    size_t room;
    std::vector<uint8_t> expected;
  };
  const reading cases[] = {
      {0, 3, {10, 11, 12}},
      {2, 8, {12, 13, 14}},
      {5, 4, {}},
      {std::nullopt, 2, {10, 11}},      // where the file stands: its start
      {std::nullopt, 9, {12, 13, 14}},  // and on from the last read
  };
  for (const reading& c : cases) {
    std::vector<uint8_t> room(c.room, 0);
    io_result got = read_fully(opened.file, room, c.offset);
    EXPECT_EQ(got.error, 0);
    room.resize(got.count);
    EXPECT_EQ(room, c.expected) << c.room;
  }
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  file_result pipe = open_to_read(fifo);  // does not wait for a writer
  ASSERT_TRUE(pipe.file.is_open());
  uint8_t byte;
  EXPECT_EQ(read_fully(pipe.file, {&byte, 1}, 0).error, ESPIPE);
  ASSERT_TRUE(status_of(pipe.file));
  EXPECT_EQ(status_of(pipe.file)->kind, file_status::fifo);
}

// A temporary is created afresh or not at all; written, synced and renamed
// over an older file, which then holds its bytes.
TEST(Platform, ExclusiveCreationWriteSyncAndRenameOver) {
  temp_dir dir;
  write_bytes(dir / "final", {9});
  dir_result opened = open_dir(dir.path().string());
  ASSERT_TRUE(opened.dir.is_open());
  file_result created = create_exclusive(opened.dir, "tmp");
  ASSERT_TRUE(created.file.is_open()) << error_text(created.error);
  EXPECT_EQ(create_exclusive(opened.dir, "tmp").error, EEXIST);
  EXPECT_EQ(create_exclusive(dir / "tmp").error, EEXIST);
  EXPECT_EQ(write_all(created.file, bytes_of("new bytes")), 0);
  EXPECT_EQ(sync_file(created.file), 0);
  start_writeback(created.file);
  EXPECT_EQ(status_of(created.file)->size, 9u);
  EXPECT_EQ(created.file.close(), 0);
  EXPECT_EQ(rename_over(opened.dir, "tmp", "final"), 0);
  EXPECT_EQ(read_text(dir / "final"), "new bytes");
  EXPECT_EQ(rename_over(dir / "tmp", dir / "final"), ENOENT);
  EXPECT_EQ(remove_file(opened.dir, "final"), 0);
  EXPECT_EQ(remove_file(dir / "final"), ENOENT);
  EXPECT_EQ(sync_dir(opened.dir), 0);
  // The journal's form: created or emptied, never through a link.
  file_result journal = create_truncated(opened.dir, "journal");
  ASSERT_TRUE(journal.file.is_open());
  EXPECT_EQ(write_all(journal.file, bytes_of("long text")), 0);
  journal.file.close();
  journal = create_truncated(opened.dir, "journal");
  EXPECT_EQ(status_of(journal.file)->size, 0u);
  fs::create_symlink(dir / "journal", dir / "link");
  EXPECT_EQ(create_truncated(opened.dir, "link").error, ELOOP);
}

// A link is seen as a link or as what it points to, as asked; two names of
// one folder have one identity.
TEST(Platform, StatusFollowsLinksOnlyWhenAsked) {
  temp_dir dir;
  fs::create_directory(dir / "sub");
  write_bytes(dir / "sub/f", {1, 2});
  fs::create_symlink(dir / "sub/f", dir / "to_f");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct seen {
    std::string name;
    link_rule links;
    std::optional<enum file_status::kind> kind;
  };
  const seen cases[] = {
      {"sub", link_rule::follow, file_status::directory},
      {"sub/f", link_rule::refuse, file_status::regular},
      {"to_f", link_rule::refuse, file_status::link},
      {"to_f", link_rule::follow, file_status::regular},
      {"dangling", link_rule::refuse, file_status::link},
      {"dangling", link_rule::follow, std::nullopt},
  };
  dir_result opened = open_dir(dir.path().string());
  for (const seen& c : cases) {
    int error = 0;
    std::optional<file_status> by_path = status_at(dir / c.name, c.links, &error);
    std::optional<file_status> within = status_at(opened.dir, c.name, c.links);
    ASSERT_EQ(by_path.has_value(), c.kind.has_value()) << c.name;
    ASSERT_EQ(within.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) {
      EXPECT_EQ(error, ENOENT);
      continue;
    }
    EXPECT_EQ(by_path->kind, *c.kind) << c.name;
    EXPECT_EQ(within->kind, *c.kind) << c.name;
    EXPECT_EQ(by_path->id, within->id) << c.name;
  }
  EXPECT_EQ(status_at(dir / "to_f", link_rule::follow)->size, 2u);
  EXPECT_EQ(status_at(dir / "sub/../sub", link_rule::follow)->id,
            status_at(dir / "sub", link_rule::follow)->id);
  EXPECT_NE(status_at(dir / "sub", link_rule::follow)->id,
            status_at(dir.path().string(), link_rule::follow)->id);
  EXPECT_FALSE(open_to_read(dir / "to_f", link_rule::refuse).file.is_open());
  EXPECT_EQ(open_to_read(opened.dir, "to_f", link_rule::refuse).error, ELOOP);
  EXPECT_EQ(real_path(dir / "to_f"), fs::canonical(dir / "sub/f").string());
  EXPECT_FALSE(real_path(dir / "dangling"));
}

// A listing gives the names the filter keeps, through a handle (as often as
// asked, the handle left as it was) or a path; none for what is no folder.
TEST(Platform, ListingsKeepWhatTheFilterKeeps) {
  temp_dir dir;
  for (const char* name : {"a.gcz", "b.gcz", "c.txt", ".hidden.gcz"}) write_bytes(dir / name, {});
  fs::create_directory(dir / "d.gcz");
  auto gcz = [](const std::string& name) { return name.ends_with(".gcz"); };
  const std::vector<std::string> expected = {".hidden.gcz", "a.gcz", "b.gcz", "d.gcz"};
  dir_result opened = open_dir(dir.path().string());
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names = list_dir(opened.dir, gcz);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << round;
  }
  std::vector<std::string> names = list_dir(dir.path().string(), gcz);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  std::vector<std::string> all =
      list_dir(dir.path().string(), [](const std::string&) { return true; });
  EXPECT_EQ(all.size(), 5u);  // neither "." nor ".."
  EXPECT_TRUE(list_dir(dir / "c.txt", gcz).empty());
  EXPECT_TRUE(list_dir(dir / "missing", gcz).empty());
  EXPECT_EQ(open_dir(dir / "c.txt").error, ENOTDIR);
}

// An entry listing tells what each kept entry is without following a link,
// and whether a link leads to a folder; a folder that cannot be listed
// gives its reason and no entry.
TEST(Platform, EntryListingsTellWhatEachEntryIs) {
  temp_dir dir;
  write_bytes(dir / "file", {1});
  write_bytes(dir / ".hidden", {1});
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "file", dir / "to_file");
  fs::create_directory_symlink(dir / "sub", dir / "to_sub");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  dir_listing listing = list_entries(
      dir.path().string(), [](const std::string& name) { return !name.starts_with('.'); });
  EXPECT_EQ(listing.error, 0);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
  struct expected_entry {
    std::string name;
    enum file_status::kind kind;
    bool leads_to_folder;
  };
  const std::vector<expected_entry> expected = {
      {"dangling", file_status::link, false}, {"fifo", file_status::fifo, false},
      {"file", file_status::regular, false},  {"sub", file_status::directory, false},
      {"to_file", file_status::link, false},  {"to_sub", file_status::link, true},
  };
  ASSERT_EQ(listing.entries.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const dir_entry& got = listing.entries[k];
    EXPECT_EQ(got.name, expected[k].name);
    EXPECT_EQ(got.kind, expected[k].kind) << got.name;
    EXPECT_EQ(got.leads_to_folder, expected[k].leads_to_folder) << got.name;
    EXPECT_EQ(got.error, 0) << got.name;
  }
  auto all = [](const std::string&) { return true; };
  EXPECT_EQ(list_entries(dir / "missing", all).error, ENOENT);
  dir_listing of_file = list_entries(dir / "file", all);
  EXPECT_EQ(of_file.error, ENOTDIR);
  EXPECT_TRUE(of_file.entries.empty());
}

// A list file opens as a stream of its bytes, "\r\n" kept; a missing one
// does not open.
TEST(Platform, ListFilesOpenAsStreamsOfTheirBytes) {
  temp_dir dir;
  write_bytes(dir / "list", {'a', '\r', '\n', 'b'});
  std::FILE* file = open_stdio_to_read(dir / "list");
  ASSERT_NE(file, nullptr);
  char got[8] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got, file), 4u);
  std::fclose(file);
  EXPECT_EQ(std::string(got, 4), "a\r\nb");
  EXPECT_EQ(open_stdio_to_read(dir / "missing"), nullptr);
}

// One handle holds the directory's lock: another is refused at once, and
// takes it once the first handle goes.
TEST(Platform, TheDirectoryLockIsExclusiveUntilTheHandleGoes) {
  temp_dir dir;
  dir_result first = open_dir(dir.path().string());
  dir_result second = open_dir(dir.path().string());
  ASSERT_TRUE(first.dir.is_open() && second.dir.is_open());
  EXPECT_EQ(lock_dir(first.dir, false), 0);
  EXPECT_EQ(lock_dir(second.dir, false), EWOULDBLOCK);
  first = dir_result();
  EXPECT_EQ(lock_dir(second.dir, true), 0);
  std::optional<file_system_space> by_handle = free_space_of(second.dir);
  std::optional<file_system_space> by_path = free_space_of(dir.path().string());
  ASSERT_TRUE(by_handle && by_path);
  EXPECT_GT(by_handle->block, 0u);
  EXPECT_EQ(by_handle->block, by_path->block);
  EXPECT_FALSE(free_space_of(dir / "missing"));
  EXPECT_EQ(sync_file_system(second.dir), 0);
}

TEST(Platform, PathsSplitAtTheLastSeparator) {
  struct split {
    std::string path, folder, name;
  };
  const split cases[] = {
      {"name", "", "name"},
      {"dir/name", "dir/", "name"},
      {"/a/b/c.gcz", "/a/b/", "c.gcz"},
      {"dir/", "dir/", ""},
      {"/", "/", ""},
      {"", "", ""},
  };
  for (const split& c : cases) {
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(name_of(c.path), c.name) << c.path;
  }
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator('a'));
  EXPECT_EQ(current_folder(), fs::current_path().string());
}

TEST(Platform, ThisProcessIsAliveAndNonePastTheLargestId) {
  EXPECT_EQ(current_process_id(), uint64_t(::getpid()));
  EXPECT_FALSE(process_is_gone(current_process_id()));
  EXPECT_FALSE(process_is_gone(uint64_t(1) << 40));  // cannot be told: not gone
}

// Mapped memory is zero-filled and writable, the advice harmless.
TEST(Platform, MappedMemoryIsZeroFilledAndWritable) {
  const size_t length = size_t(4) << 20;
  auto* at = static_cast<uint8_t*>(map_memory(length));
  ASSERT_NE(at, nullptr);
  advise_huge_pages(at, length);
  EXPECT_TRUE(std::all_of(at, at + length, [](uint8_t b) { return b == 0; }));
  at[0] = 1;
  at[length - 1] = 2;
  EXPECT_EQ(at[0] + at[length - 1], 3);
  unmap_memory(at, length);
  release_free_heap();
}

}  // namespace
}  // namespace texpage
