/*
 * Reads an output directory back and checks it, gathering what is wrong as faults and what merely
 * lies beside the set as warnings. read_output drives it: leftovers of interrupted runs first,
 * then the index, then the page files, rectangles and surplus pages, which need the page count and
 * entries the index gave. The parsers share one output_dir, filling it in as they report into it.
 * A wrong value that does not stop the parse is reported and passed over, so one run shows as much
 * as possible; a structure that cannot be followed ends the parse.
 */
#include "view/view.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/escape.h"
#include "base/format.h"
#include "output/store.h"
#include "platform/files.h"

namespace texpage::view {

// The size of an index with max_inputs subtextures, each name at its longest. read_output passes
// it as the read limit, so a larger file is turned down from its size alone. The count is widened
// to 64 bits before the multiplication.
const uint64_t max_index_size =
    idx_names_offset(max_inputs) + uint64_t(max_inputs) * (max_name_length + idx_name_entry_extra);

// A file over the limit sets too_large and leaves error empty, so a caller has to test both before
// it uses the bytes. The size is filled in for every file that could be opened, for use in
// messages.
whole_read read_whole_capped(const std::string& path, uint64_t limit) {
  whole_read result;
  file_result opened = open_to_read(path);
  if (!opened.file.is_open()) {
    result.error = error_text(opened.error);
    return result;
  }
  whole_file whole = read_whole_file(opened.file, limit);
  result.size = whole.size;
  switch (whole.kind) {
    case whole_file::read:
      result.bytes = std::move(whole.bytes);
      break;
    case whole_file::not_regular:
      result.error = "not a regular file";
      break;
    case whole_file::too_large:
      result.too_large = true;
      break;
    case whole_file::failed:
      // A failed read without an error code is taken as a lack of memory for the file's bytes.
      result.error = whole.error
                         ? "a read failed: " + error_text(whole.error)
                         : "not enough memory for its " + std::to_string(whole.size) + " bytes";
      break;
  }
  return result;
}

namespace {

// Binds the fault list to one file's path, so the checks pass just an offset and a text. An offset
// of -1 stands for the file as a whole. The list is held by reference and must outlive the
// reporter.
struct reporter {
  std::vector<fault>& faults;
  std::string file;
  void operator()(long long offset, std::string message) const {
    faults.push_back({file, offset, std::move(message)});
  }
};

// The first offset in [from, to) whose byte is not zero, or -1.
long long first_nonzero(std::span<const uint8_t> bytes, size_t from, size_t to) {
  // Stops at the end of the bytes too, so a range reaching past them is cut short instead of read.
  for (size_t at = from; at < to && at < bytes.size(); ++at)
    if (bytes[at] != 0) return (long long)at;
  return -1;
}

std::string number(uint64_t value) {
  return std::to_string(value);
}
std::string quoted(std::string_view text) {
  return "\"" + escaped_text(text) + "\"";
}

// The header of SYSTEM.IDX: both lengths and the fixed positions. Returns
// the number of subtextures, or -1 when the structure cannot be followed.
long long check_index_header(std::span<const uint8_t> b, output_dir& out, const reporter& report) {
  // Has to come first: the reads at fixed offsets below index b without a length check of their
  // own.
  if (b.size() < idx_min_size) {
    report(-1, "is " + number(b.size()) + " bytes long, shorter than any index (" +
                   number(idx_min_size) + ")");
    return -1;
  }
  const size_t empty_block = idx_first_block_length(0);
  uint32_t first_block = get_le32(&b[idx_first_block_length_offset]);
  // The order matters: the first test keeps the unsigned subtraction in the later ones from
  // wrapping. With 8-byte rectangles, a length of empty_block + 24 means n = 3, accepted if the
  // file has at least 24 bytes beyond idx_min_size. This bound on n is what lets read_rectangles
  // read the table and reserve its entries unchecked.
  if (first_block < empty_block || (first_block - empty_block) % idx_rectangle_size != 0 ||
      (first_block - empty_block) / idx_rectangle_size >
          (b.size() - idx_min_size) / idx_rectangle_size) {
    report(idx_first_block_length_offset,
           "first-block length " + number(first_block) + " is not 8n + " + number(empty_block) +
               " for a number of subtextures n that the file can hold");
    return -1;
  }
  size_t n = (first_block - empty_block) / idx_rectangle_size;
  // A wrong position here or below is reported but not followed: the parse goes on from the fixed
  // layout, so the remaining checks still run.
  if (uint16_t slots = get_le16(&b[idx_slots_position_offset]); slots != idx_slots_position)
    report(idx_slots_position_offset,
           "page-name slot position is " + number(slots) + ", not " + number(idx_slots_position));
  out.page_count = get_le16(&b[idx_slot_count_offset]);
  if (out.page_count > max_pages) {
    report(idx_slot_count_offset, "page count " + number(size_t(out.page_count)) +
                                      " is above the " + number(max_pages) + " slots");
    // Cut down so that the loops over the slots and pages stay within the slots there are.
    out.page_count = max_pages;
  }
  if (uint32_t at = get_le32(&b[idx_rectangles_position_offset]); at != idx_rectangles_position)
    report(idx_rectangles_position_offset, "rectangle table position is " + number(at) + ", not " +
                                               number(idx_rectangles_position));
  if (uint32_t at = get_le32(&b[idx_names_position_offset]); at != first_block)
    report(idx_names_position_offset, "name-list length position " + number(at) +
                                          " differs from the first-block length " +
                                          number(first_block));
  if (long long at = first_nonzero(b, idx_reserved_offset, idx_slots_offset); at >= 0)
    report(at, "reserved byte is not zero");
  return (long long)n;
}

// The page-name slots, each naming its page file, and the zeros behind them.
void read_page_slots(std::span<const uint8_t> b, output_dir& out, const reporter& report) {
  for (int k = 0; k < out.page_count; ++k) {
    size_t slot = idx_slots_offset + idx_slot_size * size_t(k);
    // The search is confined to this slot, so a missing zero cannot run the text into the next
    // one.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(&b[slot], 0, idx_slot_size));
    if (!end) {
      report((long long)slot, "page-name slot " + number(size_t(k)) + " has no terminating zero");
      // An empty text holds the place, keeping slots[k] the slot of page k.
      out.slots.emplace_back();
      continue;
    }
    std::string text(reinterpret_cast<const char*>(&b[slot]), size_t(end - &b[slot]));
    out.slots.push_back(text);
    if (long long at = first_nonzero(b, slot + text.size(), slot + idx_slot_size); at >= 0)
      report(at, "byte behind the text of page-name slot " + number(size_t(k)) + " is not zero");
    std::string file = page_file_name(k);
    // The two tests may share a slash, so the page file directly under /sys/ passes as well as one
    // in a deeper folder.
    if (!text.starts_with("/sys/") || !text.ends_with("/" + file))
      report((long long)slot, "page-name slot " + number(size_t(k)) + " " + quoted(text) +
                                  " does not name /sys/.../" + file);
  }
  size_t unused = idx_slots_offset + idx_slot_size * size_t(out.page_count);
  if (long long at = first_nonzero(b, unused, idx_slot_area_end); at >= 0)
    report(at, "byte of the unused slot area is not zero");
}

// The rectangle table and its terminator.
void read_rectangles(std::span<const uint8_t> b, size_t n, output_dir& out,
                     const reporter& report) {
  // Entries get their geometry here and their names and numbers in read_name_list, which finds
  // them by the same position i.
  out.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = &b[idx_rectangles_offset + idx_rectangle_size * i];
    index_entry entry;
    entry.x = get_le16(r);
    entry.y = get_le16(r + 2);
    entry.width = get_le16(r + 4);
    entry.height = get_le16(r + 6);
    out.entries.push_back(entry);
  }
  if (long long at = first_nonzero(b, idx_terminator_offset(n), idx_names_length_offset(n));
      at >= 0)
    report(at, "rectangle table terminator is not zero");
}

// The name list: its length, one entry per rectangle, numbered in order and
// in byte order of the names. Returns false when it cannot be followed.
bool read_name_list(std::span<const uint8_t> b, size_t n, output_dir& out, const reporter& report) {
  size_t names_at = idx_names_offset(n);
  uint32_t names_length = get_le32(&b[idx_names_length_offset(n)]);
  // The length must match the rest of the file exactly; otherwise the list is not walked and the
  // entries stay without names.
  if (names_length != b.size() - names_at) {
    report((long long)idx_names_length_offset(n),
           "name-list length " + number(names_length) + " differs from the " +
               number(b.size() - names_at) + " bytes behind it");
    return false;
  }
  size_t at = names_at;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* end = at < b.size()
                             ? static_cast<const uint8_t*>(std::memchr(&b[at], 0, b.size() - at))
                             : nullptr;
    // The zero and the bytes after it must lie inside the file before the number is read. This
    // also keeps `at` from passing the end, so the subtraction behind the loop cannot wrap. A list
    // that runs out before entry n - 1 is caught here too, since no zero is found.
    if (!end || size_t(end - b.data()) + idx_name_entry_extra > b.size()) {
      report((long long)at, "name list ends inside entry " + number(i));
      return false;
    }
    size_t zero = size_t(end - b.data());
    index_entry& entry = out.entries[i];
    // For example, a name starting at 100 with its zero at 103 is three bytes long, and its number
    // is in bytes 104 and 105.
    entry.name.assign(reinterpret_cast<const char*>(&b[at]), zero - at);
    entry.number = get_le16(&b[zero + 1]);
    if (entry.number != i)
      report((long long)(zero + 1),
             "name entry " + number(i) + " is numbered " + number(entry.number));
    // Equal neighbouring names pass; just a strictly greater predecessor is out of order.
    if (i > 0 && out.entries[i - 1].name.compare(entry.name) > 0)
      report((long long)at, "name " + quoted(entry.name) + " comes before " +
                                quoted(out.entries[i - 1].name) + " in byte order");
    at = zero + idx_name_entry_extra;
  }
  if (at != b.size())
    report((long long)at, number(b.size() - at) + " bytes behind the last name entry");
  return true;
}

