// sets.json: its bytes, the strict reader (each kind of bad manifest with
// its message, every truncation refused or read alike), and the plan it
// gives the next run.

#include "output/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"

namespace texpage {
namespace {

// Checks the manifest code by round trips and by exact texts. Manifests built in memory go through
// manifest_text, and parse_manifest must give back equal sets, or a message with no value for a
// text that breaks the rules. Hand-written JSON covers what the writer would not produce, and cut
// or altered texts cover damage. The last steps pass a manifest that was read back to
// previous_plan and plan_split, which must plan the same sets again. The fixture made here has a
// set of two subtextures and a set of one, and several tests extend it before writing it out.
manifest two_sets() {
  return {{{"art0",
            2,
            {{"wall", "art/walls/wall.tga", "art/walls", 64, 32},
             {"door", "art/door.png", "art", 10, 1500}}},
           {"art1", 1, {{"sky", "sky.tga", ".", 1024, 1}}}}};
}

// The whole text is compared, so spacing, line breaks and field order count too. A deliberate
// change to the layout has to be made in these strings as well.
TEST(Manifest, WritesItsShape) {
  EXPECT_EQ(manifest_text(two_sets()),
            "{\"sets\": [\n"
            " {\"dir\": \"art0\", \"pages\": 2, \"subtextures\": [\n"
            "  {\"name\": \"wall\", \"input\": \"art/walls/wall.tga\", \"folder\": \"art/walls\", "
            "\"width\": 64, \"height\": 32},\n"
            "  {\"name\": \"door\", \"input\": \"art/door.png\", \"folder\": \"art\", \"width\": "
            "10, \"height\": 1500}]},\n"
            " {\"dir\": \"art1\", \"pages\": 1, \"subtextures\": [\n"
            "  {\"name\": \"sky\", \"input\": \"sky.tga\", \"folder\": \".\", \"width\": 1024, "
            "\"height\": 1}]}]}\n");
  // With no set the list closes on its own line, without the line break that otherwise follows the
  // opening bracket.
  EXPECT_EQ(manifest_text({}), "{\"sets\": []}\n");
  // Bytes that are not UTF-8 are followed by their hex.
  manifest odd{
      {{"\xff"
        "0",
        1,
        {{"a\x80", "in\"\\\n", "f\xc0", 1, 1}}}}};
  EXPECT_EQ(
      manifest_text(odd),
      "{\"sets\": [\n"
      " {\"dir\": \"\\u00ff0\", \"dir_hex\": \"ff30\", \"pages\": 1, \"subtextures\": [\n"
      "  {\"name\": \"a\\u0080\", \"name_hex\": \"6180\", \"input\": \"in\\\"\\\\\\u000a\", "
      "\"folder\": \"f\\u00c0\", \"folder_hex\": \"66c0\", \"width\": 1, \"height\": 1}]}]}\n");
  // Any JSON parser reads the shape a loader looks for.
  nlohmann::json parsed = nlohmann::json::parse(manifest_text(two_sets()));
  // A general parser is used here so that a mistake shared by the writer and its own reader cannot
  // hide.
  EXPECT_EQ(parsed["sets"][1]["dir"], "art1");
  EXPECT_EQ(parsed["sets"][0]["pages"], 2);
  EXPECT_EQ(parsed["sets"][0]["subtextures"][1]["input"], "art/door.png");
}

TEST(Manifest, ReadsBackWhatItWrites) {
  // Set s holds s + 1 subtextures, from x0 with one to x11 with twelve. The dirs therefore reach
  // two-digit numbers, which the reader has to match and strip as a whole.
  manifest many;
  for (int s = 0; s < 12; ++s) {
    manifest_set set{set_dir_name("x", size_t(s)), s % 14, {}};
    // Widths start at 0 and heights at 13312, both ends of what the reader takes, so a limit that
    // is off by one fails here.
    for (int k = 0; k <= s; ++k)
      set.subtextures.push_back({"n" + std::to_string(k), "p/" + std::to_string(k) + ".tga", "p",
                                 uint16_t(k), uint16_t(13312 - k)});
    many.sets.push_back(set);
  }
  // The zero byte is left out of this text and comes in through the input "a\0b" instead, built
  // with its length because a plain literal would end at the zero.
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += char(b);
  // In the longest case each text has 4352 bytes. Its hex form takes two digits a byte, 8704 in
  // all, which is also the most the reader lets a single string hold. Lowering that string limit
  // alone would make the writer's own output unreadable.
  struct {
    const char* what;
    manifest m;
    std::string name;
  } cases[] = {
      {"two sets", two_sets(), "art"},
      {"no set", {}, ""},
      {"twelve sets", many, "x"},
      {"bytes of every kind",
       {{{"\xe2\x82\xac\xff"
          "0",
          13,
          {{every_byte, std::string("a\0b", 3), "\xf0\x9f\x98\x80/\xed\xa0\x80", 0, 0}}}}},
       "\xe2\x82\xac\xff"},
      {"texts at their longest",
       {{{"a0",
          1,
          {{std::string(max_manifest_text, '\xff'), std::string(max_manifest_text, 'i'),
            std::string(max_manifest_text, '\x80'), 1, 1}}}}},
       "a"},
      {"a name that ends in digits", {{{"set90", 1, {{"a", "a", "", 1, 1}}}}}, "set9"},
  };
  for (const auto& c : cases) {
    manifest_reading read = parse_manifest(manifest_text(c.m));
    // This stops the test at the first failure, since the lines below dereference the value and a
    // refused manifest has none.
    ASSERT_EQ(read.error, "") << c.what;
    ASSERT_TRUE(read.value) << c.what;
    EXPECT_EQ(read.value->sets, c.m.sets) << c.what;
    // The name is the first set's dir without its set number. Only that number goes, not every
    // digit at the end: "set90" is set 0, so its name is "set9".
    EXPECT_EQ(read.name, c.name) << c.what;
  }
}

// Other fields, anywhere, of any kind, are passed over; the escapes JSON
// has are all read.
TEST(Manifest, PassesOverOtherFields) {
  std::string extra =
      "\"more\": [1, -2.5e+3, 0, {\"y\": null, \"z\": [true, false]}, \"s\\u00e9\"]";
  // The fields come in the reverse of the writer's order, with subtextures before pages and dir
  // last. The reader can thus judge a dir or a missing field only once the set's object is
  // complete. Zero pages is accepted.
  std::string text = "{" + extra + ", \"sets\": [{" + extra +
                     ", \"subtextures\": [{\"width\": 1, \"height\": 2, " + extra +
                     ", \"name\": \"\\ud83d\\ude00\\t\\/\\b\\f\\r\", \"input\": \"i\", "
                     "\"folder\": \"f\"}], \"pages\": 0, \"dir\": \"a0\"}], \"x\": {}}";
  manifest_reading read = parse_manifest(text);
  ASSERT_EQ(read.error, "");
  manifest expected{{{"a0", 0, {{"\xf0\x9f\x98\x80\t/\b\f\r", "i", "f", 1, 2}}}}};
  EXPECT_EQ(read.value->sets, expected.sets);
}

// Each row breaks one rule and names the exact message, with byte offsets counted from 0. Changing
// a helper's fixed text moves the offsets in the rows built with it.
TEST(Manifest, RefusesWhatIsWrong) {
  // A set around one subtexture's fields, and a manifest around sets.
  auto sub = [](const std::string& fields) {
    // The text before the fields is 53 bytes long. In the row where name is the number 1, the key,
    // colon and space take 8 more, hence the fault at byte 61.
    return "{\"sets\": [{\"dir\": \"a0\", \"pages\": 1, \"subtextures\": [{" + fields + "}]}]}";
  };
  const std::string good =
      "\"name\": \"n\", \"input\": \"i\", \"folder\": \"f\", \"width\": 1, "
      "\"height\": 1";
  // Here the fields start at byte 11, so the value of a leading "pages" stands at byte 20.
  auto set = [&](const std::string& fields) { return "{\"sets\": [{" + fields + "}]}"; };
  const std::string subs = "\"subtextures\": [{" + good + "}]";
  // Pages and subtextures are valid in every set made here, which leaves the dir as the only thing
  // to refuse. The last character tells whether a set came before: "[" means none, so no comma.
  auto dirs = [&](std::initializer_list<std::string> names) {
    std::string out = "{\"sets\": [";
    for (const std::string& d : names)
      out += (out.back() == '[' ? "" : ", ") + std::string("{\"dir\": \"") + d +
             "\", \"pages\": 1, " + subs + "}";
    return out + "]}";
  };
  // The outer object counts as the first level. The first bracket is at byte 6 and opens level 2,
  // so the 64th, at byte 69, opens level 65 and is refused.
  std::string deep = "{\"x\": " + std::string(70, '[') + std::string(70, ']') + ", \"sets\": []}";
  // At 4353 bytes this is one over the limit for a field, yet still readable as a string. Doubled
  // to 8706 bytes it breaks the string limit itself: its contents start at byte 62, and reading
  // stops at 8767, after 8705 bytes and before the closing quote.
  std::string long_name(max_manifest_text + 1, 'n');
  // Many rows leave out other required fields and still expect the fault in the field that is
  // there, so a bad value is reported as it is read, ahead of anything missing. In the hex row,
  // 6e6e spells "nn" while the name is "n".
  struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "cut short at byte 0 (an object was expected)"},
      {"not an object", "[]", "damaged at byte 0: an object was expected"},
      {"no sets", "{}", "there is no \"sets\""},
      {"sets twice", "{\"sets\": [], \"sets\": []}", "\"sets\" is there twice"},
      {"sets not an array", "{\"sets\": {}}", "damaged at byte 9: an array was expected"},
      {"a set not an object", "{\"sets\": [1]}", "damaged at byte 10: an object was expected"},
      {"more after the end", "{\"sets\": []} x", "damaged at byte 13: there is more after the end"},
      {"a missing comma", "{\"sets\": [] \"x\": 1}",
       "damaged at byte 12: a ',' or '}' was expected"},
      {"a missing colon", "{\"sets\" []}", "damaged at byte 8: a ':' was expected"},
      {"a key not a string", "{sets: []}", "damaged at byte 1: a string was expected"},
      {"a bad word", "{\"x\": nul}", "damaged at byte 6: a value was expected"},
      {"a leading zero", "{\"x\": 01}", "damaged at byte 7: a number has a leading zero"},
      {"a fraction without digits", "{\"x\": 1.}",
       "damaged at byte 8: a number's fraction has no digit"},
      {"an exponent without digits", "{\"x\": 1e}",
       "damaged at byte 8: a number's exponent has no digit"},
      {"nested too deep", deep, "damaged at byte 69: nested more than 64 deep"},
      {"a control byte in a string", "{\"x\": \"a\tb\"}",
       "damaged at byte 8: a control byte in a string"},
      {"raw bytes not UTF-8", "{\"x\": \"a\xff\"}",
       "damaged in the string before byte 9: it is not UTF-8"},
      {"an unknown escape", "{\"x\": \"\\x\"}", "damaged at byte 8: an unknown escape in a string"},
      {"a short \\u escape", "{\"x\": \"\\u12g4\"}",
       "damaged at byte 11: a \\u escape needs four hex digits"},
      {"a lone low surrogate", "{\"x\": \"\\udc00\"}", "damaged at byte 13: a lone low surrogate"},
      {"a high surrogate alone", "{\"x\": \"\\ud800x\"}",
       "damaged at byte 13: a high surrogate without its low one"},
      {"a set without dir", set("\"pages\": 1, " + subs), "set 0: there is no \"dir\""},
      {"a set without pages", set("\"dir\": \"a0\", " + subs), "set 0: there is no \"pages\""},
      {"a set without subtextures", set("\"dir\": \"a0\", \"pages\": 1"),
       "set 0: there is no \"subtextures\""},
      {"a set of no subtexture", set("\"dir\": \"a0\", \"pages\": 1, \"subtextures\": []"),
       "set 0: it holds no subtexture"},
      {"pages twice", set("\"pages\": 1, \"pages\": 1"), "set 0: \"pages\" is there twice"},
      {"too many pages", set("\"dir\": \"a0\", \"pages\": 14, " + subs),
       "set 0: \"pages\" is not a whole number from 0 to 13"},
      {"pages not whole", set("\"pages\": 1.0"),
       "set 0: \"pages\" is not a whole number from 0 to 13"},
      {"pages below 0", set("\"pages\": -1"),
       "set 0: \"pages\" is not a whole number from 0 to 13"},
      {"pages a string", set("\"pages\": \"1\""), "damaged at byte 20: a value was expected"},
      {"a dir that climbs out", dirs({".."}),
       "set 0: its dir \"..\" is not a folder inside the collection folder"},
      {"a dir that is this folder", dirs({"."}),
       "set 0: its dir \".\" is not a folder inside the collection folder"},
      {"a dir with a slash", dirs({"../x0"}), "set 0: its dir \"../x0\" holds a \"/\""},
      {"a dir with a backslash", dirs({"a\\\\0"}), "set 0: its dir \"a\\\\0\" holds a \"\\\\\""},
      {"an empty dir", dirs({""}), "set 0: its dir \"\" is empty"},
      {"a dir with a zero byte", dirs({"a\\u00000"}),
       "set 0: its dir \"a\\u00000\" holds a zero byte"},
      {"a dir too long", dirs({"abcdefghijklmnopqrstu0"}),
       "set 0: its dir \"abcdefghijklmnopqrstu0\" is 22 bytes long; a set's folder has at most 20"},
      {"a dir not ending in its number", dirs({"a0", "a2"}),
       "set 1: its dir \"a2\" does not end in the set's number 1"},
      {"a dir of its number alone", dirs({"0"}),
       "set 0: its dir \"0\" has no name before the set's number"},
      {"a dir of another name", dirs({"a0", "b1"}),
       "set 1: its dir \"b1\" is not \"a1\", as set 0's dir names the sets"},
      {"a subtexture without name",
       sub("\"input\": \"i\", \"folder\": \"f\", \"width\": 1, \"height\": 1"),
       "set 0, subtexture 0: there is no \"name\""},
      {"a subtexture without input",
       sub("\"name\": \"n\", \"folder\": \"f\", \"width\": 1, \"height\": 1"),
       "set 0, subtexture 0: there is no \"input\""},
      {"a subtexture without folder",
       sub("\"name\": \"n\", \"input\": \"i\", \"width\": 1, \"height\": 1"),
       "set 0, subtexture 0: there is no \"folder\""},
      {"a subtexture without width",
       sub("\"name\": \"n\", \"input\": \"i\", \"folder\": \"f\", \"height\": 1"),
       "set 0, subtexture 0: there is no \"width\""},
      {"a subtexture without height",
       sub("\"name\": \"n\", \"input\": \"i\", \"folder\": \"f\", \"width\": 1"),
       "set 0, subtexture 0: there is no \"height\""},
      {"a name twice", sub(good + ", \"name\": \"m\""),
       "set 0, subtexture 0: \"name\" is there twice"},
      {"a name not a string", sub("\"name\": 1"), "damaged at byte 61: a string was expected"},
      {"too wide", sub("\"name\": \"n\", \"width\": 1025"),
       "set 0, subtexture 0: \"width\" is not a whole number from 0 to 1024"},
      {"too tall", sub("\"height\": 13313"),
       "set 0, subtexture 0: \"height\" is not a whole number from 0 to 13312"},
      {"hex of another name", sub(good + ", \"name_hex\": \"6e6e\""),
       "set 0, subtexture 0: \"name_hex\" does not match \"name\""},
      {"hex of odd length", sub(good + ", \"input_hex\": \"6\""),
       "set 0, subtexture 0: \"input_hex\" is not pairs of hex digits"},
      {"hex not hex", sub(good + ", \"folder_hex\": \"zz\""),
       "set 0, subtexture 0: \"folder_hex\" is not pairs of hex digits"},
      {"a name too long", sub("\"name\": \"" + long_name + "\""),
       "set 0, subtexture 0: \"name\" is longer than 4352 bytes"},
      {"a string too long to read", sub("\"name\": \"" + long_name + long_name + "\""),
       "a string before byte 8767 is longer than 8704 bytes"},
  };
  for (const auto& c : cases) {
    manifest_reading read = parse_manifest(c.text);
    // The printed text is cut to 120 bytes because some rows run to thousands.
    EXPECT_EQ(read.error, c.error) << c.what << ": " << c.text.substr(0, 120);
    EXPECT_FALSE(read.value) << c.what;
  }
}

