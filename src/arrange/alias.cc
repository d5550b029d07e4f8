// Identical subtextures found and given one rectangle.

#include "arrange/alias.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "arrange/arrange.h"
#include "base/fnv.h"

namespace texpage {
namespace {

// FNV-1a over the size and the words: only a way to find candidates, which
// are then compared whole.
uint64_t words_hash(const subtexture& sub) {
  uint64_t hash = fnv_start;
  auto add = [&](uint16_t value) {
    hash = fnv_add(fnv_add(hash, uint8_t(value)), uint8_t(value >> 8));
  };
  add(sub.width);
  add(sub.height);
  for (uint16_t word : sub.words) add(word);
  return hash;
}

// The size must be compared too: the same eight words can be a 4x2 or a 2x4 picture.
bool same_pixels(const subtexture& a, const subtexture& b) {
  return a.width == b.width && a.height == b.height &&
         std::equal(a.words.begin(), a.words.end(), b.words.begin(), b.words.end());
}

}  // namespace

alias_split take_repeats(std::vector<subtexture>& subs) {
  alias_split split;
  // Records by hash: the first record of each distinct picture.
  std::unordered_multimap<uint64_t, uint32_t> firsts;
  std::vector<subtexture> kept;
  kept.reserve(subs.size());
  for (subtexture& sub : subs) {
    uint64_t hash = words_hash(sub);
    auto [begin, end] = firsts.equal_range(hash);
    // Different pictures can share a hash, so each entry under it is compared. Earlier records are
    // read from `kept`, since their places in `subs` have been moved from.
    auto first = std::find_if(
        begin, end, [&](const auto& entry) { return same_pixels(kept[entry.second], sub); });
    if (first == end) {
      // The size before the push is the index the record is about to get.
      firsts.emplace(hash, uint32_t(kept.size()));
      kept.push_back(std::move(sub));
      continue;
    }
    split.first_input.push_back(kept[first->second].input);
    // The words go only after the comparison; the record kept holds the same ones.
    sub.words = pixel_words();
    split.repeats.push_back(std::move(sub));
  }
  subs = std::move(kept);
  return split;
}

std::vector<subtexture> with_repeats(std::vector<subtexture> placed, alias_split split) {
  // Every record's group, by its input: the input of the record placed.
  uint32_t inputs = 0;
  for (const subtexture& sub : placed) inputs = std::max(inputs, sub.input + 1);
  for (const subtexture& sub : split.repeats) inputs = std::max(inputs, sub.input + 1);
  std::vector<uint32_t> group(inputs);
  std::vector<const subtexture*> by_input(inputs, nullptr);
  for (const subtexture& sub : placed) {
    group[sub.input] = sub.input;
    // These pointers into `placed` are used only in the next loop, before `all` takes over the
    // records and grows.
    by_input[sub.input] = &sub;
  }
  for (size_t k = 0; k < split.repeats.size(); ++k) {
    subtexture& repeat = split.repeats[k];
    // Each `first_input` must be the input of a placed record, or this pointer is null.
    const subtexture& first = *by_input[split.first_input[k]];
    repeat.x = first.x;
    repeat.y = first.y;
    group[repeat.input] = split.first_input[k];
  }
  std::vector<subtexture> all = std::move(placed);
  for (subtexture& repeat : split.repeats) all.push_back(std::move(repeat));
  // Back in input order, the identity permutation below makes equal names fall in input order.
  std::sort(all.begin(), all.end(),
            [](const subtexture& a, const subtexture& b) { return a.input < b.input; });
  std::vector<uint32_t> in_input_order(all.size());
  std::iota(in_input_order.begin(), in_input_order.end(), 0u);
  permute(all, name_order(all, in_input_order));
  // The first of each group in that order names it.
  std::vector<const std::string*> first_name(inputs, nullptr);
  for (subtexture& sub : all) {
    // The name order decides, not which record was placed: if input 0 "b" was placed and input 1
    // "a" repeats it, "b" gets `alias_of` "a". The pointers hold because `all` no longer moves.
    const std::string*& name = first_name[group[sub.input]];
    if (!name)
      name = &sub.name;
    else
      sub.alias_of = *name;
  }
  return all;
}

}  // namespace texpage
