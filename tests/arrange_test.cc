// Placement: the sort orders, the first-fit search, the sketch and the
// refusals.

#include "arrange/arrange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <tuple>

#include "input/formats/tga_write.h"
#include "testing/reference_arrange.h"
#include "testing/reference_sorts.h"
#include "testing/support.h"

namespace texpage {
namespace {

using testing::drain;
using testing::height_pred;
using testing::name_pred;
using testing::run_texpage;
using testing::sort_stable;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

// Width comes before height in each brace pair: {300, 1100} is 300 wide and 1100 tall. The fields
// are int so that tests can compute sizes freely; bare_subs narrows them to 16 bits.
struct size_wh {
  int width;
  int height;
};

// A lasting "NAME.tga" for records' paths, which point into storage that
// outlives them (the command line, in a real run).
const char* path_for(const std::string& name) {
  // A deque that only grows at its end never moves its strings, so each returned pointer stays
  // good as later paths are added. In a vector, growth would move the strings and could leave
  // earlier pointers dangling. Nothing is removed, so the paths last as long as the process.
  static std::deque<std::string> paths;
  return paths.emplace_back(name + ".tga").c_str();
}

// Records with the given sizes and no image, named so that name order is
// the order given ("r000", "r001", ...).
std::vector<subtexture> bare_subs(const std::vector<size_wh>& sizes) {
  std::vector<subtexture> subs(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The cast keeps the low 16 bits, so a size above 65535 wraps without notice: 68000 is stored
    // as 2464.
    subs[i].width = uint16_t(sizes[i].width);
    subs[i].height = uint16_t(sizes[i].height);
    std::string number = std::to_string(i);
    // Padding to three digits makes byte order match index order for up to 1000 records; "r1000"
    // would sort before "r999". The size test keeps the unsigned subtraction from wrapping once a
    // number has four digits.
    subs[i].name = "r" + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
    // The path stays with its record when a test changes the name, and it is different for each
    // record of a set, so it can tell which record ended up where.
    subs[i].path = path_for(subs[i].name);
  }
  return subs;
}

// What one run of place_subs left behind: maxy is -1 if it threw, out holds the sketch, and err
// holds the progress text followed by the refusal's message, if any.
struct placed {
  int maxy;
  std::string out;
  std::string err;
};

placed run_place_subs(std::vector<subtexture>& subs) {
  std::FILE* out = testing::temporary_stream();
  std::FILE* err = testing::temporary_stream();
  int maxy = -1;
  try {
    maxy = place_subs(subs, console{out, err});
  } catch (const fatal_error& error) {
    std::fputs(error.what(), err);
  }
  return {maxy, drain(out), drain(err)};
}

// Height order is cliff, sky, wall, tile, icon; at equal height the wider tile precedes icon. Sky
// goes right of cliff at x 301. Wall would end at 1702 right of sky, so it goes under cliff at y
// 1101 and ends at 1501. It would also fit under sky at (301, 501), but only places to the right
// of a record or at the foot of column 0 are taken. Tile is too wide for the space right of sky
// (1002 + 64 = 1066) and goes right of wall; icon fits there, ending at 1022.
TEST(Arrange, WorkedExample) {
  std::vector<subtexture> subs =
      bare_subs({{20, 64}, {64, 64}, {700, 500}, {300, 1100}, {700, 400}});
  const char* names[] = {"icon", "tile", "sky", "cliff", "wall"};
  for (size_t i = 0; i < subs.size(); ++i) subs[i].name = names[i];

  placed result = run_place_subs(subs);
  EXPECT_EQ(result.maxy, 1501);
  EXPECT_EQ(page_count_for(result.maxy), 2);
  EXPECT_EQ(result.err, "Arranging subtextures ...\nmaxy = 1501\n");
  // The sketch lists records in the order they were placed, tallest first, while the vector itself
  // ends up in name order, as checked below.
  EXPECT_EQ(result.out,
            "<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n"
            "<div style='left: 0; top: 0; width: 300; height: 1100'>cliff</div>\n"
            "<div style='left: 301; top: 0; width: 700; height: 500'>sky</div>\n"
            "<div style='left: 0; top: 1101; width: 700; height: 400'>wall</div>\n"
            "<div style='left: 701; top: 1101; width: 64; height: 64'>tile</div>\n"
            "<div style='left: 1002; top: 0; width: 20; height: 64'>icon</div>\n");

  struct expected {
    const char* name;
    int x, y;
  } in_name_order[] = {
      {"cliff", 0, 0}, {"icon", 1002, 0}, {"sky", 301, 0}, {"tile", 701, 1101}, {"wall", 0, 1101}};
  ASSERT_EQ(subs.size(), 5u);
  for (size_t i = 0; i < subs.size(); ++i) {
    EXPECT_EQ(subs[i].name, in_name_order[i].name);
    EXPECT_EQ(subs[i].x, in_name_order[i].x) << subs[i].name;
    EXPECT_EQ(subs[i].y, in_name_order[i].y) << subs[i].name;
  }
}

TEST(Sketch, NamesAreHtmlText) {
  const std::pair<const char*, const char*> cases[] = {
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"a<b&c", "a&lt;b&amp;c"},
      {"q\"uo'te", "q&quot;uo&#39;te"},
      {"&amp;", "&amp;amp;"},
      // Everything else goes out as it is: spaces, backslashes, high bytes.
      {"plain name\\x\x80\xff", "plain name\\x\x80\xff"},
      // Control characters too: the sketch has always written them raw.
      {"tab\tcr\r\x7f", "tab\tcr\r\x7f"},
      {"", ""},
  };
  for (const auto& [name, text] : cases) {
    std::vector<subtexture> subs = bare_subs({{3, 4}});
    subs[0].name = name;
    std::FILE* out = testing::temporary_stream();
    const uint32_t order[] = {0};
    write_sketch(subs, order, out);
    EXPECT_EQ(drain(out),
              "<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n"
              "<div style='left: 0; top: 0; width: 3; height: 4'>" +
                  std::string(text) + "</div>\n")
        << name;
  }
}

// A neighbour starts one column past the right edge, and that edge may be 1024 but not 1025. After
// a 512 wide record the next x is 513: a width of 511 ends at 1024 and stays, a width of 512 ends
// at 1025 and drops to y 101 under a height of 100. A zero-sized record still gets a place of its
// own, at x 11 after a 10 wide one.
TEST(Arrange, EdgeCases) {
  struct position {
    int x, y;
  };
  struct edge_case {
    const char* what;
    std::vector<size_wh> sizes;       // command-line order, which is also name order
    std::vector<position> positions;  // the same order
    int maxy;
  } cases[] = {
      {"tall first record sets maxy", {{10, 1030}, {10, 10}}, {{0, 0}, {11, 0}}, 1030},
      {"right edge exactly 1024", {{512, 100}, {511, 100}}, {{0, 0}, {513, 0}}, 100},
      {"right edge 1025 goes below", {{512, 100}, {512, 100}}, {{0, 0}, {0, 101}}, 201},
      {"1024 wide first leaves no room", {{1024, 50}, {10, 10}}, {{0, 0}, {0, 51}}, 61},
      {"1024 wide later record", {{10, 100}, {1024, 10}}, {{0, 0}, {0, 101}}, 111},
      {"equal heights, wider first", {{100, 50}, {300, 50}}, {{301, 0}, {0, 0}}, 50},
      {"equal heights, other order", {{300, 50}, {100, 50}}, {{0, 0}, {301, 0}}, 50},
      {"one empty column, one empty row",
       {{300, 100}, {723, 20}, {723, 10}},
       {{0, 0}, {301, 0}, {0, 101}},
       111},
      {"zero-sized record", {{0, 0}, {10, 10}}, {{11, 0}, {0, 0}}, 10},
      {"equal sizes keep their order", {{5, 5}, {5, 5}, {5, 5}}, {{0, 0}, {6, 0}, {12, 0}}, 5},
  };
  for (const edge_case& c : cases) {
    std::vector<subtexture> subs = bare_subs(c.sizes);
    placed result = run_place_subs(subs);
    EXPECT_EQ(result.maxy, c.maxy) << c.what;
    // This must stop the test on a mismatch, as the loop below indexes positions by record number.
    ASSERT_EQ(subs.size(), c.positions.size());
    for (size_t i = 0; i < subs.size(); ++i) {
      // The names from bare_subs sort back into the order given, so record i after the run is size
      // i of the case, although placement went by height.
      EXPECT_EQ(subs[i].name, bare_subs(c.sizes)[i].name) << c.what;
      EXPECT_EQ(subs[i].x, c.positions[i].x) << c.what << ", record " << i;
      EXPECT_EQ(subs[i].y, c.positions[i].y) << c.what << ", record " << i;
    }
  }
}

// Height order puts the 20 x 20 record first. Sorting by name then meets a tie and must leave that
// sequence alone, so the two records come out swapped from how they were given.
TEST(Arrange, SameNamesBothStay) {
  std::vector<subtexture> subs = bare_subs({{10, 10}, {20, 20}});
  subs[0].name = subs[1].name = "wall";
  placed result = run_place_subs(subs);
  EXPECT_EQ(subs[0].name, "wall");
  EXPECT_EQ(subs[1].name, "wall");
  // Equal names keep their height-order sequence.
  EXPECT_EQ(subs[0].width, 20);
  EXPECT_EQ(subs[1].width, 10);
  EXPECT_EQ(result.maxy, 20);
}

TEST(Arrange, NameOrderIsByUnsignedBytes) {
  std::vector<subtexture> subs = bare_subs({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  // The byte 0xC3 is 195 unsigned but negative as a signed char, so a signed comparison would put
  // that name before "B". The empty name and "b" before "bb" check that a prefix sorts ahead of
  // the longer name.
  const char* names[] = {"b", "\xC3\xA9", "B", "", "bb"};
  for (size_t i = 0; i < subs.size(); ++i) subs[i].name = names[i];
  run_place_subs(subs);
  std::vector<std::string> order;
  for (const subtexture& s : subs) order.push_back(s.name);
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "b", "bb", "\xC3\xA9"}));
}