// The counts are refused as they pass their limits, before more is kept.
TEST(Manifest, RefusesTooManySubtexturesOrSets) {
  std::string one =
      "{\"name\": \"n\", \"input\": \"i\", \"folder\": \"f\", \"width\": 1, \"height\": 1}";
  std::string text = "{\"sets\": [{\"dir\": \"a0\", \"pages\": 1, \"subtextures\": [" + one;
  // One subtexture is already in the text, so this loop brings the count to 65536, one over the
  // limit.
  for (int k = 1; k <= max_inputs; ++k) text += ", " + one;
  text += "]}]}";
  EXPECT_EQ(parse_manifest(text).error, "set 0: there are more than 65535 subtextures");

  std::string sets = "{\"sets\": [";
  manifest_set set{"", 1, {{"n", "i", "f", 1, 1}}};
  // The search for "{" starts at 1 to skip the manifest's own brace, and the last "]" is the one
  // that closes the list of sets.
  std::string body = manifest_text({{set}});
  // The set's own text, without the list around it.
  std::string item = body.substr(body.find('{', 1), body.rfind(']') - body.find('{', 1));
  // The bound is inclusive, giving 65537 sets. They all have the same dir, which cannot suit both
  // set 0 and set 1, so the expected message also requires the count to be refused before the dirs
  // are compared.
  for (size_t k = 0; k <= max_manifest_sets; ++k) sets += (k ? ", " : "") + item;
  EXPECT_EQ(parse_manifest(sets + "]}").error, "there are more than 65536 sets");
}

