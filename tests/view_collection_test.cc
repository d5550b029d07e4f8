// texpage-view on a collection folder, through its binary: the manifest
// and every set checked, and against each other; the listing, pictures and
// page of every set; and a collection that texpage --split writes, once
// texpage writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "output/manifest.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::read_text;
using testing::temp_dir;
namespace fs = std::filesystem;

testing::run_result run_view(const std::vector<std::string>& args, const std::string& cwd) {
  return testing::run_program(TEXPAGE_VIEW_BIN, args, {.cwd = cwd});
}

void write_text(const fs::path& path, const std::string& text) {
  testing::write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A collection folder `dir`/out of two sets as texpage --split lays it out:
// out/art0 holds a (30 x 20) and b (40 x 10), out/art1 c (50 x 50) and d
// (8 x 8),
// each written by a plain run whose target folder is the set's folder
// name, and out/sets.json says so.
struct collection_fixture {
  temp_dir dir;
  manifest m;

  std::string out() const { return dir / "out"; }
  // Writes set `name` from its images, in out/`name` (the run's extra
  // options before it).
  void write_set(const std::string& name, const std::vector<std::string>& images,
                 std::vector<std::string> options = {}) {
    fs::create_directories(dir.path() / "out" / name);
    options.push_back(name);
    for (const std::string& image : images) options.push_back("../art/" + image + ".tga");
    ASSERT_EQ(testing::run_texpage(options, {.cwd = out()}).status, 0);
  }
  void write_manifest() const {
    write_text(dir.path() / "out" / manifest_file_name, manifest_text(m));
  }

  collection_fixture() {
    for (auto [name, width, height] :
         {std::tuple{"a", 30, 20}, {"b", 40, 10}, {"c", 50, 50}, {"d", 8, 8}})
      testing::write_flat_tga(dir.path() / "art" / (std::string(name) + ".tga"), uint16_t(width),
                              uint16_t(height));
    write_set("art0", {"a", "b"});
    write_set("art1", {"c", "d"});
    m.sets = {{"art0", 1, {{"a", "art/a.tga", "art", 30, 20}, {"b", "art/b.tga", "art", 40, 10}}},
              {"art1", 1, {{"c", "art/c.tga", "art", 50, 50}, {"d", "art/d.tga", "art", 8, 8}}}};
    write_manifest();
  }
};

TEST(ViewCollection, ChecksAndListsEverySet) {
  collection_fixture f;
  const std::string cwd = f.dir.path().string();
  auto table = run_view({"out"}, cwd);
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err,
            "out: a collection of 2 sets\nout/art0: 2 subtextures, 1 page\n"
            "out/art1: 2 subtextures, 1 page\n");
  // Each set's table as for the set alone, after a line naming it.
  auto table0 = run_view({"out/art0"}, cwd), table1 = run_view({"out/art1"}, cwd);
  EXPECT_EQ(table.out, "Set 0: out/art0\n" + table0.out + "\nSet 1: out/art1\n" + table1.out);

  // --json: the sets in order, each its dir and the set's own object.
  auto json = run_view({"out", "--json"}, cwd);
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json sets = nlohmann::json::parse(json.out).at("sets");
  ASSERT_EQ(sets.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    nlohmann::json set = sets[k];
    EXPECT_EQ(set.at("dir"), f.m.sets[k].dir);
    set.erase("dir");
    auto alone = run_view({"out/" + f.m.sets[k].dir, "--json"}, cwd);
    EXPECT_EQ(set, nlohmann::json::parse(alone.out)) << k;
  }
}