// The sketch prints a name as a C string: up to its first zero byte.
TEST(Arrange, SketchNamesEndAtAZeroByte) {
  std::vector<subtexture> subs = bare_subs({{5, 4}, {3, 2}});
  // The explicit length 5 is needed: built from the literal alone, the string would already stop
  // at the zero byte and the test would show nothing.
  subs[0].name = std::string("ab\0cd", 5);
  subs[1].name = "x";
  placed result = run_place_subs(subs);
  EXPECT_EQ(result.out,
            "<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n"
            "<div style='left: 0; top: 0; width: 5; height: 4'>ab</div>\n"
            "<div style='left: 6; top: 0; width: 3; height: 2'>x</div>\n");
}

// The index sort and the radix sorts against the library's stable sort, on
// sets full of ties: few distinct sizes, and names that share long prefixes,
// end early, hold zero bytes or bytes above 127.
TEST(Arrange, SortsMatchStdStableSort) {
  std::mt19937 random(11);
  const std::string pieces[] = {"",     "n",        "N",       std::string(1, '\0'),
                                "\xff", "abcdefgh", "abcdefg", "z"};
  for (int trial = 0; trial < 20; ++trial) {
    // Every fourth trial draws only the keys 0 and 1; the others draw from 0 up to 2 + trial, so
    // 500 records always share at most 22 key values.
    int distinct = trial % 4 == 0 ? 1 : 2 + trial;  // few distinct keys: many ties
    std::uniform_int_distribution<int> key(0, distinct);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::vector<size_wh> sizes;
    // Trials 4, 9, 14 and 19 spread the sizes so that the high bytes of width and height matter
    // too. In trial 19 heights can pass 65535 and wrap in bare_subs, which does no harm because
    // all the sorts see the same stored value.
    for (int i = 0; i < 500; ++i)
      sizes.push_back(trial % 5 == 4 ? size_wh{key(random) * 300, key(random) * 4000}
                                     : size_wh{key(random) % 3, key(random)});
    std::vector<subtexture> subs = bare_subs(sizes);
    for (subtexture& sub : subs) {
      sub.name.clear();
      int parts = key(random) % 4;
      // Even trials build names of zero to three "n", so they differ only in length; odd trials
      // join random pieces, including the empty one, a lone zero byte and 0xFF.
      for (int k = 0; k < parts; ++k) sub.name += trial % 2 ? pieces[piece(random)] : "n";
    }
    struct {
      int (*order)(const subtexture&, const subtexture&);
      void (*fast)(std::span<subtexture>);
    } sorts[] = {{height_pred, testing::sort_by_height}, {name_pred, testing::sort_by_name}};
    for (const auto& sort : sorts) {
      std::vector<subtexture> ours = subs, fast = subs, theirs = subs;
      sort_stable(ours, sort.order);
      sort.fast(fast);
      auto order = sort.order;
      // The library wants a yes-or-no "less than", while the predicates return a signed result;
      // only a negative one means before, so ties count as equal and keep their input order.
      std::stable_sort(
          theirs.begin(), theirs.end(),
          [order](const subtexture& a, const subtexture& b) { return order(a, b) < 0; });
      for (size_t i = 0; i < subs.size(); ++i) {
        // Comparing paths rather than keys is what proves stability: two records with equal keys
        // but swapped places would pass a comparison of names or sizes.
        ASSERT_EQ(ours[i].path, theirs[i].path) << "trial " << trial << ", position " << i;
        ASSERT_EQ(fast[i].path, theirs[i].path) << "trial " << trial << ", position " << i;
      }
    }
  }
}

