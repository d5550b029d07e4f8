#include "view/view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/format.h"
#include "base/json.h"
#include "input/read.h"

namespace texpage::view {
namespace {

struct reporter {
  std::vector<fault>& faults;
  std::string file;
  void operator()(long long offset, std::string message) const {
    faults.push_back({file, offset, std::move(message)});
  }
};

// Why read_file failed on `path`, in the system's words where it has them.
std::string why_unreadable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? "a read failed" : "not a regular file";
}

bool load(const std::string& path, std::vector<uint8_t>& bytes, std::vector<fault>& faults) {
  try {
    read_file(path.c_str(), bytes);
    return true;
  } catch (const fatal_error&) {
    faults.push_back({path, -1, "cannot be read (" + why_unreadable(path) + ")"});
    return false;
  }
}

// The first offset in [from, to) whose byte is not zero, or -1.
long long first_nonzero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t at = from; at < to && at < bytes.size(); ++at)
    if (bytes[at] != 0) return (long long)at;
  return -1;
}

std::string number(size_t value) { return std::to_string(value); }

// The header of SYSTEM.IDX: both lengths and the fixed positions. Returns
// the number of subtextures, or -1 when the structure cannot be followed.
long long check_index_header(const std::vector<uint8_t>& b, output_dir& out,
                             const reporter& report) {
  if (b.size() < idx_min_size) {
    report(-1, "is " + number(b.size()) + " bytes long, shorter than any index (" +
                   number(idx_min_size) + ")");
    return -1;
  }
  const size_t empty_block = idx_first_block_length(0);
  uint32_t first_block = get_le32(&b[idx_first_block_length_offset]);
  if (first_block < empty_block || (first_block - empty_block) % idx_rectangle_size != 0 ||
      (first_block - empty_block) / idx_rectangle_size >
          (b.size() - idx_min_size) / idx_rectangle_size) {
    report(idx_first_block_length_offset,
           "first-block length " + number(first_block) + " is not 8n + " + number(empty_block) +
               " for a number of subtextures n that the file can hold");
    return -1;
  }
  size_t n = (first_block - empty_block) / idx_rectangle_size;
  if (uint16_t slots = get_le16(&b[idx_slots_position_offset]); slots != idx_slots_position)
    report(idx_slots_position_offset, "page-name slot position is " + number(slots) + ", not " +
                                          number(idx_slots_position));
  out.page_count = get_le16(&b[idx_slot_count_offset]);
  if (out.page_count > max_pages) {
    report(idx_slot_count_offset, "page count " + number(size_t(out.page_count)) +
                                      " is above the " + number(max_pages) + " slots");
    out.page_count = max_pages;
  }
  if (uint32_t at = get_le32(&b[idx_rectangles_position_offset]); at != idx_rectangles_position)
    report(idx_rectangles_position_offset, "rectangle table position is " + number(at) +
                                               ", not " + number(idx_rectangles_position));
  if (uint32_t at = get_le32(&b[idx_names_position_offset]); at != first_block)
    report(idx_names_position_offset, "name-list length position " + number(at) +
                                          " differs from the first-block length " +
                                          number(first_block));
  if (long long at = first_nonzero(b, idx_reserved_offset, idx_slots_offset); at >= 0)
    report(at, "reserved byte is not zero");
  return (long long)n;
}

// The page-name slots, each naming its page file, and the zeros behind them.
void read_page_slots(const std::vector<uint8_t>& b, output_dir& out, const reporter& report) {
  for (int k = 0; k < out.page_count; ++k) {
    size_t slot = idx_slots_offset + idx_slot_size * size_t(k);
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(&b[slot], 0, idx_slot_size));
    if (!end) {
      report((long long)slot, "page-name slot " + number(size_t(k)) + " has no terminating zero");
      out.slots.emplace_back();
      continue;
    }
    std::string text(reinterpret_cast<const char*>(&b[slot]), size_t(end - &b[slot]));
    out.slots.push_back(text);
    if (long long at = first_nonzero(b, slot + text.size(), slot + idx_slot_size); at >= 0)
      report(at, "byte behind the text of page-name slot " + number(size_t(k)) + " is not zero");
    std::string file = page_file_name(k);
    if (!text.starts_with("/sys/") || !text.ends_with("/" + file))
      report((long long)slot, "page-name slot " + number(size_t(k)) + " \"" + text +
                                  "\" does not name /sys/.../" + file);
  }
  size_t unused = idx_slots_offset + idx_slot_size * size_t(out.page_count);
  if (long long at = first_nonzero(b, unused, idx_slot_area_end); at >= 0)
    report(at, "byte of the unused slot area is not zero");
}

