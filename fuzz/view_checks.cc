// The viewer's fuzz check: an output set in a temporary folder, made once a
// process (the valid page file) and per input (the index, page 1, the stray
// files), then the viewer's reader, listings, extracts, pictures and report
// pieces on it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/byte_order.h"
#include "base/format.h"
#include "checks.h"
#include "view/view.h"

namespace texpage::fuzz {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
    std::abort();
  ::close(fd);
}

// The folder, made once: out/0.gcz a valid page file whose pixels follow a
// pattern; removed when the process ends.
struct fuzz_set {
  fs::path root;
  std::vector<uint8_t> page_file;
  fuzz_set() {
    std::string pattern = (fs::temp_directory_path() / "texpage-fuzz-view-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directory(root / "out");
    std::vector<uint8_t> page(gc_page_size);
    std::array<uint8_t, gc_header_size> header = gc_header_bytes();
    std::copy(header.begin(), header.end(), page.begin());
    for (size_t at = gc_header_size; at < page.size(); at += 2)
      put_le16(&page[at], uint16_t(at * 0x9E37u >> 3));
    page_file.resize(gcz_file_size);
    put_le32(page_file.data(), gcz_exsize);
    for (size_t g = 0; g < gcz_groups; ++g) {
      page_file[gcz_flag_offset(g)] = gcz_plain_flag;
      std::copy_n(&page[gcz_group_data * g], gcz_group_data, &page_file[gcz_flag_offset(g) + 1]);
    }
    put((root / "out/0.gcz").string(), page_file);
  }
  ~fuzz_set() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Writes `text` to a memory stream through `write` and returns it.
template <typename Write>
std::string captured(Write write) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* file = ::open_memstream(&buffer, &size);
  write(file);
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::string check_listings(const view::output_dir& out) {
  std::string table = captured([&](std::FILE* f) { view::write_table(out, f); });
  for (char c : table)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
      return "control byte in the table";
  std::string json = captured([&](std::FILE* f) { view::write_json(out, f); });
  nlohmann::json listing = nlohmann::json::parse(json, nullptr, false);
  if (listing.is_discarded()) return "listing is not JSON";
  if (listing["subtextures"].size() != out.entries.size()) return "listing lost subtextures";
  return "";
}

std::string check_extract_paths(const view::output_dir& out) {
  std::vector<std::string> paths = view::extract_paths(out);
  if (paths.size() != out.entries.size()) return "an extract path per subtexture";
  std::set<std::string> files, folders;
  for (const std::string& path : paths) {
    if (!path.ends_with(".tga") || !files.insert(path).second) return "extract path taken twice";
    size_t from = 0;
    while (true) {
      size_t slash = path.find('/', from);
      std::string part = path.substr(from, slash == std::string::npos ? slash : slash - from);
      if (part.empty() || part == "." || part == "..") return "extract path leaves its folder";
      if (slash == std::string::npos) break;
      folders.insert(path.substr(0, slash));
      from = slash + 1;
    }
  }
  for (const std::string& folder : folders)
    if (files.count(folder)) return "extract folder is a file";
  return "";
}

}  // namespace

std::vector<uint8_t> index_bytes(const std::vector<view::index_entry>& entries, int page_count,
                                 const std::string& outdir) {
  size_t n = entries.size(), names = 0;
  for (const view::index_entry& e : entries) names += e.name.size() + idx_name_entry_extra;
  std::vector<uint8_t> b(idx_names_offset(n) + names);
  put_le32(&b[idx_first_block_length_offset], uint32_t(idx_first_block_length(n)));
  put_le16(&b[idx_slots_position_offset], idx_slots_position);
  put_le16(&b[idx_slot_count_offset], uint16_t(page_count));
  put_le32(&b[idx_rectangles_position_offset], idx_rectangles_position);
  put_le32(&b[idx_names_position_offset], uint32_t(idx_first_block_length(n)));
  for (int k = 0; k < page_count && k < max_pages; ++k) {
    std::string text = target_path(outdir, k).substr(0, idx_slot_text_max);
    std::copy(text.begin(), text.end(), &b[idx_slots_offset + idx_slot_size * size_t(k)]);
  }
  size_t at = idx_names_offset(n);
  for (size_t i = 0; i < n; ++i) {
    const view::index_entry& e = entries[i];
    uint8_t* r = &b[idx_rectangles_offset + idx_rectangle_size * i];
    put_le16(r, e.x);
    put_le16(r + 2, e.y);
    put_le16(r + 4, e.width);
    put_le16(r + 6, e.height);
    std::copy(e.name.begin(), e.name.end(), &b[at]);
    at += e.name.size() + 1;
    put_le16(&b[at], e.number);
    at += 2;
  }
  put_le32(&b[idx_names_length_offset(n)], uint32_t(names));
  return b;
}

// The bytes: [flags] [index length, 16 bits] [index] [page poke: offset 24
// bits, value] [report ...]. Flags: bits 0-1 what page 1 is (a copy of page
// 0, a short file, 4 GiB and more, a directory); bit 2 a stray temporary
// file, bit 3 a stray temporary folder, bit 4 a journal; bit 5 poke page 0;
// bit 6 the whole-page pictures; bit 7 the extracts written.
std::string check_view(std::span<const uint8_t> bytes) {
  static fuzz_set set;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
  uint8_t flags = next();
  size_t index_length = next();
  index_length |= size_t(next()) << 8;
  index_length = std::min(index_length, bytes.size() - at);
  std::span<const uint8_t> index = bytes.subspan(at, index_length);
  at += index_length;
  size_t poke_at = next() | size_t(next()) << 8 | size_t(next()) << 16;
  uint8_t poke_value = next();
  std::span<const uint8_t> report = bytes.subspan(at);

  const fs::path out_dir = set.root / "out";
  put((out_dir / "SYSTEM.IDX").string(), index);
  std::string page1 = (out_dir / "1.gcz").string();
  switch (flags & 3) {
    case 0:
      ::link((out_dir / "0.gcz").c_str(), page1.c_str());
      break;
    case 1:
      put(page1, std::span<const uint8_t>(set.page_file).first(poke_value));
      break;
    case 2:
      put(page1, {});
      if (::truncate(page1.c_str(), (off_t(1) << 32) + poke_value) != 0) std::abort();
      break;
    case 3:
      ::mkdir(page1.c_str(), 0755);
      break;
  }
  if (flags & 4) put((out_dir / ".texpage-tmp.0.gcz.1.1").string(), {});
  if (flags & 8) ::mkdir((out_dir / ".texpage-tmp.x").c_str(), 0755);
  if (flags & 16) put((out_dir / journal_file_name).string(), {});
  std::string page0 = (out_dir / "0.gcz").string();
  poke_at %= gcz_file_size;
  int page0_fd = -1;
  if (flags & 32) {
    page0_fd = ::open(page0.c_str(), O_WRONLY | O_CLOEXEC);
    if (::pwrite(page0_fd, &poke_value, 1, off_t(poke_at)) != 1) std::abort();
  }

  view::output_dir out = view::read_output(out_dir.string());

  if (page0_fd >= 0) {
    if (::pwrite(page0_fd, &set.page_file[poke_at], 1, off_t(poke_at)) != 1) std::abort();
    ::close(page0_fd);
  }
  std::error_code ignored;
  for (const char* name : {"1.gcz", ".texpage-tmp.0.gcz.1.1", ".texpage-tmp.x", ".texpage-journal"})
    fs::remove(out_dir / name, ignored);

  if (out.index_read && out.pages.size() != size_t(out.page_count)) return "a page image per slot";
  for (const std::vector<uint8_t>& page : out.pages)
    if (!page.empty() && page.size() != gc_page_size) return "page image size";
  if (out.index_read) {
    if (std::string fault = check_listings(out); !fault.empty()) return fault;
    if (std::string fault = check_extract_paths(out); !fault.empty()) return fault;
  }

  // --extract: the pixels of a rectangle inside readable pages, nothing
  // for any other.
  size_t extracted = 0;
  for (const view::index_entry& e : out.entries) {
    if (++extracted > 16) break;
    std::optional<std::vector<uint32_t>> pixels = view::extract_pixels(out, e);
    if (pixels && pixels->size() != size_t(e.width) * e.height) return "extract pixel count";
    if (pixels && !view::inside_pages(e, out.pages.size())) return "extract outside the pages";
  }
  if ((flags & 128) && out.index_read) {
    fs::path extract_dir = set.root / "x";
    std::FILE* sink = std::fopen("/dev/null", "w");
    view::write_extracts(out, extract_dir.string(), sink);
    std::fclose(sink);
    // Nothing lands outside the extract folder: beside it is only out/,
    // holding only the set.
    for (const auto& entry : fs::directory_iterator(set.root))
      if (entry.path().filename() != "out" && entry.path().filename() != "x")
        return "extract outside its folder";
    for (const auto& entry : fs::directory_iterator(out_dir))
      if (entry.path().filename() != "0.gcz" && entry.path().filename() != "SYSTEM.IDX")
        return "extract inside the output folder";
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(extract_dir, ignored))
      files += entry.is_regular_file();
    if (files > out.entries.size()) return "more extracts than subtextures";
    fs::remove_all(extract_dir, ignored);
  }

