// The plan of --split: folders into units (whole, or cut in name order),
// units into sets, each fit decided by placing the set.

#include "arrange/split_plan.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "arrange/arrange.h"
#include "base/format.h"
#include "input/subtexture.h"

namespace texpage {
namespace {

// The tried units that may fail to fit a set in one deal before it takes no
// more.
constexpr size_t misses_per_set = 3;

constexpr size_t no_set = size_t(-1);

// What a set is dealt: a whole folder, or one piece of a folder cut in name
// order.
struct unit {
  size_t folder = 0;  // its place among the folders, in the order of their first inputs
  size_t piece = 0;
  std::vector<uint32_t> images;
  uint64_t area = 0;     // gapped
  int maxy = 0;          // of the unit placed alone
  size_t left = no_set;  // the set it left (it fits there no more), or no_set
};

struct work_set {
  std::vector<uint32_t> images;
  uint64_t area = 0;
  int maxy = 0;
  int previous = -1;
};

// Image indices in input order, ties in index order.
void put_in_input_order(std::span<const plan_image> images, std::vector<uint32_t>& set) {
  std::sort(set.begin(), set.end(), [&](uint32_t a, uint32_t b) {
    return images[a].input != images[b].input ? images[a].input < images[b].input : a < b;
  });
}

uint64_t area_of(std::span<const plan_image> images, std::span<const uint32_t> set) {
  uint64_t area = 0;
  for (uint32_t i : set) area += gapped_area(images[i].width, images[i].height);
  return area;
}

bool within_bounds(uint64_t count, uint64_t area) {
  return count <= uint64_t(max_inputs) &&
         min_atlas_rows_for_area(area) <= uint64_t(max_atlas_rows_in_pages);
}

// The longest prefix of some units that fits a set beside what it holds.
struct prefix_fit {
  size_t count = 0;
  int maxy = 0;        // of the set with the prefix
  bool tried = false;  // the unit after the prefix was placed and failed (not refused by a bound)
};

struct planner {
  std::span<const plan_image> images;
  placement_rules rules;
  size_t placements = 0;
  std::vector<subtexture> records;  // reused from trial to trial

  // The rows of the arrangement of `set`, and whether it fits one index.
  struct trial {
    bool fits = false;
    int rows = 0;  // maxy, or where the record that passes row 65535 would end
  };
  trial place(std::vector<uint32_t> set) {
    ++placements;
    put_in_input_order(images, set);
    records.resize(set.size());
    for (size_t k = 0; k < set.size(); ++k) {
      const plan_image& image = images[set[k]];
      records[k].width = image.width;
      records[k].height = image.height;
      records[k].input = image.input;
    }
    std::vector<uint32_t> by_height = height_order(records);
    arrange_result result = place_by_height(records, by_height, nullptr, rules);
    if (result.refused < records.size()) return {false, result.refused_end};
    return {page_count_for(result.maxy) <= max_pages, result.maxy};
  }

  // The longest prefix of `units` that fits beside `set`'s images: the
  // count bound and the area bound first, then trials. The first trial
  // takes `guess` units when that is given (a piece's count in the previous
  // plan), and the next one more when they fit; else all that the bounds
  // allow. Each later trial aims at the area that would fill the pages at
  // the density of the last one, or lies halfway where an aimed trial did
  // not halve the range (the rows change in steps: near the end an aim
  // helps little).
  prefix_fit longest_prefix(const work_set& set, std::span<unit* const> units, size_t guess = 0) {
    std::vector<uint64_t> counts{set.images.size()}, areas{set.area};
    while (counts.size() <= units.size()) {
      const unit& u = *units[counts.size() - 1];
      uint64_t count = counts.back() + u.images.size(), area = areas.back() + u.area;
      if (!within_bounds(count, area)) break;
      counts.push_back(count);
      areas.push_back(area);
    }
    size_t bound = counts.size() - 1;
    size_t lo = 0, hi = bound + 1;  // lo fits; hi does not, or lies past the units
    int lo_maxy = set.maxy;
    bool hi_tried = false;
    bool guessed = guess > 0 && guess <= bound;
    size_t next = guessed ? guess : bound;
    bool aimed = false;
    while (hi - lo > 1) {
      size_t k = std::clamp(next, lo + 1, hi - 1);
      trial t{true, units[0]->maxy};  // a unit alone in a set: known to fit
      if (k > 1 || !set.images.empty()) {
        std::vector<uint32_t> contents = set.images;
        for (size_t j = 0; j < k; ++j)
          contents.insert(contents.end(), units[j]->images.begin(), units[j]->images.end());
        t = place(std::move(contents));
      }
      size_t range = hi - lo;
      if (t.fits) {
        lo = k;
        lo_maxy = t.rows;
      } else {
        hi = k;
        hi_tried = true;
      }
      if (guessed && t.fits) {
        guessed = false;
        next = k + 1;
        continue;
      }
      guessed = false;
      bool halved = (hi - lo) * 2 <= range;
      if (aimed && !halved) {
        next = lo + (hi - lo) / 2;
        aimed = false;
        continue;
      }
      // At most 1025 x 13313 x 13312 (the area bound): no overflow.
      next = hi - 1;
      if (t.rows > 0) {
        uint64_t aim = areas[k] * uint64_t(max_atlas_rows_in_pages) / uint64_t(t.rows);
        auto past = std::upper_bound(areas.begin(), areas.end(), aim);
        next = past == areas.begin() ? 0 : size_t(past - areas.begin()) - 1;
      }
      aimed = true;
    }
    return {lo, lo_maxy, hi_tried && hi <= units.size()};
  }