// The rectangle table and its terminator.
void read_rectangles(const std::vector<uint8_t>& b, size_t n, output_dir& out,
                     const reporter& report) {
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
bool read_name_list(const std::vector<uint8_t>& b, size_t n, output_dir& out,
                    const reporter& report) {
  size_t names_at = idx_names_offset(n);
  uint32_t names_length = get_le32(&b[idx_names_length_offset(n)]);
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
    if (!end || size_t(end - b.data()) + idx_name_entry_extra > b.size()) {
      report((long long)at, "name list ends inside entry " + number(i));
      return false;
    }
    size_t zero = size_t(end - b.data());
    index_entry& entry = out.entries[i];
    entry.name.assign(reinterpret_cast<const char*>(&b[at]), zero - at);
    entry.number = get_le16(&b[zero + 1]);
    if (entry.number != i)
      report((long long)(zero + 1),
             "name entry " + number(i) + " is numbered " + number(entry.number));
    if (i > 0 && out.entries[i - 1].name.compare(entry.name) > 0)
      report((long long)at, "name \"" + entry.name + "\" comes before \"" +
                                out.entries[i - 1].name + "\" in byte order");
    at = zero + idx_name_entry_extra;
  }
  if (at != b.size()) report((long long)at, number(b.size() - at) + " bytes behind the last name entry");
  return true;
}

void read_index(output_dir& out) {
  std::string path = index_file_path(out.dir);
  reporter report{out.faults, path};
  std::vector<uint8_t> b;
  if (!load(path, b, out.faults)) return;
  long long n = check_index_header(b, out, report);
  if (n < 0) return;
  read_page_slots(b, out, report);
  read_rectangles(b, size_t(n), out, report);
  out.index_read = read_name_list(b, size_t(n), out, report);
}

// One page file: its length, size prefix, flag bytes and GC header. Returns
// the page image, or nothing when it cannot be read.
std::vector<uint8_t> read_page_file(const std::string& path, std::vector<fault>& faults) {
  reporter report{faults, path};
  std::vector<uint8_t> file;
  if (!load(path, file, faults)) return {};
  if (file.size() != gcz_file_size) {
    report(-1, "is " + number(file.size()) + " bytes long, not " + number(gcz_file_size));
    return {};
  }
  if (uint32_t exsize = get_le32(file.data()); exsize != gcz_exsize)
    report(0, "expanded size is " + number(exsize) + ", not " + number(gcz_exsize));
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
      report((long long)gcz_offset_of(at), "GC header byte " + number(at) + " is wrong");
      break;
    }
  return page;
}

void read_pages(output_dir& out) {
  out.pages.resize(size_t(out.page_count));
  for (int k = 0; k < out.page_count; ++k)
    out.pages[size_t(k)] = read_page_file(page_file_path(out.dir, k), out.faults);
}