  // --compare: the report read back, matched, its sources placed.
  view::report_read parsed = view::parse_report(report);
  if (parsed.error.empty()) {
    view::report_mismatch(parsed.entries, out);
    view::picture sources;
    sources.width = atlas_width;
    sources.height = size_t(page_side) * out.pages.size();
    sources.pixels.assign(sources.width * sources.height, 0);
    for (const view::report_entry& entry : parsed.entries) {
      view::index_entry rect{entry.name, 0, entry.x, entry.y, entry.width, entry.height};
      // A source has its rectangle's size, or (as a changed source may) not.
      size_t count = view::inside_pages(rect, out.pages.size())
                         ? size_t(entry.width) * entry.height
                         : size_t(entry.width % 64) * (entry.height % 64);
      view::place_source(sources, entry, std::vector<uint32_t>(count, 0x80402010u));
    }
    if ((flags & 64) && !out.pages.empty()) {
      view::picture side = view::compare_picture(out, sources, 0);
      if (side.pixels.size() != side.width * side.height) return "compare picture size";
    }
  }
  // --png: the atlas with its outlines, and its first rows as PNG bytes
  // (the whole of it would take most of the time of an execution).
  if ((flags & 64) && out.index_read) {
    view::picture atlas = view::atlas_picture(out);
    if (atlas.pixels.size() != atlas.width * atlas.height) return "atlas size";
    atlas.height = std::min<size_t>(atlas.height, 8);
    atlas.pixels.resize(atlas.width * atlas.height);
    if (atlas.height > 0 && !view::encode_png(atlas)) return "no PNG";
  }
  return "";
}

