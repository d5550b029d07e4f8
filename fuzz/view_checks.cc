// The viewer's fuzz check. Most inputs are checked in memory, as fast as
// the viewer's own checks on bytes allow: the index through check_index, page
// 0 (and page 1 where it is a copy) one valid page image built once a process
// and changed at the byte the input gives, then the rectangles, listings,
// extracts and the report. The costly paths run for a share of the inputs
// that a hash of them picks (and for every input the replay test gives): the
// page file checked whole, the set written to a folder (in /dev/shm where
// there is one) and read back by read_output beside the memory check,
// extracts written, and the atlas and compare pictures.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/byte_order.h"
#include "base/format.h"
#include "checks.h"
#include "output/store.h"
#include "view/compare.h"
#include "view/listing.h"
#include "view/pictures.h"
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

// What every input shares, made once a process: a valid page file whose
// pixels follow a pattern and its page image twice (pages 0 and 1 lend them
// and give them back), and pictures of the sources 0, 1 and 2 pages high.
struct shared_set {
  std::vector<uint8_t> page_file;
  std::vector<uint8_t> images[2];
  view::picture sources[3];
  shared_set() {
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
    images[0] = page;
    images[1] = std::move(page);
    for (size_t k = 0; k < 3; ++k) {
      sources[k].width = atlas_width;
      sources[k].height = page_side * k;
      sources[k].pixels.assign(sources[k].width * sources[k].height, 0);
    }
  }
};