// Cut anywhere, a manifest is refused as cut short, or (only the last line
// end lost) read as it is whole.
TEST(Manifest, EveryTruncationIsRefusedOrReadAlike) {
  manifest m = two_sets();
  // The name is not UTF-8 and the input needs escapes, so some cuts fall inside a hex field or
  // halfway through an escape.
  m.sets[1].subtextures.push_back({"\xc3\xa9t\xe9", "q\"\\\x01", "\xf0\x9f\x98\x80", 5, 6});
  std::string text = manifest_text(m);
  manifest_reading whole = parse_manifest(text);
  ASSERT_TRUE(whole.value);
  // The full length is left out, as the whole text was read just above. Length 0, the empty text,
  // is included.
  for (size_t length = 0; length < text.size(); ++length) {
    manifest_reading cut = parse_manifest(std::string_view(text).substr(0, length));
    if (cut.value) {
      EXPECT_EQ(cut.value->sets, whole.value->sets) << length;
      EXPECT_EQ(length, text.size() - 1);
    } else {
      // Searching back from position 0 finds the prefix only at the very start. The offset
      // reported must be the length of the cut itself, not the start of the token that was broken.
      EXPECT_EQ(cut.error.rfind("cut short at byte " + std::to_string(length) + " (", 0), 0u)
          << length << ": " << cut.error;
    }
  }
}

