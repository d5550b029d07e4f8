// --split writing a collection: each set a whole output set in OUTDIR/NAMEk
// (the same bytes as a plain run of its inputs into a folder of that name),
// sets.json naming what each holds, an edit rewriting only the set that
// holds it, and a collection that changes as one: killed at any step it is
// old or new whole, or holds the journal that the next run completes.

#include "output/collection.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/manifest.h"
#include "output/store.h"
#include "platform/files.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::run_texpage;
using testing::temp_dir;
using file_set = std::map<std::string, std::vector<uint8_t>>;

// Two images of 1024 x `height` in `folder`, each filling its rows.
void write_pair(const fs::path& folder, uint16_t height) {
  for (int k = 0; k < 2; ++k)
    testing::write_flat_tga(folder / ("w" + std::to_string(k) + ".tga"), 1024, height);
}

// Folders a and b of two 1024 x 3500 images: 7 pages each, 14 together,
// so two sets of one folder each.
void two_folders(const fs::path& dir) {
  write_pair(dir / "a", 3500);
  write_pair(dir / "b", 3500);
}

// Every regular file below `dir` but temporaries, by path below it; the
// number of temporaries and of journals in `temporaries` and `journals`.
file_set files_below(const fs::path& dir, int* temporaries = nullptr, int* journals = nullptr) {
  file_set files;
  if (temporaries) *temporaries = 0;
  if (journals) *journals = 0;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (is_temporary_file_name(name)) {
      if (temporaries) ++*temporaries;
      continue;
    }
    if (name == collection_journal_name || name == journal_file_name) {
      if (journals) ++*journals;
      continue;
    }
    files[fs::relative(entry.path(), dir).string()] = testing::read_bytes(entry.path());
  }
  return files;
}

testing::run_result run_in(const fs::path& work, std::vector<std::string> args) {
  return run_texpage(args, {.cwd = work.string()});
}

// Puts `files` below `dir`, which is emptied first.
void put_files(const fs::path& dir, const file_set& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((dir / path).parent_path());
    testing::write_bytes(dir / path, bytes);
  }
}