// Rectangles inside the atlas and the pages, and no two whose closed ranges
// meet, found through a grid of 32-pixel cells.
void check_rectangles(output_dir& out) {
  std::string path = index_file_path(out.dir);
  reporter report{out.faults, path};
  const int cell = 32;
  int rows = page_side * out.page_count;
  std::vector<std::vector<uint32_t>> grid;
  int cells_across = (atlas_width + cell) / cell + 1;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    long long offset = (long long)(idx_rectangles_offset + idx_rectangle_size * i);
    if (e.x + e.width > atlas_width) {
      report(offset, "rectangle of \"" + e.name + "\" passes column " + std::to_string(atlas_width - 1));
      continue;
    }
    if (e.y + e.height > rows) {
      report(offset, "rectangle of \"" + e.name + "\" passes the last page");
      continue;
    }
    int top = e.y / cell, bottom = (e.y + e.height) / cell;
    int left = e.x / cell, right = (e.x + e.width) / cell;
    if (size_t(bottom + 1) * size_t(cells_across) > grid.size())
      grid.resize(size_t(bottom + 1) * size_t(cells_across));
    bool reported = false;
    for (int cy = top; cy <= bottom; ++cy)
      for (int cx = left; cx <= right; ++cx) {
        std::vector<uint32_t>& bucket = grid[size_t(cy) * size_t(cells_across) + size_t(cx)];
        for (uint32_t other : bucket) {
          const index_entry& o = out.entries[other];
          bool meet = e.x <= o.x + o.width && o.x <= e.x + e.width && e.y <= o.y + o.height &&
                      o.y <= e.y + e.height;
          if (meet && !reported) {
            report(offset, "rectangle of \"" + e.name + "\" lies closer than one pixel to \"" +
                               o.name + "\"");
            reported = true;
          }
        }
        bucket.push_back(uint32_t(i));
      }
  }
}