  // Deals `pending` into `set` in order: the longest prefix that fits, then
  // past the unit that did not, while fewer than `misses` tried units have
  // failed. Returns the units the set did not take, in order.
  std::vector<unit*> fill(work_set& set, size_t number, std::vector<unit*> pending, size_t misses) {
    // A unit that left this set is not tried here again: each stretch of
    // units is tried up to the next such one.
    std::vector<size_t> stretch_end(pending.size() + 1, pending.size());
    for (size_t at = pending.size(); at-- > 0;)
      stretch_end[at] = pending[at]->left == number ? at : stretch_end[at + 1];
    std::vector<unit*> left;
    size_t failed = 0;
    for (size_t at = 0; at < pending.size();) {
      if (failed == misses || pending[at]->left == number) {
        left.push_back(pending[at++]);
        continue;
      }
      std::span<unit* const> rest(pending.data() + at, stretch_end[at] - at);
      prefix_fit taken = longest_prefix(set, rest);
      // A unit always fits an empty set alone: the cut made it so.
      assert(taken.count > 0 || !set.images.empty());
      for (size_t j = 0; j < taken.count; ++j) {
        set.images.insert(set.images.end(), rest[j]->images.begin(), rest[j]->images.end());
        set.area += rest[j]->area;
      }
      if (taken.count > 0) set.maxy = taken.maxy;
      at += taken.count;
      if (taken.count < rest.size()) {
        left.push_back(pending[at++]);
        if (taken.tried) ++failed;
      }
    }
    return left;
  }

  // Deals `pending` over the sets in number order, new sets after them.
  void deal(std::vector<work_set>& sets, std::vector<unit*> pending) {
    for (size_t number = 0; !pending.empty(); ++number) {
      if (number == sets.size()) sets.emplace_back();
      pending = fill(sets[number], number, std::move(pending), misses_per_set);
    }
  }