// Any byte changed to one of a few that matter to the reader: refused, or
// read as a manifest that is written and read back alike.
TEST(Manifest, ChangedBytesAreRefusedOrReadConsistently) {
  manifest m = two_sets();
  // A byte that is not UTF-8 makes the writer add name_hex, so changes also strike a name and its
  // hex separately, where the two must no longer be accepted as a pair.
  m.sets[0].subtextures[0].name = "w\xe9";
  std::string text = manifest_text(m);
  size_t read = 0;
  for (size_t at = 0; at < text.size(); ++at)
    for (char c : {'"', '\\', '{', '}', '[', ',', '0', '9', ' ', '\x01', '\xff'}) {
      std::string changed = text;
      changed[at] = c;
      manifest_reading first = parse_manifest(changed);
      // Exactly one of value and error may be set: a reading with both, or with neither, fails.
      EXPECT_NE(bool(first.value), !first.error.empty()) << at;
      if (!first.value) continue;
      ++read;
      manifest_reading again = parse_manifest(manifest_text(*first.value));
      ASSERT_TRUE(again.value) << at << ": " << again.error;
      EXPECT_EQ(again.value->sets, first.value->sets) << at;
    }
  // Without this count the test would pass even if everything were refused. Some changes put back
  // the byte already there, so at least those texts must be read.
  EXPECT_GT(read, 0u);
}