// A progress line appears at a multiple of 100 only if more records follow it: 100 records give
// none, 101 give one, and 250 give lines at 100 and 200.
TEST(Arrange, ProgressEveryHundredRecords) {
  struct {
    int n;
    std::string lines;
  } cases[] = {{100, ""}, {101, "100/101 ...\n"}, {250, "100/250 ...\n200/250 ...\n"}};
  for (const auto& c : cases) {
    std::vector<subtexture> subs = bare_subs(std::vector<size_wh>(size_t(c.n), {3, 3}));
    placed result = run_place_subs(subs);
    EXPECT_EQ(result.err, "Arranging subtextures ...\n" + c.lines +
                              "maxy = " + std::to_string(result.maxy) + "\n");
  }
}

// The count is maxy / 1024 rounded up. As maxy is the bottom edge, one past the last used row,
// 1024 still fits one page and 1025 starts a second; 13312 is exactly 13 pages.
TEST(Arrange, PageCountRule) {
  struct {
    int maxy, pages;
  } cases[] = {{0, 0},    {1, 1},      {1024, 1},   {1025, 2},
               {2048, 2}, {13312, 13}, {13313, 14}, {65535, 64}};
  for (const auto& c : cases) EXPECT_EQ(page_count_for(c.maxy), c.pages) << c.maxy;
}

