// The output directory changes as one set, through the real binary on real
// file systems: full disks, file size limits, runs killed at many points,
// runs at the same time, journals and leftovers of earlier runs.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <utime.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/pool.h"
#include "input/formats/tga_write.h"
#include "output/output_set.h"
#include "output/store.h"
#include "platform/files.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_bytes;
using testing::read_text;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

using file_set = std::map<std::string, std::vector<uint8_t>>;

struct image {
  std::string name;
  uint16_t width, height;
  uint32_t pixel;
};

// Writes each image as DIR/NAME.tga (solid, run-length encoded) and returns
// their paths.
std::vector<std::string> write_images(const fs::path& dir, const std::vector<image>& images) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (const image& i : images) {
    std::vector<uint32_t> pixels(size_t(i.width) * i.height, i.pixel);
    tga_layout layout;
    layout.rle = true;
    paths.push_back((dir / (i.name + ".tga")).string());
    write_bytes(paths.back(), encode_tga(i.width, i.height, pixels, layout));
  }
  return paths;
}

std::vector<std::string> command(const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  args.push_back("out");
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

// texpage run in `cwd`, writing into cwd/out.
testing::run_result run_in(const fs::path& cwd, const std::vector<std::string>& inputs,
                           rlim_t file_size_limit = RLIM_INFINITY,
                           const std::vector<std::string>& options = {}) {
  return testing::run_texpage(command(inputs, options),
                              {.cwd = cwd.string(), .file_size_limit = file_size_limit});
}

// What a directory holds: the output files, and what runs leave beside them.
struct look {
  file_set finals;
  bool journal = false;
  int temporaries = 0;
};

look look_at(const fs::path& dir) {
  look seen;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == journal_file_name)
      seen.journal = true;
    else if (is_temporary_file_name(name))
      ++seen.temporaries;
    else
      seen.finals[name] = read_bytes(entry.path());
  }
  return seen;
}

// The complete output of `inputs`, made in a directory of its own (the
// index names "out", so it is made under that name).
file_set reference_output(const fs::path& work, const std::vector<std::string>& inputs) {
  fs::path cwd = work / ("ref-" + std::to_string(std::hash<std::string>()(inputs[0])));
  fs::remove_all(cwd);
  fs::create_directories(cwd / "out");
  auto result = run_in(cwd, inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  file_set files = look_at(cwd / "out").finals;
  fs::remove_all(cwd);
  return files;
}

void put_set(const fs::path& out, const file_set& files) {
  for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) write_bytes(out / name, bytes);
}

enum class whole { old_set, new_set, mixed };

whole classify(const file_set& finals, const file_set& old_files, const file_set& new_files) {
  if (finals == old_files) return whole::old_set;
  if (finals == new_files) return whole::new_set;
  return whole::mixed;
}

const std::string normal_progress_tail =
    "Writing out GCZ files ... Done\nCreating SYSTEM.IDX ... Done\n";

// An old 1-page set replaced by a 3-page one whose every file differs.
struct one_to_three {
  std::vector<std::string> old_inputs, new_inputs;
  file_set old_files, new_files;
  explicit one_to_three(const fs::path& work) {
    old_inputs = write_images(work / "old", {{"a", 4, 4, 0xFF2040C0}, {"b", 4, 4, 0xFF00FF00}});
    new_inputs =
        write_images(work / "new", {{"post", 2, 3000, 0xFF0000FF}, {"q", 4, 4, 0xFFFFFFFF}});
    old_files = reference_output(work, old_inputs);
    new_files = reference_output(work, new_inputs);
  }
};

#ifndef _WIN32
// A tmpfs of its own, unmounted at the end.
struct small_tmpfs {
  fs::path at;
  bool mounted = false;
  std::string failure;
  small_tmpfs(const fs::path& where, const char* size) : at(where) {
    fs::create_directories(at);
    std::string options = std::string("size=") + size;
    if (::mount("texpage-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted = true;
    else
      failure = std::strerror(errno);
  }
  ~small_tmpfs() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // Why a test that needs it is skipped.
  std::string skip_reason() const {
    return "cannot mount a tmpfs here (" + failure + "); it needs root or CAP_SYS_ADMIN";
  }
};
#endif

// The full-disk tests: a temporary directory, and in it the small file
// systems a test mounts, unmounted at its end. A test whose mount fails is
// skipped with the reason.
class FullDisk : public ::testing::Test {
 protected:
  temp_dir work;
#ifndef _WIN32
  // Mounts a tmpfs with `options` at work/`name` and gives its path; marks
  // the test skipped (IsSkipped()) where this machine does not allow it.
  fs::path mount(const std::string& name, const char* options) {
    if (IsSkipped()) return {};
    const small_tmpfs& disk = disks_.emplace_back(work.path() / name, options);
    if (!disk.mounted) skip(disk.skip_reason());
    return disk.at;
  }

 private:
  void skip(const std::string& reason) {
    GTEST_SKIP() << reason;
  }

  std::list<small_tmpfs> disks_;
#endif
};

#ifndef _WIN32
uint64_t free_bytes(const fs::path& dir) {
  struct statvfs info;
  if (::statvfs(dir.c_str(), &info) != 0) return 0;
  return uint64_t(info.f_bavail) * info.f_frsize;
}
#endif

// Sweeps the free space of a small file system across the amounts where an
// old 1-page set is replaced by a 3-page one: coarse steps over the whole
// range and 4 KiB steps around the amount the set needs. Every run leaves
// the old set or the new set, whole, and no temporary file.
TEST_F(FullDisk, EveryFreeSpaceAmountLeavesOneWholeSet) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts");
#ifndef _WIN32
  const fs::path disk = mount("disk", "12m");
  if (IsSkipped()) return;
  one_to_three sets(work.path());
  fs::path out = disk / "out";
  fs::create_directory(out);

  auto run_with_free = [&](uint64_t wanted, whole& outcome, std::string& err) -> bool {
    fs::remove(disk / "filler");
    put_set(out, sets.old_files);
    uint64_t available = free_bytes(disk);
    if (wanted > available) return false;
    int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    if (available > wanted) {
      EXPECT_EQ(::posix_fallocate(fd, 0, off_t(available - wanted)), 0);
    }
    ::close(fd);
    EXPECT_EQ(free_bytes(disk), wanted);
    auto result = run_in(disk, sets.new_inputs);
    err = result.err;
    look seen = look_at(out);
    EXPECT_EQ(seen.temporaries, 0) << wanted << " bytes free";
    EXPECT_FALSE(seen.journal) << wanted << " bytes free";
    outcome = classify(seen.finals, sets.old_files, sets.new_files);
    EXPECT_EQ(result.status, outcome == whole::new_set ? 0 : 1) << wanted << ": " << result.err;
    return true;
  };

  int tried = 0, old_kept = 0, replaced = 0, mixed = 0, refused_early = 0;
  uint64_t needed = 0;
  auto tally = [&](uint64_t wanted) {
    whole outcome;
    std::string err;
    if (!run_with_free(wanted, outcome, err)) return;
    ++tried;
    (outcome == whole::old_set ? old_kept : outcome == whole::new_set ? replaced : mixed)++;
    if (outcome == whole::old_set) {
      // Refused before writing, with both figures, or a write error.
      size_t at = err.find("out: Not enough free space: the changed files need ");
      if (at != std::string::npos) {
        ++refused_early;
        unsigned long long need = 0, have = 0;
        ASSERT_EQ(std::sscanf(err.c_str() + at,
                              "out: Not enough free space: the changed files need %llu bytes, "
                              "the file system has %llu bytes free",
                              &need, &have),
                  2)
            << err;
        EXPECT_EQ(have, wanted);
        EXPECT_GT(need, have);
        needed = need;
      } else {
        EXPECT_NE(err.find("Error writing file ("), std::string::npos) << err;
      }
    }
  };
  const uint64_t step = 128 * 1024;
  for (uint64_t wanted = 0; wanted <= 8 * 1024 * 1024; wanted += step) tally(wanted);
  EXPECT_GT(needed, 0u) << "no run was refused for want of space";
  if (needed > 0)
    for (uint64_t wanted = needed - 32 * 1024; wanted <= needed + 32 * 1024; wanted += 4096)
      tally(wanted);
  std::printf(
      "full-disk sweep: %d amounts, %d kept the old set (%d refused before writing), "
      "%d wrote the new set, %d mixed\n",
      tried, old_kept, refused_early, replaced, mixed);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(replaced, 0);
#endif
}

// Only the files that change need room: with the old set in place and room
// for the one page that changes but not for every page, the run writes the
// new set (page files are written while later pages are being built only
// when there is room for all of them).
TEST_F(FullDisk, OnlyTheChangedFilesNeedRoom) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts");
#ifndef _WIN32
  const fs::path disk = mount("disk", "12m");
  if (IsSkipped()) return;
  // Three pages: "wide" fills the top 3000 rows nearly across, so "dot"
  // goes below it, onto page 2; only its colour differs between the sets.
  std::vector<std::string> old_inputs = write_images(
      work.path() / "old", {{"wide", 1021, 3000, 0xFF2040C0}, {"dot", 4, 4, 0xFF00FF00}});
  std::vector<std::string> new_inputs = write_images(
      work.path() / "new", {{"wide", 1021, 3000, 0xFF2040C0}, {"dot", 4, 4, 0xFFFF0000}});
  file_set old_files = reference_output(work.path(), old_inputs);
  file_set new_files = reference_output(work.path(), new_inputs);
  ASSERT_EQ(old_files.size(), 4u);
  for (const char* same : {"0.gcz", "1.gcz", "SYSTEM.IDX"})
    ASSERT_EQ(old_files.at(same), new_files.at(same)) << same;
  ASSERT_NE(old_files.at("2.gcz"), new_files.at("2.gcz"));

