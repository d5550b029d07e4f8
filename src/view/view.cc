#include "view/view.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "arrange/arrange.h"
#include "input/input.h"
#include "main/byte_order.h"
#include "output/output.h"
#include "pages/pages.h"

namespace texpage::view {
namespace {

const uint8_t gc_header[gc_header_size] = {0x47, 0x43, 0x20, 0x00, 0x00, 0x20, 0x00, 0x18,
                                           0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00};

struct reporter {
  std::vector<fault>& faults;
  std::string file;
  void operator()(long long offset, std::string message) const {
    faults.push_back({file, offset, std::move(message)});
  }
};

bool load(const std::string& path, std::vector<uint8_t>& bytes, std::vector<fault>& faults) {
  try {
    read_file(path.c_str(), bytes);
    return true;
  } catch (const fatal_error&) {
    faults.push_back({path, -1, "cannot be read"});
    return false;
  }
}

// The first offset in [from, to) whose byte is not zero, or -1.
long long first_nonzero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t at = from; at < to && at < bytes.size(); ++at)
    if (bytes[at] != 0) return (long long)at;
  return -1;
}

void read_index(output_dir& out) {
  std::string path = out.dir + "/SYSTEM.IDX";
  reporter report{out.faults, path};
  std::vector<uint8_t> b;
  if (!load(path, b, out.faults)) return;
  if (b.size() < 456) {
    report(-1, "is " + std::to_string(b.size()) + " bytes long, shorter than any index (456)");
    return;
  }
  uint32_t first_block = get_le32(&b[0]);
  if (first_block < 448 || (first_block - 448) % 8 != 0 ||
      (first_block - 448) / 8 > (b.size() - 456) / 8) {
    report(0, "first-block length " + std::to_string(first_block) +
                  " is not 8n + 448 for a number of subtextures n that the file can hold");
    return;
  }
  size_t n = (first_block - 448) / 8;
  if (get_le16(&b[4]) != 20)
    report(4, "page-name slot position is " + std::to_string(get_le16(&b[4])) + ", not 20");
  out.page_count = get_le16(&b[6]);
  if (out.page_count > max_pages) {
    report(6, "page count " + std::to_string(out.page_count) + " is above the 13 slots");
    out.page_count = max_pages;
  }
  if (get_le32(&b[8]) != 440)
    report(8, "rectangle table position is " + std::to_string(get_le32(&b[8])) + ", not 440");
  if (get_le32(&b[12]) != first_block)
    report(12, "name-list length position " + std::to_string(get_le32(&b[12])) +
                   " differs from the first-block length " + std::to_string(first_block));
  if (long long at = first_nonzero(b, 16, 24); at >= 0) report(at, "reserved byte is not zero");

  for (int k = 0; k < out.page_count; ++k) {
    size_t slot = 24 + 32 * size_t(k);
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(&b[slot], 0, 32));
    if (!end) {
      report((long long)slot, "page-name slot " + std::to_string(k) + " has no terminating zero");
      out.slots.emplace_back();
      continue;
    }
    std::string text(reinterpret_cast<const char*>(&b[slot]), size_t(end - &b[slot]));
    out.slots.push_back(text);
    if (long long at = first_nonzero(b, slot + text.size(), slot + 32); at >= 0)
      report(at, "byte behind the text of page-name slot " + std::to_string(k) + " is not zero");
    std::string file = page_file_name(k);
    if (!text.starts_with("/sys/") || !text.ends_with("/" + file))
      report((long long)slot, "page-name slot " + std::to_string(k) + " \"" + text +
                                  "\" does not name /sys/.../" + file);
  }
  if (long long at = first_nonzero(b, 24 + 32 * size_t(out.page_count), 444); at >= 0)
    report(at, "byte of the unused slot area is not zero");

  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = &b[444 + 8 * i];
    index_entry entry;
    entry.x = get_le16(r);
    entry.y = get_le16(r + 2);
    entry.width = get_le16(r + 4);
    entry.height = get_le16(r + 6);
    out.entries.push_back(entry);
  }
  if (long long at = first_nonzero(b, 444 + 8 * n, 452 + 8 * n); at >= 0)
    report(at, "rectangle table terminator is not zero");

  size_t names_at = 8 * n + 456;
  uint32_t names_length = get_le32(&b[8 * n + 452]);
  if (names_length != b.size() - names_at) {
    report((long long)(8 * n + 452), "name-list length " + std::to_string(names_length) +
                                         " differs from the " +
                                         std::to_string(b.size() - names_at) + " bytes behind it");
    return;
  }
  size_t at = names_at;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* end = at < b.size()
                             ? static_cast<const uint8_t*>(std::memchr(&b[at], 0, b.size() - at))
                             : nullptr;
    if (!end || size_t(end - b.data()) + 3 > b.size()) {
      report((long long)at, "name list ends inside entry " + std::to_string(i));
      return;
    }
    size_t zero = size_t(end - b.data());
    out.entries[i].name.assign(reinterpret_cast<const char*>(&b[at]), zero - at);
    out.entries[i].number = get_le16(&b[zero + 1]);
    if (out.entries[i].number != i)
      report((long long)(zero + 1), "name entry " + std::to_string(i) + " is numbered " +
                                        std::to_string(out.entries[i].number));
    if (i > 0 && out.entries[i - 1].name.compare(out.entries[i].name) > 0)
      report((long long)at, "name \"" + out.entries[i].name + "\" comes before \"" +
                                out.entries[i - 1].name + "\" in byte order");
    at = zero + 3;
  }
  if (at != b.size())
    report((long long)at, std::to_string(b.size() - at) + " bytes behind the last name entry");
  out.index_read = true;
}