// What every arrangement must satisfy, whatever the search: inside the
// atlas, no two closed ranges meet, every record but the first lies one
// column right of or one row below another record, and maxy is the greatest
// bottom edge.
void check_arrangement(std::span<const subtexture> subs, int maxy, const std::string& what) {
  int greatest = 0;
  for (size_t a = 0; a < subs.size(); ++a) {
    const subtexture& p = subs[a];
    ASSERT_LE(p.x + p.width, 1024) << what;
    greatest = std::max(greatest, p.y + p.height);
    bool derived = p.x == 0 && p.y == 0;
    for (size_t b = 0; b < subs.size(); ++b) {
      if (a == b) continue;
      const subtexture& q = subs[b];
      // The ends are included on both sides, which enforces the one-pixel gap: a record at x 0
      // with width 10 meets one at x 10 on the same rows, but not one at x 11. It also gives a
      // zero-sized record a spot that no other may cover.
      bool meet = p.x <= q.x + q.width && q.x <= p.x + p.width && p.y <= q.y + q.height &&
                  q.y <= p.y + p.height;
      ASSERT_FALSE(meet) << what << ": records " << a << " and " << b;
      derived = derived || (p.y == q.y && p.x == q.x + q.width + 1) ||
                (p.x == q.x && p.y == q.y + q.height + 1);
    }
    ASSERT_TRUE(derived) << what << ": record " << a << " lies next to no other record";
  }
  ASSERT_EQ(maxy, greatest) << what;
}