  fs::path out = disk / "out";
  fs::create_directory(out);
  put_set(out, old_files);
  uint64_t page = new_files.at("2.gcz").size();
  uint64_t wanted = (page + 64 * 1024) / 4096 * 4096;  // one page and a little, not three
  uint64_t available = free_bytes(disk);
  ASSERT_GT(available, wanted);
  int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, off_t(available - wanted)), 0);
  ::close(fd);
  ASSERT_EQ(free_bytes(disk), wanted);
  ASSERT_LT(free_bytes(disk), 3 * page);

  auto result = run_in(disk, new_inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, new_files);
  EXPECT_EQ(seen.temporaries, 0);
  EXPECT_FALSE(seen.journal);
#endif
}

// The room is checked before the first file that changes is written, under
// its line: when only the index changes, a full disk refuses the set after
// the pages' line is done, and nothing is written.
TEST_F(FullDisk, OnlyTheIndexChangingIsRefusedUnderItsLine) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts");
#ifndef _WIN32
  const fs::path disk = mount("disk", "4m");
  if (IsSkipped()) return;
  std::vector<std::string> old_inputs =
      write_images(work.path() / "old", {{"a", 4, 4, 0xFF2040C0}, {"b", 4, 4, 0xFF00FF00}});
  // The same pixels under other names.
  std::vector<std::string> renamed =
      write_images(work.path() / "renamed", {{"c", 4, 4, 0xFF2040C0}, {"d", 4, 4, 0xFF00FF00}});
  file_set old_files = reference_output(work.path(), old_inputs);
  fs::path out = disk / "out";
  fs::create_directory(out);
  put_set(out, old_files);
  int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, off_t(free_bytes(disk))), 0);
  ::close(fd);
  ASSERT_EQ(free_bytes(disk), 0u);

  auto result = run_in(disk, renamed);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Writing out GCZ files ... Done\nCreating SYSTEM.IDX ... out: Not "
                            "enough free space: the changed files need "),
            std::string::npos)
      << result.err;
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, old_files);
  EXPECT_EQ(seen.temporaries, 0);
  EXPECT_FALSE(seen.journal);
#endif
}

// The same with a file size limit, which the free-space check cannot see:
// the write of a page, or of the index alone, fails part way at every limit
// below its size.
TEST_F(FullDisk, FileSizeLimitsLeaveOneWholeSet) {
  TEXPAGE_POSIX_ONLY("file size limits (RLIMIT_FSIZE)");
#ifndef _WIN32
  one_to_three sets(work.path());
  // Only the index changes: the same pixels under other names.
  std::vector<std::string> renamed =
      write_images(work.path() / "renamed", {{"c", 4, 4, 0xFF2040C0}, {"d", 4, 4, 0xFF00FF00}});
  file_set renamed_files = reference_output(work.path(), renamed);
  ASSERT_EQ(renamed_files.at("0.gcz"), sets.old_files.at("0.gcz"));
  ASSERT_NE(renamed_files.at("SYSTEM.IDX"), sets.old_files.at("SYSTEM.IDX"));

  struct {
    const std::vector<std::string>& inputs;
    const file_set& new_files;
    size_t largest;  // the largest file that changes
  } cases[] = {{sets.new_inputs, sets.new_files, gcz_file_size},
               {renamed, renamed_files, renamed_files.at("SYSTEM.IDX").size()}};
  fs::create_directory(work.path() / "out");
  int tried = 0, mixed = 0;
  for (const auto& c : cases) {
    std::vector<rlim_t> limits = {1, 4096, c.largest / 2, c.largest - 1, c.largest};
    // The limit holds for standard error too (a file here): below a few
    // hundred bytes the messages are cut.
    const rlim_t room_for_messages = 1024;
    for (rlim_t limit : limits) {
      put_set(work.path() / "out", sets.old_files);
      auto result = run_in(work.path(), c.inputs, limit);
      look seen = look_at(work.path() / "out");
      whole outcome = classify(seen.finals, sets.old_files, c.new_files);
      ++tried;
      mixed += outcome == whole::mixed;
      EXPECT_EQ(seen.temporaries, 0);
      EXPECT_FALSE(seen.journal);
      if (limit < c.largest) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(outcome, whole::old_set) << "limit " << limit;
        if (limit >= room_for_messages) {
          EXPECT_TRUE(result.err.ends_with(": Error writing file (File too large)\n"))
              << result.err;
        }
      } else {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(outcome, whole::new_set) << "limit " << limit;
      }
    }
  }
  std::printf("file-size-limit sweep: %d limits, %d mixed\n", tried, mixed);
  EXPECT_EQ(mixed, 0);
#endif
}

// Sets of `rows` / 1024 pages (rounded up) with the same file names and
// different pixels.
std::vector<image> tall_set(uint16_t rows, uint32_t pixel) {
  return {{"tall", 3, rows, pixel}, {"wide", 1000, 60, pixel ^ 0x00FFFFFF}, {"dot", 9, 9, pixel}};
}
std::vector<image> five_pages(uint32_t pixel) {
  return tall_set(4800, pixel);
}