void read_pages(output_dir& out) {
  out.pages.resize(size_t(out.page_count));
  for (int k = 0; k < out.page_count; ++k) {
    std::string path = page_file_path(out.dir, k);
    reporter report{out.faults, path};
    std::vector<uint8_t> file;
    if (!load(path, file, out.faults)) continue;
    if (file.size() != gcz_file_size) {
      report(-1, "is " + std::to_string(file.size()) + " bytes long, not " +
                     std::to_string(gcz_file_size));
      continue;
    }
    if (get_le32(file.data()) != gcz_exsize)
      report(0, "expanded size is " + std::to_string(get_le32(file.data())) + ", not 2097176");
    bool plain = true;
    for (size_t flag = 4; flag < file.size() && plain; flag += 9)
      if (file[flag] != 0xFF) {
        report((long long)flag, "flag byte is not 0xFF: compressed page files are not supported");
        plain = false;
      }
    if (!plain) continue;
    std::vector<uint8_t> page(gc_page_size);
    for (size_t g = 0; g < gcz_groups; ++g) std::memcpy(&page[8 * g], &file[5 + 9 * g], 8);
    for (size_t at = 0; at < gc_header_size; ++at)
      if (page[at] != gc_header[at]) {
        report((long long)(5 + 9 * (at / 8) + at % 8),
               "GC header byte " + std::to_string(at) + " is wrong");
        break;
      }
    out.pages[size_t(k)] = std::move(page);
  }
}

// Rectangles inside the atlas and the pages, and no two whose closed ranges
// meet, found through a grid of 32-pixel cells.
void check_rectangles(output_dir& out) {
  std::string path = out.dir + "/SYSTEM.IDX";
  reporter report{out.faults, path};
  const int cell = 32;
  int rows = 1024 * out.page_count;
  std::vector<std::vector<uint32_t>> grid;
  int cells_across = (atlas_width + cell) / cell + 1;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    long long offset = (long long)(444 + 8 * i);
    if (e.x + e.width > atlas_width) {
      report(offset, "rectangle of \"" + e.name + "\" passes column 1023");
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

void write_json_string(const std::string& text, std::FILE* file) {
  std::fputc('"', file);
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      std::fprintf(file, "\\%c", c);
    else if (c < 0x20)
      std::fprintf(file, "\\u%04x", c);
    else
      std::fputc(c, file);
  }
  std::fputc('"', file);
}

}  // namespace

output_dir read_output(const std::string& dir) {
  output_dir out;
  out.dir = dir;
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
                 unsigned(e.y / page_rows));
}

void write_json(const output_dir& out, std::FILE* file) {
  std::fputs("{\"pages\": [", file);
  for (size_t k = 0; k < out.slots.size(); ++k) {
    if (k) std::fputs(", ", file);
    write_json_string(out.slots[k], file);
  }
  std::fputs("],\n \"subtextures\": [", file);
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    std::fputs(i ? ",\n  {\"name\": " : "\n  {\"name\": ", file);
    write_json_string(e.name, file);
    std::fprintf(file,
                 ", \"number\": %u, \"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u, "
                 "\"page\": %u}",
                 unsigned(e.number), unsigned(e.x), unsigned(e.y), unsigned(e.width),
                 unsigned(e.height), unsigned(e.y / page_rows));
  }
  std::fputs("]}\n", file);
}

uint32_t widen_pixel(uint16_t word) {
  auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
  uint32_t red = widen((word >> 10) & 0x1F), green = widen((word >> 5) & 0x1F),
           blue = widen(word & 0x1F), alpha = word & 0x8000 ? 0xFF : 0;
  return red | green << 8 | blue << 16 | alpha << 24;
}

int view_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  static const char* const usage =
      "usage: texpage-view OUTDIR [--json] [--png DIR] [--extract DIR]\n"
      "Checks the page files and SYSTEM.IDX that texpage wrote into OUTDIR, reporting\n"
      "each fault as FILE: offset N: what is wrong (status 1 if any), and lists the index.\n"
      "  --json         list the index as JSON instead of a table\n"
      "  --png DIR      write each page as DIR/page-K.png and DIR/atlas.png, the whole\n"
      "                 atlas with every rectangle outlined\n"
      "  --extract DIR  write every subtexture back as DIR/NAME.tga\n";
  std::string dir, png_dir, extract_dir;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, out);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if ((arg == "--png" || arg == "--extract") && i + 1 < argc) {
      (arg == "--png" ? png_dir : extract_dir) = argv[++i];
    } else if (arg.starts_with("-") || !dir.empty()) {
      std::fprintf(err, "texpage-view: unexpected argument %s\n%s", arg.c_str(), usage);
      return 1;
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) {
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
  return contents.faults.empty() && written ? 0 : 1;
}

}  // namespace texpage::view
