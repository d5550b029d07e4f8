// Pictures of an output directory: the PNG writer of one thread (libpng, to
// memory; the atlas's is png_bands.h), the PNG pages and atlas, and the subtextures extracted back
// to TGA (or PNG) files.

#include "view/pictures.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "base/byte_order.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/pool.h"
#include "input/formats/tga_write.h"
#include "output/store.h"
#include "pages/colour.h"
#include "platform/directories.h"
#include "view/listing.h"
#include "view/png_bands.h"

namespace texpage::view {
namespace {

// The word has red in its lowest byte and alpha in its highest, as widen_pixel() builds it: alpha
// FF, blue FF, green 00, red FF.
constexpr uint32_t outline_colour = 0xFFFF00FF;  // opaque magenta

// Row and column count within one page, not within the atlas. The page must not be empty: there is
// no check here, so callers skip pages that could not be read.
uint16_t page_word(const std::vector<uint8_t>& page, size_t row, size_t column) {
  return get_le16(&page[gc_pixel_offset(row, column)]);
}

// Outlines a rectangle that lies inside the picture.
void outline(picture& p, const index_entry& e) {
  // The last column and row are inclusive: x 10 and width 4 give columns 10 to 13. Width and
  // height must be at least 1, since 0 at position 0 would wrap to a huge number; atlas_picture()
  // checks this first.
  size_t left = e.x, right = e.x + e.width - 1u, top = e.y, bottom = e.y + e.height - 1u;
  for (size_t x = left; x <= right; ++x)
    p.pixels[top * p.width + x] = p.pixels[bottom * p.width + x] = outline_colour;
  for (size_t y = top; y <= bottom; ++y)
    p.pixels[y * p.width + left] = p.pixels[y * p.width + right] = outline_colour;
}

// The parts of a name between its slashes, or nothing when one of them is
// empty, "." or "..", or holds a backslash.
std::optional<std::vector<std::string>> name_parts(const std::string& name) {
  // "ui/icons/ok" gives three parts. "", "/a", "a//b" and "a/" each have an empty part and give
  // nothing. This keeps an extract below its folder: ".." would climb out, and a leading slash
  // would make an absolute path, which replaces the folder it is joined to. extract_paths()
  // numbers such entries instead.
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t slash = name.find('/', from);
    std::string part = name.substr(from, slash == std::string::npos ? slash : slash - from);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
      return std::nullopt;
    parts.push_back(part);
    if (slash == std::string::npos) return parts;
    from = slash + 1;
  }
}

// `relative` (an extract_paths() path) under `folder`: a '/' between them
// unless the folder is empty or ends in one.
std::string path_under(const std::string& folder, const std::string& relative) {
  if (folder.empty() || folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

// Makes the sub-folders of `relative` (an extract_paths() path) under
// `folder` through no symbolic link (make_folders_beneath): the path of the
// one that is a link, else "" (when making one failed otherwise, staging
// the file says why).
std::string folders_of_extract(const std::string& folder, const std::string& relative) {
  std::vector<std::string> parts = name_parts(relative).value_or(std::vector<std::string>{});
  if (parts.size() < 2) return "";
  parts.pop_back();
  beneath_result made = make_folders_beneath(folder, parts);
  if (made.error != ELOOP) return "";
  std::string link = parts[0];
  for (size_t k = 1; k <= made.failed_part; ++k) link += "/" + parts[k];
  return path_under(folder, link);
}

}  // namespace

// Turns a 16-bit page pixel into a word with red in the lowest byte, then green, blue and alpha.
// Blue needs no shift, as it is in the lowest bits. Alpha is one bit in the page, so it becomes
// 0xFF or 0 and nothing between.
uint32_t widen_pixel(uint16_t word) {
  constexpr uint32_t five_bits = (1u << gc_channel_bits) - 1;
  uint32_t red = widen5((word >> gc_red_shift) & five_bits),
           green = widen5((word >> gc_green_shift) & five_bits), blue = widen5(word & five_bits),
           alpha = word & gc_opaque_bit ? 0xFF : 0;
  return red | green << 8 | blue << 16 | alpha << 24;
}

// Exchanges the lowest and the third byte and keeps green and alpha: 0xFF102030 becomes
// 0xFF302010. Doing it twice gives the word back, so the same function leads from RGBA to the TGA
// order and back.
uint32_t swap_red_blue(uint32_t word) {
  return (word & 0xFF00FF00u) | (word & 0xFF) << 16 | ((word >> 16) & 0xFF);
}

std::optional<std::vector<uint8_t>> encode_png(const picture& p, std::string* why) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(p.width);
  image.height = png_uint_32(p.height);
  image.format = PNG_FORMAT_RGBA;
  // The words' bytes spelt out R, G, B, A, whatever the host's byte order:
  // on a little-endian host the words are those bytes already.
  const void* rgba = p.pixels.data();
  std::vector<uint8_t> spelt;
  if constexpr (std::endian::native != std::endian::little) {
    spelt.resize(p.pixels.size() * 4);
    for (size_t k = 0; k < p.pixels.size(); ++k) put_le32(&spelt[4 * k], p.pixels[k]);
    rgba = spelt.data();
  }
  // Buffer for the largest PNG of this size, so that every picture is encoded
  // once; left uninitialised, only what libpng writes of it is touched.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  if (png_image_write_to_memory(&image, buffer.get(), &size, 0, rgba, 0, nullptr))
    return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
  if (why) *why = image.message;
  png_image_free(&image);
  return std::nullopt;
}

// Result k belongs to make(k), whatever thread ran it. Each call writes only its own element of a
// vector sized beforehand, so no lock is needed; `make` itself runs on several threads and must
// only read what it shares. When it returns nothing, both the bytes and the reason stay empty.
std::vector<encoded_png> encode_pngs(size_t count, int jobs,
                                     const std::function<std::optional<picture>(size_t)>& make) {
  std::vector<encoded_png> encoded(count);
  for_each_index<no_state>(
      count, jobs, 1, on_failure::go_on,
      [&](size_t k, no_state&) {
        encoded_png& png = encoded[k];
        try {
          std::optional<picture> p = make(k);
          if (p) png.bytes = encode_png(*p, &png.why);
        } catch (const std::bad_alloc&) {
          // Caught per picture, so that one too large for memory does not cost the others.
          png.why = "not enough memory";
        }
      },
      [](size_t, size_t, no_state&) {});
  return encoded;
}

// Adds one encoded picture to the batch, or reports why there is none. True means staged; whether
// the file is finally in place is known after commit_batch().
bool stage_png(file_batch& batch, const encoded_png& png, const std::string& path, std::FILE* err) {
  if (!png.bytes) {
    std::fprintf(err, "%s: cannot write PNG: %s\n", path.c_str(), png.why.c_str());
    return false;
  }
  return stage_bytes(batch, path, *png.bytes, err);
}

bool stage_bytes(file_batch& batch, const std::string& path, std::span<const uint8_t> bytes,
                 std::FILE* err) {
  std::string failed;
  if (stage_file(batch, path, bytes, "Error opening %s for writing\n", &failed)) return true;
  put_error(failed, err);
  return false;
}

size_t commit_batch(file_batch& batch, std::FILE* err) {
  std::vector<std::string> failures = commit_files(batch);
  for (const std::string& failure : failures) put_error(failure, err);
  return failures.size();
}

// The page must not be empty, as page_word() indexes it directly.
picture page_picture(const std::vector<uint8_t>& page) {
  picture p;
  p.width = p.height = page_side;
  p.pixels.resize(p.width * p.height);
  for (size_t row = 0; row < p.height; ++row)
    for (size_t column = 0; column < p.width; ++column)
      p.pixels[row * p.width + column] = widen_pixel(page_word(page, row, column));
  return p;
}

picture atlas_picture(const output_dir& out, int jobs) {
  picture atlas;
  atlas.width = atlas_width;
  atlas.height = page_side * out.pages.size();
  atlas.pixels.assign(atlas.width * atlas.height, 0);
  const size_t page_pixels = size_t(page_side) * page_side;
  // A page's rows on each thread, its part of the atlas; then the outlines.
  for_each_index<no_state>(
      out.pages.size(), jobs, 1, on_failure::go_on,
      [&](size_t k, no_state&) {
        const std::vector<uint8_t>& page = out.pages[k];
        if (page.empty()) return;
        uint32_t* to = atlas.pixels.data() + k * page_pixels;
        for (size_t row = 0; row < size_t(page_side); ++row)
          for (size_t column = 0; column < size_t(page_side); ++column)
            to[row * page_side + column] = widen_pixel(page_word(page, row, column));
      },
      [](size_t, size_t, no_state&) {});
  for (const index_entry& e : out.entries)
    if (e.width > 0 && e.height > 0 && inside_pages(e, out.pages.size())) outline(atlas, e);
  return atlas;
}

bool write_pngs(const output_dir& out, const std::string& png_dir, int jobs, std::FILE* err) {
  make_folders(png_dir);  // where it fails, staging the files says why
  // The atlas first, as many pixels as all the pages: made and encoded in
  // bands on every thread, then the pages, one a thread.
  const bool atlas = !out.pages.empty();
  encoded_png atlas_png;
  if (atlas) {
    try {
      atlas_png.bytes = encode_png_in_bands(atlas_picture(out, jobs), jobs, &atlas_png.why);
    } catch (const std::bad_alloc&) {
      atlas_png.why = "not enough memory";
    }
  }
  std::vector<encoded_png> encoded =
      encode_pngs(out.pages.size(), jobs, [&](size_t k) -> std::optional<picture> {
        const std::vector<uint8_t>& page = out.pages[k];
        if (page.empty()) return std::nullopt;
        return page_picture(page);
      });
  file_batch batch;
  bool ok = true;
  for (size_t k = 0; k < out.pages.size(); ++k) {
    if (out.pages[k].empty()) continue;
    std::fprintf(err, "Writing page %zu as PNG ...\n", k);
    char name[32];
    std::snprintf(name, sizeof name, "/page-%zx.png", k);
    ok = stage_png(batch, encoded[k], png_dir + name, err) && ok;
  }
  if (atlas) {
    std::fputs("Writing the atlas as PNG ...\n", err);
    ok = stage_png(batch, atlas_png, png_dir + "/atlas.png", err) && ok;
  }
  return commit_batch(batch, err) == 0 && ok;
}

// Gives each entry a path of its own, in the order of the entries. It tries NAME, then
// NAME#NUMBER, then #NUMBER at the top, then #NUMBER-2 and so on. Earlier entries keep their
// names, so the result depends on the order of the index.
std::vector<std::string> extract_paths(const output_dir& out, const std::string& extension) {
  std::set<std::string> files, folders;
  // A path is free when no file or folder has it and none of its folders is
  // a file.
  auto is_free = [&](const std::vector<std::string>& parts, const std::string& file) {
    // Files are kept with their extension, folders without one added. So "a" takes the file a.tga,
    // and a later "a.tga/b" is not free because its folder is that file; the number at its end
    // does not help, and it falls back to #NUMBER.
    if (files.count(file) || folders.count(file)) return false;
    std::string folder;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      folder += (k ? "/" : "") + parts[k];
      if (files.count(folder)) return false;
    }
    return true;
  };
  std::vector<std::string> paths;
  for (const index_entry& e : out.entries) {
    std::string number = "#" + std::to_string(e.number);
    std::vector<std::string> parts = name_parts(e.name).value_or(std::vector<std::string>{});
    std::string path;
    if (!parts.empty()) {
      path = e.name + extension;
      if (!is_free(parts, path)) {
        parts.back() += number;
        path = e.name + number + extension;
      }
    }
    // "#NUMBER" last; "#NUMBER-K" when even that is taken (an index that
    // numbers two entries alike).
    for (size_t k = 1; parts.empty() || !is_free(parts, path); ++k) {
      parts = {k == 1 ? number : number + "-" + std::to_string(k)};
      path = parts[0] + extension;
    }
    // Both the file and all the folders above it are recorded, or a later entry could take one of
    // those folders as its file.
    files.insert(path);
    std::string folder;
    for (size_t k = 0; k + 1 < parts.size(); ++k)
      folders.insert(folder += (k ? "/" : "") + parts[k]);
    paths.push_back(path);
  }
  return paths;
}