// SIGKILL as each temporary file and the journal appear, after each rename,
// and at random moments. After each, the directory holds a whole set, or a
// journal (which texpage-view reports); one more run of the same command
// completes the journal, and then has no page to write (a file size limit
// of 4 KiB, room for its messages, would stop any page write): the set is
// then the new one. With --prune the old set is taller (8 pages): the
// removals of its last three page files are in the journal too, and kills
// also land after the first and the last of them.
void kill_at_many_points(bool prune) {
  temp_dir work;
  std::vector<std::string> options;
  if (prune) options.push_back("--prune");
  std::vector<std::string> old_inputs = write_images(
      work.path() / "old", prune ? tall_set(8000, 0xFF112233) : five_pages(0xFF112233));
  std::vector<std::string> new_inputs = write_images(work.path() / "new", five_pages(0x80CCDDEE));
  file_set old_files = reference_output(work.path(), old_inputs);
  file_set new_files = reference_output(work.path(), new_inputs);
  ASSERT_EQ(old_files.size(), prune ? 9u : 6u);
  fs::path out = work.path() / "out";
  fs::create_directory(out);

  // How long a whole run takes here, for the random delays.
  put_set(out, old_files);
  auto started = clock_type::now();
  ASSERT_EQ(run_in(work.path(), new_inputs, RLIM_INFINITY, options).status, 0);
  ASSERT_EQ(
      look_at(out).finals, prune ? new_files : [&] {
        file_set kept = old_files;
        for (const auto& [name, bytes] : new_files) kept[name] = bytes;
        return kept;
      }());
  auto run_time =
      std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - started);

  enum kind { when_appears, after_rename, after_delay };
  struct kill_point {
    kind how;
    std::string name;
    std::chrono::microseconds delay{0};
  };
  std::vector<kill_point> points;
  for (const char* name : {"0.gcz", "1.gcz", "2.gcz", "3.gcz", "4.gcz", "SYSTEM.IDX"})
    points.push_back({when_appears, temporary_file_prefix + std::string(name)});
  points.push_back({when_appears, journal_file_name});
  for (const char* name : {"0.gcz", "2.gcz", "4.gcz", "SYSTEM.IDX"})
    points.push_back({after_rename, name});
  if (prune)
    for (const char* name : {"5.gcz", "7.gcz"}) points.push_back({after_rename, name});
  std::mt19937 random(12);
  std::uniform_int_distribution<long> spread(0, long(run_time.count() * 3 / 2));
  for (int i = 0; i < 40; ++i)
    points.push_back({after_delay, "", std::chrono::microseconds(spread(random))});

  auto identity = [&](const std::string& name) {
    std::optional<file_status> status = status_at((out / name).string(), link_rule::follow);
    return status ? status->id : file_id{};
  };
  auto appeared = [&](const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().filename().string().starts_with(prefix)) return true;
    return false;
  };

  int kills = 0, finished_first = 0, with_journal = 0, with_temporaries = 0, mixed = 0;
  int old_after = 0, new_after = 0;
  for (const kill_point& point : points) {
    put_set(out, old_files);
    file_id before = point.how == after_rename ? identity(point.name) : file_id{};
    testing::child_process child =
        testing::spawn_texpage(command(new_inputs, options), {.cwd = work.path().string()},
                               work / "stdout", work / "stderr");
    auto start = clock_type::now();
    bool done = false;
    if (point.how == after_delay) {
      std::this_thread::sleep_for(point.delay);
    } else {
      while (clock_type::now() - start < std::chrono::seconds(10)) {
        if (point.how == when_appears ? appeared(point.name) : identity(point.name) != before)
          break;
        if (testing::has_ended(child)) {
          done = true;
          break;
        }
      }
    }
    if (!done) {
      testing::kill_now(child);
      ++kills;
    } else {
      ++finished_first;
    }

    look seen = look_at(out);
    with_journal += seen.journal;
    with_temporaries += seen.temporaries > 0;
    if (seen.journal) {
      auto view = testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = work.path().string()});
      EXPECT_EQ(view.status, 1);
      EXPECT_NE(view.err.find("out/.texpage-journal: journal of an interrupted run"),
                std::string::npos)
          << view.err;
    } else if (classify(seen.finals, old_files, new_files) == whole::mixed) {
      ++mixed;
      ADD_FAILURE() << "a mixed set without a journal, kill point " << point.name << " "
                    << point.delay.count() << " us";
    }

    bool complete_journal =
        seen.journal && parse_journal(read_text(out / journal_file_name)).has_value();
    auto again = run_in(work.path(), new_inputs, 4096, options);
    look after = look_at(out);
    EXPECT_FALSE(after.journal);
    EXPECT_EQ(after.temporaries, 0);
    whole outcome = classify(after.finals, old_files, new_files);
    if (outcome == whole::mixed) {
      ++mixed;
      ADD_FAILURE() << "a mixed set after the next run, kill point " << point.name;
    }
    old_after += outcome == whole::old_set;
    new_after += outcome == whole::new_set;
    if (seen.journal) {
      // Killed while writing the journal itself: no rename had begun. Where
      // no file size limit holds the next run back (Windows), it writes the
      // new set itself.
      bool complete = complete_journal;
      bool new_set = complete || !testing::file_size_limits;
      EXPECT_EQ(outcome, new_set ? whole::new_set : whole::old_set);
      EXPECT_EQ(again.status, new_set ? 0 : 1) << again.err;
      EXPECT_NE(again.err.find(complete ? "out: Completed an interrupted run: renamed "
                                        : "out/.texpage-journal: Removed an incomplete journal"),
                std::string::npos)
          << again.err;
    }
  }
  std::printf(
      "killed runs%s: %zu kill points, %d killed (%d finished first), %d left a journal, "
      "%d left temporary files; after the next run %d old, %d new, %d mixed\n",
      prune ? " with --prune" : "", points.size(), kills, finished_first, with_journal,
      with_temporaries, old_after, new_after, mixed);
  EXPECT_EQ(mixed, 0);
  // The kills must land inside the writes for the test to mean anything.
  EXPECT_GT(with_temporaries, 0);
  EXPECT_GT(with_journal, 0);
}

TEST(Killed, EveryKillLeavesAWholeSetOrAJournalThatCompletesIt) {
  kill_at_many_points(false);
}

TEST(Killed, WithPruneEveryKillLeavesAWholeSetOrAJournalThatCompletesIt) {
  kill_at_many_points(true);
}

// Eight runs with different inputs into one directory at once: each waits
// for the one before, all succeed, and the directory is exactly one run's
// complete output.
TEST(Concurrent, EightRunsLeaveExactlyOneRunsOutput) {
  temp_dir work;
  const int runs = 8, trials = 3;
  std::vector<std::vector<std::string>> inputs;
  std::vector<file_set> outputs;
  for (int r = 0; r < runs; ++r) {
    uint32_t pixel = 0xFF000000u | uint32_t(r * 0x1F3A57);
    std::string set = "set" + std::to_string(r);
    // Two pages each, and an index that names this set's own images.
    inputs.push_back(write_images(work.path() / set, {{"post" + std::to_string(r), 2, 1500, pixel},
                                                      {"dot" + std::to_string(r), 5, 5, ~pixel}}));
    outputs.push_back(reference_output(work.path(), inputs.back()));
  }
  std::string waiting = "out: waiting for another texpage run on this directory ...\n";
  int waited = 0;
  for (int trial = 0; trial < trials; ++trial) {
    fs::remove_all(work.path() / "out");
    fs::create_directory(work.path() / "out");
    std::vector<testing::child_process> children;
    for (int r = 0; r < runs; ++r)
      children.push_back(testing::spawn_texpage(
          command(inputs[size_t(r)]), {.cwd = work.path().string()},
          work / ("stdout" + std::to_string(r)), work / ("stderr" + std::to_string(r))));
    for (int r = 0; r < runs; ++r) {
      EXPECT_EQ(testing::wait_for(children[size_t(r)]), 0) << "run " << r;
      std::string err = read_text(work / ("stderr" + std::to_string(r)));
      if (size_t at = err.find(waiting); at != std::string::npos) {
        err.erase(at, waiting.size());
        ++waited;
      }
      EXPECT_TRUE(err.ends_with("Done\n" + normal_progress_tail)) << err;
    }
    look seen = look_at(work.path() / "out");
    EXPECT_FALSE(seen.journal);
    EXPECT_EQ(seen.temporaries, 0);
    int matches = 0;
    for (const file_set& output : outputs) matches += seen.finals == output;
    EXPECT_EQ(matches, 1) << "trial " << trial << ": not exactly one run's output";
  }
  std::printf("concurrent runs: %d trials of %d runs, %d runs waited\n", trials, runs, waited);
}

// A run that finds the directory locked says so once, writes nothing while
// it waits, and goes on when the lock is released.
TEST(Lock, ASecondRunWaitsWithOneLineAndWritesNothingMeanwhile) {
  TEXPAGE_POSIX_ONLY("flock on the directory");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  int held = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  pid_t child = testing::spawn_texpage(command(inputs), {.cwd = work.path().string()},
                                       work / "stdout", work / "stderr");
  std::string waiting = "out: waiting for another texpage run on this directory ...\n";
  auto start = clock_type::now();
  while (read_text(work / "stderr").find(waiting) == std::string::npos &&
         clock_type::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "it did not wait";
  ::close(held);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(work / "stderr"),
            "Reading TGA files ... 2 read\nArranging subtextures ...\nmaxy = 4\n" + waiting +
                "Allocating a huge amount of memory and generating GC files ... Done\n" +
                normal_progress_tail);
  EXPECT_EQ(look_at(out).finals.size(), 2u);
#endif
}

// A run whose outputs are all unchanged writes nothing at all: not even a
// temporary file or a journal, which would change the directory's time.
TEST(Unchanged, ARunThatChangesNothingLeavesTheDirectoryAsItWas) {
  TEXPAGE_POSIX_ONLY("utime and st_mtime");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"tall", 4, 2000, 0xFF00FF00}});
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  ASSERT_EQ(run_in(work.path(), inputs).status, 0);
  struct utimbuf old_time = {1000000000, 1000000000};
  for (const auto& entry : fs::directory_iterator(out))
    ASSERT_EQ(::utime(entry.path().c_str(), &old_time), 0);
  ASSERT_EQ(::utime(out.c_str(), &old_time), 0);
  auto result = run_in(work.path(), inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info;
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
  for (const auto& entry : fs::directory_iterator(out)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000) << entry.path();
  }
#endif
}