TEST(ViewCollection, EveryFaultNamesItsSet) {
  using change = std::function<void(collection_fixture&)>;
  auto manifest_is = [](std::string text) {
    return [text](collection_fixture& f) { write_text(f.dir / "out/sets.json", text); };
  };
  auto in_manifest = [](std::function<void(manifest&)> edit) {
    return [edit](collection_fixture& f) {
      edit(f.m);
      f.write_manifest();
    };
  };
  struct {
    change make;
    std::string expected;  // a line of stderr, or its start
  } cases[] = {
      {manifest_is("{\"sets\": [{\"dir\": \"art0\""),
       "out/sets.json: cut short at byte 24 (a ',' or '}' was expected)\n"},
      {manifest_is("{\"sets\": []}"), "out/sets.json: lists no set\n"},
      {in_manifest([](manifest& m) { m.sets[0].dir = "../art0"; }),
       "out/sets.json: set 0: its dir \"../art0\" holds a \"/\"\n"},
      {[](collection_fixture& f) { fs::remove_all(f.dir / "out/art1"); },
       "out/art1: set 1's folder, which the manifest lists, is missing\n"},
      {[](collection_fixture& f) {
         fs::remove_all(f.dir / "out/art1");
         write_text(f.dir / "out/art1", "");
       },
       "out/art1: set 1's folder, which the manifest lists, is not a folder\n"},
      {in_manifest([](manifest& m) { m.sets[0].pages = 2; }),
       "out/art0: the manifest gives the set 2 pages, its index 1\n"},
      {in_manifest([](manifest& m) { m.sets[1].subtextures.pop_back(); }),
       "out/art1: the index holds \"d\" (8 x 8), which the manifest does not list\n"},
      {in_manifest([](manifest& m) { m.sets[0].subtextures[0].name = "z"; }),
       "out/art0: the manifest lists \"z\" (30 x 20), which the index does not hold\n"},
      {in_manifest([](manifest& m) { m.sets[1].subtextures[0].width = 51; }),
       "out/art1: the manifest gives \"c\" as 51 x 50, the index as 50 x 50\n"},
      {in_manifest([](manifest& m) {
         for (int k = 0; k < 13; ++k)
           m.sets[1].subtextures.push_back({"e" + std::to_string(k), "e.tga", "art", 1, 1});
       }),
       "out/art1: and 3 more differences from the manifest\n"},
      {[](collection_fixture& f) {
         f.write_set("art1", {"c", "d"}, {"--target-dir=art0"});
       },
       "out/art1/SYSTEM.IDX: offset 24: page-name slot 0 \"/sys/art0/0.gcz\" does not name the "
       "set's folder: \"/sys/art1/0.gcz\"\n"},
      {[](collection_fixture& f) {
         f.write_set("art2", {"a", "c"});
       },
       "out/art2: set folder beyond the manifest's last set (set 1): a stale set that the "
       "manifest does not list\n"},
      {[](collection_fixture& f) { write_text(f.dir / "out/.texpage-collection", ""); },
       "out/.texpage-collection: journal of an interrupted run"},
      {[](collection_fixture& f) { fs::resize_file(f.dir / "out/art1/0.gcz", 10); },
       "out/art1/0.gcz: is 10 bytes long, not 2359327\n"},
      {[](collection_fixture& f) { write_text(f.dir / "out/art0/.texpage-journal", ""); },
       "out/art0/.texpage-journal: journal of an interrupted run"},
  };
  for (const auto& c : cases) {
    collection_fixture f;
    c.make(f);
    auto result = run_view({"out"}, f.dir.path().string());
    EXPECT_EQ(result.status, 1) << c.expected;
    EXPECT_NE(result.err.find(c.expected), std::string::npos)
        << "expected: " << c.expected << "\ngot: " << result.err;
  }
}

TEST(ViewCollection, PicturesAndExtractsGoToAFolderPerSet) {
  collection_fixture f;
  const std::string cwd = f.dir.path().string();
  auto result = run_view({"out", "--png", "pictures", "--extract", "sprites"}, cwd);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // no table unless asked
  for (const char* file : {"pictures/art0/page-0.png", "pictures/art1/atlas.png",
                           "sprites/art0/a.tga", "sprites/art0/b.tga", "sprites/art1/c.tga"})
    EXPECT_TRUE(fs::is_regular_file(f.dir / file)) << file;
  // The same extracts as from the set alone.
  ASSERT_EQ(run_view({"out/art1", "--extract", "alone"}, cwd).status, 0);
  EXPECT_EQ(read_text(f.dir / "alone/d.tga"), read_text(f.dir / "sprites/art1/d.tga"));

  // A report is one set's: on a collection it is refused, a mistake of the
  // command line.
  auto report = run_view({"out", "--compare", "c", "--report", "r.json"}, cwd);
  EXPECT_EQ(report.status, 2);
  EXPECT_EQ(report.err,
            "texpage-view: out is a collection: --report and --compare take one set's folder "
            "(out/NAMEk)\n");
  EXPECT_FALSE(fs::exists(f.dir / "c"));
}

