/*
 * Reads a split output folder and gathers the places where it disagrees with its manifest.
 * read_collection fills a collection with the parsed manifest and the faults of the folder as a
 * whole; read_set then takes that collection and a set number and returns one set, compared with
 * its manifest entry. Problems go into fault lists and the work carries on where it can, so
 * callers learn of them from those lists. read_set uses the manifest without testing for it, so
 * `sets` must be filled and k be below its size.
 */
#include "view/collection.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "base/escape.h"
#include "base/format.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace texpage::view {
namespace {

std::string quoted(std::string_view text) {
  return "\"" + escaped_text(text) + "\"";
}

std::string size_text(uint16_t width, uint16_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The manifest read and parsed, or a fault saying why not.
std::optional<manifest> read_manifest(const std::string& path, std::vector<fault>& faults) {
  whole_read file = read_whole_capped(path, max_manifest_size);
  if (file.too_large) {
    faults.push_back({path, -1,
                      "is " + std::to_string(file.size) +
                          " bytes long, more than a manifest may be (" +
                          std::to_string(max_manifest_size) + ")"});
    return std::nullopt;
  }
  if (!file.error.empty()) {
    faults.push_back({path, -1, "cannot be read (" + file.error + ")"});
    return std::nullopt;
  }
  manifest_reading reading = parse_manifest(
      std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  if (!reading.value) {
    faults.push_back({path, -1, reading.error});
    return std::nullopt;
  }
  // check_stale_sets takes its folder prefix from sets[0], so a manifest without sets must stop
  // here.
  if (reading.value->sets.empty()) {
    faults.push_back({path, -1, "lists no set"});
    return std::nullopt;
  }
  return std::move(reading.value);
}

// The number k of a folder named NAMEk as texpage names set k (decimal, no
// leading zero), or none.
std::optional<size_t> set_number(std::string_view folder, std::string_view name) {
  if (!folder.starts_with(name)) return std::nullopt;
  std::string_view digits = folder.substr(name.size());
  // Nine digits keep k at 999999999 or less, so the sum below cannot overflow. Refusing a leading
  // zero gives each number one spelling: NAME1 is set 1, NAME01 is no set.
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  size_t k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    k = k * 10 + size_t(c - '0');
  }
  return k;
}

// Set folders NAMEk beyond the manifest's last set: left by an earlier,
// larger collection, and not what the manifest says the collection is.
void check_stale_sets(collection& c) {
  const manifest& m = *c.sets;
  const std::string& first = m.sets[0].dir;
  const std::string name = first.substr(0, first.size() - 1);  // set 0's dir is NAME0
  std::vector<std::pair<size_t, std::string>> stale;
  // With three sets listed (0 to 2), NAME3 and NAME12 pass the filter while NAME2 and NAME03 do
  // not. A name that passed has a number, which is why the loop may dereference set_number again.
  for (const std::string& folder : list_dir(c.dir, [&](const std::string& entry) {
         std::optional<size_t> k = set_number(entry, name);
         return k && *k >= m.sets.size();
       }))
    stale.emplace_back(*set_number(folder, name), folder);
  // Ordered by number, so that NAME9 is reported before NAME10; sorting the names as text would
  // turn them round.
  std::sort(stale.begin(), stale.end());
  for (const auto& [k, folder] : stale) {
    std::string path = in_collection(c.dir, folder);
    std::optional<file_status> status = status_at(path, link_rule::refuse);
    // A plain file that happens to be called NAME7 is passed over.
    if (status && status->is_directory())
      c.faults.push_back({path, -1,
                          "set folder beyond the manifest's last set (set " +
                              std::to_string(m.sets.size() - 1) +
                              "): a stale set that the manifest does not list"});
  }
}

// A subtexture as the comparison orders it: by name, then size.
using named_size = std::tuple<std::string_view, uint16_t, uint16_t>;

}  // namespace

bool is_collection(const std::string& dir) {
  // Presence is enough: a folder whose manifest cannot be parsed still counts, and read_collection
  // then says what is wrong with it.
  return status_at(in_collection(dir, manifest_file_name), link_rule::refuse).has_value();
}

std::string in_collection(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

collection read_collection(const std::string& dir) {
  collection c;
  c.dir = dir;
  check_unfinished_runs(dir, collection_journal_name, c.faults, c.warnings);
  c.sets = read_manifest(in_collection(dir, manifest_file_name), c.faults);
  // Both the prefix and the number of sets come from the manifest, so without one no folder can be
  // called stale.
  if (c.sets) check_stale_sets(c);
  return c;
}

output_dir read_set(const collection& c, size_t k) {
  const manifest_set& listed = c.sets->sets[k];
  std::string path = in_collection(c.dir, listed.dir);
  std::optional<file_status> status = status_at(path, link_rule::follow);
  if (!status || !status->is_directory()) {
    output_dir out;
    out.dir = path;
    out.faults.push_back({path, -1,
                          "set " + std::to_string(k) + "'s folder, which the manifest lists, " +
                              (status ? "is not a folder" : "is missing")});
    return out;
  }
  output_dir out = read_output(path);
  check_against_manifest(listed, out);
  return out;
}

void check_against_manifest(const manifest_set& listed, output_dir& out) {
  if (!out.index_read) return;  // what is wrong with the index is said already
  const std::string index = index_file_path(out.dir);
  // A differing page count does not end the checks; slots and subtextures are still compared.
  if (out.page_count != listed.pages)
    out.faults.push_back({out.dir, -1,
                          "the manifest gives the set " + std::to_string(listed.pages) +
                              " pages, its index " + std::to_string(out.page_count)});
  for (size_t k = 0; k < out.slots.size(); ++k) {
    std::string wanted = "/sys/" + listed.dir + "/" + page_file_name(int(k));
    // The fault carries the byte offset of slot k within the index file, where the faults about
    // the whole set carry -1.
    if (out.slots[k] != wanted)
      out.faults.push_back({index, (long long)(idx_slots_offset + idx_slot_size * k),
                            "page-name slot " + std::to_string(k) + " " + quoted(out.slots[k]) +
                                " does not name the set's folder: " + quoted(wanted)});
  }
  // The tuples view the names held by `listed` and `out.entries`, so neither may change until the
  // walk ends; only `out.faults` grows meanwhile.
  std::vector<named_size> in_manifest, in_index;
  for (const manifest_subtexture& sub : listed.subtextures)
    in_manifest.emplace_back(sub.name, sub.width, sub.height);
  for (const index_entry& e : out.entries) in_index.emplace_back(e.name, e.width, e.height);
  // The walk below needs both lists in the same order; sorting also makes the order of the
  // manifest and of the index irrelevant.
  std::sort(in_manifest.begin(), in_manifest.end());
  std::sort(in_index.begin(), in_index.end());
  size_t differences = 0;
  auto differ = [&](std::string message) {
    // Counts past the limit without listing: 13 differences give 10 faults here and a closing one
    // for the other 3.
    if (++differences <= max_listed_differences) out.faults.push_back({out.dir, -1, message});
  };
  auto a = in_manifest.begin(), b = in_index.begin();
  // Merges the two sorted lists. With a, b, d in the manifest and b, c, d in the index, a is only
  // listed, b pairs, c is only indexed and d pairs. A name held twice on one side and once on the
  // other pairs once, and its second copy is a difference.
  while (a != in_manifest.end() || b != in_index.end()) {
    // The end tests come before the dereferences. Once b is at its end this is true, so the next
    // condition never reads *b there.
    bool only_listed =
        b == in_index.end() || (a != in_manifest.end() && std::get<0>(*a) < std::get<0>(*b));
    bool only_indexed =
        !only_listed && (a == in_manifest.end() || std::get<0>(*b) < std::get<0>(*a));
    if (only_listed) {
      differ("the manifest lists " + quoted(std::get<0>(*a)) + " (" +
             size_text(std::get<1>(*a), std::get<2>(*a)) + "), which the index does not hold");
      ++a;
    } else if (only_indexed) {
      differ("the index holds " + quoted(std::get<0>(*b)) + " (" +
             size_text(std::get<1>(*b), std::get<2>(*b)) + "), which the manifest does not list");
      ++b;
    } else {
      // The names are equal here, so unequal tuples mean a different width or height.
      if (*a != *b)
        differ("the manifest gives " + quoted(std::get<0>(*a)) + " as " +
               size_text(std::get<1>(*a), std::get<2>(*a)) + ", the index as " +
               size_text(std::get<1>(*b), std::get<2>(*b)));
      ++a;
      ++b;
    }
  }
  if (differences > max_listed_differences)
    out.faults.push_back({out.dir, -1,
                          "and " + std::to_string(differences - max_listed_differences) +
                              " more differences from the manifest"});
}

}  // namespace texpage::view