// The pixels of one subtexture in rows from the top, as words in TGA order (blue lowest), or
// nothing when the rectangle leaves the pages or touches one that could not be read.
std::optional<std::vector<uint32_t>> extract_pixels(const output_dir& out, const index_entry& e) {
  if (!inside_pages(e, out.pages.size())) return std::nullopt;
  page_range pages = pages_of(e);
  // A rectangle without rows needs no page, so an unreadable one does not matter to it.
  for (size_t k = pages.first; k <= pages.last && e.height > 0; ++k)
    if (out.pages[k].empty()) return std::nullopt;
  std::vector<uint32_t> pixels(size_t(e.width) * e.height);
  for (size_t row = 0; row < e.height; ++row) {
    // The page is chosen anew for each row, so a rectangle that crosses a page border continues at
    // row 0 of the next page.
    size_t atlas_row = size_t(e.y) + row;
    const std::vector<uint8_t>& page = out.pages[atlas_row / page_side];
    for (size_t column = 0; column < e.width; ++column)
      pixels[row * e.width + column] =
          swap_red_blue(widen_pixel(page_word(page, atlas_row % page_side, e.x + column)));
  }
  return pixels;
}

bool write_extracts(const output_dir& out, const std::string& extract_dir, extract_format format,
                    std::FILE* err) {
  make_folders(extract_dir);  // where it fails, staging the files says why
  std::vector<std::string> paths =
      extract_paths(out, format == extract_format::png ? ".png" : ".tga");
  file_batch batch;
  // The sub-folders made so far, with the path of a link among them.
  std::map<std::string, std::string> made;
  bool ok = true;
  size_t written = 0;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    std::optional<std::vector<uint32_t>> pixels;
    try {
      pixels = extract_pixels(out, e);
    } catch (const std::bad_alloc&) {
      std::fprintf(err, "%s: not extracted, not enough memory\n", escaped_text(e.name).c_str());
      ok = false;
      continue;
    }
    if (!pixels) {
      std::fprintf(err, "%s: not extracted, its pages cannot be read\n",
                   escaped_text(e.name).c_str());
      ok = false;
      continue;
    }
    std::string path = path_under(extract_dir, paths[i]);
    // The folders of each path made once; an entry whose folder is a link
    // is never written through it.
    size_t slash = paths[i].rfind('/');
    std::string folder = slash == std::string::npos ? "" : paths[i].substr(0, slash);
    auto [known, fresh] = made.try_emplace(folder);
    if (fresh) known->second = folders_of_extract(extract_dir, paths[i]);
    if (!known->second.empty()) {
      std::fprintf(err, "%s: not extracted, its folder %s is a symbolic link\n",
                   escaped_text(e.name).c_str(), escaped_path(known->second).c_str());
      ok = false;
      continue;
    }
    if (format == extract_format::png) {
      if (e.width == 0 || e.height == 0) {
        std::fprintf(err, "%s: not extracted, a PNG cannot be %u x %u pixels\n",
                     escaped_text(e.name).c_str(), unsigned(e.width), unsigned(e.height));
        ok = false;
        continue;
      }
      // The TGA words back to RGBA.
      picture p{e.width, e.height, std::move(*pixels)};
      for (uint32_t& word : p.pixels) word = swap_red_blue(word);
      encoded_png png;
      png.bytes = encode_png(p, &png.why);
      if (stage_png(batch, png, path, err))
        ++written;
      else
        ok = false;
      continue;
    }
    if (stage_bytes(batch, path, encode_tga(e.width, e.height, *pixels), err))
      ++written;
    else
      ok = false;
  }
  if (size_t failed = commit_batch(batch, err)) {
    written -= failed;
    ok = false;
  }
  std::fprintf(err, "Extracted %zu of %zu subtextures into %s\n", written, out.entries.size(),
               extract_dir.c_str());
  return ok;
}

}  // namespace texpage::view