// A file of the set read whole, or a fault saying why not. A file larger
// than `limit` is reported from its size alone, as `too_large` words it.
std::optional<std::vector<uint8_t>> read_set_file(const std::string& path, uint64_t limit,
                                                  const std::string& too_large,
                                                  std::vector<fault>& faults) {
  whole_read file = read_whole_capped(path, limit);
  if (file.too_large) {
    faults.push_back({path, -1, "is " + number(file.size) + " bytes long, " + too_large});
    return std::nullopt;
  }
  if (!file.error.empty()) {
    faults.push_back({path, -1, "cannot be read (" + file.error + ")"});
    return std::nullopt;
  }
  return std::move(file.bytes);
}

void read_pages(output_dir& out) {
  // Sized up front so that pages[k] belongs to page k even when others fail; a page that cannot be
  // used stays an empty vector.
  out.pages.resize(size_t(out.page_count));
  for (int k = 0; k < out.page_count; ++k) {
    std::string path = page_file_path(out.dir, k);
    // The limit stops files that are too long before they are read; those that are too short are
    // left to check_page_file.
    std::optional<std::vector<uint8_t>> file =
        read_set_file(path, gcz_file_size, "not " + number(gcz_file_size), out.faults);
    if (file) out.pages[size_t(k)] = check_page_file(*file, path, out.faults);
  }
}