TEST(Journal, TextRoundTripsAndAnythingElseIsRefused) {
  std::vector<journal_entry> entries = {{".texpage-tmp.0.gcz.12.0", "0.gcz"},
                                        {".texpage-tmp.SYSTEM.IDX.12.3", "SYSTEM.IDX"}};
  std::string text = journal_text(entries);
  auto parsed = parse_journal(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].temporary, entries[1].temporary);
  EXPECT_EQ((*parsed)[1].final_name, "SYSTEM.IDX");

  std::string flipped = text;
  flipped[20] ^= 1;
  std::vector<std::pair<std::string, std::string>> bad = {
      {"cut before its end line", text.substr(0, text.rfind("end "))},
      {"cut inside its end line", text.substr(0, text.size() - 3)},
      {"a byte changed", flipped},
      {"empty", ""},
      {"no entries", journal_text({})},
      {"a path outside",
       journal_text(std::vector<journal_entry>{{".texpage-tmp.SYSTEM.IDX.1.0", "../SYSTEM.IDX"}})},
      {"an absolute path",
       journal_text(std::vector<journal_entry>{{".texpage-tmp.x.1.0", "/etc/passwd"}})},
      {"a file not of this tool",
       journal_text(std::vector<journal_entry>{{".texpage-tmp.notes.1.0", "notes"}})},
      {"a temporary of another file",
       journal_text(std::vector<journal_entry>{{".texpage-tmp.1.gcz.1.0", "0.gcz"}})},
      {"a temporary that is not ours",
       journal_text(std::vector<journal_entry>{{"0.gcz.new", "0.gcz"}})},
  };
  // Removals: page file names only, spelt as texpage spells them, and none
  // that the journal also renames into place.
  for (const char* name : {"SYSTEM.IDX", "40.gcz", "05.gcz", "A.gcz", "../0.gcz", "1.gcz.x", ""})
    bad.push_back({std::string("a removal of ") + name,
                   journal_text(std::vector<journal_entry>{{"", name, true}})});
  bad.push_back({"a removal of a file renamed into place",
                 journal_text(std::vector<journal_entry>{{".texpage-tmp.0.gcz.12.0", "0.gcz"},
                                                         {"", "0.gcz", true}})});
  for (const auto& [what, journal] : bad) EXPECT_FALSE(parse_journal(journal)) << what;

  std::vector<journal_entry> with_removals = {
      {".texpage-tmp.0.gcz.12.0", "0.gcz"}, {"", "1.gcz", true}, {"", "3f.gcz", true}};
  parsed = parse_journal(journal_text(with_removals));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_FALSE((*parsed)[0].removal);
  EXPECT_TRUE((*parsed)[1].removal);
  EXPECT_EQ((*parsed)[2].final_name, "3f.gcz");
  EXPECT_TRUE((*parsed)[2].removal);
  EXPECT_TRUE(parse_journal(journal_text(std::vector<journal_entry>{{"", "5.gcz", true}})));
}

// A journal of renames alone is byte for byte what earlier versions wrote
// (and what a run without --prune writes), and it is read as before.
TEST(Journal, RenamesAloneAreWrittenAndReadAsBefore) {
  const std::string earlier =
      "texpage journal\n.texpage-tmp.0.gcz.77.0 0.gcz\n.texpage-tmp.SYSTEM.IDX.77.0 SYSTEM.IDX\n"
      "end 86b05cba5a231df8\n";
  std::vector<journal_entry> entries = {{".texpage-tmp.0.gcz.77.0", "0.gcz"},
                                        {".texpage-tmp.SYSTEM.IDX.77.0", "SYSTEM.IDX"}};
  EXPECT_EQ(journal_text(entries), earlier);
  auto parsed = parse_journal(earlier);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ((*parsed)[k].temporary, entries[k].temporary);
    EXPECT_EQ((*parsed)[k].final_name, entries[k].final_name);
    EXPECT_FALSE((*parsed)[k].removal);
  }
}

// A journal left by a run killed while renaming: texpage-view reports it and
// the temporary files, and the next run completes the renames first.
TEST(Journal, TheNextRunCompletesTheRenames) {
  TEXPAGE_POSIX_ONLY("file size limits (RLIMIT_FSIZE) and inode numbers");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> a =
      write_images(work.path() / "a", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  std::vector<std::string> b =
      write_images(work.path() / "b", {{"c", 6, 6, 0xFF00FFFF}, {"d", 4, 4, 0xFFFF00FF}});
  file_set a_files = reference_output(work.path(), a), b_files = reference_output(work.path(), b);
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  // Set b is in place; set a waits under temporary names, its journal
  // written, page 0 already renamed.
  put_set(out, b_files);
  write_bytes(out / "0.gcz", a_files.at("0.gcz"));
  write_bytes(out / ".texpage-tmp.SYSTEM.IDX.77.0", a_files.at("SYSTEM.IDX"));
  std::vector<journal_entry> entries = {{".texpage-tmp.0.gcz.77.0", "0.gcz"},
                                        {".texpage-tmp.SYSTEM.IDX.77.0", "SYSTEM.IDX"}};
  std::string text = journal_text(entries);
  write_bytes(out / journal_file_name, std::vector<uint8_t>(text.begin(), text.end()));
  write_bytes(out / ".texpage-tmp.1.gcz.5.0", {1, 2, 3});  // named by no journal

  auto view = testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = work.path().string()});
  EXPECT_EQ(view.status, 1);
  for (const char* line :
       {"out/.texpage-journal: journal of an interrupted run: its files are only partly renamed "
        "into place; run texpage again to complete it\n",
        "out/.texpage-tmp.1.gcz.5.0: temporary file left by an interrupted run",
        "out/.texpage-tmp.SYSTEM.IDX.77.0: temporary file left by an interrupted run"})
    EXPECT_NE(view.err.find(line), std::string::npos) << line << "\n" << view.err;

  // Set a's own command with no room to write a page (the limit leaves room
  // for the messages): the completed journal must leave nothing to write, and
  // the index must be the renamed temporary file itself.
  struct stat info;
  ASSERT_EQ(::stat((out / ".texpage-tmp.SYSTEM.IDX.77.0").c_str(), &info), 0);
  ino_t renamed_index = info.st_ino;
  auto result = run_in(work.path(), a, 4096);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\nout: Completed an interrupted run: renamed 1 of its 2 files "
                            "into place\nAllocating a huge amount of memory and generating GC "
                            "files ... Done\nWriting out GCZ files ... Done\n"),
            std::string::npos)
      << result.err;
  ASSERT_EQ(::stat((out / "SYSTEM.IDX").c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, renamed_index);
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, a_files);
  EXPECT_FALSE(seen.journal);
  EXPECT_EQ(seen.temporaries, 0);
  EXPECT_EQ(testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = work.path().string()}).status,
            0);
#endif
}

// A journal of a --prune run killed part way: the 3-page set in place, the
// 1-page set's page 0 renamed and its index waiting, page 1 removed and
// page 2 not yet. The next run, without --prune, completes the renames and
// the removals: the 1-page set alone.
TEST(Journal, TheNextRunCompletesTheRemovalsToo) {
  temp_dir work;
  one_to_three sets(work.path());
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  put_set(out, sets.new_files);
  write_bytes(out / "0.gcz", sets.old_files.at("0.gcz"));
  write_bytes(out / ".texpage-tmp.SYSTEM.IDX.77.0", sets.old_files.at("SYSTEM.IDX"));
  fs::remove(out / "1.gcz");
  std::vector<journal_entry> entries = {{".texpage-tmp.0.gcz.77.0", "0.gcz"},
                                        {".texpage-tmp.SYSTEM.IDX.77.0", "SYSTEM.IDX"},
                                        {"", "1.gcz", true},
                                        {"", "2.gcz", true}};
  std::string text = journal_text(entries);
  write_bytes(out / journal_file_name, std::vector<uint8_t>(text.begin(), text.end()));

  auto result = run_in(work.path(), sets.old_inputs, 4096);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\nout: Completed an interrupted run: renamed 1 of its 2 files into "
                            "place, removed 1 of its 2 page files that its index does not name\n"),
            std::string::npos)
      << result.err;
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, sets.old_files);
  EXPECT_FALSE(seen.journal);
  EXPECT_EQ(seen.temporaries, 0);
}