TEST(Arrange, RandomSetsKeepTheInvariants) {
  std::mt19937 random(20261222);
  for (int trial = 0; trial < 150; ++trial) {
    int n = std::uniform_int_distribution<int>(2, 300)(random);
    // The width limit goes by trial modulo 3 and the height limit by trial modulo 2, so all six
    // combinations come up in turn.
    int max_width = trial % 3 == 0 ? 1024 : trial % 3 == 1 ? 200 : 40;
    std::uniform_int_distribution<int> width(0, max_width), height(0, trial % 2 ? 300 : 30);
    std::vector<size_wh> sizes;
    for (int i = 0; i < n; ++i) sizes.push_back({width(random), height(random)});
    std::vector<subtexture> subs = bare_subs(sizes);
    placed result = run_place_subs(subs);
    check_arrangement(subs, result.maxy, "trial " + std::to_string(trial));
    // The column-0 stack ends at maxy.
    int stack_bottom = 0;
    for (const subtexture& s : subs)
      if (s.x == 0) stack_bottom = std::max(stack_bottom, s.y + s.height);
    // Records are placed by falling height, so one placed to the right of another on the same top
    // row is no taller and cannot end lower. Following such neighbours leftwards leads to column
    // 0, whose lowest record therefore sets maxy.
    EXPECT_EQ(stack_bottom, result.maxy);
  }
}

// The fast arrangement against the plain one: every position, maxy, the
// progress lines and any refusal must be the same; and so within pages
// (each family's heights cut to a page), where every record then lies in
// one page and some would have crossed a border without it.
TEST(Arrange, SameLayoutAsTheReference) {
  std::mt19937 random(7);
  auto between = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  struct family {
    const char* what;
    std::function<size_wh()> size;
  } families[] = {
      {"varied",
       [&] {
         return size_wh{between(0, 1024), between(0, 300)};
       }},
      {"sprites",
       [&] {
         return size_wh{between(4, 16), between(4, 16)};
       }},
      {"all equal",
       [&] {
         return size_wh{7, 7};
       }},
      {"equal wide",
       [&] {
         return size_wh{300, 3};
       }},
      {"one pixel",
       [&] {
         return size_wh{1, 1};
       }},
      {"near 1024",
       [&] {
         return size_wh{between(1000, 1024), between(1, 40)};
       }},
      {"tall strips",
       [&] {
         return size_wh{between(1, 10), between(100, 3000)};
       }},
      {"narrow strips",
       [&] {
         return size_wh{between(1, 4), between(200, 1000)};
       }},
      {"near a band",  // heights about the 64-row bands of the search
       [&] {
         return size_wh{between(1, 30), between(55, 135)};
       }},
      {"strips and slabs",
       [&] {
         return between(0, 2) ? size_wh{between(1, 6), between(30, 700)}
                              : size_wh{between(100, 1024), between(0, 70)};
       }},
      {"about the narrow limit",  // narrow tall records keep their band ends apart
       [&] {
         return between(0, 2) ? size_wh{between(12, 20), between(56, 140)}
                              : size_wh{between(64, 1024), between(0, 20)};
       }},
      {"zero sizes",
       [&] {
         return size_wh{between(0, 2) * between(0, 30), between(0, 2) * between(0, 30)};
       }},
      {"mixed",
       [&] {
         int kind = between(0, 3);
         return kind == 0   ? size_wh{between(0, 1024), between(0, 600)}
                : kind == 1 ? size_wh{between(0, 8), between(0, 8)}
                : kind == 2 ? size_wh{between(500, 1024), between(1, 5)}
                            : size_wh{between(1, 3), between(50, 400)};
       }},
  };
  int crossings_avoided = 0;
  for (placement_rules rules : {placement_rules{}, placement_rules{.within_pages = true}})
    for (const family& f : families)
      for (int trial = 0; trial < 12; ++trial) {
        int n = trial < 2 ? between(2, 20) : between(101, 450);
        std::vector<size_wh> sizes;
        for (int i = 0; i < n; ++i) sizes.push_back(f.size());
        if (rules.within_pages)
          for (size_wh& size : sizes) size.height = std::min(size.height, page_side);
        std::vector<subtexture> fast = bare_subs(sizes);
        auto by_height = [](const subtexture& a, const subtexture& b) {
          return height_pred(a, b) < 0;
        };
        std::stable_sort(fast.begin(), fast.end(), by_height);
        std::vector<subtexture> plain = bare_subs(sizes);
        std::stable_sort(plain.begin(), plain.end(), by_height);

        auto outcome = [](auto arranger, std::vector<subtexture>& subs) {
          std::FILE* err = testing::temporary_stream();
          std::string message;
          int maxy = -1;
          try {
            maxy = arranger(subs, err);
          } catch (const fatal_error& error) {
            message = error.what();
          }
          return std::make_tuple(maxy, message, drain(err));
        };
        auto fast_outcome =
            outcome([&](std::span<subtexture> subs,
                        std::FILE* err) { return testing::arrange(subs, err, rules); },
                    fast);
        auto plain_outcome =
            outcome([&](std::span<subtexture> subs,
                        std::FILE* err) { return testing::reference_arrange(subs, err, rules); },
                    plain);
        std::string what = std::string(f.what) + " trial " + std::to_string(trial) +
                           (rules.within_pages ? " within pages" : "");
        ASSERT_EQ(fast_outcome, plain_outcome) << what;
        for (size_t i = 0; i < fast.size(); ++i) {
          ASSERT_EQ(fast[i].x, plain[i].x) << what << ", record " << i;
          ASSERT_EQ(fast[i].y, plain[i].y) << what << ", record " << i;
        }
        if (!rules.within_pages || !std::get<1>(fast_outcome).empty()) continue;
        std::vector<subtexture> unruled = bare_subs(sizes);
        std::stable_sort(unruled.begin(), unruled.end(), by_height);
        outcome(
            [](std::span<subtexture> subs, std::FILE* err) { return testing::arrange(subs, err); },
            unruled);
        for (size_t i = 0; i < fast.size(); ++i) {
          const subtexture& s = fast[i];
          if (s.height == 0) continue;
          ASSERT_EQ(s.y / page_side, (s.y + s.height - 1) / page_side) << what << ", record " << i;
          const subtexture& u = unruled[i];
          crossings_avoided += u.y / page_side != (u.y + u.height - 1) / page_side;
        }
      }
  EXPECT_GT(crossings_avoided, 100);
}