  // A folder's images (in input order) as units: whole when they fit one
  // set, else cut in name order into the longest prefixes that fit, piece
  // k tried first at guesses[k] images where there is one.
  std::vector<unit> units_of(size_t folder, std::vector<uint32_t> members,
                             std::span<const uint64_t> guesses) {
    uint64_t area = area_of(images, members);
    trial whole;
    if (within_bounds(members.size(), area)) {
      whole = place(members);
      if (whole.fits) return {unit{folder, 0, std::move(members), area, whole.rows}};
    }
    std::stable_sort(members.begin(), members.end(),
                     [&](uint32_t a, uint32_t b) { return images[a].name < images[b].name; });
    // Without a previous count, the first piece is tried first at the area
    // that would fill the pages at the whole folder's density.
    uint64_t first_guess = 0;
    if (whole.rows > 0)
      for (uint64_t aim = area * uint64_t(max_atlas_rows_in_pages) / uint64_t(whole.rows), sum = 0;
           first_guess < members.size(); ++first_guess) {
        const plan_image& image = images[members[size_t(first_guess)]];
        sum += gapped_area(image.width, image.height);
        if (sum > aim) break;
      }
    std::vector<unit> singles(members.size());
    std::vector<unit*> rest(members.size());
    for (size_t k = 0; k < members.size(); ++k) {
      const plan_image& image = images[members[k]];
      singles[k] = {folder, 0, {members[k]}, gapped_area(image.width, image.height), image.height};
      rest[k] = &singles[k];
    }
    std::vector<unit> pieces;
    for (std::span<unit* const> left(rest); !left.empty();) {
      size_t guess = pieces.size() < guesses.size() ? size_t(guesses[pieces.size()])
                     : pieces.empty()               ? size_t(first_guess)
                                                    : 0;
      prefix_fit piece = longest_prefix(work_set{}, left, guess);
      assert(piece.count > 0);
      unit u{folder, pieces.size(), {}, 0, piece.maxy};
      for (unit* single : left.first(piece.count)) {
        u.images.push_back(single->images[0]);
        u.area += single->area;
      }
      pieces.push_back(std::move(u));
      left = left.subspan(piece.count);
    }
    return pieces;
  }
};

// Largest first; ties in folder order, then piece order.
void order_for_dealing(std::vector<unit*>& units) {
  std::stable_sort(units.begin(), units.end(), [](const unit* a, const unit* b) {
    if (a->area != b->area) return a->area > b->area;
    return a->folder != b->folder ? a->folder < b->folder : a->piece < b->piece;
  });
}

}  // namespace

previous_set previous_set_of(std::span<const plan_image> images) {
  previous_set set;
  std::map<std::string_view, size_t> place;
  for (const plan_image& image : images) {
    auto [at, added] = place.try_emplace(image.folder, set.folders.size());
    if (added) set.folders.push_back({std::string(image.folder), 0, 0});
    previous_folder& f = set.folders[at->second];
    ++f.images;
    f.area += gapped_area(image.width, image.height);
  }
  return set;
}

split_plan plan_split(std::span<const plan_image> images, std::span<const previous_set> previous,
                      const placement_rules& rules) {
  split_plan plan;
  std::vector<uint32_t> in_order(images.size());
  for (size_t i = 0; i < images.size(); ++i) in_order[i] = uint32_t(i);
  put_in_input_order(images, in_order);
  for (uint32_t i : in_order)
    if (images[i].width > atlas_width || images[i].height > max_atlas_rows_in_pages ||
        (rules.within_pages && images[i].height > page_side)) {
      plan.unplaceable = i;
      return plan;
    }

  // The folders in the order of their first inputs, each with its images in
  // input order.
  std::map<std::string_view, size_t> folder_number;
  std::vector<std::string_view> keys;
  std::vector<std::vector<uint32_t>> members;
  for (uint32_t i : in_order) {
    auto [at, added] = folder_number.try_emplace(images[i].folder, keys.size());
    if (added) {
      keys.push_back(images[i].folder);
      members.emplace_back();
    }
    members[at->second].push_back(i);
  }

  // Each folder's entries in the previous sets, in set order (the first
  // one of a set where it has more).
  std::map<std::string_view, std::vector<std::pair<size_t, const previous_folder*>>> entries;
  for (size_t s = 0; s < previous.size(); ++s)
    for (const previous_folder& f : previous[s].folders) {
      auto& in = entries[f.key];
      if (in.empty() || in.back().first != s) in.push_back({s, &f});
    }

  planner p{images, rules, 0, {}};
  std::vector<unit> units;
  for (size_t f = 0; f < keys.size(); ++f) {
    std::vector<uint64_t> guesses;
    if (auto found = entries.find(keys[f]); found != entries.end())
      for (auto [s, entry] : found->second) guesses.push_back(entry->images);
    for (unit& u : p.units_of(f, std::move(members[f]), guesses)) units.push_back(std::move(u));
  }

  // Each set of the previous plan, with the units it held; the others are
  // dealt.
  std::vector<work_set> sets(previous.size());
  for (size_t s = 0; s < previous.size(); ++s) sets[s].previous = int(s);
  std::vector<std::vector<unit*>> held(previous.size());
  std::vector<const previous_folder*> before(units.size(), nullptr);
  std::vector<unit*> pending;
  for (size_t k = 0; k < units.size(); ++k) {
    unit& u = units[k];
    auto found = entries.find(keys[u.folder]);
    if (found == entries.end() || u.piece >= found->second.size()) {
      pending.push_back(&u);
      continue;
    }
    auto [s, entry] = found->second[u.piece];
    held[s].push_back(&u);
    before[k] = entry;
  }
  for (size_t s = 0; s < previous.size(); ++s) {
    // Unchanged first, in their old order; then the changed ones, the one
    // that grew least first.
    auto old_place = [&](const unit* u) {
      return size_t(before[size_t(u - units.data())] - previous[s].folders.data());
    };
    auto unchanged = [&](const unit* u) {
      const previous_folder& f = *before[size_t(u - units.data())];
      return f.images == u->images.size() && f.area == u->area;
    };
    auto growth = [&](const unit* u) {
      return int64_t(u->area) - int64_t(before[size_t(u - units.data())]->area);
    };
    std::stable_sort(held[s].begin(), held[s].end(), [&](const unit* a, const unit* b) {
      if (unchanged(a) != unchanged(b)) return unchanged(a);
      if (!unchanged(a) && growth(a) != growth(b)) return growth(a) < growth(b);
      return old_place(a) < old_place(b);
    });
    size_t count = held[s].size();
    for (unit* u : p.fill(sets[s], s, std::move(held[s]), count)) {
      u->left = s;
      pending.push_back(u);
    }
  }
  order_for_dealing(pending);
  p.deal(sets, std::move(pending));

  // No empty set stays: the last one takes the first hole's number.
  for (size_t hole = 0; hole < sets.size();) {
    if (!sets.back().images.empty() && !sets[hole].images.empty()) {
      ++hole;
    } else if (sets.back().images.empty()) {
      sets.pop_back();
    } else {
      sets[hole] = std::move(sets.back());
      sets.pop_back();
    }
  }
  for (work_set& s : sets) {
    put_in_input_order(images, s.images);
    plan.sets.push_back({std::move(s.images), s.maxy, page_count_for(s.maxy), s.previous});
  }
  plan.placements = p.placements;
  return plan;
}

}  // namespace texpage
