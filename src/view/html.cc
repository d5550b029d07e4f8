// The page for a browser: the pictures, the data as one JSON blob, and the
// style and script that make it explorable (see html.h), page.css and
// page.js as they are (page_files.h).
//
// Built to stay quick and small at 65,535 subtextures: each name is written
// once, in the data, and the script makes the sprite elements from it; each
// sprite is one empty, absolutely placed <div> whose position and size are
// percentages of the atlas, so zooming changes only the atlas's size; the
// tooltip, the search and the lists read the data, and the lists are built
// when opened. The page goes to its file as it is made (only the pages'
// PNG files, encoded on `jobs` threads, are held whole), through a
// temporary file that is renamed into place once it is whole.

#include "view/html.h"

#include <exception>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/html_text.h"
#include "base/json.h"
#include "output/store.h"
#include "view/collection.h"
#include "view/compare.h"
#include "view/listing.h"
#include "view/page_files.h"

namespace texpage::view {
namespace {

using rectangle = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;

// The index is a 6-bit value, 0 to 63, and its digit follows the standard base64 order. The
// terminating null sits at index 64, so a caller has to mask or shift down to six bits before
// looking a digit up.
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to `out` without clearing it, so a caller can build the text around the data first. Each
// three bytes become four digits and a short tail is padded to four, which makes the added length
// (n + 2) / 3 * 4 in whole-number division: 4 bytes give 6 / 3 * 4 = 8 digits. That size is
// reserved up front, since a page's PNG can be large and would otherwise be copied repeatedly as
// the string grows.
void append_base64(std::string& out, const std::vector<uint8_t>& bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t k = 0;
  // Writing the test as k + 3 <= size keeps it right for inputs shorter than three bytes, where
  // size - 3 would wrap around in unsigned arithmetic.
  for (; k + 3 <= bytes.size(); k += 3) {
    // The first byte goes into the top of a 24-bit group, and the digits are taken from the top
    // down. The bytes 4D 61 6E make 0x4D616E, whose four 6-bit parts are 19, 22, 5 and 46: "TWFu".
    uint32_t group = uint32_t(bytes[k]) << 16 | uint32_t(bytes[k + 1]) << 8 | bytes[k + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += base64_digits[(group >> shift) & 63];
  }
  // One or two bytes can be left over. The missing ones count as zero bits, and '=' stands for
  // each digit that would hold nothing but padding. A lone 4D makes 0x4D0000, with parts 19 and
  // 16, and so gives "TQ==".
  if (size_t left = bytes.size() - k; left > 0) {
    uint32_t group = uint32_t(bytes[k]) << 16 | (left == 2 ? uint32_t(bytes[k + 1]) << 8 : 0);
    // No mask is needed here: the group has at most 24 bits, so the shift leaves at most six.
    out += base64_digits[group >> 18];
    out += base64_digits[(group >> 12) & 63];
    // With two bytes left, the third digit carries the low four bits of the second byte followed
    // by two zero bits; with one byte left there is nothing for it to carry.
    out += left == 2 ? base64_digits[(group >> 6) & 63] : '=';
    out += '=';
  }
}

// Per page: the pixels inside a subtexture's rectangle (a rectangle that
// aliases share counted once), and the opaque ones.
struct page_counts {
  // Both start at zero because count_pages() adds to them in place. They are pixel counts, and
  // write_page() turns them into shares of a page.
  uint64_t covered = 0, opaque = 0;
};

std::vector<page_counts> count_pages(const output_dir& out) {
  std::vector<page_counts> counts(out.pages.size());
  const std::vector<long> aliases = alias_firsts(out.entries);
  for (size_t i = 0; i < out.entries.size(); ++i) {
    if (aliases[i] >= 0) continue;
    const index_entry& e = out.entries[i];
    const page_span pages = pages_touched(e.y, e.height);
    for (size_t k = pages.first; k < std::min(pages.end, counts.size()); ++k) {
      const row_span rows = rows_on_page(e.y, e.height, k);
      counts[k].covered += uint64_t(rows.end - rows.first) * e.width;
    }
  }
  for (size_t k = 0; k < out.pages.size(); ++k) {
    if (out.pages[k].empty()) continue;
    for (size_t row = 0; row < size_t(page_side); ++row)
      for (size_t column = 0; column < size_t(atlas_width); ++column)
        counts[k].opaque +=
            get_le16(&out.pages[k][gc_pixel_offset(row, column)]) & gc_opaque_bit ? 1 : 0;
  }
  return counts;
}

}  // namespace

// This and script_json() stand outside the unnamed namespaces around them, so other source files
// can link to them. The bytes are turned into UTF-8 text first and escaped second, so arbitrary
// bytes in a path cannot break the page's encoding. The size reserved is that of the unescaped
// text, a starting point that escapes can exceed.
std::string html_escape(std::string_view bytes) {
  std::string text = utf8_text(bytes), out;
  out.reserve(text.size());
  append_html_text(out, text, true);
  return out;
}

std::string script_json(std::string_view bytes) {
  std::string json = json_string(bytes), out;
  out.reserve(json.size());
  for (char c : json) {
    // Each bracket grows from one byte to six, which is the growth append_text_or_hex() guards
    // against.
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else
      out += c;
  }
  return out;
}

namespace {

// A name or path in the data: its JSON text, or {"hex":"..."}, its bytes in
// hex, when it is not UTF-8 (the text would not give its bytes) or when the
// text would be longer (a name of '<', each \u003c in the text): so no byte
// costs more than two, and the script makes the text from the hex as
// utf8_text() does.
void append_text_or_hex(std::string& out, std::string_view bytes) {
  // The full text is made before the choice, because its length after escaping is part of the
  // test.
  std::string text = script_json(bytes);
  // The bound is exactly the length of the hex form: ten characters of wrapping and two digits per
  // byte. A tie goes to the plain text. For names made of less-than signs, two take 14 characters
  // either way and stay text, while three would take 20 against 16 and go out as hex.
  if (is_utf8(bytes) && text.size() <= 2 * bytes.size() + 10)
    out += text;
  else
    out += "{\"hex\":\"" + hex_bytes(bytes) + "\"}";
}

// The 8-bit sources of the sprites the report names, one picture per page
// at the place of each on it (the rest transparent), as PNG data: the
// sources' element, a JSON list with a data address per page, null for a
// page without any. A source that cannot be read now is left out, with a
// message on err.
void write_sources(file_stream& page, const output_dir& out,
                   const std::map<rectangle, report_entry>& report, std::FILE* err) {
  page.write("<script type=\"application/json\" id=\"sources\">[");
  source_reader reader;
  for (size_t k = 0; k < out.pages.size(); ++k) {
    picture sources;
    bool placed = false;
    for (const index_entry& e : out.entries) {
      const page_span pages = pages_touched(e.y, e.height);
      auto r = report.find({e.x, e.y, e.width, e.height});
      if (r == report.end() || k < pages.first || k >= pages.end || e.width == 0 || e.height == 0 ||
          !inside_pages(e, out.pages.size()))
        continue;
      std::optional<std::vector<uint32_t>> upright = read_source(r->second, reader, err);
      if (!upright) continue;
      if (!placed) {
        sources.width = sources.height = page_side;
        sources.pixels.assign(sources.width * sources.height, 0);
        placed = true;
      }
      const row_span rows = rows_on_page(e.y, e.height, k);
      for (size_t row = rows.first; row < rows.end; ++row)  // atlas rows
        for (size_t column = 0; column < e.width; ++column)
          sources.pixels[(row - k * page_side) * page_side + e.x + column] =
              swap_red_blue((*upright)[(row - e.y) * e.width + column]);
    }
    std::string text = k ? "," : "";
    std::vector<uint8_t> png;
    if (placed) {
      std::fprintf(err, "Encoding the sources on page %zu as PNG ...\n", k);
      png = encode_png(sources).value_or(std::vector<uint8_t>());
    }
    if (png.empty()) {
      text += "null";
    } else {
      text += "\"data:image/png;base64,";
      append_base64(text, png);
      text += "\"";
    }
    page.write(text);
  }
  page.write("]</script>\n");
}

// The figures that the header, the pictures and the data share.
struct page_figures {
  size_t rows = 1;                  // the atlas's rows (at least one)
  std::vector<page_counts> counts;  // per page
  size_t crossing = 0;              // subtextures on more than one page
  size_t lost = 0;                  // those the report says lost partial alpha
};

page_figures count_figures(const output_dir& out, const std::map<rectangle, report_entry>& report) {
  page_figures figures;
  figures.rows = std::max<size_t>(1, out.pages.size() * page_side);
  figures.counts = count_pages(out);
  for (const index_entry& e : out.entries) {
    auto r = report.find({e.x, e.y, e.width, e.height});
    if (r != report.end() && r->second.partial_alpha.value_or(0) > 0) ++figures.lost;
    if (const page_span pages = pages_touched(e.y, e.height); pages.end > pages.first + 1)
      ++figures.crossing;
  }
  return figures;
}

std::string percent(double part, double whole) {
  return format_number(100.0 * part / whole, "%.5g");
}

// A share of a page's pixels, as the data gives it.
std::string page_fraction(uint64_t part) {
  return format_number(double(part) / (double(page_side) * atlas_width), "%.4f");
}

// A share of a page's pixels in percent, as its label gives it.
std::string page_percent(uint64_t part) {
  return format_number(100.0 * double(part) / (page_side * atlas_width), "%.1f");
}

// Starts encoding the readable pages as PNG on `jobs` threads, into `pngs`,
// while the caller goes on; what stops the encoding (no thread or memory to
// be had) is kept in `failed`.
std::jthread start_encoding(const output_dir& out, int jobs, std::vector<encoded_png>& pngs,
                            std::exception_ptr& failed) {
  return std::jthread([&out, jobs, &pngs, &failed] {
    try {
      pngs = encode_pngs(out.pages.size(), jobs, [&](size_t k) -> std::optional<picture> {
        if (out.pages[k].empty()) return std::nullopt;
        return page_picture(out.pages[k]);
      });
    } catch (...) {
      failed = std::current_exception();
    }
  });
}

// The page's head, titled by the folder, and the opening of its body.
std::string document_head_text(const std::string& dir) {
  std::string text = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  text += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  text += "<title>texpage: " + html_escape(dir) + "</title>\n<style>\n" +
          std::string(page_style()) + "</style>\n</head>\n<body>\n";
  return text;
}

// The faults as a list, or nothing when there is none.
std::string faults_text(const std::vector<fault>& faults) {
  if (faults.empty()) return {};
  std::string text = "<ul class=\"faults\">";
  for (const fault& f : faults)
    text += "<li>" + html_escape(f.file) +
            (f.offset >= 0 ? ": offset " + std::to_string(f.offset) : std::string()) + ": " +
            html_escape(f.message) + "</li>";
  return text + "</ul>\n";
}

// The start of the header: the folder, the summary and the faults.
std::string header_text(const output_dir& out, const std::string& report_path) {
  const size_t page_count = out.pages.size();
  std::string text = "<header>\n<h1>" + html_escape(out.dir) + "</h1>\n<p class=\"summary\">";
  text += std::to_string(out.entries.size()) + " subtextures on " + std::to_string(page_count) +
          (page_count == 1 ? " page" : " pages");
  text += !report_path.empty() ? "; report: " + html_escape(report_path)
                               : "; no report (no input paths, PSNR or partial alpha)";
  text += "</p>\n";
  return text + faults_text(out.faults);
}

// The rest of the header, the tools: the search, the zoom, the backgrounds
// and the lists (filled by the script); then the opening of the atlas.
std::string tools_text(const output_dir& out, bool have_report, const page_figures& figures) {
  std::string text = "<div class=\"tools\">\n";
  text +=
      "<input type=\"search\" id=\"search\" placeholder=\"Find a sprite by name ( / )\" "
      "aria-label=\"Find a sprite by name\" autocomplete=\"off\">";
  text += "<span id=\"result\" aria-live=\"polite\"></span>\n";
  text += "<fieldset class=\"zoom\"><legend>Zoom</legend>";
  // "fit": a whole page in the view.
  for (const char* z : {"fit", "0.5", "1", "2", "4"})
    text += std::string("<label><input type=\"radio\" name=\"zoom\" value=\"") + z + "\"" +
            (z == std::string_view("1") ? " checked" : "") + "> " + z +
            (z == std::string_view("fit") ? "" : "x") + "</label>";
  text += "</fieldset>\n";
  // The pictures' background: white glyphs vanish on the checkerboard.
  text += "<fieldset class=\"zoom\" id=\"background\"><legend>Background</legend>";
  for (const char* choice : {"checkerboard", "black", "white", "colour"})
    text += std::string("<label><input type=\"radio\" name=\"background\" value=\"") + choice +
            "\" data-background=\"" + choice + "\"" +
            (choice == std::string_view("checkerboard") ? " checked" : "") + "> " + choice +
            "</label>";
  text +=
      "<input type=\"color\" id=\"colour\" value=\"#4080c0\" aria-label=\"background "
      "colour\"></fieldset>\n";
  text += "<details id=\"all\"><summary>All subtextures (" + std::to_string(out.entries.size()) +
          ")</summary><div class=\"list table\"><input type=\"text\" id=\"filter\" "
          "placeholder=\"Filter by name\" aria-label=\"Filter the list by name\" "
          "autocomplete=\"off\"><table id=\"subtextures\"><thead><tr>"
          "<th data-key=\"name\" aria-sort=\"ascending\">name</th><th data-key=\"size\">size</th>"
          "<th data-key=\"pages\">pages</th>";
  if (have_report)
    text += "<th data-key=\"psnr\">PSNR</th><th data-key=\"alpha\">partial alpha</th>";
  text +=
      "</tr></thead><tbody></tbody></table><p class=\"note\" id=\"shown\"></p></div></details>\n";
  text += "<details id=\"crossing\"><summary>Crossing a page border (" +
          std::to_string(figures.crossing) + ")</summary><ul class=\"list\"></ul></details>\n";
  if (have_report)
    text += "<details id=\"lost\"><summary>Lost partial alpha (" + std::to_string(figures.lost) +
            ")</summary><ul class=\"list\"></ul></details>\n";
  text +=
      "<details id=\"duplicates\"><summary>Names given twice or more (<span "
      "class=\"count\">0</span>)</summary><ul class=\"list\"></ul></details>\n";
  text +=
      "<details id=\"aliases\"><summary>Aliases: one rectangle, more names (<span "
      "class=\"count\">0</span>)</summary><ul class=\"list\"></ul></details>\n";
  text += "</div>\n</header>\n<main id=\"view\">\n<div id=\"frame\">\n";
  text += "<div id=\"atlas\" style=\"--z:1;--rows:" + std::to_string(figures.rows) + "\">\n";
  return text;
}

// Every page's picture (its PNG, or a note that it cannot be read), label
// and seam, each PNG let go once written. False when a page's PNG could
// not be made for want of memory: the page would lack it.
bool write_pictures(file_stream& page, const output_dir& out, std::vector<encoded_png>& pngs,
                    const page_figures& figures, std::FILE* err) {
  for (size_t k = 0; k < out.pages.size(); ++k) {
    std::string top = percent(double(k * page_side), double(figures.rows));
    std::string text = "<div class=\"page\" style=\"top:" + top +
                       "%;height:" + percent(page_side, double(figures.rows)) + "%\">";
    std::vector<uint8_t> png;
    if (!out.pages[k].empty()) {
      std::fprintf(err, "Encoding page %zu as PNG ...\n", k);
      if (!pngs[k].bytes && pngs[k].why == "not enough memory") return false;
      png = std::move(pngs[k].bytes).value_or(std::vector<uint8_t>());
    }
    if (!png.empty()) {
      text += "<img data-page=\"" + std::to_string(k) + "\" alt=\"page " + std::to_string(k) +
              "\" src=\"data:image/png;base64,";
      append_base64(text, png);
      png = {};
      text += "\">";
    } else {
      text += "<div class=\"unread\" data-page=\"" + std::to_string(k) + "\">page " +
              std::to_string(k) + " cannot be read</div>";
    }
    text += "</div>\n<div class=\"label\" style=\"top:" + top + "%\"><b>page " + std::to_string(k) +
            "</b>" + html_escape(page_file_name(int(k))) + "<br>fill " +
            page_percent(figures.counts[k].covered) + "%<br>opaque " +
            page_percent(figures.counts[k].opaque) + "%</div>\n";
    if (k > 0) text += "<div class=\"seam\" style=\"top:" + top + "%\"></div>\n";
    page.write(text);
  }
  return true;
}

// The end of the atlas, the tooltip and, with the report, the pair of
// pictures of the sprite picked.
std::string after_atlas_text(bool have_report) {
  std::string text = "</div>\n</div>\n</main>\n<div id=\"tip\" role=\"tooltip\" hidden></div>\n";
  if (have_report)
    text +=
        "<aside id=\"compare\" hidden aria-label=\"The sprite picked: its source beside the "
        "target\"><button type=\"button\" class=\"close\" aria-label=\"Close\">\u00d7</button>"
        "<div class=\"name\"></div><div class=\"pair\"><figure><canvas "
        "data-side=\"source\"></canvas><figcaption>8-bit source</figcaption></figure><figure>"
        "<canvas data-side=\"target\"></canvas><figcaption>what the target "
        "shows</figcaption></figure></div></aside>\n";
  return text;
}

// The data, from which the script makes the sprite elements: the folder,
// the report, every page's figures and every subtexture with what the
// report says of it: its own entry where the report lists the index's
// entries in order (`in_order`; names that share a rectangle, --alias, each
// with its own input path), else the entry of its rectangle.
void write_data(file_stream& page, const output_dir& out, const std::string& report_path,
                const std::map<rectangle, report_entry>& report,
                std::span<const report_entry> in_order, const page_figures& figures) {
  std::string text =
      "<script type=\"application/json\" id=\"data\">{\"dir\":" + script_json(out.dir) +
      ",\"report\":" + (!report_path.empty() ? script_json(report_path) : "null") +
      ",\"rows\":" + std::to_string(figures.rows) + ",\"side\":" + std::to_string(page_side) +
      ",\n\"pages\":[";
  for (size_t k = 0; k < out.pages.size(); ++k)
    text += (k ? "," : "") + std::string("{\"file\":") + script_json(page_file_name(int(k))) +
            ",\"fill\":" + page_fraction(figures.counts[k].covered) +
            ",\"opaque\":" + page_fraction(figures.counts[k].opaque) + "}";
  text += "],\n\"subs\":[";
  page.write(text);
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    text = i ? ",\n[" : "\n[";
    append_text_or_hex(text, e.name);
    text += "," + std::to_string(e.x) + "," + std::to_string(e.y) + "," + std::to_string(e.width) +
            "," + std::to_string(e.height);
    const report_entry* found = nullptr;
    if (!in_order.empty())
      found = &in_order[i];
    else if (auto r = report.find({e.x, e.y, e.width, e.height}); r != report.end())
      found = &r->second;
    if (found) {
      const report_entry& q = *found;
      text += ",";
      append_text_or_hex(text, q.path);
      text += "," + std::to_string((long long)q.partial_alpha.value_or(0)) + "," +
              std::to_string((long long)q.opaque.value_or(0)) + "," + json_number(q.psnr) + "," +
              json_number(q.mean_squared_error);
    }
    text += "]";
    page.write(text);
  }
  page.write("]}</script>\n");
}

// What the page's body shows of an output directory, in order, all but
// the script; the pages are encoded while the header is put together.
// False when a page's PNG could not be made for want of memory.
bool write_body(file_stream& page, const output_dir& out, const std::string& report_path,
                const std::map<rectangle, report_entry>& report,
                std::span<const report_entry> in_order, int jobs, std::FILE* err) {
  const bool have_report = !report_path.empty();
  std::vector<encoded_png> pngs;
  std::exception_ptr encoding_failed;
  std::jthread encoding = start_encoding(out, jobs, pngs, encoding_failed);
  const page_figures figures = count_figures(out, report);
  page.write(header_text(out, report_path));
  page.write(tools_text(out, have_report, figures));
  encoding.join();
  if (encoding_failed) std::rethrow_exception(encoding_failed);
  if (!write_pictures(page, out, pngs, figures, err)) return false;
  page.write(after_atlas_text(have_report));
  write_data(page, out, report_path, report, in_order, figures);
  if (have_report) write_sources(page, out, report, err);
  return true;
}

// The page's script, the end of the body and the document.
void write_script(file_stream& page) {
  page.write("<script>\n");
  page.write(page_script());
  page.write("</script>\n</body>\n</html>\n");
}

// The whole page, in order. False when a page's PNG could not be made for
// want of memory.
bool write_page(file_stream& page, const output_dir& out, const std::string& report_path,
                const std::map<rectangle, report_entry>& report,
                std::span<const report_entry> in_order, int jobs, std::FILE* err) {
  page.write(document_head_text(out.dir));
  if (!write_body(page, out, report_path, report, in_order, jobs, err)) return false;
  write_script(page);
  return true;
}

bool not_written(const std::string& html_path, const char* why, std::FILE* err) {
  std::fprintf(err, "%s: not written, %s\n", html_path.c_str(), why);
  return false;
}

// What `write` gives, or false with the message that the page is not
// written when it runs out of memory or cannot start a thread.
template <typename writing>
bool guarded(const std::string& html_path, std::FILE* err, writing write) {
  try {
    return write();
  } catch (const std::bad_alloc&) {
    return not_written(html_path, "not enough memory", err);
  } catch (const std::system_error& error) {  // a thread that could not be started
    bool memory = error.code() == std::errc::not_enough_memory ||
                  error.code() == std::errc::resource_unavailable_try_again;
    return not_written(html_path, memory ? "not enough memory" : error.what(), err);
  }
}

bool open_page(file_stream& page, const std::string& html_path, std::FILE* err) {
  std::string failed;
  if (page.open(html_path, "Error opening %s for writing\n", &failed)) return true;
  std::fputs(failed.c_str(), err);
  return false;
}

bool finish_page(file_stream& page, const std::string& html_path, std::FILE* err) {
  std::string failed;
  if (!page.finish(&failed)) {
    std::fputs(failed.c_str(), err);
    return false;
  }
  std::fprintf(err, "Wrote %s\n", html_path.c_str());
  return true;
}

}  // namespace

bool write_html(const output_dir& out, const std::string& report_path, const std::string& html_path,
                int jobs, std::FILE* err) {
  bool ok = true;
  return guarded(html_path, err, [&] {
    // The report's subtextures by rectangle (rectangles of one output do
    // not meet, so each names one subtexture).
    std::map<rectangle, report_entry> report;
    std::vector<report_entry> in_order;
    if (!report_path.empty()) {
      std::optional<std::vector<report_entry>> entries = load_report(report_path, out, err);
      if (!entries) return false;
      for (const report_entry& entry : *entries)
        report.emplace(rectangle{entry.x, entry.y, entry.width, entry.height}, entry);
      if (report_mismatch(*entries, out).empty()) in_order = std::move(*entries);
      size_t matched = 0;
      for (const index_entry& e : out.entries)
        matched += report.count({e.x, e.y, e.width, e.height});
      if (matched < report.size()) {
        std::fprintf(err, "%s: %zu of its subtextures have no rectangle in %s\n",
                     report_path.c_str(), report.size() - matched, out.dir.c_str());
        ok = false;
      }
    }
    file_stream page;
    if (!open_page(page, html_path, err)) return false;
    if (!write_page(page, out, report_path, report, in_order, jobs, err))
      return not_written(html_path, "not enough memory", err);
    return finish_page(page, html_path, err) && ok;
  });
}

bool open_collection_page(collection_page& page, const collection& c, const std::string& html_path,
                          std::FILE* err) {
  page.path = html_path;
  page.failed = !guarded(html_path, err, [&] {
    if (!open_page(page.page, html_path, err)) return false;
    page.page.write(document_head_text(c.dir));
    return true;
  });
  return !page.failed;
}

void add_set_page(collection_page& page, const output_dir& set, const std::string& name, int jobs,
                  std::FILE* err) {
  if (page.failed) return;
  page.failed = !guarded(page.path, err, [&] {
    const size_t k = page.labels.size();
    std::string label = std::to_string(k) + ": " + name + ", " +
                        std::to_string(set.entries.size()) + " subtextures on " +
                        std::to_string(set.pages.size()) +
                        (set.pages.size() == 1 ? " page" : " pages");
    if (!set.faults.empty())
      label += ", " + std::to_string(set.faults.size()) +
               (set.faults.size() == 1 ? " fault" : " faults");
    page.labels.push_back(label);
    page.page.write("<template data-set=\"" + std::to_string(k) + "\">\n");
    if (!write_body(page.page, set, "", {}, {}, jobs, err))
      return not_written(page.path, "not enough memory", err);
    page.page.write("</template>\n");
    return true;
  });
}

bool finish_collection_page(collection_page& page, const collection& c, std::FILE* err) {
  if (page.failed) return false;
  return guarded(page.path, err, [&] {
    const size_t sets = page.labels.size();
    std::string text =
        "<nav id=\"sets\" aria-label=\"The sets of the collection\"><label>Set <select "
        "id=\"set\">";
    for (size_t k = 0; k < sets; ++k)
      text += "<option value=\"" + std::to_string(k) + "\">" + html_escape(page.labels[k]) +
              "</option>";
    text += "</select></label> <span class=\"summary\">of the collection " + html_escape(c.dir) +
            ", " + std::to_string(sets) + (sets == 1 ? " set" : " sets") + "</span>\n";
    text += faults_text(c.faults) + "</nav>\n";
    page.page.write(text);
    // The chooser puts the set chosen in the page, before the page's own
    // script runs on it; without a set there is nothing for that to do.
    page.page.write("<script>\n");
    page.page.write(sets_script());
    page.page.write("</script>\n");
    if (sets > 0)
      write_script(page.page);
    else
      page.page.write("</body>\n</html>\n");
    return finish_page(page.page, page.path, err);
  });
}

}  // namespace texpage::view