// Page files of an earlier, taller set, which the index does not name.
void check_stale_pages(output_dir& out) {
  // Starts at the first number the index does not use. A directory under such a name is passed
  // over.
  for (int k = out.page_count; k < max_page_file_names; ++k) {
    std::string path = page_file_path(out.dir, k);
    std::optional<file_status> status = status_at(path, link_rule::refuse);
    if (status && !status->is_directory())
      out.warnings.push_back({path, -1,
                              "page file that the index does not name, left by an earlier, "
                              "taller set (texpage --prune removes it)"});
  }
}

}  // namespace

void check_unfinished_runs(const std::string& dir, const char* journal_name,
                           std::vector<fault>& faults, std::vector<fault>& warnings) {
  std::string journal = dir + "/" + journal_name;
  if (status_at(journal, link_rule::refuse))
    faults.push_back({journal, -1,
                      "journal of an interrupted run: its files are only partly renamed "
                      "into place; run texpage again to complete it"});
  std::vector<std::string> names = temporary_files_in(dir);
  // Sorted so that the messages do not depend on the order in which the directory lists its files.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    // Not part of the set, so harmless to it: a warning.
    std::optional<file_status> status = status_at(path, link_rule::refuse);
    // A name whose status cannot be had goes to the other branch and counts as a fault.
    if (status && status->is_directory())
      warnings.push_back({dir + "/" + escaped_text(name), -1,
                          "directory under the name of a temporary file: texpage makes no "
                          "such directory, and it is not part of the set"});
    else
      faults.push_back({dir + "/" + escaped_text(name), -1,
                        "temporary file left by an interrupted run (texpage removes it on "
                        "its next run)"});
  }
}

