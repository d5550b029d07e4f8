// Inputs that cannot be used: the first in input order is named whatever
// its fault (one found from the header or from the pixel data), on any
// number of threads; with --keep-going every one is named, each with the
// message it gets on its own, then how many of how many.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "input/formats/tga_write.h"
#include "testing/support.h"

namespace texpage {
namespace {

namespace fs = std::filesystem;
using testing::run_texpage;
using testing::temp_dir;
using testing::write_bytes;

std::vector<uint8_t> tga_bytes(uint16_t width, uint16_t height, bool rle = false) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint32_t(0xFF000000u | (k * 2654435761u));
  tga_layout layout;
  layout.rle = rle;
  return encode_tga(width, height, pixels, layout);
}

// The kinds of fault, each a file (none for the missing one) under the
// set's folder: five found from the header, two only from the pixel data.
struct fault {
  const char* kind;
  std::vector<uint8_t> bytes;
};

std::vector<fault> faults() {
  std::vector<uint8_t> d24 = tga_bytes(4, 4), type3 = tga_bytes(4, 4), wide = tga_bytes(1025, 1),
                       tall = tga_bytes(1, 13313), cut = tga_bytes(8, 8),
                       rle = tga_bytes(6, 6, true);
  d24[16] = 24;
  type3[2] = 3;
  tall.resize(18);  // its header is all that is looked at
  cut.resize(cut.size() - 9);
  rle.resize(rle.size() - 3);  // the last packet ends early
  return {{"missing", {}}, {"depth", d24},     {"type", type3}, {"wide", wide},
          {"tall", tall},  {"truncated", cut}, {"bad_rle", rle}};
}

struct fixture {
  temp_dir dir;
  fixture() {
    fs::create_directory(dir.path() / "out");
    for (int i = 0; i < 8; ++i)
      write_bytes(dir.path() / ("g" + std::to_string(i) + ".tga"), tga_bytes(uint16_t(3 + i), 5));
    for (const fault& f : faults())
      if (!f.bytes.empty()) write_bytes(dir.path() / (std::string(f.kind) + ".tga"), f.bytes);
  }
  testing::run_result run(std::vector<std::string> args) const {
    std::vector<std::string> all = {"out"};
    // Options first, then the inputs.
    size_t options = 0;
    while (options < args.size() && args[options].starts_with("--")) ++options;
    all.insert(all.begin(), args.begin(), args.begin() + std::ptrdiff_t(options));
    all.insert(all.end(), args.begin() + std::ptrdiff_t(options), args.end());
    return run_texpage(all, {.cwd = dir.path().string()});
  }
  bool out_is_empty() const { return fs::is_empty(dir.path() / "out"); }
};

std::string path_of(const fault& f) {
  return std::string(f.kind) + ".tga";
}

// The message a bad input gets alone among good ones: what follows the
// progress text.
std::string solo_message(const fixture& set, const fault& f, const std::string& jobs) {
  testing::run_result alone = set.run({jobs, "g0.tga", path_of(f), "g1.tga"});
  EXPECT_EQ(alone.status, 1) << f.kind;
  const std::string progress = "Reading TGA files ... ";
  EXPECT_TRUE(alone.err.starts_with(progress)) << alone.err;
  std::string message = alone.err.substr(progress.size());
  EXPECT_TRUE(message.starts_with(path_of(f) + ": ")) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  return message;
}

const char* const job_counts[] = {"--jobs=1", "--jobs=3", "--jobs=16"};

TEST(BadInputs, TheFirstInInputOrderIsNamedWhateverItsFault) {
  fixture set;
  std::vector<fault> kinds = faults();
  for (const char* jobs : job_counts) {
    std::map<std::string, std::string> solo;
    for (const fault& f : kinds) solo[f.kind] = solo_message(set, f, jobs);
    for (const fault& first : kinds)
      for (const fault& second : kinds) {
        if (&first == &second) continue;
        testing::run_result run = set.run({jobs, "g0.tga", "g1.tga", path_of(first), "g2.tga",
                                           "g3.tga", path_of(second), "g4.tga"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Reading TGA files ... " + solo[first.kind])
            << jobs << ": " << first.kind << " before " << second.kind;
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(set.out_is_empty());
      }
  }
}

// The case of the report: thousands of inputs, a file cut short in its
// pixels long before a missing one, so that the header pass, on many
// threads and in batches, stops far past the first bad input.
TEST(BadInputs, AnEarlyBodyFaultComesBeforeALateHeaderFault) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  fs::create_directory(dir.path() / "s");
  std::vector<std::string> args = {"out"};
  for (int i = 0; i < 3000; ++i) {
    std::string path = "s/" + std::to_string(i) + ".tga";
    write_bytes(dir.path() / path, tga_bytes(uint16_t(1 + i % 7), uint16_t(1 + i % 5), i % 3 == 0));
    args.push_back(path);
  }
  std::vector<uint8_t> cut = tga_bytes(300, 300);  // large enough to be decoded in the second pass
  cut.resize(cut.size() - 1);
  write_bytes(dir.path() / "s/cut.tga", cut);
  args[1 + 2000] = "s/cut.tga";
  args[1 + 2500] = "s/missing.tga";
  for (const char* jobs : job_counts) {
    std::vector<std::string> with_jobs = args;
    with_jobs.insert(with_jobs.begin(), jobs);
    testing::run_result run = run_texpage(with_jobs, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Reading TGA files ... s/cut.tga: Truncated TGA file\n") << jobs;
  }
}

// A set too large by its area is refused only once every input is known to
// be usable: the inputs cut short in their pixels (found only by decoding,
// which the area's refusal used to forestall) are named first, the first in
// input order alone without --keep-going, every one with it.
TEST(BadInputs, EveryBadBodyIsNamedBeforeTheAreaRefusal) {
  temp_dir dir;
  fs::create_directory(dir.path() / "out");
  // 14 images of 1000 x 1000, run-length encoded (small files), are more
  // than 13 pages by their area.
  std::vector<uint32_t> flat(1000 * 1000, 0xFF336699u);
  tga_layout rle;
  rle.rle = true;
  std::vector<std::string> big;
  for (int i = 0; i < 14; ++i) {
    big.push_back("b" + std::to_string(i) + ".tga");
    write_bytes(dir.path() / big.back(), encode_tga(1000, 1000, flat, rle));
  }
  // One cut short that is read whole in the header pass, one large file
  // of which the header pass reads only the start.
  std::vector<uint8_t> cut_rle = encode_tga(1000, 1000, flat, rle);
  cut_rle.resize(cut_rle.size() - 3);
  write_bytes(dir.path() / "cut_rle.tga", cut_rle);
  std::vector<uint8_t> cut_large = encode_tga(1000, 1000, flat);
  cut_large.resize(cut_large.size() - 1);
  write_bytes(dir.path() / "cut_large.tga", cut_large);
  const std::string reading = "Reading TGA files ... ";
  const std::string rle_cut = "cut_rle.tga: Truncated TGA file\n";
  const std::string large_cut = "cut_large.tga: Truncated TGA file\n";
  auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), big.begin(), big.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  struct {
    std::vector<std::string> options, inputs;
    std::string err;
  } cases[] = {
      {{}, with({}, {}), "atlas rows by their area"},
      {{"--keep-going"}, with({}, {}), "atlas rows by their area"},
      {{}, with({}, {"cut_large.tga"}), reading + large_cut},
      {{}, with({"cut_rle.tga"}, {"cut_large.tga"}), reading + rle_cut},
      {{}, with({"cut_large.tga"}, {"cut_rle.tga"}), reading + large_cut},
      {{"--keep-going"},
       with({}, {"cut_large.tga"}),
       reading + large_cut + "1 of 15 inputs cannot be used\n"},
      {{"--keep-going"},
       with({"cut_rle.tga"}, {"cut_large.tga"}),
       reading + rle_cut + large_cut + "2 of 16 inputs cannot be used\n"},
      // A missing file among them, found by the header pass, and the
      // bodies' faults all the same.
      {{"--keep-going"},
       with({"cut_large.tga", "missing.tga"}, {"cut_rle.tga"}),
       reading + large_cut + "missing.tga: Error opening file\n" + rle_cut +
           "3 of 17 inputs cannot be used\n"},
      {{}, with({"cut_large.tga", "missing.tga"}, {}), reading + large_cut},
  };
  for (const auto& c : cases)
    for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
      std::vector<std::string> args = c.options;
      args.push_back(jobs);
      args.push_back("out");
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      testing::run_result run = run_texpage(args, {.cwd = dir.path().string()});
      std::string what = std::string(jobs) + " " + c.inputs.front() + " ... " + c.inputs.back() +
                         (c.options.empty() ? "" : " --keep-going");
      EXPECT_EQ(run.status, 1) << what;
      if (c.err.starts_with(reading))
        EXPECT_EQ(run.err, c.err) << what;
      else
        EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
      EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << what;
    }
}

TEST(KeepGoing, NamesEveryBadInputOnceInOrderWithItsOwnMessage) {
  fixture set;
  std::vector<fault> kinds = faults();
  for (const char* jobs : job_counts) {
    // Every kind among good inputs, the pixel-data faults before header
    // faults too, one of them twice.
    std::vector<std::string> args = {jobs, "--keep-going", "g0.tga"};
    std::string expected = "Reading TGA files ... ";
    size_t inputs = 1, bad = 0;
    for (size_t k = 0; k < kinds.size(); ++k) {
      const fault& f = kinds[(k + 5) % kinds.size()];  // truncated, bad_rle, missing, ...
      args.push_back(path_of(f));
      args.push_back("g" + std::to_string(1 + k) + ".tga");
      inputs += 2;
      ++bad;
      expected += solo_message(set, f, jobs);
    }
    args.push_back(path_of(kinds[5]));
    ++inputs;
    ++bad;
    expected += solo_message(set, kinds[5], jobs);
    expected += std::to_string(bad) + " of " + std::to_string(inputs) + " inputs cannot be used\n";
    testing::run_result run = set.run(args);
    EXPECT_EQ(run.status, 1) << jobs;
    EXPECT_EQ(run.err, expected) << jobs;
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(set.out_is_empty()) << "nothing is written: no page, index or temporary file";

    // --quiet drops only the progress text.
    args.insert(args.begin(), "--quiet");
    EXPECT_EQ(set.run(args).err, expected.substr(std::string("Reading TGA files ... ").size()));
  }
}

// With every input usable, --keep-going changes nothing: the same files,
// sketch, progress and status, and a set-level refusal keeps its message.
TEST(KeepGoing, ChangesNothingWhenEveryInputCanBeUsed) {
  fixture set;
  std::vector<std::string> inputs = {"g0.tga", "g1.tga", "g2.tga", "g3.tga", "g4.tga"};
  auto files = [&] {
    std::map<std::string, std::vector<uint8_t>> found;
    for (const auto& entry : fs::directory_iterator(set.dir.path() / "out"))
      found[entry.path().filename().string()] = testing::read_bytes(entry.path());
    fs::remove_all(set.dir.path() / "out");
    fs::create_directory(set.dir.path() / "out");
    return found;
  };
  std::vector<std::string> plain = inputs, going = inputs;
  going.insert(going.begin(), "--keep-going");
  testing::run_result a = set.run(plain);
  auto a_files = files();
  testing::run_result b = set.run(going);
  auto b_files = files();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(b.err, a.err);
  EXPECT_EQ(b_files, a_files);
  EXPECT_EQ(a_files.count("SYSTEM.IDX"), 1u);

  // 14 images of 1000 x 1000 (run-length encoded: small files) are more
  // than 13 pages by their area.
  fs::create_directory(set.dir.path() / "big");
  std::vector<uint32_t> flat(1000 * 1000, 0xFF336699u);
  tga_layout rle;
  rle.rle = true;
  for (int i = 0; i < 14; ++i)
    write_bytes(set.dir.path() / "big" / (std::to_string(i) + ".tga"),
                encode_tga(1000, 1000, flat, rle));
  testing::run_result refused = set.run({"big"});
  testing::run_result refused_going = set.run({"--keep-going", "big"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("atlas rows by their area"), std::string::npos) << refused.err;
  EXPECT_EQ(refused_going.err, refused.err);
  EXPECT_EQ(refused_going.status, 1);
}

}  // namespace
}  // namespace texpage