std::vector<std::vector<uint8_t>> view_seeds() {
  std::vector<view::index_entry> entries = {
      {"a", 0, 0, 33, 100, 8}, {"bb", 1, 0, 0, 1000, 32}, {"hero/walk", 2, 0, 1020, 20, 10}};
  auto seed = [](uint8_t flags, const std::vector<uint8_t>& index, const std::string& report) {
    std::vector<uint8_t> s(3 + index.size() + 4);
    s[0] = flags;
    s[1] = uint8_t(index.size());
    s[2] = uint8_t(index.size() >> 8);
    std::copy(index.begin(), index.end(), s.begin() + 3);
    s[3 + index.size()] = 0x10;  // page 0's byte 16 becomes 0x7F
    s[3 + index.size() + 3] = 0x7F;
    s.insert(s.end(), report.begin(), report.end());
    return s;
  };
  const std::string report =
      R"({"subtextures": [{"name": "a", "path": "a.tga", "x": 0, "y": 33, "width": 100,)"
      R"( "height": 8}, {"name": "bb", "path_hex": "62622e746761", "x": 0, "y": 0,)"
      R"( "width": 1000, "height": 32}, {"name": "hero/walk", "path": "h.png", "x": 0,)"
      R"( "y": 1020, "width": 20, "height": 10}]})";
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(seed(0, index_bytes(entries, 2), report));
  seeds.push_back(seed(0x41, index_bytes(entries, 2), report));
  seeds.push_back(seed(0xA6, index_bytes(entries, 1), "{}"));
  seeds.push_back(seed(0x1B, index_bytes({{"x", 0, 1000, 1023, 60000, 1}}, 1),
                       R"({"subtextures": [{"name": "x", "path_hex": "zz", "x": 1000,)"
                       R"( "y": 1023, "width": 60000, "height": 1}]})"));
  return seeds;
}

}  // namespace texpage::fuzz