// The order is fixed: the slots need the page count and the names need the entries made from the
// rectangles. index_read says that the name list could be walked to its end, not that the index
// has no faults.
void check_index(std::span<const uint8_t> index, output_dir& out) {
  reporter report{out.faults, index_file_path(out.dir)};
  long long n = check_index_header(index, out, report);
  if (n < 0) return;
  read_page_slots(index, out, report);
  read_rectangles(index, size_t(n), out, report);
  out.index_read = read_name_list(index, size_t(n), out, report);
}

// Unpacks a page file into its plain page. An empty result means the length or a flag byte ruled
// it out; a wrong expanded size or GC header byte is reported, yet the page is still returned.
std::vector<uint8_t> check_page_file(std::span<const uint8_t> file, const std::string& path,
                                     std::vector<fault>& faults) {
  reporter report{faults, path};
  if (file.size() != gcz_file_size) {
    report(-1, "is " + number(file.size()) + " bytes long, not " + number(gcz_file_size));
    return {};
  }
  if (uint32_t exsize = get_le32(file.data()); exsize != gcz_exsize)
    report(0, "expanded size is " + number(exsize) + ", not " + number(gcz_exsize));
  // All flags are tested before anything is copied, because the copy below takes the data behind
  // each flag as literal bytes.
  for (size_t g = 0; g < gcz_groups; ++g)
    if (file[gcz_flag_offset(g)] != gcz_plain_flag) {
      report((long long)gcz_flag_offset(g),
             "flag byte is not 0xFF: compressed page files are not supported");
      return {};
    }
  std::vector<uint8_t> page(gc_page_size);
  for (size_t g = 0; g < gcz_groups; ++g)
    std::memcpy(&page[gcz_group_data * g], &file[gcz_flag_offset(g) + 1], gcz_group_data);
  constexpr std::array<uint8_t, gc_header_size> header = gc_header_bytes();
  for (size_t at = 0; at < gc_header_size; ++at)
    if (page[at] != header[at]) {
      // The position in the page is turned back into one in the file, where flag bytes lie between
      // the groups. One wrong byte is enough to report.
      report((long long)gcz_offset_of(at), "GC header byte " + number(at) + " is wrong");
      break;
    }
  return page;
}

// The ends are exclusive, so a rectangle may finish exactly at the right or bottom edge. Widening
// to size_t keeps the sums from overflowing.
bool inside_pages(const index_entry& e, size_t page_count) {
  return size_t(e.x) + e.width <= size_t(atlas_width) &&
         size_t(e.y) + e.height <= size_t(page_side) * page_count;
}