// Within pages, by hand: a candidate that would cross a border is passed
// over for a later one, a record that no candidate holds starts the next
// page (touching a record that ends on the row above), and a record taller
// than a page is refused.
TEST(Arrange, WithinPages) {
  struct expected {
    int x, y;
  };
  struct {
    std::vector<size_wh> sizes;  // in height order
    std::vector<expected> within, plain;
  } cases[] = {
      // Below the first crosses: the second starts page 1; the third fits below the first.
      {{{1024, 1000}, {1024, 100}, {1024, 20}},
       {{0, 0}, {0, 1024}, {0, 1001}},
       {{0, 0}, {0, 1001}, {0, 1102}}},
      // A full page, and a page of its own that touches it.
      {{{1024, 1024}, {1024, 1024}}, {{0, 0}, {0, 1024}}, {{0, 0}, {0, 1025}}},
      // Every corner would cross: the third starts page 1.
      {{{600, 1000}, {400, 1000}, {400, 30}},
       {{0, 0}, {601, 0}, {0, 1024}},
       {{0, 0}, {601, 0}, {0, 1001}}},
      // Below the second, that stays within page 0, rather than below the first.
      {{{600, 1000}, {400, 900}, {400, 100}},
       {{0, 0}, {601, 0}, {601, 901}},
       {{0, 0}, {601, 0}, {0, 1001}}},
  };
  for (const auto& c : cases)
    for (bool within : {true, false}) {
      std::vector<subtexture> subs = bare_subs(c.sizes);
      std::FILE* err = std::tmpfile();
      testing::arrange(subs, err, {.within_pages = within});
      std::fclose(err);
      const std::vector<expected>& want = within ? c.within : c.plain;
      for (size_t i = 0; i < subs.size(); ++i) {
        EXPECT_EQ(subs[i].x, want[i].x) << i << (within ? " within" : " plain");
        EXPECT_EQ(subs[i].y, want[i].y) << i << (within ? " within" : " plain");
      }
    }
  std::vector<subtexture> tall = bare_subs({{10, 1025}, {10, 10}});
  placed refused;
  {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    try {
      place_subs(tall, console{out, err}, {.within_pages = true});
    } catch (const fatal_error& error) {
      refused.err = error.what();
    }
    refused.out = drain(out);
    drain(err);
  }
  EXPECT_EQ(refused.err,
            "r000.tga: The image is 1025 rows tall; with --within-pages none may be taller than a "
            "page (1024 rows)\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(first_taller_than_page(bare_subs({{10, 1024}, {10, 10}})), 2u);
}

// A grey run-length TGA file DIR/NAME; its name.
std::string grey_tga(const temp_dir& dir, const std::string& name, uint16_t width,
                     uint16_t height) {
  std::vector<uint32_t> pixels(size_t(width) * height, 0xFF808080);
  tga_layout layout;
  layout.rle = true;
  write_bytes(dir / name, encode_tga(width, height, pixels, layout));
  return name;
}

// --within-pages through the driver: the run, the dry run and their refusals.
TEST(Arrange, WithinPagesOnTheCommandLine) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  auto image = [&](const std::string& name, uint16_t width, uint16_t height) {
    return grey_tga(dir, name, width, height);
  };
  auto run = [&](const std::vector<std::string>& args) {
    return run_texpage(args, {.cwd = dir.path().string()});
  };
  std::string big = image("big.tga", 1024, 1000), band = image("band.tga", 1024, 100);
  auto placed = run({"--within-pages", "--quiet", "out", big, band});
  EXPECT_EQ(placed.status, 0) << placed.err;
  EXPECT_NE(placed.out.find("left: 0; top: 1024; width: 1024; height: 100'>band"),
            std::string::npos)
      << placed.out;
  auto plain = run({"--quiet", "out", big, band});
  EXPECT_NE(plain.out.find("top: 1001; width: 1024; height: 100'>band"), std::string::npos);
  auto dry = run({"--within-pages", "--dry-run", "out", big, band});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("\n2 pages (maxy 1124)\n"), std::string::npos) << dry.out;

  std::string tall = image("tall.tga", 4, 1025);
  auto refused = run({"--within-pages", "out", big, tall});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Reading TGA files ... 2 read\nArranging subtextures ...\ntall.tga: The image is 1025 "
            "rows tall; with --within-pages none may be taller than a page (1024 rows)\n");
  auto dry_refused = run({"--within-pages", "--dry-run", "out", big, tall});
  EXPECT_EQ(dry_refused.status, 1);
  EXPECT_NE(dry_refused.out.find(
                "\ntall.tga is 1025 rows tall: with --within-pages none may be taller than 1024\n"),
            std::string::npos)
      << dry_refused.out;
  // With --split each set is planned as it is placed, within pages: twenty
  // images of 1024 x 700 take a page each, so 13 and 7 (without the option
  // 18 and 2, two to a page but for the gaps).
  std::vector<std::string> split_args = {"--within-pages", "--split", "--dry-run", "out"};
  for (int k = 0; k < 20; ++k)
    split_args.push_back(image("s" + std::to_string(k) + ".tga", 1024, 700));
  auto split = run(split_args);
  EXPECT_EQ(split.status, 0) << split.err;
  EXPECT_NE(split.out.find("Set 0: out0, 13 subtextures, 13 pages (maxy 12988), fill 68.4%"),
            std::string::npos)
      << split.out;
  EXPECT_NE(split.out.find("Set 1: out1, 7 subtextures, 7 pages"), std::string::npos) << split.out;
  auto tall_split = run({"--within-pages", "--split", "--dry-run", "out", big, tall});
  EXPECT_EQ(tall_split.status, 1);
  EXPECT_NE(tall_split.err.find("tall.tga: The image is 1025 rows tall; with --within-pages none "
                                "may be taller than a page (1024 rows)\n"),
            std::string::npos)
      << tall_split.err;
}