// What a run that did not finish leaves: its journal (killed while renaming
// its files into place: the set is mixed until texpage runs again) and its
// temporary files.
void check_unfinished_runs(output_dir& out) {
  std::string journal = out.dir + "/" + journal_file_name;
  struct stat info;
  if (::lstat(journal.c_str(), &info) == 0)
    out.faults.push_back({journal, -1,
                          "journal of an interrupted run: its files are only partly renamed "
                          "into place; run texpage again to complete it"});
  DIR* listing = ::opendir(out.dir.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (is_temporary_file_name(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    out.faults.push_back({out.dir + "/" + name, -1,
                          "temporary file left by an interrupted run (texpage removes it on its "
                          "next run)"});
}

}  // namespace

output_dir read_output(const std::string& dir) {
  output_dir out;
  out.dir = dir;
  check_unfinished_runs(out);
  read_index(out);
  if (!out.index_read) return out;
  read_pages(out);
  check_rectangles(out);
  return out;
}

void write_table(const output_dir& out, std::FILE* file) {
  std::fprintf(file, "%-24s %6s %5s %6s %6s %6s %5s\n", "name", "number", "x", "y", "width",
               "height", "page");
  for (const index_entry& e : out.entries)
    std::fprintf(file, "%-24s %6u %5u %6u %6u %6u %5u\n", e.name.c_str(), unsigned(e.number),
                 unsigned(e.x), unsigned(e.y), unsigned(e.width), unsigned(e.height),
                 unsigned(e.y / page_side));
}

void write_json(const output_dir& out, std::FILE* file) {
  // Names and paths are bytes: a string that is not UTF-8 gets its bytes in
  // hex beside it (see base/json.h).
  bool pages_utf8 = true;
  std::fputs("{\"pages\": [", file);
  for (size_t k = 0; k < out.slots.size(); ++k) {
    if (k) std::fputs(", ", file);
    std::fputs(json_string(out.slots[k]).c_str(), file);
    pages_utf8 = pages_utf8 && is_utf8(out.slots[k]);
  }
  if (!pages_utf8) {
    std::fputs("],\n \"pages_hex\": [", file);
    for (size_t k = 0; k < out.slots.size(); ++k)
      std::fprintf(file, "%s\"%s\"", k ? ", " : "", hex_bytes(out.slots[k]).c_str());
  }
  std::fputs("],\n \"subtextures\": [", file);
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    std::fputs(i ? ",\n  {\"name\": " : "\n  {\"name\": ", file);
    std::fputs(json_string(e.name).c_str(), file);
    if (!is_utf8(e.name)) std::fprintf(file, ", \"name_hex\": \"%s\"", hex_bytes(e.name).c_str());
    std::fprintf(file,
                 ", \"number\": %u, \"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u, "
                 "\"page\": %u}",
                 unsigned(e.number), unsigned(e.x), unsigned(e.y), unsigned(e.width),
                 unsigned(e.height), unsigned(e.y / page_side));
  }
  std::fputs("]}\n", file);
}

uint32_t widen_pixel(uint16_t word) {
  auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
  uint32_t red = widen((word >> 10) & 0x1F), green = widen((word >> 5) & 0x1F),
           blue = widen(word & 0x1F), alpha = word & gc_opaque_bit ? 0xFF : 0;
  return red | green << 8 | blue << 16 | alpha << 24;
}

int view_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  static const char* const usage =
      "usage: texpage-view OUTDIR [--json] [--png DIR] [--extract DIR]\n"
      "                    [--compare DIR --report FILE]\n"
      "Checks the page files and SYSTEM.IDX that texpage wrote into OUTDIR, reporting\n"
      "each fault as FILE: offset N: what is wrong (status 1 if any), and lists the index.\n"
      "  --json         list the index as JSON instead of a table; a name or page path\n"
      "                 that is not UTF-8 has its bytes escaped as \\u00XX each and\n"
      "                 given exactly in hex as \"name_hex\" (\"pages_hex\")\n"
      "  --png DIR      write each page as DIR/page-K.png and DIR/atlas.png, the whole\n"
      "                 atlas with every rectangle outlined\n"
      "  --extract DIR  write every subtexture back as DIR/NAME.tga\n"
      "  --compare DIR  write each page as DIR/compare-K.png, what the target shows\n"
      "                 beside the 8-bit source pixels, read from the input paths in\n"
      "  --report FILE  the report that texpage --report=FILE wrote for OUTDIR\n";
  std::string dir, png_dir, extract_dir, compare_dir, report_path;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, out);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--png" || arg == "--extract") {
      if (i + 1 == argc) {
        std::fprintf(err, "texpage-view: option %s needs a directory: %s DIR\n%s", arg.c_str(),
                     arg.c_str(), usage);
        return 1;
      }
      (arg == "--png" ? png_dir : extract_dir) = argv[++i];
    } else if ((arg == "--compare" || arg == "--report") && i + 1 < argc) {
      (arg == "--compare" ? compare_dir : report_path) = argv[++i];
    } else if (arg.starts_with("--compare=") || arg.starts_with("--report=")) {
      size_t equals = arg.find('=');
      (arg.starts_with("--compare=") ? compare_dir : report_path) = arg.substr(equals + 1);
    } else if (arg.starts_with("-") || !dir.empty()) {
      std::fprintf(err, "texpage-view: unexpected argument %s\n%s", arg.c_str(), usage);
      return 1;
    } else {
      dir = arg;
    }
  }
  if (dir.empty() || compare_dir.empty() != report_path.empty()) {
    if (!dir.empty()) std::fputs("texpage-view: --compare and --report go together\n", err);
    std::fputs(usage, err);
    return 1;
  }
  std::fprintf(err, "Reading %s ... ", dir.c_str());
  output_dir contents = read_output(dir);
  std::fprintf(err, "%zu subtextures, %d pages\n", contents.entries.size(), contents.page_count);
  for (const fault& f : contents.faults) {
    if (f.offset >= 0)
      std::fprintf(err, "%s: offset %lld: %s\n", f.file.c_str(), f.offset, f.message.c_str());
    else
      std::fprintf(err, "%s: %s\n", f.file.c_str(), f.message.c_str());
  }
  if (contents.index_read) json ? write_json(contents, out) : write_table(contents, out);
  bool written = true;
  if (!png_dir.empty()) written = write_pngs(contents, png_dir, err) && written;
  if (!extract_dir.empty()) written = write_extracts(contents, extract_dir, err) && written;
  if (!compare_dir.empty())
    written = write_compare(contents, report_path, compare_dir, err) && written;
  return contents.faults.empty() && written ? 0 : 1;
}

}  // namespace texpage::view