// Turns an exclusive end into an inclusive last page: first 1 and end 3 give pages 1 to 2. An
// empty span gives its first page twice, so the last is not below the first.
page_range pages_of(const index_entry& e) {
  const page_span pages = pages_touched(e.y, e.height);
  return {unsigned(pages.first), unsigned(pages.end > pages.first ? pages.end - 1 : pages.first)};
}

// Rectangles inside the atlas and the pages, and no two whose closed ranges
// meet, found through a grid of 32-pixel cells; two exactly equal
// rectangles are one rectangle shared (--alias).
void check_rectangles(output_dir& out) {
  reporter report{out.faults, index_file_path(out.dir)};
  const int cell = 32;
  std::vector<std::vector<uint32_t>> grid;
  // One row of cells must hold the largest index used, atlas_width / 32. A width of 1024, for
  // instance, would give 34 cells against a largest index of 32.
  int cells_across = (atlas_width + cell) / cell + 1;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    long long offset = (long long)(idx_rectangles_offset + idx_rectangle_size * i);
    // Comes before the page test, which would also refuse it, to give the more exact message.
    // Rectangles refused by either test stay out of the grid, which keeps the cell columns within
    // a row.
    if (e.x + e.width > atlas_width) {
      report(offset, "rectangle of " + quoted(e.name) + " passes column " +
                         std::to_string(atlas_width - 1));
      continue;
    }
    if (!inside_pages(e, size_t(out.page_count))) {
      report(offset, "rectangle of " + quoted(e.name) + " passes the last page");
      continue;
    }
    // The far edge counts as occupied. A rectangle at x = 20 of width 12 reaches 32 and so enters
    // cells 0 and 1; a neighbour at x = 32 shares cell 1 and is reported if their rows meet too,
    // while one at x = 33 leaves the needed pixel free.
    int top = e.y / cell, bottom = (e.y + e.height) / cell;
    int left = e.x / cell, right = (e.x + e.width) / cell;
    // Grown by whole rows before the loops, as a resize within them would invalidate the bucket
    // reference.
    if (size_t(bottom + 1) * size_t(cells_across) > grid.size())
      grid.resize(size_t(bottom + 1) * size_t(cells_across));
    bool reported = false;
    for (int cy = top; cy <= bottom; ++cy)
      for (int cx = left; cx <= right; ++cx) {
        std::vector<uint32_t>& bucket = grid[size_t(cy) * size_t(cells_across) + size_t(cx)];
        for (uint32_t other : bucket) {
          const index_entry& o = out.entries[other];
          bool same = e.x == o.x && e.y == o.y && e.width == o.width && e.height == o.height;
          bool meet = !same && e.x <= o.x + o.width && o.x <= e.x + e.width &&
                      e.y <= o.y + o.height && o.y <= e.y + e.height;
          // Two rectangles can share several cells, and one can meet several others; the flag
          // holds it to one fault for each rectangle.
          if (meet && !reported) {
            report(offset, "rectangle of " + quoted(e.name) + " lies closer than one pixel to " +
                               quoted(o.name));
            reported = true;
          }
        }
        // Added even after a fault, so later rectangles are still compared with it. Each pair is
        // thus tested from the later of the two.
        bucket.push_back(uint32_t(i));
      }
  }
}

output_dir read_output(const std::string& dir) {
  output_dir out;
  out.dir = dir;
  check_unfinished_runs(dir, journal_file_name, out.faults, out.warnings);
  std::optional<std::vector<uint8_t>> index =
      read_set_file(index_file_path(dir), max_index_size,
                    "more than any index can be (" + number(max_index_size) + ")", out.faults);
  if (!index) return out;
  check_index(*index, out);
  // Frees the index bytes before the pages are loaded; the entries and slots hold copies of their
  // own.
  index = std::nullopt;
  // Without a complete name list the page and rectangle checks are skipped, and the caller gets
  // the faults found so far.
  if (!out.index_read) return out;
  read_pages(out);
  check_rectangles(out);
  check_stale_pages(out);
  return out;
}

}  // namespace texpage::view