TEST(Arrange, RefusesRowsPast65535) {
  // The second record goes below the first: y 65001.
  std::vector<subtexture> fits = bare_subs({{1, 65000}, {1024, 534}});
  EXPECT_EQ(run_place_subs(fits).maxy, 65535);

  // One row more than the set above: 65001 + 535 = 65536. The refusal names the path of the record
  // that did not fit and comes before any sketch is written.
  std::vector<subtexture> too_low = bare_subs({{1, 65000}, {1024, 535}});
  placed result = run_place_subs(too_low);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Arranging subtextures ...\nr001.tga: The arrangement would pass row 65535 of the "
            "atlas (this image would end at row 65536)\n");
}

// The area bound that lets image input refuse a set before decoding it never
// refuses a set that fits: it is at most maxy, and it is reached.
TEST(Arrange, AreaBoundIsALowerBoundOfMaxy) {
  auto bound = [](const std::vector<subtexture>& subs) {
    uint64_t area = 0;
    for (const subtexture& s : subs) area += gapped_area(s.width, s.height);
    return min_atlas_rows_for_area(area);
  };
  auto maxy_of = [](std::vector<subtexture>& subs) {
    sort_stable(subs, height_pred);
    std::FILE* err = testing::temporary_stream();
    int maxy = testing::arrange(subs, err);
    std::fclose(err);
    return maxy;
  };
  // Tight: rows filled edge to edge, gaps included.
  for (const std::vector<size_wh>& sizes : {std::vector<size_wh>{{1024, 13312}},
                                            {{511, 300}, {512, 300}},
                                            {{1024, 5}, {1024, 7}, {0, 0}},
                                            {{0, 0}}}) {
    std::vector<subtexture> subs = bare_subs(sizes);
    uint64_t b = bound(subs);
    int maxy = maxy_of(subs);
    EXPECT_LE(b, uint64_t(maxy));
    EXPECT_GE(b + 2, uint64_t(maxy)) << sizes.size() << " records";
  }
  std::mt19937 random(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<size_wh> sizes(1 + random() % 60);
    int widest = trial % 3 == 0 ? 1024 : trial % 3 == 1 ? 64 : 8;
    for (size_wh& s : sizes)
      s = {int(random() % (widest + 1)), int(random() % (trial % 2 ? 5 : 300))};
    std::vector<subtexture> subs = bare_subs(sizes);
    uint64_t b = bound(subs);
    ASSERT_LE(b, uint64_t(maxy_of(subs))) << "trial " << trial;
  }
}