// The folder for the inputs read from files, made on first use: out/0.gcz
// the shared page file; removed when the process ends.
struct fuzz_folder {
  fs::path root;
  explicit fuzz_folder(std::span<const uint8_t> page_file) {
    std::error_code error;
    fs::path parent =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (parent / "texpage-fuzz-view-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directory(root / "out");
    put((root / "out/0.gcz").string(), page_file);
  }
  ~fuzz_folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The input's parts: [flags] [index length, 16 bits] [index] [page poke:
// offset 24 bits, value] [report ...].
struct view_input {
  uint8_t flags = 0;
  std::span<const uint8_t> index, report;
  size_t poke_at = 0;  // an offset in the page file
  uint8_t poke_value = 0;
};

view_input split(std::span<const uint8_t> bytes) {
  view_input in;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
  in.flags = next();
  size_t index_length = next();
  index_length |= size_t(next()) << 8;
  index_length = std::min(index_length, bytes.size() - at);
  in.index = bytes.subspan(at, index_length);
  at += index_length;
  in.poke_at = (next() | size_t(next()) << 8 | size_t(next()) << 16) % gcz_file_size;
  in.poke_value = next();
  in.report = bytes.subspan(at);
  return in;
}

// FNV-1a: which of the costly paths an input takes.
uint64_t input_hash(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

// The page-image byte at a page-file offset, or nothing for the size
// prefix, a flag byte or the GC header, which check_page_file checks.
std::optional<size_t> pixel_byte(size_t file_offset) {
  if (file_offset < gcz_prefix_size) return std::nullopt;
  size_t in_group = (file_offset - gcz_prefix_size) % gcz_group_size;
  if (in_group == 0) return std::nullopt;
  size_t byte = (file_offset - gcz_prefix_size) / gcz_group_size * gcz_group_data + in_group - 1;
  if (byte < gc_header_size || gcz_offset_of(byte) != file_offset) return std::nullopt;
  return byte;
}

// The output set of an input as read_output reads it from a folder: the
// index, page 1 (a copy of page 0, a short file, 4 GiB and more, or a
// directory), the stray files of an interrupted run, page 0 poked. The
// folder holds only out/0.gcz and out/SYSTEM.IDX again afterwards.
view::output_dir read_from_folder(const fuzz_folder& folder, const shared_set& set,
                                  const view_input& in) {
  const fs::path out_dir = folder.root / "out";
  put((out_dir / "SYSTEM.IDX").string(), in.index);
  std::string page1 = (out_dir / "1.gcz").string();
  switch (in.flags & 3) {
    case 0:
      ::link((out_dir / "0.gcz").c_str(), page1.c_str());
      break;
    case 1:
      put(page1, std::span<const uint8_t>(set.page_file).first(in.poke_value));
      break;
    case 2:
      put(page1, {});
      if (::truncate(page1.c_str(), (off_t(1) << 32) + in.poke_value) != 0) std::abort();
      break;
    case 3:
      ::mkdir(page1.c_str(), 0755);
      break;
  }
  if (in.flags & 4) put((out_dir / ".texpage-tmp.0.gcz.1.1").string(), {});
  if (in.flags & 8) ::mkdir((out_dir / ".texpage-tmp.x").c_str(), 0755);
  if (in.flags & 16) put((out_dir / journal_file_name).string(), {});
  std::string page0 = (out_dir / "0.gcz").string();
  int page0_fd = -1;
  if (in.flags & 32) {
    page0_fd = ::open(page0.c_str(), O_WRONLY | O_CLOEXEC);
    if (::pwrite(page0_fd, &in.poke_value, 1, off_t(in.poke_at)) != 1) std::abort();
  }

  view::output_dir out = view::read_output(out_dir.string());

  if (page0_fd >= 0) {
    if (::pwrite(page0_fd, &set.page_file[in.poke_at], 1, off_t(in.poke_at)) != 1) std::abort();
    ::close(page0_fd);
  }
  std::error_code ignored;
  for (const char* name : {"1.gcz", ".texpage-tmp.0.gcz.1.1", ".texpage-tmp.x", ".texpage-journal"})
    fs::remove(out_dir / name, ignored);
  return out;
}

// Does the set read from the folder hold what the memory check found?
std::string compare_reads(const view::output_dir& file, const view::output_dir& memory) {
  if (file.index_read != memory.index_read || file.page_count != memory.page_count ||
      file.slots != memory.slots || file.entries.size() != memory.entries.size())
    return "the index read from its file differs from the one checked in memory";
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const view::index_entry &a = file.entries[i], &b = memory.entries[i];
    if (a.name != b.name || a.number != b.number || a.x != b.x || a.y != b.y ||
        a.width != b.width || a.height != b.height)
      return "an entry read from the index file differs from the one checked in memory";
  }
  if (file.pages != memory.pages)
    return "a page read from its file differs from the one checked in memory";
  return "";
}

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

// Pages 0 and 1 of the memory check borrow the shared images (with the
// poked pixel byte) and give them back as they were when the check ends.
struct lent_pages {
  shared_set& set;
  view::output_dir& out;
  std::optional<size_t> pixel;
  uint8_t value = 0;
  bool lent[2] = {false, false};
  void lend(size_t k) {
    out.pages[k] = std::move(set.images[k]);
    lent[k] = true;
    if (pixel) out.pages[k][*pixel] = value;
  }
  ~lent_pages() {
    for (size_t k = 0; k < 2; ++k)
      if (lent[k]) {
        set.images[k] = std::move(out.pages[k]);
        if (pixel) set.images[k][*pixel] = set.page_file[gcz_offset_of(*pixel)];
      }
  }
};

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
// file, bit 3 a stray temporary folder, bit 4 a journal (these three where
// the set is read from a folder); bit 5 poke page 0; bit 6 the pictures; bit
// 7 the extracts written (to the folder).
std::string check_view(std::span<const uint8_t> bytes, view_paths paths) {
  static shared_set set;
  const view_input in = split(bytes);
  // The costly paths, each for about one input in `share`.
  const uint64_t hash = input_hash(bytes);
  auto picked = [&](int shift, uint64_t share) {
    return paths == view_paths::every || (hash >> shift) % share == 0;
  };
  const bool from_folder = picked(0, 256);
  const bool whole_pictures = (in.flags & 64) && picked(8, 256);
  const bool small_png = (in.flags & 64) && picked(16, 16);
  // Rectangles of up to this many pixels are extracted and placed for
  // every input; larger ones where the pictures are made whole.
  const size_t small_area = whole_pictures ? SIZE_MAX : 16384;

  // The memory check: the index from its bytes; page 0 the shared image,
  // its poked byte changed where that is a pixel, else (for a share of the
  // inputs) the poked page file checked whole, and so for a share of pixel
  // pokes too; page 1 as in the folder (a copy of page 0, else unreadable);
  // pages 2 and on have no file.
  view::output_dir out;
  out.dir = "out";
  view::check_index(in.index, out);
  lent_pages lent{set, out, std::nullopt, in.poke_value};
  if (in.flags & 32) lent.pixel = pixel_byte(in.poke_at);
  if (out.index_read && out.page_count > 0) {
    out.pages.resize(size_t(out.page_count));
    bool page1_copy = out.page_count > 1 && (in.flags & 3) == 0;
    bool whole_file =
        (in.flags & 32) && (lent.pixel ? picked(24, 32) : from_folder || picked(24, 8));
    if (whole_file) {
      uint8_t kept = set.page_file[in.poke_at];
      set.page_file[in.poke_at] = in.poke_value;
      out.pages[0] = view::check_page_file(set.page_file, "out/0.gcz", out.faults);
      set.page_file[in.poke_at] = kept;
      if (lent.pixel) {
        std::vector<uint8_t>& image = set.images[0];
        image[*lent.pixel] = in.poke_value;
        bool same = out.pages[0] == image;
        image[*lent.pixel] = kept;
        if (!same) return "a page image that is not its file's groups";
        if (page1_copy) lent.lend(1);
      } else if (page1_copy) {
        out.pages[1] = out.pages[0];
      }
    } else {
      lent.lend(0);
      if (page1_copy) lent.lend(1);
    }
    if (out.page_count > 1 && (in.flags & 3) == 1)
      view::check_page_file(std::span<const uint8_t>(set.page_file).first(in.poke_value),
                            "out/1.gcz", out.faults);
  }
  if (out.index_read) view::check_rectangles(out);

  // The same set read from a folder holds the same index and pages; its
  // extracts are written there.
  if (from_folder) {
    static fuzz_folder folder(set.page_file);
    view::output_dir read = read_from_folder(folder, set, in);
    if (std::string fault = compare_reads(read, out); !fault.empty()) return fault;
    if ((in.flags & 128) && read.index_read) {
      fs::path extract_dir = folder.root / "x";
      std::FILE* sink = std::fopen("/dev/null", "w");
      view::write_extracts(read, extract_dir.string(), view::extract_format::tga, sink);
      std::fclose(sink);
      // Nothing lands outside the extract folder: beside it is only out/,
      // holding only the set.
      for (const auto& entry : fs::directory_iterator(folder.root))
        if (entry.path().filename() != "out" && entry.path().filename() != "x")
          return "extract outside its folder";
      for (const auto& entry : fs::directory_iterator(folder.root / "out"))
        if (entry.path().filename() != "0.gcz" && entry.path().filename() != "SYSTEM.IDX")
          return "extract inside the output folder";
      size_t files = 0;
      std::error_code ignored;
      for (const auto& entry : fs::recursive_directory_iterator(extract_dir, ignored))
        files += entry.is_regular_file();
      if (files > read.entries.size()) return "more extracts than subtextures";
      fs::remove_all(extract_dir, ignored);
    }
  }

  if (out.index_read && out.pages.size() != size_t(out.page_count)) return "a page image per slot";
  for (const std::vector<uint8_t>& page : out.pages)
    if (!page.empty() && page.size() != gc_page_size) return "page image size";
  if (out.index_read) {
    if (std::string fault = check_listings(out); !fault.empty()) return fault;
    if (std::string fault = check_extract_paths(out); !fault.empty()) return fault;
  }

  // --extract: the pixels of a rectangle inside readable pages, nothing
  // for any other. The first small one is a picture for the PNG writer.
  size_t extracted = 0;
  view::picture small;
  for (const view::index_entry& e : out.entries) {
    if (++extracted > 16) break;
    size_t area = size_t(e.width) * e.height;
    if (area > small_area && view::inside_pages(e, out.pages.size())) continue;
    std::optional<std::vector<uint32_t>> pixels = view::extract_pixels(out, e);
    if (pixels && pixels->size() != area) return "extract pixel count";
    if (pixels && !view::inside_pages(e, out.pages.size())) return "extract outside the pages";
    if (pixels && small.pixels.empty() && area > 0 && area <= 1024)
      small = {e.width, e.height, std::move(*pixels)};
  }

  // --compare: the report read back, matched, its sources placed (on a
  // shared picture as high as up to two pages, or as high as all pages
  // where the pictures are made whole).
  view::report_read parsed = view::parse_report(in.report);
  if (parsed.error.empty()) {
    view::report_mismatch(parsed.entries, out);
    view::picture whole_sources;
    if (whole_pictures) {
      whole_sources.width = atlas_width;
      whole_sources.height = size_t(page_side) * out.pages.size();
      whole_sources.pixels.assign(whole_sources.width * whole_sources.height, 0);
    }
    view::picture& sources =
        whole_pictures ? whole_sources : set.sources[std::min<size_t>(out.pages.size(), 2)];
    for (const view::report_entry& entry : parsed.entries) {
      view::index_entry rect{entry.name, 0, entry.x, entry.y, entry.width, entry.height};
      // A source has its rectangle's size, or (as a changed source may) not.
      size_t area = size_t(entry.width) * entry.height;
      size_t count = view::inside_pages(rect, out.pages.size()) && area <= small_area
                         ? area
                         : size_t(entry.width % 64) * (entry.height % 64);
      view::place_source(sources, entry, std::vector<uint32_t>(count, 0x80402010u));
    }
    if (whole_pictures) {
      view::picture side =
          view::compare_picture(out, sources, in.poke_value % (out.pages.size() + 1));
      if (side.pixels.size() != side.width * side.height) return "compare picture size";
    }
  }
  // --png: the atlas with its outlines, and its first rows as PNG bytes
  // (the whole of it would take most of the time of an execution); a small
  // extract as a PNG file for a share of the inputs.
  if (whole_pictures && out.index_read) {
    view::picture atlas = view::atlas_picture(out);
    if (atlas.pixels.size() != atlas.width * atlas.height) return "atlas size";
    atlas.height = std::min<size_t>(atlas.height, 2);
    atlas.pixels.resize(atlas.width * atlas.height);
    if (atlas.height > 0 && !view::encode_png(atlas)) return "no PNG";
  }
  if (small_png && !small.pixels.empty()) {
    for (uint32_t& word : small.pixels) word = view::swap_red_blue(word);
    if (!view::encode_png(small)) return "no PNG";
  }
  return "";
}

std::vector<std::vector<uint8_t>> view_seeds() {
  std::vector<view::index_entry> entries = {
      {"a", 0, 0, 33, 100, 8}, {"bb", 1, 0, 0, 1000, 32}, {"hero/walk", 2, 0, 1020, 20, 10}};
  // Where bit 5 is set, page 0's byte `poke` (16: in the GC header) becomes
  // 0x7F.
  auto seed = [](uint8_t flags, const std::vector<uint8_t>& index, const std::string& report,
                 uint32_t poke = 0x10) {
    std::vector<uint8_t> s(3 + index.size() + 4);
    s[0] = flags;
    s[1] = uint8_t(index.size());
    s[2] = uint8_t(index.size() >> 8);
    std::copy(index.begin(), index.end(), s.begin() + 3);
    for (size_t k = 0; k < 3; ++k) s[3 + index.size() + k] = uint8_t(poke >> 8 * k);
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
  seeds.push_back(seed(0xE0, index_bytes(entries, 2), report, 123458));  // a pixel byte poked
  seeds.push_back(seed(0x1B, index_bytes({{"x", 0, 1000, 1023, 60000, 1}}, 1),
                       R"({"subtextures": [{"name": "x", "path_hex": "zz", "x": 1000,)"
                       R"( "y": 1023, "width": 60000, "height": 1}]})"));
  return seeds;
}

}  // namespace texpage::fuzz
