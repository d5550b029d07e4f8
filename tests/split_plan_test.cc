// The plan of --split: folders kept whole, too big ones cut in name order,
// few sets, edits kept local; and in every case every set fits, checked by
// placing it as texpage places a set.

#include "arrange/split_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "base/format.h"

namespace texpage {
namespace {

// An image of the tests; input order is the order of the list.
struct image {
  std::string folder;
  std::string name;
  int width, height;
};

// A page-sized image: 1024 x 1023, so that n of them take n pages (maxy
// 1024n - 1) and 13 fill a set.
constexpr int page_w = 1024, page_h = 1023;

// `count` page-sized images of `folder`, named folder00, folder01, ...
std::vector<image> pages_of(const std::string& folder, int count, int first = 0) {
  std::vector<image> out;
  for (int k = first; k < first + count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", k);
    out.push_back({folder, folder + name, page_w, page_h});
  }
  return out;
}

std::vector<image> joined(std::initializer_list<std::vector<image>> parts) {
  std::vector<image> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<plan_image> plan_images(const std::vector<image>& images) {
  std::vector<plan_image> out;
  for (size_t i = 0; i < images.size(); ++i)
    out.push_back({images[i].folder, images[i].name, uint32_t(i), uint16_t(images[i].width),
                   uint16_t(images[i].height)});
  return out;
}

// The maxy of `set` placed as texpage places a set (its records in input
// order through height_order and place_by_height), or -1 when it does not
// fit one index.
int placed_maxy(const std::vector<plan_image>& images, std::vector<uint32_t> set) {
  if (set.size() > size_t(max_inputs)) return -1;
  std::sort(set.begin(), set.end(),
            [&](uint32_t a, uint32_t b) { return images[a].input < images[b].input; });
  std::vector<subtexture> subs(set.size());
  for (size_t k = 0; k < set.size(); ++k) {
    subs[k].width = images[set[k]].width;
    subs[k].height = images[set[k]].height;
  }
  std::vector<uint32_t> by_height = height_order(subs);
  arrange_result result = place_by_height(subs, by_height, nullptr);
  if (result.refused < subs.size() || page_count_for(result.maxy) > max_pages) return -1;
  return result.maxy;
}

// What every plan keeps to: each image in one set, each set in input order
// and fitting with the maxy and pages the plan gives; a folder in more than
// one set does not fit one whole, and its parts are ranges of its name
// order, each but the last a longest one (one more image would not fit).
void check_plan(const std::vector<plan_image>& images, const split_plan& plan,
                const std::string& what) {
  ASSERT_FALSE(plan.unplaceable) << what;
  std::vector<int> set_of(images.size(), -1);
  std::map<std::string_view, std::map<int, std::vector<uint32_t>>> parts;
  for (size_t s = 0; s < plan.sets.size(); ++s) {
    const planned_set& set = plan.sets[s];
    ASSERT_FALSE(set.images.empty()) << what << ", set " << s;
    for (size_t k = 0; k < set.images.size(); ++k) {
      uint32_t i = set.images[k];
      ASSERT_LT(i, images.size()) << what;
      ASSERT_EQ(set_of[i], -1) << what << ": image " << i << " in two sets";
      set_of[i] = int(s);
      if (k > 0) {
        EXPECT_LT(images[set.images[k - 1]].input, images[i].input) << what;
      }
      parts[images[i].folder][int(s)].push_back(i);
    }
    int maxy = placed_maxy(images, set.images);
    EXPECT_NE(maxy, -1) << what << ": set " << s << " does not fit";
    EXPECT_EQ(set.maxy, maxy) << what << ", set " << s;
    EXPECT_EQ(set.pages, page_count_for(maxy)) << what << ", set " << s;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_NE(set_of[i], -1) << what << ", image " << i;
  }
  auto by_name = [&](uint32_t a, uint32_t b) {
    return images[a].name != images[b].name ? images[a].name < images[b].name
                                            : images[a].input < images[b].input;
  };
  for (auto& [folder, in_sets] : parts) {
    if (in_sets.size() == 1) continue;
    std::vector<uint32_t> whole, ordered;
    std::vector<std::vector<uint32_t>> ranges;
    for (auto& [s, members] : in_sets) {
      whole.insert(whole.end(), members.begin(), members.end());
      std::sort(members.begin(), members.end(), by_name);
      ranges.push_back(members);
    }
    EXPECT_EQ(placed_maxy(images, whole), -1)
        << what << ": folder " << folder << " is cut but fits one set";
    std::sort(ranges.begin(), ranges.end(),
              [&](const auto& a, const auto& b) { return by_name(a[0], b[0]); });
    for (const auto& r : ranges) ordered.insert(ordered.end(), r.begin(), r.end());
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(), by_name))
        << what << ": folder " << folder << " is not cut in name order";
    for (size_t r = 0, at = 0; r + 1 < ranges.size(); ++r) {
      at += ranges[r].size();
      std::vector<uint32_t> one_more = ranges[r];
      one_more.push_back(ordered[at]);
      EXPECT_EQ(placed_maxy(images, one_more), -1)
          << what << ": folder " << folder << "'s part " << r << " could take one more";
    }
  }
}

// Each set as "folder:count ..." in the order of the folders' first images.
std::vector<std::string> described(const std::vector<plan_image>& images, const split_plan& plan) {
  std::vector<std::string> out;
  for (const planned_set& set : plan.sets) {
    std::vector<std::pair<std::string, int>> counts;
    for (uint32_t i : set.images) {
      std::string folder(images[i].folder);
      if (counts.empty() || counts.back().first != folder) counts.push_back({folder, 0});
      ++counts.back().second;
    }
    std::string text;
    for (const auto& [folder, count] : counts)
      text += (text.empty() ? "" : " ") + folder + ":" + std::to_string(count);
    out.push_back(text);
  }
  return out;
}

// Each set as its images' "folder/name", for comparing two runs.
std::vector<std::set<std::string>> members(const std::vector<plan_image>& images,
                                           const split_plan& plan) {
  std::vector<std::set<std::string>> out;
  for (const planned_set& set : plan.sets) {
    out.emplace_back();
    for (uint32_t i : set.images)
      out.back().insert(std::string(images[i].folder) + "/" + std::string(images[i].name));
  }
  return out;
}

std::vector<previous_set> previous_of(const std::vector<plan_image>& images,
                                      const split_plan& plan) {
  std::vector<previous_set> out;
  for (const planned_set& set : plan.sets) {
    std::vector<plan_image> held;
    for (uint32_t i : set.images) held.push_back(images[i]);
    out.push_back(previous_set_of(held));
  }
  return out;
}

TEST(SplitPlan, FreshPlans) {
  std::vector<image> cut_names = pages_of("a", 30);
  std::shuffle(cut_names.begin(), cut_names.end(), std::mt19937(5));
  struct {
    const char* what;
    std::vector<image> images;
    std::vector<std::string> sets;
  } cases[] = {
      {"one folder fits: one set", pages_of("a", 5), {"a:5"}},
      {"a folder of 13 pages fits", pages_of("a", 13), {"a:13"}},
      {"two folders that do not fit together",
       joined({pages_of("a", 8), pages_of("b", 8)}),
       {"a:8", "b:8"}},
      {"two folders that fit together share",
       joined({pages_of("a", 6), pages_of("b", 7)}),
       {"a:6 b:7"}},
      // Largest first: a, d (7 each), then b and c (6): a takes b, d takes c.
      {"first fit, largest first",
       joined({pages_of("a", 7), pages_of("b", 6), pages_of("c", 6), pages_of("d", 7)}),
       {"a:7 b:6", "c:6 d:7"}},
      {"a folder too big is cut into the fewest sets", cut_names, {"a:13", "a:13", "a:4"}},
      // The last piece is dealt like a folder: b (9 pages) and it share a set.
      {"the last piece shares a set",
       joined({pages_of("a", 30), pages_of("b", 9)}),
       {"a:13", "a:13", "a:4 b:9"}},
      {"no image, no set", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<plan_image> images = plan_images(c.images);
    split_plan plan = plan_split(images, {});
    check_plan(images, plan, c.what);
    EXPECT_EQ(described(images, plan), c.sets) << c.what;
    for (const planned_set& set : plan.sets) {
      EXPECT_EQ(set.previous, -1) << c.what;
    }
  }
}

TEST(SplitPlan, CutsInNameOrder) {
  std::vector<image> shuffled = pages_of("a", 30);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  std::vector<plan_image> images = plan_images(shuffled);
  split_plan plan = plan_split(images, {});
  check_plan(images, plan, "30 pages");
  ASSERT_EQ(plan.sets.size(), 3u);
  std::vector<std::set<std::string>> expected(3);
  for (int k = 0; k < 30; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "a/a%02d", k);
    expected[size_t(k / 13)].insert(name);
  }
  EXPECT_EQ(members(images, plan), expected);
}

TEST(SplitPlan, CutsAtTheSubtextureCount) {
  // 65536 one-pixel images: the count, not the area, cuts them.
  std::vector<image> many;
  for (int k = 0; k < 65536; ++k) many.push_back({"f", "i" + std::to_string(100000 + k), 1, 1});
  std::vector<plan_image> images = plan_images(many);
  split_plan plan = plan_split(images, {});
  check_plan(images, plan, "65536 images");
  EXPECT_EQ(described(images, plan), (std::vector<std::string>{"f:65535", "f:1"}));
  EXPECT_EQ(images[plan.sets[1].images[0]].name, "i165535");
  // The bounds and the known fit of a piece alone save the trials: the
  // whole folder passes the count, each piece is placed once.
  EXPECT_LE(plan.placements, 2u);
}

TEST(SplitPlan, RefusesAnImageThatFitsNoSet) {
  struct {
    const char* what;
    std::vector<image> images;
    uint32_t refused;
  } cases[] = {
      {"taller than 13 pages", {{"a", "x", 10, 10}, {"a", "tall", 1, 13313}}, 1},
      {"wider than the atlas", {{"a", "wide", 1025, 1}, {"a", "x", 10, 10}}, 0},
  };
  for (const auto& c : cases) {
    std::vector<plan_image> images = plan_images(c.images);
    split_plan plan = plan_split(images, {});
    ASSERT_TRUE(plan.unplaceable) << c.what;
    EXPECT_EQ(*plan.unplaceable, c.refused) << c.what;
    EXPECT_TRUE(plan.sets.empty()) << c.what;
  }
  // Exactly 13 pages tall fits; the first bad one in input order is named.
  std::vector<plan_image> images = plan_images({{"a", "tall", 1024, 13312}});
  check_plan(images, plan_split(images, {}), "13312 rows");
  images = plan_images({{"a", "late", 1025, 1}, {"a", "early", 1, 20000}});
  images[0].input = 9;
  EXPECT_EQ(plan_split(images, {}).unplaceable, std::optional<uint32_t>(1));
}

// An edit made to a planned collection: the sets that the edit keeps as
// they were (by their images), and the number each set of the new plan had.
TEST(SplitPlan, EditsStayLocal) {
  // Fresh: c (8 pages) cannot take a or b (6 each) beside it; a and b share.
  std::vector<image> base = joined({pages_of("a", 6), pages_of("b", 6), pages_of("c", 8)});
  std::vector<image> three = joined({pages_of("x", 13), pages_of("y", 13), pages_of("z", 13)});
  std::vector<image> cut = joined({pages_of("p", 30), pages_of("q", 2)});
  struct {
    const char* what;
    std::vector<image> before, after;
    std::vector<std::string> sets_before, sets_after;
    std::vector<int> previous;  // each new set's number before
    std::vector<int> same;      // the new sets whose images are the old set's of that number
  } cases[] = {
      {"adding an image to one folder",
       base,
       joined({pages_of("a", 6), pages_of("b", 6), pages_of("c", 8), pages_of("c", 1, 50)}),
       {"c:8", "a:6 b:6"},
       {"c:9", "a:6 b:6"},
       {0, 1},
       {1}},
      {"removing a folder leaves the others",
       base,
       joined({pages_of("a", 6), pages_of("c", 8)}),
       {"c:8", "a:6 b:6"},
       {"c:8", "a:6"},
       {0, 1},
       {0}},
      {"a folder that grows past its set moves whole",
       base,
       joined({pages_of("a", 6), pages_of("b", 8), pages_of("c", 8)}),
       {"c:8", "a:6 b:6"},
       {"c:8", "a:6", "b:8"},
       {0, 1, -1},
       {0}},
      {"a new folder goes to a set with room",
       base,
       joined({base, pages_of("e", 5)}),
       {"c:8", "a:6 b:6"},
       {"c:8 e:5", "a:6 b:6"},
       {0, 1},
       {1}},
      {"an emptied set's number is taken by the last set",
       three,
       joined({pages_of("x", 13), pages_of("z", 13)}),
       {"x:13", "y:13", "z:13"},
       {"x:13", "z:13"},
       {0, 2},
       {0}},
      {"an emptied set's number is reused by a new folder",
       three,
       joined({pages_of("x", 13), pages_of("z", 13), pages_of("w", 12)}),
       {"x:13", "y:13", "z:13"},
       {"x:13", "w:12", "z:13"},
       {0, 1, 2},
       {0, 2}},
      // p's last piece (4 pages) shares with q; one more page of p there.
      {"an image added at the end of a cut folder",
       cut,
       joined({pages_of("p", 30), pages_of("p", 1, 80), pages_of("q", 2)}),
       {"p:13", "p:13", "p:4 q:2"},
       {"p:13", "p:13", "p:5 q:2"},
       {0, 1, 2},
       {0, 1}},
      {"nothing changed", base, base, {"c:8", "a:6 b:6"}, {"c:8", "a:6 b:6"}, {0, 1}, {0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<plan_image> before = plan_images(c.before), after = plan_images(c.after);
    split_plan first = plan_split(before, {});
    check_plan(before, first, c.what);
    ASSERT_EQ(described(before, first), c.sets_before) << c.what;
    split_plan second = plan_split(after, previous_of(before, first));
    check_plan(after, second, c.what);
    EXPECT_EQ(described(after, second), c.sets_after) << c.what;
    std::vector<int> previous;
    for (const planned_set& set : second.sets) previous.push_back(set.previous);
    EXPECT_EQ(previous, c.previous) << c.what;
    std::vector<std::set<std::string>> old_sets = members(before, first),
                                       new_sets = members(after, second);
    std::vector<int> same;
    for (size_t s = 0; s < new_sets.size(); ++s)
      if (s < old_sets.size() && new_sets[s] == old_sets[s]) same.push_back(int(s));
    EXPECT_EQ(same, c.same) << c.what;
  }
}

// Many folders of many sizes, planned afresh and again after edits: every
// plan keeps to check_plan, and the same input gives the same plan.
TEST(SplitPlan, RandomFoldersKeepEveryRule) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<image> list;
    int folders = 5 + int(random() % 30);
    for (int f = 0; f < folders; ++f) {
      int count = 1 + int(random() % (f % 7 == 0 ? 400 : 60));
      int widest = f % 3 == 0 ? 1024 : f % 3 == 1 ? 300 : 40;
      for (int k = 0; k < count; ++k)
        list.push_back({"f" + std::to_string(f), "n" + std::to_string(random() % 1000),
                        1 + int(random() % widest), 1 + int(random() % (f % 2 ? 700 : 60))});
    }
    std::shuffle(list.begin(), list.end(), random);
    std::string what = "trial " + std::to_string(trial);
    std::vector<plan_image> images = plan_images(list);
    split_plan plan = plan_split(images, {});
    check_plan(images, plan, what);
    split_plan again = plan_split(images, {});
    EXPECT_EQ(members(images, again), members(images, plan)) << what;

    // An edit: a tenth of the images dropped, a few grown.
    std::vector<image> edited;
    for (image i : list) {
      if (random() % 10 == 0) continue;
      if (random() % 20 == 0) i.height = std::min(13312, i.height * 4);
      edited.push_back(i);
    }
    std::vector<plan_image> later = plan_images(edited);
    split_plan next = plan_split(later, previous_of(images, plan));
    check_plan(later, next, what + ", edited");
  }
}

}  // namespace
}  // namespace texpage