// The driver's refusals, through the real binary: nothing is built and
// nothing is written.
TEST(Arrange, DriverRefusals) {
  temp_dir dir;
  fs::create_directory(dir / "out");
  auto image = [&](const std::string& name, uint16_t width, uint16_t height) {
    return grey_tga(dir, name, width, height);
  };
  auto run = [&](const std::vector<std::string>& args) {
    return run_texpage(args, {.cwd = dir.path().string(), .file_size_limit = RLIM_INFINITY});
  };
  std::string small = image("small.tga", 2, 2);
  std::string wide = image("wide.tga", 1025, 1);
  std::string tall = image("tall.tga", 1, 13313);
  std::string tallest = image("tallest.tga", 1, 65535);
  std::string half = image("half.tga", 600, 7000);
  std::string full = image("full.tga", 1024, 7000);

  // Refused from the headers, first or later in the list: nothing is
  // decoded, "N read" never comes, nothing is arranged.
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"out", small, wide}, {"out", wide, small}}) {
    auto wide_run = run(order);
    EXPECT_EQ(wide_run.status, 1);
    EXPECT_EQ(wide_run.out, "");
    EXPECT_EQ(wide_run.err,
              "Reading TGA files ... " + wide +
                  ": Image is 1025 pixels wide; the atlas is only 1024 pixels wide\n");
  }
  for (const std::string& high : {tall, tallest}) {
    auto tall_run = run({"out", small, high});
    EXPECT_EQ(tall_run.status, 1);
    EXPECT_EQ(tall_run.out, "");
    EXPECT_EQ(tall_run.err, "Reading TGA files ... " + high + ": Image is " +
                                (high == tall ? "13313" : "65535") +
                                " pixels tall; no arrangement of it fits the 13 pages SYSTEM.IDX "
                                "holds (13312 rows)\n");
  }
  // 2 x 1025 x 7001 pixels with their gaps need 14001 rows at least.
  auto area_run = run({"out", full, full});
  EXPECT_EQ(area_run.status, 1);
  EXPECT_EQ(area_run.out, "");
  EXPECT_EQ(area_run.err,
            "Reading TGA files ... The images need at least 14001 atlas rows by their area "
            "(14352050 pixels with their one-pixel gaps, over 1025 columns); the 13 pages "
            "SYSTEM.IDX holds have 13312 rows; --split writes such art as a collection of sets\n");

  // Half the area, but no two of them side by side: the page count refuses it.
  auto pages_run = run({"out", half, half});
  EXPECT_EQ(pages_run.status, 1);
  EXPECT_NE(pages_run.out.find("half</div>"), std::string::npos);  // the sketch came first
  EXPECT_EQ(pages_run.err,
            "Reading TGA files ... 2 read\nArranging subtextures ...\nmaxy = 14001\n"
            "The arrangement needs 14 pages (maxy = 14001); SYSTEM.IDX holds at most 13 pages; "
            "--split writes such art as a collection of sets\n");

  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace texpage