TEST(ViewCollection, PageHoldsEverySetAndAChooser) {
  collection_fixture f;
  fs::remove_all(f.dir / "out/art1");
  auto result = run_view({"out", "--html", "page.html"}, f.dir.path().string());
  EXPECT_EQ(result.status, 1);  // art1 is missing, and the page says so
  const std::string page = read_text(f.dir / "page.html");
  const std::string set0 = "<template data-set=\"0\">\n<header>\n<h1>out/art0</h1>";
  const std::string set1 = "<template data-set=\"1\">\n<header>\n<h1>out/art1</h1>";
  ASSERT_NE(page.find(set0), std::string::npos);
  ASSERT_NE(page.find(set1), std::string::npos);
  EXPECT_NE(page.find("<li>out/art1: set 1&#39;s folder, which the manifest lists, is missing"),
            std::string::npos);
  EXPECT_NE(page.find("<select id=\"set\"><option value=\"0\">0: art0, 2 subtextures on 1 page"
                      "</option><option value=\"1\">1: art1, 0 subtextures on 0 pages, 1 fault"
                      "</option></select>"),
            std::string::npos);
  // Each set's data in its template; the chooser's script before the page's.
  EXPECT_NE(page.find("\"subs\":[\n[\"a\",", page.find(set0)), std::string::npos);
  size_t chooser = page.find("template[data-set]"), script = page.find("const data = JSON.parse");
  ASSERT_NE(chooser, std::string::npos);
  EXPECT_LT(chooser, script);
  EXPECT_LT(page.find("</template>\n<nav id=\"sets\""), chooser);

  // A manifest that cannot be read: the page says so, and has no set.
  write_text(f.dir / "out/sets.json", "[]");
  EXPECT_EQ(run_view({"out", "--html", "page.html"}, f.dir.path().string()).status, 1);
  const std::string unread = read_text(f.dir / "page.html");
  EXPECT_NE(unread.find("<select id=\"set\"></select>"), std::string::npos);
  EXPECT_NE(unread.find("<li>out/sets.json: "), std::string::npos) << unread;
  EXPECT_EQ(unread.find("<template data-set=\""), std::string::npos);
  EXPECT_EQ(unread.find("const data = JSON.parse"), std::string::npos);
}

// A collection that texpage --split writes is whole by texpage-view, its
// sets each as the manifest says.
TEST(ViewCollection, SplitRunIsWhole) {
  temp_dir dir;
  std::vector<std::string> args = {"--split", "out"};
  // Fourteen images of a page each: more than one set holds.
  for (int k = 0; k < 14; ++k) {
    std::string name = "art/" + std::string(k < 7 ? "walls/" : "floors/") + std::to_string(k);
    testing::write_flat_tga(dir.path() / (name + ".tga"), 1000, 1000);
    args.push_back(name + ".tga");
  }
  fs::create_directory(dir.path() / "out");
  auto split = testing::run_texpage(args, {.cwd = dir.path().string()});
  ASSERT_EQ(split.status, 0) << split.err;
  auto view = run_view({"out", "--json"}, dir.path().string());
  EXPECT_EQ(view.status, 0) << view.err;
  nlohmann::json sets = nlohmann::json::parse(view.out).at("sets");
  EXPECT_GE(sets.size(), 2u);
  size_t subtextures = 0;
  for (const nlohmann::json& set : sets) subtextures += set.at("subtextures").size();
  EXPECT_EQ(subtextures, 14u);
}

}  // namespace
}  // namespace texpage