// What the manifest records is the plan the next run keeps: each set's
// folders, in their order there, with their counts and areas.
TEST(Manifest, GivesThePreviousPlan) {
  // Folder x appears twice in s0 with y between, and again in s1. Its images must be gathered
  // within a set but never across sets.
  manifest m{
      {{"s0", 1, {{"a", "x/a", "x", 10, 20}, {"b", "y/b", "y", 3, 4}, {"c", "x/c", "x", 1, 1}}},
       {"s1", 1, {{"d", "x/d", "x", 7, 7}}}}};
  std::vector<previous_set> plan = previous_plan(*parse_manifest(manifest_text(m)).value);
  ASSERT_EQ(plan.size(), 2u);
  ASSERT_EQ(plan[0].folders.size(), 2u);
  EXPECT_EQ(plan[0].folders[0].key, "x");
  EXPECT_EQ(plan[0].folders[0].images, 2u);
  // The area is the sum of each image's gapped_area, not the area of the sizes added together.
  EXPECT_EQ(plan[0].folders[0].area, gapped_area(10, 20) + gapped_area(1, 1));
  EXPECT_EQ(plan[0].folders[1].key, "y");
  EXPECT_EQ(plan[0].folders[1].area, gapped_area(3, 4));
  ASSERT_EQ(plan[1].folders.size(), 1u);
  EXPECT_EQ(plan[1].folders[0].key, "x");
  EXPECT_EQ(plan[1].folders[0].images, 1u);

  // A plan written to a manifest and read back is planned again unchanged.
  std::vector<std::string> folders{"a", "b", "c"};
  std::vector<plan_image> images;
  std::vector<std::string> names;
  for (int k = 0; k < 30; ++k) names.push_back("n" + std::to_string(k));
  // Each folder gets ten images: those of "a" are 1000 by 1023, those of "b" and "c" 1000 by 500.
  for (int k = 0; k < 30; ++k)
    images.push_back({folders[size_t(k % 3)], names[size_t(k)], uint32_t(k), 1000,
                      uint16_t(k % 3 == 0 ? 1023 : 500)});
  split_plan first = plan_split(images, {});
  // With a single set, the check below that every set keeps its place would show very little.
  ASSERT_GT(first.sets.size(), 1u);
  manifest written;
  for (size_t s = 0; s < first.sets.size(); ++s) {
    // The dir must carry the set's own number, c0, c1 and so on, or parse_manifest would refuse
    // the text.
    manifest_set set{set_dir_name("c", s), first.sets[s].pages, {}};
    for (uint32_t i : first.sets[s].images)
      set.subtextures.push_back({std::string(images[i].name), "in/" + std::string(images[i].name),
                                 std::string(images[i].folder), images[i].width, images[i].height});
    written.sets.push_back(set);
  }
  manifest_reading read = parse_manifest(manifest_text(written));
  ASSERT_TRUE(read.value) << read.error;
  split_plan again = plan_split(images, previous_plan(*read.value));
  ASSERT_EQ(again.sets.size(), first.sets.size());
  for (size_t s = 0; s < first.sets.size(); ++s) {
    EXPECT_EQ(again.sets[s].images, first.sets[s].images) << s;
    // Each new set must name the old set it continues, by that set's index in the previous plan.
    // Equal images alone would not show that the link was made.
    EXPECT_EQ(again.sets[s].previous, int(s));
  }
}

TEST(Manifest, SetDirFaults) {
  EXPECT_EQ(set_dir_name("art", 12), "art12");
  // An empty text means there is no fault. Otherwise the text is the end of a sentence whose
  // start, naming the dir, comes from the caller.
  EXPECT_EQ(set_dir_fault("art12"), "");
  // Twenty letters without a number pass, because this function is not told which set the dir
  // belongs to. The number is checked when a whole manifest is read.
  EXPECT_EQ(set_dir_fault(std::string(20, 'a')), "");
  EXPECT_EQ(set_dir_fault(std::string(21, 'a')), "is 21 bytes long; a set's folder has at most 20");
}

}  // namespace
}  // namespace texpage
