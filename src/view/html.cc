// The page for a browser: the pictures, one element per subtexture, the
// data as one JSON blob, and the style and script that make it explorable
// (see html.h).
//
// Built to stay quick at 65,535 subtextures: each sprite is one empty,
// absolutely placed <div> whose position and size are percentages of the
// atlas, so zooming changes only the atlas's size; the tooltip, the search
// and the lists read the JSON blob, and the lists are built when opened.

#include "view/html.h"

#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "base/byte_order.h"
#include "base/die.h"
#include "base/format.h"
#include "base/html_text.h"
#include "base/json.h"
#include "output/store.h"

namespace texpage::view {
namespace {

using rectangle = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(std::string& out, const std::vector<uint8_t>& bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    uint32_t group = uint32_t(bytes[k]) << 16 | uint32_t(bytes[k + 1]) << 8 | bytes[k + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += base64_digits[(group >> shift) & 63];
  }
  if (size_t left = bytes.size() - k; left > 0) {
    uint32_t group = uint32_t(bytes[k]) << 16 | (left == 2 ? uint32_t(bytes[k + 1]) << 8 : 0);
    out += base64_digits[group >> 18];
    out += base64_digits[(group >> 12) & 63];
    out += left == 2 ? base64_digits[(group >> 6) & 63] : '=';
    out += '=';
  }
}

// The atlas rows of a band of sprite elements.
constexpr size_t band_rows = 128;

// Per page: the pixels inside a subtexture's rectangle, and the opaque ones.
struct page_counts {
  uint64_t covered = 0, opaque = 0;
};

std::vector<page_counts> count_pages(const output_dir& out) {
  std::vector<page_counts> counts(out.pages.size());
  for (const index_entry& e : out.entries) {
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

const char* const page_style = R"css(
:root { --seam: #e03; --outline: rgba(255, 0, 200, .75); color-scheme: light; }
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; }
body { font: 14px/1.35 system-ui, sans-serif; background: #f4f4f6; color: #222;
       display: flex; flex-direction: column; }
header { padding: 8px 12px; background: #fff; border-bottom: 1px solid #ccd; flex: none; }
h1 { font-size: 16px; margin: 0 0 4px; overflow-wrap: anywhere; }
.summary { margin: 0 0 6px; color: #444; }
.tools { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; }
.tools input[type=search] { width: 22em; font: inherit; padding: 3px 6px; }
#result { color: #444; min-width: 8em; }
.zoom { border: 0; padding: 0; margin: 0; display: flex; gap: 6px; align-items: center; }
.zoom legend { float: left; margin-right: 4px; }
details { position: relative; }
details > summary { cursor: pointer; }
details[open] > .list { position: absolute; z-index: 30; top: 100%; left: 0; margin: 2px 0 0;
  background: #fff; border: 1px solid #aab; box-shadow: 0 3px 12px rgba(0,0,0,.2);
  max-height: 60vh; width: max-content; max-width: 40em; overflow: auto; padding: 4px 0;
  list-style: none; }
.list li { padding: 0 8px; white-space: nowrap; }
.list button { font: inherit; border: 0; background: none; color: #03c; padding: 1px 0;
  cursor: pointer; text-align: left; }
.list button:hover, .list button:focus { text-decoration: underline; }
.list .note { color: #666; margin-left: .5em; }
.faults { color: #a00; margin: 4px 0 0; padding-left: 1.2em; max-height: 8em; overflow: auto; }
#view { flex: 1; overflow: auto; position: relative; }
#frame { padding: 16px 24px 24px 9em; width: max-content; }
#atlas { position: relative; width: calc(1024px * var(--z)); height: calc(var(--rows) * 1px * var(--z)); }
.page { position: absolute; left: 0; width: 100%;
  background: repeating-conic-gradient(#cfcfd4 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
.page img { display: block; width: 100%; height: 100%; image-rendering: pixelated; }
.page .unread { display: flex; height: 100%; align-items: center; justify-content: center;
  background: #fdd; color: #a00; font-size: 20px; }
.label { position: absolute; right: 100%; margin-right: 10px; width: 8em; text-align: right;
  font-size: 12px; color: #333; pointer-events: none; }
.label b { display: block; font-size: 14px; }
.seam { position: absolute; left: -8px; right: -8px; height: 0; border-top: 2px dashed var(--seam);
  pointer-events: none; z-index: 5; }
.band { position: absolute; left: 0; right: 0; content-visibility: auto; overflow-clip-margin: 4px; }
.s { position: absolute; outline: 1px solid var(--outline); }
.s:hover, .s:focus { outline: 2px solid #08f; background: rgba(0, 136, 255, .18); z-index: 10; }
.s.found { outline: 3px solid #fb0; background: rgba(255, 187, 0, .3); z-index: 9; }
.s.current { outline: 3px solid #f60; z-index: 11; }
[role=tooltip] { position: fixed; z-index: 50; pointer-events: none; background: #fffff4;
  border: 1px solid #998; border-radius: 4px; padding: 6px 8px; max-width: 30em;
  box-shadow: 0 3px 10px rgba(0,0,0,.25); font-size: 13px; }
[role=tooltip] .name { font-weight: bold; overflow-wrap: anywhere; margin-bottom: 2px; }
[role=tooltip] .row { overflow-wrap: anywhere; }
[role=tooltip] .row b { color: #555; font-weight: normal; }
)css";

const char* const page_script = R"js(
(() => {
  'use strict';
  const data = JSON.parse(document.getElementById('data').textContent);
  const subs = data.subs;  // [name, x, y, width, height, hex, path, partial alpha, opaque, PSNR, MSE]
  const side = data.side;  // rows and columns of a page
  const $ = id => document.getElementById(id);
  const atlas = $('atlas'), view = $('view'), tip = $('tip'), search = $('search');
  const result = $('result');
  // A fixed array: a live collection of class "s" would be walked again after
  // every class change.
  const sprites = [];  // by index number
  for (const el of atlas.getElementsByClassName('s')) sprites[+el.dataset.i] = el;

  const pagesOf = s => {  // [page, page-local row, rows on that page] for each page it touches
    const out = [];
    if (s[3] === 0 || s[4] === 0) return out;
    for (let row = s[2], end = s[2] + s[4]; row < end; ) {
      const page = Math.floor(row / side), next = Math.min(end, (page + 1) * side);
      out.push([page, row - page * side, next - row]);
      row = next;
    }
    return out;
  };
  const spriteOf = el => el && el.classList && el.classList.contains('s') ? +el.dataset.i : -1;

  const row = (label, text) => {
    const div = document.createElement('div'), b = document.createElement('b');
    div.className = 'row';
    b.textContent = label + ': ';
    div.append(b, text);
    return div;
  };
  const psnrText = s => s[9] !== null ? s[9].toFixed(2) + ' dB'
      : s[10] === 0 ? 'no error (infinite)' : 'no opaque pixel';
  let shown = null;
  const showTip = i => {
    const s = subs[i], el = sprites[i];
    tip.replaceChildren();
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = s[0];
    tip.append(name);
    if (s[5]) tip.append(row('bytes (hex)', s[5]));
    if (data.report) tip.append(row('input', s[6] === null ? '(not in the report)' : s[6]));
    tip.append(row('rectangle', `${s[1]}, ${s[2]}, ${s[3]} x ${s[4]}`));
    for (const [page, local, rows] of pagesOf(s))
      tip.append(row('page ' + page, `row ${local}, ${rows} row${rows === 1 ? '' : 's'}`));
    if (data.report && s[6] !== null) {
      tip.append(row('PSNR', psnrText(s)));
      tip.append(row('partial alpha', `${s[7]} pixel${s[7] === 1 ? '' : 's'} cut to one bit`));
    }
    if (shown && shown !== el) shown.removeAttribute('aria-describedby');
    shown = el;
    el.setAttribute('aria-describedby', 'tip');
    tip.hidden = false;
    const box = el.getBoundingClientRect(), w = tip.offsetWidth, h = tip.offsetHeight;
    let left = box.right + 10, top = box.top;
    if (left + w > innerWidth - 4) left = Math.max(4, box.left - w - 10);
    top = Math.max(4, Math.min(top, innerHeight - h - 4));
    tip.style.left = left + 'px';
    tip.style.top = top + 'px';
  };
  const hideTip = () => {
    tip.hidden = true;
    if (shown) shown.removeAttribute('aria-describedby');
    shown = null;
  };
  atlas.addEventListener('mouseover', e => { const i = spriteOf(e.target); if (i >= 0) showTip(i); });
  atlas.addEventListener('mouseout', e => {
    if (spriteOf(e.target) < 0 || spriteOf(e.relatedTarget) >= 0) return;
    const focused = spriteOf(document.activeElement);
    focused >= 0 ? showTip(focused) : hideTip();
  });
  atlas.addEventListener('focusin', e => { const i = spriteOf(e.target); if (i >= 0) showTip(i); });
  atlas.addEventListener('focusout', e => { if (spriteOf(e.relatedTarget) < 0) hideTip(); });
  view.addEventListener('scroll', () => { if (shown) showTip(+shown.dataset.i); }, {passive: true});

  // Search: every name that holds the text (case ignored) is found, an exact
  // name first; Enter goes to the next one, Shift+Enter to the one before.
  let lower = null, found = [], at = -1;
  const mark = (list, first) => {
    for (const i of found) sprites[i].classList.remove('found', 'current');
    found = list;
    for (const i of found) sprites[i].classList.add('found');
    at = -1;
    if (found.length) go(first || 0);
  };
  const go = k => {
    if (at >= 0 && at < found.length) sprites[found[at]].classList.remove('current');
    at = (k + found.length) % found.length;
    const el = sprites[found[at]];
    el.classList.add('current');
    el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
    showTip(found[at]);
    result.textContent = found.length === 1 ? '1 found' : `${at + 1} of ${found.length} found`;
  };
  const find = text => {
    if (!text) { mark([]); result.textContent = ''; hideTip(); return; }
    if (!lower) lower = subs.map(s => s[0].toLowerCase());
    const needle = text.toLowerCase(), list = [];
    let exact = -1;
    for (let i = 0; i < subs.length; ++i)
      if (lower[i].includes(needle)) {
        if (exact < 0 && subs[i][0] === text) exact = list.length;
        list.push(i);
      }
    if (exact > 0) list.unshift(list.splice(exact, 1)[0]);
    mark(list);
    if (!list.length) { result.textContent = 'none found'; hideTip(); }
  };
  search.addEventListener('input', () => find(search.value));
  search.addEventListener('keydown', e => {
    if (e.key === 'Enter' && found.length) { e.preventDefault(); go(at + (e.shiftKey ? -1 : 1)); }
  });
  addEventListener('keydown', e => {
    if (e.key === '/' && document.activeElement !== search) { e.preventDefault(); search.focus(); }
  });

  // The lists, built when first opened; a click goes to the sprite.
  const select = i => {
    search.value = '';
    mark([i]);
    sprites[i].focus({preventScroll: true});
  };
  const fill = (details, pick, note) => {
    const list = details.querySelector('.list');
    details.addEventListener('toggle', () => {
      if (!details.open || list.childElementCount) return;
      const items = document.createDocumentFragment();
      for (let i = 0; i < subs.length; ++i) {
        if (!pick(subs[i])) continue;
        const li = document.createElement('li'), button = document.createElement('button');
        const span = document.createElement('span');
        button.type = 'button';
        button.textContent = subs[i][0];
        button.dataset.go = i;
        span.className = 'note';
        span.textContent = note(subs[i]);
        li.append(button, span);
        items.append(li);
      }
      list.append(items);
    });
    list.addEventListener('click', e => { if (e.target.dataset.go) select(+e.target.dataset.go); });
  };
  fill($('crossing'), s => pagesOf(s).length > 1,
       s => 'pages ' + pagesOf(s).map(p => p[0]).join(', '));
  if (data.report)
    fill($('lost'), s => s[7] > 0, s => `${s[7]} of ${s[3] * s[4]} pixels`);

  // Zoom: the atlas's size changes, the sprites follow in percentages; the
  // point at the middle of the view stays there.
  const zoomTo = z => {
    const old = +getComputedStyle(atlas).getPropertyValue('--z') || 1;
    const mx = (view.scrollLeft + view.clientWidth / 2) / old;
    const my = (view.scrollTop + view.clientHeight / 2) / old;
    atlas.style.setProperty('--z', z);
    view.scrollLeft = mx * z - view.clientWidth / 2;
    view.scrollTop = my * z - view.clientHeight / 2;
    if (shown) showTip(+shown.dataset.i);
  };
  for (const radio of document.querySelectorAll('input[name=zoom]'))
    radio.addEventListener('change', () => zoomTo(+radio.value));
})();
)js";

}  // namespace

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
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else
      out += c;
  }
  return out;
}

bool write_html(const output_dir& out, const std::string& report_path, const std::string& html_path,
                int jobs, std::FILE* err) {
  bool ok = true;
  // The report's subtextures by rectangle (rectangles of one output do not
  // meet, so each names one subtexture).
  std::map<rectangle, report_entry> report;
  bool have_report = !report_path.empty();
  if (have_report) {
    std::optional<std::vector<report_entry>> entries = load_report(report_path, out, err);
    if (!entries) return false;
    for (report_entry& entry : *entries)
      report.emplace(rectangle{entry.x, entry.y, entry.width, entry.height}, std::move(entry));
  }

  const size_t page_count = out.pages.size();
  // The pages are encoded while the rest of the page is put together.
  std::vector<encoded_png> pngs;
  std::jthread encoding([&] {
    pngs = encode_pngs(page_count, jobs, [&](size_t k) -> std::optional<picture> {
      if (out.pages[k].empty()) return std::nullopt;
      return page_picture(out.pages[k]);
    });
  });
  const size_t rows = std::max<size_t>(1, page_count * page_side);
  const std::vector<page_counts> counts = count_pages(out);
  auto percent = [](double part, double whole) {
    return format_number(100.0 * part / whole, "%.5g");
  };
  auto fraction = [](uint64_t part) {
    return format_number(double(part) / (double(page_side) * atlas_width), "%.4f");
  };

  // The sprites: the JSON blob, and the elements in bands of atlas rows by
  // their top row. A band is skipped by the browser while it is out of view
  // (content-visibility), so that styling, layout and paint stay with what is
  // shown; it reaches to the bottom of its lowest sprite, and its clip
  // margin leaves the outlines whole.
  std::vector<std::vector<size_t>> bands((rows + band_rows - 1) / band_rows);
  std::string subs_json = "[";
  size_t crossing = 0, lost = 0, matched = 0;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    bands[std::min<size_t>(e.y / band_rows, bands.size() - 1)].push_back(i);
    auto r = report.find({e.x, e.y, e.width, e.height});
    const report_entry* q = r == report.end() ? nullptr : &r->second;
    if (q) ++matched;
    if (q && q->partial_alpha.value_or(0) > 0) ++lost;
    if (const page_span pages = pages_touched(e.y, e.height); pages.end > pages.first + 1)
      ++crossing;
    subs_json += i ? ",\n[" : "\n[";
    subs_json += script_json(e.name) + "," + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
                 std::to_string(e.width) + "," + std::to_string(e.height) + ",";
    subs_json += is_utf8(e.name) ? "\"\"" : "\"" + hex_bytes(e.name) + "\"";
    if (q)
      subs_json += "," + script_json(q->path) + "," +
                   std::to_string((long long)q->partial_alpha.value_or(0)) + "," +
                   std::to_string((long long)q->opaque.value_or(0)) + "," + json_number(q->psnr) +
                   "," + json_number(q->mean_squared_error) + "]";
    else
      subs_json += ",null,null,null,null,null]";
  }
  std::string elements;
  for (size_t b = 0; b < bands.size(); ++b) {
    if (bands[b].empty()) continue;
    size_t top = b * band_rows, bottom = top + 1;
    for (size_t i : bands[b])
      bottom = std::max(bottom, size_t(out.entries[i].y) + out.entries[i].height);
    const double height = double(bottom - top);
    elements += "<div class=\"band\" style=\"top:" + percent(double(top), double(rows)) +
                "%;height:" + percent(height, double(rows)) + "%\">\n";
    for (size_t i : bands[b]) {
      const index_entry& e = out.entries[i];
      elements += "<div class=\"s\" tabindex=\"0\" data-i=\"" + std::to_string(i) +
                  "\" data-name=\"" + html_escape(e.name) +
                  "\" style=\"left:" + percent(e.x, atlas_width) +
                  "%;top:" + percent(double(e.y - top), height) +
                  "%;width:" + percent(e.width, atlas_width) +
                  "%;height:" + percent(e.height, height) + "%\"></div>\n";
    }
    elements += "</div>\n";
  }
  subs_json += "]";
  if (have_report && matched < report.size()) {
    std::fprintf(err, "%s: %zu of its subtextures have no rectangle in %s\n", report_path.c_str(),
                 report.size() - matched, out.dir.c_str());
    ok = false;
  }

  encoding.join();
  std::string pages_json = "[", pages_html;
  for (size_t k = 0; k < page_count; ++k) {
    std::string top = percent(double(k * page_side), double(rows));
    std::string file = page_file_name(int(k));
    pages_json += (k ? "," : "") + std::string("{\"file\":") + script_json(file) +
                  ",\"fill\":" + fraction(counts[k].covered) +
                  ",\"opaque\":" + fraction(counts[k].opaque) + "}";
    pages_html += "<div class=\"page\" style=\"top:" + top +
                  "%;height:" + percent(page_side, double(rows)) + "%\">";
    std::vector<uint8_t> png;
    if (!out.pages[k].empty()) {
      std::fprintf(err, "Encoding page %zu as PNG ...\n", k);
      png = std::move(pngs[k].bytes).value_or(std::vector<uint8_t>());
    }
    if (!png.empty()) {
      pages_html += "<img data-page=\"" + std::to_string(k) + "\" alt=\"page " + std::to_string(k) +
                    "\" src=\"data:image/png;base64,";
      append_base64(pages_html, png);
      pages_html += "\">";
    } else {
      pages_html += "<div class=\"unread\" data-page=\"" + std::to_string(k) + "\">page " +
                    std::to_string(k) + " cannot be read</div>";
    }
    pages_html +=
        "</div>\n<div class=\"label\" style=\"top:" + top + "%\"><b>page " + std::to_string(k) +
        "</b>" + html_escape(file) + "<br>fill " +
        format_number(100.0 * double(counts[k].covered) / (page_side * atlas_width), "%.1f") +
        "%<br>opaque " +
        format_number(100.0 * double(counts[k].opaque) / (page_side * atlas_width), "%.1f") +
        "%</div>\n";
    if (k > 0) pages_html += "<div class=\"seam\" style=\"top:" + top + "%\"></div>\n";
  }
  pages_json += "]";

  std::string dir = html_escape(out.dir);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>texpage: " + dir + "</title>\n<style>" + std::string(page_style) +
          "</style>\n</head>\n<body>\n<header>\n<h1>" + dir + "</h1>\n<p class=\"summary\">";
  page += std::to_string(out.entries.size()) + " subtextures on " + std::to_string(page_count) +
          (page_count == 1 ? " page" : " pages");
  page += have_report ? "; report: " + html_escape(report_path)
                      : "; no report (no input paths, PSNR or partial alpha)";
  page += "</p>\n";
  if (!out.faults.empty()) {
    page += "<ul class=\"faults\">";
    for (const fault& f : out.faults)
      page += "<li>" + html_escape(f.file) +
              (f.offset >= 0 ? ": offset " + std::to_string(f.offset) : std::string()) + ": " +
              html_escape(f.message) + "</li>";
    page += "</ul>\n";
  }
  page += "<div class=\"tools\">\n";
  page +=
      "<input type=\"search\" id=\"search\" placeholder=\"Find a sprite by name ( / )\" "
      "aria-label=\"Find a sprite by name\" autocomplete=\"off\">";
  page += "<span id=\"result\" aria-live=\"polite\"></span>\n";
  page += "<fieldset class=\"zoom\"><legend>Zoom</legend>";
  for (int z : {1, 2, 4})
    page += "<label><input type=\"radio\" name=\"zoom\" value=\"" + std::to_string(z) + "\"" +
            (z == 1 ? " checked" : "") + "> " + std::to_string(z) + "x</label>";
  page += "</fieldset>\n";
  page += "<details id=\"crossing\"><summary>Crossing a page border (" + std::to_string(crossing) +
          ")</summary><ul class=\"list\"></ul></details>\n";
  if (have_report)
    page += "<details id=\"lost\"><summary>Lost partial alpha (" + std::to_string(lost) +
            ")</summary><ul class=\"list\"></ul></details>\n";
  page += "</div>\n</header>\n<main id=\"view\">\n<div id=\"frame\">\n";
  page += "<div id=\"atlas\" style=\"--z:1;--rows:" + std::to_string(rows) + "\">\n";
  page += pages_html;
  page += elements;
  page += "</div>\n</div>\n</main>\n<div id=\"tip\" role=\"tooltip\" hidden></div>\n";
  page += "<script type=\"application/json\" id=\"data\">{\"dir\":" + script_json(out.dir) +
          ",\"report\":" + (have_report ? script_json(report_path) : "null") +
          ",\"rows\":" + std::to_string(rows) + ",\"side\":" + std::to_string(page_side) +
          ",\n\"pages\":" + pages_json + ",\n\"subs\":" + subs_json + "}</script>\n";
  page += "<script>" + std::string(page_script) + "</script>\n</body>\n</html>\n";

  try {
    store_file(html_path, std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()),
               "Error opening %s for writing\n");
  } catch (const fatal_error& error) {
    std::fputs(error.what(), err);
    return false;
  }
  std::fprintf(err, "Wrote %s\n", html_path.c_str());
  return ok;
}

}  // namespace texpage::view
