// The two orders of the subtexture array that placement uses, in linear
// time, and the move of the records along a permutation.
//
// Each order is a permutation computed with a stable LSD radix sort on a key
// that orders records as the order does (ties in the key keep input order);
// the records then move along the permutation's cycles.
// - Height order: the key is the height and then the width, both inverted
//   so that the tallest (then widest) comes first: 32 bits, four byte passes.
// - Name order: the key is the first eight bytes of the name, big-endian,
//   zero-padded. Two names with different keys compare as their keys do
//   (the first differing byte lies in the key, or the shorter name ends
//   there and pads with a zero below the other's byte). Runs of records with
//   equal keys are then sorted stably by their full names.
// A byte pass is skipped when every key has the same byte there, so short
// keys cost few passes.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "arrange/arrange.h"

namespace texpage {
namespace {

template <typename key_type>
struct keyed {
  key_type key;
  uint32_t index;
};

// Sorts by key, ascending and stable, one byte at a time from the lowest.
template <typename key_type>
void radix_sort(std::vector<keyed<key_type>>& items) {
  constexpr int bytes = int(sizeof(key_type));
  size_t n = items.size();
  if (n < 2) return;
  std::vector<std::array<uint32_t, 256>> counts(bytes);
  for (auto& c : counts) c.fill(0);
  for (const auto& item : items)
    for (int b = 0; b < bytes; ++b) ++counts[size_t(b)][(item.key >> (8 * b)) & 0xFF];
  std::vector<keyed<key_type>> other(n);
  for (int b = 0; b < bytes; ++b) {
    std::array<uint32_t, 256>& count = counts[size_t(b)];
    uint8_t first = uint8_t(items[0].key >> (8 * b));
    if (count[first] == n) continue;  // every key has this byte
    uint32_t start = 0;
    for (uint32_t& c : count) {
      uint32_t here = c;
      c = start;
      start += here;
    }
    for (const auto& item : items) other[count[(item.key >> (8 * b)) & 0xFF]++] = item;
    items.swap(other);
  }
}

uint64_t name_key(const std::string& name) {
  uint8_t bytes[8] = {};
  std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 8));
  uint64_t key = 0;
  for (uint8_t b : bytes) key = key << 8 | b;
  return key;
}

}  // namespace

std::vector<uint32_t> height_order(std::span<const subtexture> subs) {
  std::vector<keyed<uint32_t>> items(subs.size());
  for (size_t i = 0; i < subs.size(); ++i) {
    uint32_t height = 0xFFFFu - subs[i].height, width = 0xFFFFu - subs[i].width;
    items[i] = {height << 16 | width, uint32_t(i)};
  }
  radix_sort(items);
  std::vector<uint32_t> from(subs.size());
  for (size_t k = 0; k < items.size(); ++k) from[k] = items[k].index;
  return from;
}

std::vector<uint32_t> name_order(std::span<const subtexture> subs,
                                 std::span<const uint32_t> within) {
  // The keys in array order first: the records are read one after the
  // other, not in the order of `within`.
  std::vector<uint64_t> keys(subs.size());
  for (size_t i = 0; i < subs.size(); ++i) keys[i] = name_key(subs[i].name);
  std::vector<keyed<uint64_t>> items(within.size());
  for (size_t k = 0; k < within.size(); ++k) items[k] = {keys[within[k]], within[k]};
  radix_sort(items);
  // Equal keys: the names agree in their first eight bytes (or end early
  // alike); order the run by the whole names, keeping the order of `within`
  // on ties.
  for (size_t start = 0; start < items.size();) {
    size_t end = start + 1;
    while (end < items.size() && items[end].key == items[start].key) ++end;
    if (end - start > 1)
      std::stable_sort(items.begin() + long(start), items.begin() + long(end),
                       [&](const keyed<uint64_t>& a, const keyed<uint64_t>& b) {
                         return subs[a.index].name < subs[b.index].name;
                       });
    start = end;
  }
  std::vector<uint32_t> from(items.size());
  for (size_t k = 0; k < items.size(); ++k) from[k] = items[k].index;
  return from;
}

// from[k] is the record that goes to position k: move the records along
// each cycle of that permutation, marking each position once it is done.
void permute(std::span<subtexture> subs, std::vector<uint32_t> from) {
  size_t n = subs.size();
  for (size_t k = 0; k < n; ++k) {
    if (from[k] == k) continue;
    subtexture held = std::move(subs[k]);
    size_t at = k;
    while (from[at] != k) {
      size_t next = from[at];
      subs[at] = std::move(subs[next]);
      from[at] = uint32_t(at);
      at = next;
    }
    subs[at] = std::move(held);
    from[at] = uint32_t(at);
  }
}

}  // namespace texpage