// A journal that is incomplete or names anything but this tool's files in
// this directory renames nothing; leftovers of this tool go, other hidden
// files stay.
TEST(Journal, AForeignOrIncompleteJournalRenamesNothing) {
  temp_dir work;
  std::vector<std::string> a =
      write_images(work.path() / "a", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  file_set a_files = reference_output(work.path(), a);
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  write_bytes(work.path() / "escape", {7, 7, 7});
  std::string outside =
      journal_text(std::vector<journal_entry>{{".texpage-tmp.SYSTEM.IDX.1.0", "../escape"}});
  std::string valid =
      journal_text(std::vector<journal_entry>{{".texpage-tmp.SYSTEM.IDX.1.0", "SYSTEM.IDX"}});
  for (const std::string& journal : {outside, valid.substr(0, valid.size() - 5)}) {
    put_set(out, a_files);
    write_bytes(out / ".texpage-tmp.SYSTEM.IDX.1.0", {9, 9});
    write_bytes(out / journal_file_name, std::vector<uint8_t>(journal.begin(), journal.end()));
    write_bytes(out / ".0.gcz.tmp-12-0", {1});  // an earlier version's temporary
    write_bytes(out / ".hidden", {4});          // not ours
    auto result = run_in(work.path(), a);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("out/.texpage-journal: Removed an incomplete journal; no file was "
                              "renamed\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_bytes(work.path() / "escape"), (std::vector<uint8_t>{7, 7, 7}));
    look seen = look_at(out);
    file_set expected = a_files;
    expected[".hidden"] = {4};
    EXPECT_EQ(seen.finals, expected);
    EXPECT_FALSE(seen.journal);
    EXPECT_EQ(seen.temporaries, 0);
  }
}

// ---------------------------------------------------------------------------
// Side files: the report and the dependency file.

// The command of run_in with options in front.
testing::run_result run_with(const fs::path& cwd, const std::vector<std::string>& options,
                             const std::vector<std::string>& inputs) {
  std::vector<std::string> args = options;
  for (const std::string& arg : command(inputs)) args.push_back(arg);
  return testing::run_texpage(args, {.cwd = cwd.string()});
}

// Pointed at a file of the set, the journal or a temporary in the output
// directory, as the system resolves the path, a side file is refused before
// any input is read, and the directory stays as it was.
TEST(SideFiles, NamingTheSetIsRefusedBeforeAnythingIsRead) {
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  file_set files = reference_output(work.path(), inputs);
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  if (testing::symbolic_links) {
    fs::create_directory_symlink("out", work.path() / "alias");
    fs::create_symlink("out/SYSTEM.IDX", work.path() / "to-index");
  }
  const char* set_file = "a file of the output set";
  struct {
    std::string path, named, what;
    bool through_link = false;
  } cases[] = {
      {"out/0.gcz", "0.gcz", set_file},
      {"./out/../out/SYSTEM.IDX", "SYSTEM.IDX", set_file},
      {"out/c.gcz", "c.gcz", set_file},
      {"alias/0.gcz", "0.gcz", set_file, true},
      {"to-index", "SYSTEM.IDX", set_file, true},
      {"out/.texpage-journal", ".texpage-journal", "the journal of the output set"},
      {"out/.texpage-tmp.SYSTEM.IDX.1.0", ".texpage-tmp.SYSTEM.IDX.1.0",
       "a name of texpage's temporary files, which its runs remove"},
      {"out/.0.gcz.tmp-1-0", ".0.gcz.tmp-1-0",
       "a name of texpage's temporary files, which its runs remove"},
  };
  for (const auto& c : cases)
    for (const char* option : {"--report", "--depfile"}) {
      if (c.through_link && !testing::symbolic_links) continue;
      put_set(out, files);
      auto result = run_with(work.path(), {std::string(option) + "=" + c.path}, inputs);
      EXPECT_EQ(result.status, 1) << c.path;
      EXPECT_EQ(result.err, c.path + ": Refused for " + option + ": it names out/" + c.named +
                                ", " + c.what + "\n");
      EXPECT_EQ(result.out, "");
      look seen = look_at(out);
      EXPECT_EQ(seen.finals, files) << option << " " << c.path;
      EXPECT_EQ(seen.temporaries, 0);
      EXPECT_FALSE(seen.journal);
    }
  // Other names in the directory, and the same names elsewhere, are the
  // user's to choose.
  fs::create_directory(work.path() / "other");
  for (const char* path : {"out/d.gcz", "out/notes.d", "other/0.gcz", "other/SYSTEM.IDX"}) {
    put_set(out, files);
    auto result = run_with(work.path(), {std::string("--depfile=") + path}, inputs);
    EXPECT_EQ(result.status, 0) << path << ": " << result.err;
    EXPECT_TRUE(read_text(work.path() / path).starts_with("out/SYSTEM.IDX:")) << path;
    file_set expected = files;
    if (std::string(path).starts_with("out/")) {
      expected[fs::path(path).filename().string()] = read_bytes(work.path() / path);
    }
    EXPECT_EQ(look_at(out).finals, expected) << path;
  }
}

// A file there that is not a regular one is written in place, no temporary
// beside it and no rename: a device node, a link to one, a FIFO.
TEST(SideFiles, ADeviceOrAFifoIsWrittenInPlace) {
  TEXPAGE_POSIX_ONLY("device nodes and FIFOs");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  fs::create_directory(work.path() / "out");
  ASSERT_EQ(run_with(work.path(), {"--report=plain.json", "--depfile=plain.d"}, inputs).status, 0);
  const std::string report = read_text(work.path() / "plain.json");
  fs::path side = work.path() / "side";
  fs::create_directory(side);
  if (::mknod((side / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                 << "); it needs root or CAP_MKNOD";
  fs::create_symlink("null", side / "to-null");
  ASSERT_EQ(::mkfifo((side / "fifo").c_str(), 0644), 0);
  for (const char* name : {"null", "to-null", "fifo"}) {
    // A reader is there before the run, so that its open does not wait.
    int reader = ::open((side / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string path = std::string("side/") + name;
    auto result = run_with(work.path(), {"--report=" + path, "--depfile=" + path}, inputs);
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
      received.append(buffer, size_t(got));
    ::close(reader);
    struct stat info;
    ASSERT_EQ(::lstat((side / "null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << name;
    ASSERT_EQ(::lstat((side / "to-null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    ASSERT_EQ(::lstat((side / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(side), fs::directory_iterator()), 3) << name;
    if (std::string(name) == "fifo") {
      EXPECT_EQ(received, report + read_text(work.path() / "plain.d"));
    }
  }
#endif
}

// A link to a regular file is followed: the file is stored where the link
// points, the link stays. A link to nothing is replaced by the file.
TEST(SideFiles, ALinkIsFollowedAndALinkToNothingReplaced) {
  TEXPAGE_POSIX_ONLY("symbolic links");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  fs::create_directory(work.path() / "out");
  fs::create_directory(work.path() / "kept");
  write_bytes(work.path() / "kept/deps.d", {1, 2, 3});
  fs::create_symlink("kept/deps.d", work.path() / "deps.d");
  fs::create_symlink("kept/nothing", work.path() / "dangling.d");
  for (const char* path : {"deps.d", "dangling.d"}) {
    auto result = run_with(work.path(), {std::string("--depfile=") + path}, inputs);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_TRUE(fs::is_symlink(work.path() / "deps.d"));
  EXPECT_TRUE(read_text(work.path() / "kept/deps.d").starts_with("out/SYSTEM.IDX:"));
  EXPECT_FALSE(fs::is_symlink(work.path() / "dangling.d"));
  EXPECT_EQ(read_text(work.path() / "dangling.d"), read_text(work.path() / "kept/deps.d"));
  EXPECT_FALSE(fs::exists(work.path() / "kept/nothing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path() / "kept"), fs::directory_iterator()),
            1);
#endif
}

// The temporaries of runs killed while storing a side file outside the
// output directory go with the next run that stores it: only those of this
// file, and only those whose process is gone.
TEST(SideFiles, TemporariesOfGoneRunsBesideItAreRemoved) {
  TEXPAGE_POSIX_ONLY("fork for the id of a gone process");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  fs::create_directory(work.path() / "out");
  fs::create_directory(work.path() / "side");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::string dead = ".texpage-tmp.run.json." + std::to_string(gone) + ".0";
  std::string live = ".texpage-tmp.run.json." + std::to_string(::getpid()) + ".0";
  std::string other = ".texpage-tmp.other.json." + std::to_string(gone) + ".0";
  for (const std::string& name : {dead, live, other}) write_bytes(work.path() / "side" / name, {1});
  auto result = run_with(work.path(), {"--report=side/run.json"}, inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(work.path() / "side" / dead));
  EXPECT_TRUE(fs::exists(work.path() / "side" / live));
  EXPECT_TRUE(fs::exists(work.path() / "side" / other));
  EXPECT_TRUE(fs::exists(work.path() / "side/run.json"));
#endif
}

// A page file that is a link out of the directory is replaced by a file in
// it, even when what the link points to holds the new bytes already.
TEST(SideFiles, ALinkedPageFileIsReplacedByAFileInTheDirectory) {
  TEXPAGE_POSIX_ONLY("symbolic links");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs =
      write_images(work.path() / "in", {{"a", 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}});
  file_set files = reference_output(work.path(), inputs);
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  put_set(out, files);
  fs::create_directory(work.path() / "elsewhere");
  fs::rename(out / "0.gcz", work.path() / "elsewhere/0.gcz");
  fs::create_symlink("../elsewhere/0.gcz", out / "0.gcz");
  auto result = run_in(work.path(), inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::is_symlink(out / "0.gcz"));
  EXPECT_EQ(look_at(out).finals, files);
  EXPECT_EQ(read_bytes(work.path() / "elsewhere/0.gcz"), files.at("0.gcz"));
#endif
}

#ifndef _WIN32
// Fills a small file system up to `wanted` free bytes with one file.
void leave_free(const fs::path& disk, uint64_t wanted) {
  fs::remove(disk / "filler");
  uint64_t available = free_bytes(disk);
  ASSERT_GE(available, wanted);
  int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (available > wanted) {
    ASSERT_EQ(::posix_fallocate(fd, 0, off_t(available - wanted)), 0);
  }
  ::close(fd);
  ASSERT_EQ(free_bytes(disk), wanted);
}
#endif

// The side files count in the space check: with exactly the room the set
// needs and a report on the same file system, or a report on a full one,
// the run is refused before it writes anything, rather than committing the
// set and failing on the report.
TEST_F(FullDisk, SideFilesCountInTheSpaceCheck) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts");
#ifndef _WIN32
  const fs::path disk = mount("disk", "12m");
  const fs::path other = mount("other", "64k");
  if (IsSkipped()) return;
  one_to_three sets(work.path());
  fs::path out = disk / "out";
  fs::create_directory(out);
  // What the set alone needs, from its refusal.
  put_set(out, sets.old_files);
  leave_free(disk, 4096);
  auto refused = run_in(disk, sets.new_inputs);
  unsigned long long needed = 0;
  size_t at = refused.err.find("out: Not enough free space: the changed files need ");
  ASSERT_NE(at, std::string::npos) << refused.err;
  ASSERT_EQ(std::sscanf(refused.err.c_str() + at,
                        "out: Not enough free space: the changed files need %llu", &needed),
            1);

  struct {
    std::string report;  // from disk
    fs::path full;       // the file system left without room
    std::string message;
  } cases[] = {
      {"rep.json", disk, "out: Not enough free space: the changed files need "},
      {"../other/rep.json", other,
       "../other/rep.json: Not enough free space: the changed "
       "files need 4096 bytes, the file system has 0 bytes free\n"},
  };
  for (const auto& c : cases) {
    put_set(out, sets.old_files);
    leave_free(disk, needed);
    if (c.full == other) leave_free(other, 0);
    auto result = run_with(disk, {"--report=" + c.report}, sets.new_inputs);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    look seen = look_at(out);
    EXPECT_EQ(seen.finals, sets.old_files) << c.report;
    EXPECT_EQ(seen.temporaries, 0);
    EXPECT_FALSE(fs::exists(disk / c.report));
    fs::remove(other / "filler");
  }
  // Without the report the same room is enough.
  put_set(out, sets.old_files);
  leave_free(disk, needed);
  auto result = run_in(disk, sets.new_inputs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(look_at(out).finals, sets.new_files);
#endif
}

// The space check counts free inodes too: a new file for each changed file
// and one for the journal. One too few is refused with both figures before
// anything is written; exactly enough writes the set.
TEST_F(FullDisk, TooFewFreeInodesAreRefusedBeforeWriting) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts with an inode count");
#ifndef _WIN32
  const fs::path disk = mount("disk", "12m,nr_inodes=32");
  if (IsSkipped()) return;
  one_to_three sets(work.path());
  fs::path out = disk / "out";
  fs::create_directory(out);
  const uint64_t needed = sets.new_files.size() + 1;  // four files and the journal
  for (uint64_t free_inodes : {needed - 1, needed}) {
    fs::remove_all(disk / "fill");
    put_set(out, sets.old_files);
    fs::create_directory(disk / "fill");
    struct statvfs info;
    ASSERT_EQ(::statvfs(disk.c_str(), &info), 0);
    ASSERT_GT(info.f_favail, free_inodes);
    for (uint64_t k = 0; k < info.f_favail - free_inodes; ++k)
      write_bytes(disk / "fill" / std::to_string(k), {});
    ASSERT_EQ(::statvfs(disk.c_str(), &info), 0);
    ASSERT_EQ(info.f_favail, free_inodes);
    auto result = run_in(disk, sets.new_inputs);
    look seen = look_at(out);
    EXPECT_EQ(seen.temporaries, 0);
    EXPECT_FALSE(seen.journal);
    if (free_inodes < needed) {
      // The same on any number of threads.
      for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        auto again = run_with(disk, {jobs}, sets.new_inputs);
        EXPECT_EQ(again.err, result.err) << jobs;
        EXPECT_EQ(again.status, result.status) << jobs;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.err.ends_with("out: Not enough free inodes: the changed files need " +
                                       std::to_string(needed) + " new files, the file system has " +
                                       std::to_string(free_inodes) + " free\n"))
          << result.err;
      EXPECT_EQ(seen.finals, sets.old_files);
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(seen.finals, sets.new_files);
    }
  }
#endif
}

// A file that cannot be created for want of room is named with the reason;
// a missing folder keeps the plain message.
TEST_F(FullDisk, AFileThatCannotBeCreatedIsNamedWithTheReason) {
  TEXPAGE_POSIX_ONLY("tmpfs mounts with an inode count");
#ifndef _WIN32
  const fs::path disk = mount("disk", "1m,nr_inodes=2");
  if (IsSkipped()) return;
  write_bytes(disk / "last", {});  // the last free inode
  struct {
    fs::path path;
    std::string reason;
  } cases[] = {{disk / "x.json", " (No space left on device)"},
               {work.path() / "missing/x.json", ""}};
  for (const auto& c : cases) {
    std::string message;
    EXPECT_FALSE(store_file(c.path.string(), std::vector<uint8_t>{1, 2},
                            "Error opening %s for writing\n", &message));
    EXPECT_EQ(message, "Error opening " + c.path.string() + " for writing" + c.reason + "\n");
  }
#endif
}

// SIGKILL while the report (outside the output directory) or the dependency
// file (inside it) is being stored leaves its temporary file; the next run
// with the same options removes it and stores the file whole.
TEST(Killed, AKillWhileASideFileIsStoredLeavesNothingAfterTheNextRun) {
  temp_dir work;
  // Many sprites, so that the report takes a while to store.
  std::vector<image> many;
  for (uint32_t k = 0; k < 3000; ++k)
    many.push_back({"s" + std::to_string(k), 3, 3, 0xFF000000u | k});
  std::vector<std::string> inputs = write_images(work.path() / "in", many);
  fs::path out = work.path() / "out", side = work.path() / "side";
  fs::create_directory(out);
  fs::create_directory(side);
  const std::vector<std::string> options = {"--report=side/rep.json", "--depfile=out/deps.d"};
  // The inputs in a list: their paths are longer together than a Windows
  // command line may be.
  std::string list;
  for (const std::string& input : inputs) list += input + "\n";
  write_bytes(work.path() / "inputs.lst", std::vector<uint8_t>(list.begin(), list.end()));
  std::vector<std::string> args = options;
  for (const std::string& arg : command({"@inputs.lst"})) args.push_back(arg);
  auto first = testing::run_texpage(args, {.cwd = work.path().string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string report = read_text(side / "rep.json"), deps = read_text(out / "deps.d");
  ASSERT_GT(report.size(), 100000u);

  auto temporaries_in = [](const fs::path& dir, const std::string& prefix) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      found += entry.path().filename().string().starts_with(prefix);
    return found;
  };
  struct point {
    fs::path dir;
    std::string prefix;
    int landed = 0;
  } points[] = {{side, temporary_file_prefix + std::string("rep.json.")},
                {out, temporary_file_prefix + std::string("deps.d.")}};
  for (point& p : points) {
    for (int attempt = 0; attempt < 40 && p.landed < 3; ++attempt) {
      fs::remove(side / "rep.json");
      fs::remove(out / "deps.d");
      testing::child_process child = testing::spawn_texpage(args, {.cwd = work.path().string()},
                                                            work / "stdout", work / "stderr");
      auto start = clock_type::now();
      bool ended = false;
      while (!ended && temporaries_in(p.dir, p.prefix) == 0 &&
             clock_type::now() - start < std::chrono::seconds(20))
        ended = testing::has_ended(child);
      if (!ended) testing::kill_now(child);
      p.landed += temporaries_in(p.dir, p.prefix) > 0;
      auto again = testing::run_texpage(args, {.cwd = work.path().string()});
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(temporaries_in(side, temporary_file_prefix), 0);
      EXPECT_EQ(look_at(out).temporaries, 0);
      EXPECT_EQ(read_text(side / "rep.json"), report);
      EXPECT_EQ(read_text(out / "deps.d"), deps);
    }
    std::printf("kills while storing %s: %d landed\n", p.prefix.c_str(), p.landed);
    EXPECT_GT(p.landed, 0) << "no kill landed while " << p.prefix << " was there";
  }
}

// Runs into different output directories at once, storing one report: each
// run's removal of gone runs' temporaries leaves the others' alone, all
// succeed, and the report is one run's, whole.
TEST(Concurrent, RunsStoringOneReportAtOnceLeaveOneRunsReport) {
  TEXPAGE_POSIX_ONLY("renames over a file another run holds open to compare it");
#ifndef _WIN32
  temp_dir work;
  const int runs = 8;
  std::vector<std::vector<std::string>> inputs;
  std::set<std::string> reports;
  fs::create_directory(work.path() / "shared");
  for (int r = 0; r < runs; ++r) {
    std::string set = "set" + std::to_string(r);
    inputs.push_back(write_images(
        work.path() / set, {{"a" + std::to_string(r), 4, 4, 0xFF0000FF}, {"b", 4, 4, 0xFF00FF00}}));
    fs::create_directory(work.path() / ("out" + std::to_string(r)));
    std::vector<std::string> args = {"--report=shared/rep.json", "out" + std::to_string(r)};
    args.insert(args.end(), inputs.back().begin(), inputs.back().end());
    ASSERT_EQ(testing::run_texpage(args, {.cwd = work.path().string()}).status, 0);
    reports.insert(read_text(work.path() / "shared/rep.json"));
  }
  ASSERT_EQ(reports.size(), size_t(runs));
  for (int trial = 0; trial < 3; ++trial) {
    fs::remove(work.path() / "shared/rep.json");
    std::vector<testing::child_process> children;
    for (int r = 0; r < runs; ++r) {
      std::vector<std::string> args = {"--report=shared/rep.json", "out" + std::to_string(r)};
      args.insert(args.end(), inputs[size_t(r)].begin(), inputs[size_t(r)].end());
      children.push_back(testing::spawn_texpage(args, {.cwd = work.path().string()},
                                                work / ("stdout" + std::to_string(r)),
                                                work / ("stderr" + std::to_string(r))));
    }
    for (int r = 0; r < runs; ++r) {
      EXPECT_EQ(testing::wait_for(children[size_t(r)]), 0)
          << read_text(work / ("stderr" + std::to_string(r)));
    }
    EXPECT_EQ(reports.count(read_text(work.path() / "shared/rep.json")), 1u);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(work.path() / "shared"), fs::directory_iterator()), 1);
  }
#endif
}

// Files written and finished many at once come out as if written one after
// the other: in the order given, and on failures with the message of the
// first that failed (here the files whose temporaries cannot be created,
// under a folder that does not exist) and no temporary left once the set
// goes. That holds whichever thread writes each file and in whatever order.
TEST(Staging, ManyAtOnceComeOutAsOneAfterTheOther) {
  temp_dir work;
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  console con{stdout, stderr, true};
  std::vector<std::vector<uint8_t>> contents;
  for (int k = 0; k < 12; ++k) contents.emplace_back(size_t(1000 + 37 * k), uint8_t(k));

  auto stage_all = [&](output_set& set, const std::set<int>& failing, int threads, bool backwards,
                       std::string* err) {
    std::vector<size_t> files;
    for (int k = 0; k < 12; ++k)
      files.push_back(plan_file(set, (failing.count(k) ? "missing/" : "") + page_file_name(k),
                                contents[size_t(k)], "Error opening %s for writing\n"));
    EXPECT_TRUE(begin_writing(set, err));
    if (!backwards) {
      die_on(for_each_in_order(files.size(), threads, 1,
                               [&](size_t j) { write_temporary(set, files[j]); }));
    } else {
      // Last first, two threads.
      std::jthread odd([&] {
        for (int k = 11; k >= 0; k -= 2) write_temporary(set, files[size_t(k)]);
      });
      for (int k = 10; k >= 0; k -= 2) write_temporary(set, files[size_t(k)]);
    }
    return finish_files(set, files, threads, err);
  };

  for (bool backwards : {false, true})
    for (int threads : {1, 3, 8, 16}) {
      for (int round = 0; round < 10; ++round) {
        std::set<int> failing = {3 + round % 4, 9};
        std::string expected = "Error opening " + out.string() + "/missing/" +
                               page_file_name(*failing.begin()) + " for writing\n";
        {
          output_set set;
          std::string err;
          ASSERT_TRUE(open_output_set(set, out.string(), con, &err)) << err;
          EXPECT_FALSE(stage_all(set, failing, threads, backwards, &err))
              << "no failure with " << threads << " threads";
          EXPECT_EQ(err, expected) << threads << " threads";
        }
        EXPECT_TRUE(fs::is_empty(out)) << threads << " threads";
      }
      {
        output_set set;
        std::string err;
        ASSERT_TRUE(open_output_set(set, out.string(), con, &err)) << err;
        EXPECT_TRUE(stage_all(set, {}, threads, backwards, &err)) << err;
        EXPECT_EQ(set.staged, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_TRUE(commit_output_set(set, &err)) << err;
      }
      look seen = look_at(out);
      EXPECT_EQ(seen.temporaries, 0);
      EXPECT_FALSE(seen.journal);
      ASSERT_EQ(seen.finals.size(), 12u);
      for (int k = 0; k < 12; ++k)
        EXPECT_EQ(seen.finals.at(page_file_name(k)), contents[size_t(k)]) << k;
      for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
    }
}

// The set creates its temporary files when writing begins, in the order
// its files were planned whatever their names, and tries none after the
// first that cannot be created: the one finish_files then names.
TEST(Staging, TemporariesAreCreatedInTheOrderPlanned) {
  temp_dir work;
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  console con{stdout, stderr, true};
  std::vector<uint8_t> bytes(100, 7);
  output_set set;
  std::string err;
  ASSERT_TRUE(open_output_set(set, out.string(), con, &err)) << err;
  std::vector<size_t> files = {
      plan_file(set, "SYSTEM.IDX", bytes, "%s: Could not open\n"),
      plan_file(set, "missing/0.gcz", bytes, "Error opening %s for writing\n"),
      plan_file(set, "1.gcz", bytes, "Error opening %s for writing\n")};
  EXPECT_EQ(look_at(out).temporaries, 0);
  EXPECT_TRUE(begin_writing(set, &err)) << err;
  EXPECT_EQ(look_at(out).temporaries, 1);
  std::optional<temporary_name> made = split_temporary_file_name(set.files[0].temporary.name);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->final_name, "SYSTEM.IDX");
  EXPECT_EQ(made->pid, std::to_string(::getpid()));
  EXPECT_TRUE(set.files[2].temporary.name.empty());
  for (size_t file : files) write_temporary(set, file);
  EXPECT_FALSE(finish_files(set, files, 1, &err)) << "no failure";
  EXPECT_EQ(err, "Error opening " + out.string() + "/missing/0.gcz for writing\n");
}

// A taller set (11 pages, 0.gcz to a.gcz) replaced by a shorter one (4
// pages). Without --prune the page files 4.gcz to a.gcz stay as they were,
// and texpage-view names each on a warning line, its status still 0. With
// --prune the directory holds the new set and nothing else of the old one:
// of the other files, only names texpage writes for pages go (3f.gcz, the
// last; a link itself, not what it points to), not 40.gcz, 05.gcz, A.gcz or
// a directory under a page file's name. The progress ends with one line
// naming the files removed, in page order.
TEST(Prune, ATallerSetReplacedByAShorterOne) {
  TEXPAGE_POSIX_ONLY("symbolic links");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> tall = write_images(work.path() / "tall", tall_set(11000, 0xFF336699));
  std::vector<std::string> short_set =
      write_images(work.path() / "short", tall_set(4000, 0xFF996633));
  file_set tall_files = reference_output(work.path(), tall);
  file_set short_files = reference_output(work.path(), short_set);
  ASSERT_EQ(tall_files.size(), 12u);
  ASSERT_EQ(short_files.size(), 5u);
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  write_bytes(work.path() / "outside", {5});
  const std::vector<uint8_t> other = {1, 2, 3};
  const file_set kept_others = {{"40.gcz", other}, {"05.gcz", other}, {"A.gcz", other}};
  const std::string warning_tail =
      ": warning: page file that the index does not name, left by an earlier, taller set "
      "(texpage --prune removes it)\n";

  for (bool prune : {false, true}) {
    put_set(out, tall_files);
    for (const auto& [name, bytes] : kept_others) write_bytes(out / name, bytes);
    write_bytes(out / "3f.gcz", other);
    fs::create_directory(out / "b.gcz");
    fs::create_symlink("../outside", out / "c.gcz");
    std::vector<std::string> options;
    if (prune) options.push_back("--prune");
    auto result = run_in(work.path(), short_set, RLIM_INFINITY, options);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string progress_tail = normal_progress_tail;
    if (prune)
      progress_tail +=
          "Removed stale page files: 4.gcz 5.gcz 6.gcz 7.gcz 8.gcz 9.gcz a.gcz c.gcz "
          "3f.gcz\n";
    EXPECT_TRUE(result.err.ends_with(progress_tail)) << result.err;

    file_set expected = short_files;
    for (const auto& [name, bytes] : kept_others) expected[name] = bytes;
    std::string warnings = "out: 3 subtextures, 4 pages\n";
    if (!prune) {
      for (int k = 4; k < 11; ++k) expected[page_file_name(k)] = tall_files.at(page_file_name(k));
      expected["3f.gcz"] = other;
      expected["c.gcz"] = {5};  // read through the link
      for (const char* name : {"4", "5", "6", "7", "8", "9", "a", "c", "3f"})
        warnings += "out/" + std::string(name) + ".gcz" + warning_tail;
    }
    auto view = testing::run_program(TEXPAGE_VIEW_BIN, {"out"}, {.cwd = work.path().string()});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.err, warnings);

    EXPECT_TRUE(fs::is_directory(out / "b.gcz"));
    fs::remove(out / "b.gcz");
    look seen = look_at(out);
    EXPECT_EQ(seen.finals, expected) << "prune " << prune;
    EXPECT_FALSE(seen.journal);
    EXPECT_EQ(seen.temporaries, 0);
    EXPECT_EQ(read_bytes(work.path() / "outside"), (std::vector<uint8_t>{5}));
    fs::remove(out / "c.gcz");
  }
#endif
}

// With every file of the set unchanged, --prune still removes the page
// files beyond it, and rewrites nothing else (the files' inodes and times
// stay). The line that names what was removed is there only when a file
// was, and never with --quiet.
TEST(Prune, RemovesStalePagesWhenNothingElseChanges) {
  TEXPAGE_POSIX_ONLY("utime and inode numbers");
#ifndef _WIN32
  temp_dir work;
  std::vector<std::string> inputs = write_images(work.path() / "in", tall_set(2000, 0xFF00FF00));
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  ASSERT_EQ(run_in(work.path(), inputs).status, 0);
  file_set set = look_at(out).finals;
  ASSERT_EQ(set.size(), 3u);
  struct utimbuf old_time = {1000000000, 1000000000};
  std::map<std::string, ino_t> inodes;
  for (const auto& [name, bytes] : set) {
    ASSERT_EQ(::utime((out / name).c_str(), &old_time), 0);
    struct stat info;
    ASSERT_EQ(::stat((out / name).c_str(), &info), 0);
    inodes[name] = info.st_ino;
  }
  write_bytes(out / "2.gcz", {1});
  write_bytes(out / "d.gcz", {2});
  auto result = run_in(work.path(), inputs, RLIM_INFINITY, {"--prune"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(
      result.err.ends_with(normal_progress_tail + "Removed stale page files: 2.gcz d.gcz\n"))
      << result.err;
  auto nothing_stale = run_in(work.path(), inputs, RLIM_INFINITY, {"--prune"});
  EXPECT_EQ(nothing_stale.status, 0) << nothing_stale.err;
  EXPECT_TRUE(nothing_stale.err.ends_with(normal_progress_tail)) << nothing_stale.err;
  write_bytes(out / "5.gcz", {3});
  auto quiet = run_in(work.path(), inputs, RLIM_INFINITY, {"--prune", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_FALSE(fs::exists(out / "5.gcz"));
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, set);
  EXPECT_FALSE(seen.journal);
  EXPECT_EQ(seen.temporaries, 0);
  for (const auto& [name, inode] : inodes) {
    struct stat info;
    ASSERT_EQ(::stat((out / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode) << name;
    EXPECT_EQ(info.st_mtime, 1000000000) << name;
  }
#endif
}

// Every step after the lock goes through the directory opened: with OUTDIR
// a link re-pointed once the set is open, the files are compared, written,
// renamed and (for a set that fails) removed in the directory the set was
// opened on, and the other one is never touched. The other one holds the
// new bytes already, so that a comparison made there finds nothing to write.
TEST(Directory, ALinkRePointedAfterTheLockChangesNothing) {
  TEXPAGE_POSIX_ONLY("symbolic links");
#ifndef _WIN32
  temp_dir work;
  fs::path first = work.path() / "first", second = work.path() / "second";
  fs::path link = work.path() / "out";
  fs::create_directory(first);
  fs::create_directory(second);
  std::vector<uint8_t> page(5000, 7), index(300, 9), other_page(5000, 8);
  write_bytes(second / "0.gcz", page);
  write_bytes(second / "SYSTEM.IDX", index);
  auto inodes = [](const fs::path& dir) {
    std::map<std::string, ino_t> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat info;
      EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
      found[entry.path().filename().string()] = info.st_ino;
    }
    return found;
  };
  std::map<std::string, ino_t> second_before = inodes(second);
  console con{stdout, stderr, true};
  auto open_and_re_point = [&] {
    fs::remove(link);
    fs::create_directory_symlink(first, link);
    output_set set;
    std::string err;
    EXPECT_TRUE(open_output_set(set, link.string(), con, &err)) << err;
    fs::remove(link);
    fs::create_directory_symlink(second, link);
    return set;
  };
  {
    output_set set = open_and_re_point();
    std::vector<size_t> files = {plan_file(set, "0.gcz", page, "Error opening %s for writing\n"),
                                 plan_file(set, "SYSTEM.IDX", index, "%s: Could not open\n")};
    std::string err;
    EXPECT_TRUE(begin_writing(set, &err)) << err;
    for (size_t file : files) write_temporary(set, file);
    EXPECT_TRUE(finish_files(set, files, 1, &err)) << err;
    EXPECT_TRUE(commit_output_set(set, &err)) << err;
  }
  look seen = look_at(first);
  EXPECT_EQ(seen.finals, (file_set{{"0.gcz", page}, {"SYSTEM.IDX", index}}));
  EXPECT_FALSE(seen.journal);
  EXPECT_EQ(seen.temporaries, 0);
  {
    // A set that goes without its commit removes its temporary files.
    output_set set = open_and_re_point();
    size_t file = plan_file(set, "0.gcz", other_page, "Error opening %s for writing\n");
    std::string err;
    EXPECT_TRUE(begin_writing(set, &err)) << err;
    write_temporary(set, file);
    EXPECT_EQ(look_at(first).temporaries, 1);
  }
  seen = look_at(first);
  EXPECT_EQ(seen.finals, (file_set{{"0.gcz", page}, {"SYSTEM.IDX", index}}));
  EXPECT_EQ(seen.temporaries, 0);
  EXPECT_EQ(inodes(second), second_before);
#endif
}

// A run as a user who cannot read a directory it may write (the test runs
// as root, where every directory is readable: it drops the capabilities
// that read it anyway).
#ifndef _WIN32
testing::run_result run_without_read_override(const fs::path& cwd,
                                              const std::vector<std::string>& args) {
  if (::geteuid() != 0) return testing::run_texpage(args, {.cwd = cwd.string()});
  std::vector<std::string> dropped = {"--bounding-set", "-dac_override,-dac_read_search", "--",
                                      TEXPAGE_BIN};
  dropped.insert(dropped.end(), args.begin(), args.end());
  return testing::run_program("/usr/bin/setpriv", dropped, {.cwd = cwd.string()});
}
#endif

// A directory that can be written but not read (mode 0300) gives no
// descriptor that can be locked or synced: the run is refused with one line
// before anything is written, and the set there stays whole. Eight runs at
// once all are.
TEST(Directory, AWriteOnlyDirectoryIsRefusedAndKeepsItsSet) {
  TEXPAGE_POSIX_ONLY("a directory that can be written but not read");
#ifndef _WIN32
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root, and no setpriv to drop the capabilities that read any "
                    "directory";
  temp_dir work;
  one_to_three sets(work.path());
  fs::path out = work.path() / "out";
  fs::create_directory(out);
  put_set(out, sets.old_files);
  fs::permissions(out, fs::perms::owner_write | fs::perms::owner_exec);
  const std::string refusal =
      "out: Could not open the output directory (Permission denied); texpage reads it to lock it "
      "against other runs and to sync it\n";
  std::vector<std::thread> runs;
  std::vector<testing::run_result> results(8);
  for (testing::run_result& result : results)
    runs.emplace_back(
        [&] { result = run_without_read_override(work.path(), command(sets.new_inputs)); });
  for (std::thread& run : runs) run.join();
  for (const testing::run_result& result : results) {
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.ends_with(refusal)) << result.err;
  }
  fs::permissions(out, fs::perms::owner_all);
  look seen = look_at(out);
  EXPECT_EQ(seen.finals, sets.old_files);
  EXPECT_EQ(seen.temporaries, 0);
  EXPECT_FALSE(seen.journal);
#endif
}

}  // namespace
}  // namespace texpage