// Modification time and inode of a file: unchanged when it is not rewritten.
std::pair<uint64_t, int64_t> identity(const fs::path& path) {
#ifdef _WIN32
  // The file's index from the system, its time as the library reads it.
  std::optional<file_status> status = status_at(path.string(), link_rule::follow);
  std::error_code error;
  fs::file_time_type time = fs::last_write_time(path, error);
  if (!status || error) return {0, 0};
  return {status->id.inode, int64_t(time.time_since_epoch().count())};
#else
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  return {info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
#endif
}

TEST(Collection, EachSetIsWhatAPlainRunOfItsInputsWrites) {
  temp_dir work;
  two_folders(work.path());
  write_pair(work.path() / "c", 200);
  fs::create_directory(work.path() / "out");
  auto run =
      run_in(work.path(), {"--split", "--report=r.json", "--depfile=d.d", "out", "a", "b", "c"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Reading TGA files ... 6 read\n"
            "Planning sets ... 2 sets\n"
            "Writing 2 sets ... Done\n"
            "Set 0: out0, 4 subtextures, 8 pages (maxy 7403), fill 90.3%: written\n"
            "Set 1: out1, 2 subtextures, 7 pages (maxy 7001), fill 97.7%: written\n"
            "Writing the report ... Done\n");

  manifest_reading reading = parse_manifest(testing::read_text(work.path() / "out" / "sets.json"));
  ASSERT_TRUE(reading.value) << reading.error;
  const manifest& m = *reading.value;
  ASSERT_EQ(m.sets.size(), 2u);
  std::vector<std::vector<std::string>> inputs(2);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(m.sets[k].dir, "out" + std::to_string(k));
    for (const manifest_subtexture& sub : m.sets[k].subtextures) inputs[k].push_back(sub.input);
  }
  EXPECT_EQ(inputs[0], (std::vector<std::string>{"a/w0.tga", "a/w1.tga", "c/w0.tga", "c/w1.tga"}));
  EXPECT_EQ(inputs[1], (std::vector<std::string>{"b/w0.tga", "b/w1.tga"}));
  EXPECT_EQ(m.sets[0].pages, 8);
  EXPECT_EQ(m.sets[1].pages, 7);

  // A plain run of a set's inputs into a folder of the set's name writes
  // the set's bytes; and the sketch is each set's in turn.
  std::string sketches;
  for (size_t k = 0; k < 2; ++k) {
    std::string dir = "out" + std::to_string(k);
    fs::create_directories(work.path() / "plain" / dir);
    std::vector<std::string> args = {dir};
    for (const std::string& input : inputs[k]) args.push_back("../" + input);
    auto plain = run_in(work.path() / "plain", args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    sketches += plain.out;
    EXPECT_TRUE(files_below(work.path() / "out" / dir) == files_below(work.path() / "plain" / dir))
        << dir;
  }
  EXPECT_EQ(run.out, sketches);
  std::string report = testing::read_text(work.path() / "r.json");
  EXPECT_TRUE(report.starts_with("{\"sets\": [\n{\"dir\": \"out0\", \"colour\": ")) << report;
  EXPECT_NE(report.find("\n{\"dir\": \"out1\", "), std::string::npos);
  // texpage-view takes a set's entry of the collection's report.
  for (const char* set : {"out/out0", "out/out1"}) {
    auto compared = testing::run_program(
        TEXPAGE_VIEW_BIN, {set, "--compare", std::string("cmp_") + set[7], "--report", "r.json"},
        {.cwd = work.path().string()});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_TRUE(fs::exists(work.path() / (std::string("cmp_") + set[7]) / "compare-0.png"));
  }
  // A folder of another name has no entry there.
  fs::copy(work.path() / "out" / "out0", work.path() / "elsewhere");
  auto no_set = testing::run_program(TEXPAGE_VIEW_BIN,
                                     {"elsewhere", "--html", "h.html", "--report", "r.json"},
                                     {.cwd = work.path().string()});
  EXPECT_EQ(no_set.status, 1);
  EXPECT_NE(no_set.err.find("r.json: not a texpage report: a collection's report with no set "
                            "\"elsewhere\""),
            std::string::npos)
      << no_set.err;
  std::string depfile = testing::read_text(work.path() / "d.d");
  EXPECT_TRUE(depfile.starts_with("out/sets.json: \\\n  a/w0.tga \\\n")) << depfile;
}

// A rerun changes nothing; an edit in one folder rewrites only the set
// that holds it; a folder that no longer fits moves whole; a set left
// empty takes the last set's number, and the folder left over goes.
TEST(Collection, AnEditRewritesOnlyTheSetThatHoldsIt) {
  temp_dir work;
  two_folders(work.path());
  write_pair(work.path() / "c", 3500);
  fs::create_directory(work.path() / "out");
  const std::vector<std::string> args = {"--split", "out", "a", "b", "c"};
  ASSERT_EQ(run_in(work.path(), args).status, 0);
  // Three folders of 7 pages: a set each.
  ASSERT_TRUE(fs::exists(work.path() / "out" / "out2" / "SYSTEM.IDX"));
  auto ids = [&] {
    std::map<std::string, std::pair<uint64_t, int64_t>> seen;
    for (const auto& entry : fs::recursive_directory_iterator(work.path() / "out"))
      if (entry.is_regular_file())
        seen[fs::relative(entry.path(), work.path() / "out").generic_string()] =
            identity(entry.path());
    return seen;
  };
  auto before = ids();
  auto again = run_in(work.path(), args);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("Set 1: out1, 2 subtextures, 7 pages (maxy 7001), fill 97.7%: "
                           "unchanged\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(ids(), before);

  // b's images grow a little: still one set, and only it is written.
  write_pair(work.path() / "b", 3600);
  auto edited = run_in(work.path(), args);
  ASSERT_EQ(edited.status, 0) << edited.err;
  auto after = ids();
  for (const auto& [path, id] : before)
    if (!path.starts_with("out1/") && path != "sets.json") {
      EXPECT_EQ(after[path], id) << path;
    }
  EXPECT_NE(after["out1/SYSTEM.IDX"], before["out1/SYSTEM.IDX"]);
  EXPECT_NE(edited.err.find("Set 0: out0, 2 subtextures, 7 pages (maxy 7001), fill 97.7%: "
                            "unchanged\n"),
            std::string::npos);
  EXPECT_NE(edited.err.find(": written\nSet 2"), std::string::npos) << edited.err;

  // Without a: its set (0) is left empty and takes set 2's folder c, which
  // is written anew as out0; out2 goes; set 1 stays as it is.
  before = ids();
  auto without = run_in(work.path(), {"--split", "out", "b", "c"});
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.err.find("Removed set folders the collection no longer needs: out2\n"),
            std::string::npos)
      << without.err;
  after = ids();
  EXPECT_FALSE(fs::exists(work.path() / "out" / "out2"));
  for (const auto& [path, id] : before)
    if (path.starts_with("out1/")) {
      EXPECT_EQ(after[path], id) << path;
    }
  manifest_reading reading = parse_manifest(testing::read_text(work.path() / "out" / "sets.json"));
  ASSERT_TRUE(reading.value);
  ASSERT_EQ(reading.value->sets.size(), 2u);
  EXPECT_EQ(reading.value->sets[0].subtextures[0].input, "c/w0.tga");
  EXPECT_EQ(reading.value->sets[1].subtextures[0].input, "b/w0.tga");
}

// What is refused, with nothing written: a manifest that cannot be
// trusted (until --replan), a set folder to remove that holds a file
// texpage did not write, a collection folder that is missing.
TEST(Collection, RefusalsLeaveTheCollectionAsItWas) {
  temp_dir work;
  two_folders(work.path());
  write_pair(work.path() / "c", 3500);
  fs::create_directory(work.path() / "out");
  ASSERT_EQ(run_in(work.path(), {"--split", "out", "a", "b", "c"}).status, 0);
  const file_set whole = files_below(work.path() / "out");

  struct refusal {
    const char* what;
    std::function<void()> damage, repair;
    std::vector<std::string> args;
    std::string message;
  };
  const fs::path manifest_file = work.path() / "out" / "sets.json";
  const std::string manifest_bytes = testing::read_text(manifest_file);
  const std::vector<refusal> cases = {
      {"a damaged manifest",
       [&] {
         testing::write_bytes(manifest_file, {'{', '"'});
       },
       [&] {
         testing::write_bytes(manifest_file,
                              std::vector<uint8_t>(manifest_bytes.begin(), manifest_bytes.end()));
       },
       {"--split", "out", "a", "b", "c"},
       "out/sets.json: "},
      {"a foreign file in a set folder that goes",
       [&] { testing::write_bytes(work.path() / "out" / "out2" / "notes.txt", {'x'}); },
       [&] { fs::remove(work.path() / "out" / "out2" / "notes.txt"); },
       {"--split", "out", "a", "b"},
       "out/out2: A set folder that the collection no longer needs holds notes.txt, which "
       "texpage did not write; texpage removes such folders\n"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    file_set damaged = files_below(work.path() / "out");
    auto run = run_in(work.path(), c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(files_below(work.path() / "out") == damaged);
    c.repair();
    EXPECT_TRUE(files_below(work.path() / "out") == whole);
  }
  // --replan plans afresh over a damaged manifest and writes it again.
  testing::write_bytes(manifest_file, {'{'});
  auto replanned = run_in(work.path(), {"--split", "--replan", "out", "a", "b", "c"});
  EXPECT_EQ(replanned.status, 0) << replanned.err;
  EXPECT_TRUE(files_below(work.path() / "out") == whole);

  auto missing = run_in(work.path(), {"--split", "nowhere", "a", "b"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Reading TGA files ... 4 read\n"
            "nowhere: Could not open the collection folder (No such file or directory)\n");
}

// A side file never lands in the collection: not in a set folder (made
// yet or not), nor on its manifest; beside them it is fine.
TEST(Collection, SideFilesInTheCollectionAreRefusedBeforeAnythingIsRead) {
  temp_dir work;
  write_pair(work.path() / "a", 10);
  fs::create_directories(work.path() / "out" / "out0");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"out/out0/r.json", "it lies in out/out0, a set folder of the collection"},
      {"out/out7/r.json", "it lies in out/out7, a set folder of the collection"},
      {"out/sets.json", "it names out/sets.json, the manifest of the collection"},
      {"out/.texpage-collection", "it names out/.texpage-collection, the journal"},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    auto run = run_in(work.path(), {"--split", "--report=" + path, "out", "a"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("Reading"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(files_below(work.path() / "out").empty());
  auto beside = run_in(work.path(), {"--split", "--report=out/r.json", "out", "a"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(fs::exists(work.path() / "out" / "r.json"));
}

TEST(CollectionJournal, TextRoundTripsAndAnythingElseIsRefused) {
  collection_journal journal;
  journal.sets.push_back({"art0",
                          {{".texpage-tmp.0.gcz.12.1", "0.gcz"},
                           {".texpage-tmp.SYSTEM.IDX.12.2", "SYSTEM.IDX"},
                           {"", "3.gcz", true}}});
  journal.sets.push_back({"art2", {{".texpage-tmp.SYSTEM.IDX.12.3", "SYSTEM.IDX"}}});
  journal.manifest_temporary = ".texpage-tmp.sets.json.12.4";
  journal.drops = {"art3", "art4"};
  const std::string text = collection_journal_text(journal);
  std::optional<collection_journal> back = parse_collection_journal(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->sets.size(), 2u);
  EXPECT_EQ(back->sets[0].dir, "art0");
  EXPECT_EQ(back->sets[0].entries.size(), 3u);
  EXPECT_TRUE(back->sets[0].entries[2].removal);
  EXPECT_EQ(back->manifest_temporary, journal.manifest_temporary);
  EXPECT_EQ(back->drops, journal.drops);

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string body = text.substr(0, text.rfind("end "));
    size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    body.replace(at, from.size(), to);
    return body;
  };
  // Each bad body gets a good checksum line: only its shape refuses it.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"set art0", "set ../art0"},
      {"set art0", "set art"},
      {"drop art3", "drop art3/x"},
      {".texpage-tmp.sets.json.12.4", ".texpage-tmp.SYSTEM.IDX.12.4"},
      {".texpage-tmp.0.gcz.12.1 0.gcz", ".texpage-tmp.0.gcz.12.1 ../0.gcz"},
      {"texpage collection journal\n", "texpage journal\n"},
  };
  for (const auto& [from, to] : bad) {
    SCOPED_TRACE(to);
    EXPECT_FALSE(parse_collection_journal(checksummed(replaced(from, to))));
  }
  // A drop before the manifest, a set with no entry, a cut text.
  EXPECT_FALSE(parse_collection_journal(
      checksummed("texpage collection journal\ndrop art3\nmanifest .texpage-tmp.sets.json.1.1\n")));
  EXPECT_FALSE(parse_collection_journal(checksummed("texpage collection journal\nset art0\n")));
  for (size_t cut = 0; cut < text.size(); cut += 7)
    EXPECT_FALSE(parse_collection_journal(text.substr(0, cut))) << cut;
}

// SIGKILL as each temporary and the journal appear, after each rename, and
// at random moments, while b's set changes (b's images taller) and a's
// stays. After each kill the collection is old or new whole, or holds the
// journal; the next run leaves it new whole, with no journal or temporary.
TEST(Collection, EveryKillLeavesTheOldOrNewCollectionOrAJournalThatCompletesIt) {
  temp_dir work;
  // The same input paths for both, so that the old manifest's folders are
  // the new run's: in/a and in/b, b's images written again taller.
  const std::vector<std::string> inputs = {"in/a", "in/b"};
  // Each reference starts from `start`: the plan keeps what the collection
  // in place holds, so the new one is made from the old one.
  auto reference = [&](const std::string& where, const file_set& start) {
    put_files(work.path() / where / "out", start);
    std::vector<std::string> args = {"--split", where + "/out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    auto run = run_in(work.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
    return files_below(work.path() / where / "out");
  };
  write_pair(work.path() / "in" / "a", 3500);
  write_pair(work.path() / "in" / "b", 3500);
  const file_set old_files = reference("ref_old", {});
  write_pair(work.path() / "in" / "b", 3600);
  const file_set new_files = reference("ref_new", old_files);
  ASSERT_NE(old_files, new_files);
  const fs::path live = work.path() / "live" / "out";
  std::vector<std::string> command = {"--split", "live/out"};
  command.insert(command.end(), inputs.begin(), inputs.end());
  const std::string cwd = work.path().string();
  auto place_old = [&] { put_files(live, old_files); };

  place_old();
  auto start_time = std::chrono::steady_clock::now();
  ASSERT_EQ(run_texpage(command, {.cwd = cwd}).status, 0);
  auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start_time);
  ASSERT_TRUE(files_below(live) == new_files);

  enum kind { when_appears, after_rename, after_delay };
  struct kill_point {
    kind how;
    std::string name;  // below the collection folder
    std::chrono::microseconds delay{0};
  };
  std::vector<kill_point> points;
  for (const char* name : {"0.gcz", "3.gcz", "6.gcz", "SYSTEM.IDX"})
    points.push_back({when_appears, std::string("out1/") + temporary_file_prefix + name});
  points.push_back({when_appears, std::string(temporary_file_prefix) + "sets.json"});
  points.push_back({when_appears, collection_journal_name});
  for (const char* name : {"out1/0.gcz", "out1/6.gcz", "out1/SYSTEM.IDX", "sets.json"})
    points.push_back({after_rename, name});
  std::mt19937 random(35);
  std::uniform_int_distribution<long> spread(0, long(run_time.count() * 3 / 2));
  for (int i = 0; i < 30; ++i)
    points.push_back({after_delay, "", std::chrono::microseconds(spread(random))});

  auto appeared = [&](const std::string& prefix) {
    fs::path folder = live / fs::path(prefix).parent_path();
    std::string start = fs::path(prefix).filename().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().filename().string().starts_with(start)) return true;
    return false;
  };
  int killed = 0, with_journal = 0, with_temporaries = 0, old_seen = 0, new_seen = 0;
  for (const kill_point& point : points) {
    place_old();
    auto before = identity(live / point.name);
    testing::child_process child =
        testing::spawn_texpage(command, {.cwd = cwd}, (work.path() / "stdout").string(),
                               (work.path() / "stderr").string());
    bool done = false;
    if (point.how == after_delay) {
      std::this_thread::sleep_for(point.delay);
    } else {
      auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (point.how == when_appears ? appeared(point.name)
                                      : identity(live / point.name) != before)
          break;
        if (testing::has_ended(child)) {
          done = true;
          break;
        }
      }
    }
    if (!done) {
      testing::kill_now(child);
      ++killed;
    }
    int temporaries = 0, journals = 0;
    file_set seen = files_below(live, &temporaries, &journals);
    with_temporaries += temporaries > 0;
    if (journals > 0) {
      ++with_journal;
    } else if (seen == old_files) {
      ++old_seen;
    } else if (seen == new_files) {
      ++new_seen;
    } else {
      std::string differ;
      for (const auto& [path, bytes] : seen)
        if (!old_files.count(path) || old_files.at(path) != bytes) differ += " " + path;
      for (const auto& [path, bytes] : old_files)
        if (!seen.count(path)) differ += " -" + path;
      ADD_FAILURE() << "a mixed collection without a journal, kill point " << point.name << " "
                    << point.delay.count() << " us: differs from the old one in" << differ;
    }
    auto again = run_texpage(command, {.cwd = cwd});
    EXPECT_EQ(again.status, 0) << again.err;
    int left_temporaries = 0, left_journals = 0;
    EXPECT_TRUE(files_below(live, &left_temporaries, &left_journals) == new_files)
        << "kill point " << point.name << " " << point.delay.count() << " us";
    EXPECT_EQ(left_temporaries + left_journals, 0);
  }
  std::printf(
      "killed collection runs: %zu kill points, %d killed, %d left a journal, %d left "
      "temporaries, %d old and %d new whole\n",
      points.size(), killed, with_journal, with_temporaries, old_seen, new_seen);
  EXPECT_GT(with_journal, 0);
  EXPECT_GT(with_temporaries, 0);
}

}  // namespace
}  // namespace texpage
