// The page for a browser: the pictures, the data as one JSON blob, and the
// style and script that make it explorable (see html.h).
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
#include <system_error>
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

// Per page: the pixels inside a subtexture's rectangle, and the opaque ones.
struct page_counts {
  // Both start at zero because count_pages() adds to them in place. They are pixel counts, and
  // write_page() turns them into shares of a page.
  uint64_t covered = 0, opaque = 0;
};

// The two counts come from different sources: `covered` is summed from the index entries alone,
// `opaque` is read from the pixels. A page whose pixels are empty therefore still gets its covered
// count while its opaque count stays 0. The result has one element per page, in page order, so it
// can be indexed with the same k as `out.pages`.
std::vector<page_counts> count_pages(const output_dir& out) {
  std::vector<page_counts> counts(out.pages.size());
  for (const index_entry& e : out.entries) {
    const page_span pages = pages_touched(e.y, e.height);
    // An entry comes from the index and may reach beyond the last page there is. Clamping the end
    // to the number of pages keeps `counts[k]` in range and drops the part that lies outside; an
    // entry wholly beyond the pages adds nothing.
    for (size_t k = pages.first; k < std::min(pages.end, counts.size()); ++k) {
      // Only the rows that fall on page k are counted, so a sprite across a border is split
      // between its pages. With pages of 1024 rows, one at y 1000 with height 50 gives 24 rows to
      // page 0 and 26 to page 1.
      const row_span rows = rows_on_page(e.y, e.height, k);
      // The widening comes before the multiplication, so the product is formed in 64 bits like the
      // sum it goes into.
      counts[k].covered += uint64_t(rows.end - rows.first) * e.width;
    }
  }
  for (size_t k = 0; k < out.pages.size(); ++k) {
    // An empty page has no bytes to index, so the pixel loop must not run for it.
    if (out.pages[k].empty()) continue;
    // The pixels are not stored in plain row order, so each one's byte offset comes from
    // gc_pixel_offset(). The opaque bit is tested first and the conditional then yields 1 or 0, so
    // the sum counts pixels and not the value of the bit.
    for (size_t row = 0; row < size_t(page_side); ++row)
      for (size_t column = 0; column < size_t(atlas_width); ++column)
        counts[k].opaque +=
            get_le16(&out.pages[k][gc_pixel_offset(row, column)]) & gc_opaque_bit ? 1 : 0;
  }
  return counts;
}

// The zoom rests on two custom properties of the atlas: --rows, written by write_page(), and --z,
// changed by the script. Its size is computed from them, and what lies on it is placed in
// percentages. The page labels hang to the left of the atlas, in the 9em of padding that the frame
// keeps free for them. Stacking matters too: seams lie under marked sprites, then come the
// comparison box at 40, an open list at 45 and the tooltip at 50. The text goes into the style
// element unescaped, so it must never contain that element's end tag.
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
details[open] > .list { position: absolute; z-index: 45; top: 100%; left: 0; margin: 2px 0 0;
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
body { --checkerboard: repeating-conic-gradient(#cfcfd4 0 25%, #fff 0 50%) 0 0 / 16px 16px;
  --backdrop: var(--checkerboard); }
.page { position: absolute; left: 0; width: 100%; background: var(--backdrop); }
.list.table { padding: 6px 8px; max-width: 60em; }
.table input { font: inherit; width: 20em; margin-bottom: 4px; }
.table table { border-collapse: collapse; font-size: 13px; }
.table th { position: sticky; top: -6px; background: #eef; cursor: pointer; text-align: left;
  padding: 2px 8px; user-select: none; white-space: nowrap; }
.table th[aria-sort=ascending]::after { content: " \25B2"; }
.table th[aria-sort=descending]::after { content: " \25BC"; }
.table td { padding: 1px 8px; white-space: nowrap; max-width: 28em; overflow: hidden;
  text-overflow: ellipsis; }
.table td + td { text-align: right; }
#compare { position: fixed; right: 12px; bottom: 12px; z-index: 40; background: #fff;
  border: 1px solid #aab; border-radius: 4px; box-shadow: 0 3px 12px rgba(0,0,0,.25);
  padding: 6px 8px; max-width: 70vw; max-height: 70vh; overflow: auto; }
#compare .name { font-weight: bold; overflow-wrap: anywhere; margin-bottom: 4px; }
#compare .pair { display: flex; flex-wrap: wrap; gap: 6px 12px; align-items: flex-start; }
#compare figure { margin: 0; }
#compare canvas { display: block; background: var(--backdrop); image-rendering: pixelated;
  outline: 1px solid #ccd; }
#compare figcaption { font-size: 12px; color: #555; }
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

// Marking runs through one path: the search and select() call mark(), which calls go(), which
// scrolls, shows the tooltip and calls picked(). Since picked() is a const defined further down,
// nothing may reach go() while the script is still being set up; that is why fromAddress() is
// called last. The ids looked up here must match the markup from write_page(). The atlas width,
// 1024, is written out here and in the style, while the rows and the page side come from the data.
// Sprites go into bands: one at y 300 is in band 2, which starts at row 256, so it sits 44 rows
// down in it.
const char* const page_script = R"js(
(() => {
  'use strict';
  const data = JSON.parse(document.getElementById('data').textContent);
  // [name, x, y, width, height] and, for a sprite the report names,
  // [..., input path, partial alpha, opaque, PSNR, MSE]
  const subs = data.subs;
  const side = data.side;  // rows and columns of a page
  const $ = id => document.getElementById(id);
  const atlas = $('atlas'), view = $('view'), tip = $('tip'), search = $('search');
  const result = $('result');

  // A name or path given as {hex} is shown as the viewer shows bytes: each
  // well-formed UTF-8 sequence as it is, any other byte as the character of
  // its value; hex[i] keeps a name's bytes when they are not UTF-8.
  const fromHex = hex => {
    const b = [];
    for (let k = 0; k < hex.length; k += 2) b.push(parseInt(hex.substr(k, 2), 16));
    let text = '', utf8 = true;
    for (let at = 0; at < b.length; ) {
      const c = b[at];
      let n = 0, low = 0x80, high = 0xbf;
      if (c < 0x80) n = 1;
      else if (c >= 0xc2 && c <= 0xdf) n = 2;
      else if (c >= 0xe0 && c <= 0xef) { n = 3; if (c === 0xe0) low = 0xa0; if (c === 0xed) high = 0x9f; }
      else if (c >= 0xf0 && c <= 0xf4) { n = 4; if (c === 0xf0) low = 0x90; if (c === 0xf4) high = 0x8f; }
      let ok = n > 0 && at + n <= b.length && (n === 1 || (b[at + 1] >= low && b[at + 1] <= high));
      for (let k = 2; ok && k < n; ++k) ok = b[at + k] >= 0x80 && b[at + k] <= 0xbf;
      if (!ok) { text += String.fromCharCode(c); utf8 = false; ++at; continue; }
      let point = n === 1 ? c : c & (0xff >> (n + 1));
      for (let k = 1; k < n; ++k) point = point << 6 | (b[at + k] & 0x3f);
      text += String.fromCodePoint(point);
      at += n;
    }
    return {text, utf8};
  };
  const hexes = [];
  for (let i = 0; i < subs.length; ++i) {
    const s = subs[i];
    if (typeof s[0] !== 'string') {
      const got = fromHex(s[0].hex);
      if (!got.utf8) hexes[i] = s[0].hex;
      s[0] = got.text;
    }
    if (s.length > 5 && typeof s[5] !== 'string') s[5] = fromHex(s[5].hex).text;
  }
  const reported = s => s.length > 5;

  // The sprite elements, in bands of 128 atlas rows by their top row. A band
  // is skipped by the browser while it is out of view (content-visibility),
  // so that styling, layout and paint stay with what is shown; it reaches to
  // the bottom of its lowest sprite, and its clip margin leaves the outlines
  // whole. Positions are percentages, so zooming changes only the atlas.
  const bandRows = 128, rows = data.rows;
  const bands = [];
  for (let i = 0; i < subs.length; ++i) {
    const b = Math.min(Math.floor(subs[i][2] / bandRows), Math.ceil(rows / bandRows) - 1);
    (bands[b] = bands[b] || []).push(i);
  }
  const sprites = [];  // by index number
  const made = document.createDocumentFragment();
  bands.forEach((list, b) => {
    const top = b * bandRows;
    let bottom = top + 1;
    for (const i of list) bottom = Math.max(bottom, subs[i][2] + subs[i][4]);
    const height = bottom - top, band = document.createElement('div');
    band.className = 'band';
    band.style.cssText = `top:${100 * top / rows}%;height:${100 * height / rows}%`;
    for (const i of list) {
      const s = subs[i], el = document.createElement('div');
      el.className = 's';
      el.tabIndex = 0;
      el.dataset.i = i;
      el.dataset.name = s[0];
      el.style.cssText = `left:${100 * s[1] / 1024}%;top:${100 * (s[2] - top) / height}%;` +
                         `width:${100 * s[3] / 1024}%;height:${100 * s[4] / height}%`;
      sprites[i] = el;
      band.append(el);
    }
    made.append(band);
  });
  atlas.append(made);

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
  const psnrText = s => s[8] !== null ? s[8].toFixed(2) + ' dB'
      : s[9] === 0 ? 'no error (infinite)' : 'no opaque pixel';
  let shown = null;
  const showTip = i => {
    const s = subs[i], el = sprites[i];
    tip.replaceChildren();
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = s[0];
    tip.append(name);
    if (hexes[i]) tip.append(row('bytes (hex)', hexes[i]));
    if (data.report) tip.append(row('input', reported(s) ? s[5] : '(not in the report)'));
    tip.append(row('rectangle', `${s[1]}, ${s[2]}, ${s[3]} x ${s[4]}`));
    for (const [page, local, rows] of pagesOf(s))
      tip.append(row('page ' + page, `row ${local}, ${rows} row${rows === 1 ? '' : 's'}`));
    if (reported(s)) {
      tip.append(row('PSNR', psnrText(s)));
      tip.append(row('partial alpha', `${s[6]} pixel${s[6] === 1 ? '' : 's'} cut to one bit`));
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
    picked(found[at]);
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
        if (!pick(subs[i], i)) continue;
        const li = document.createElement('li'), button = document.createElement('button');
        const span = document.createElement('span');
        button.type = 'button';
        button.textContent = subs[i][0];
        button.dataset.go = i;
        span.className = 'note';
        span.textContent = note(subs[i], i);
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
    fill($('lost'), s => reported(s) && s[6] > 0, s => `${s[6]} of ${s[3] * s[4]} pixels`);

  // A click on a sprite picks it, as the lists do.
  atlas.addEventListener('click', e => { const i = spriteOf(e.target); if (i >= 0) select(i); });

  // The names given to more than one subtexture, and the aliases: names of
  // one rectangle.
  const groups = keyOf => {
    const by = new Map();
    subs.forEach((s, i) => {
      const key = keyOf(s, i), list = by.get(key);
      list ? list.push(i) : by.set(key, [i]);
    });
    const member = new Map();
    for (const list of by.values()) if (list.length > 1) for (const i of list) member.set(i, list);
    return member;
  };
  const sameName = groups((s, i) => hexes[i] ? '\u0000' + hexes[i] : s[0]);
  const sameRect = groups(s => `${s[1]},${s[2]},${s[3]},${s[4]}`);
  const others = (list, i) => list.filter(j => j !== i).map(j => subs[j][0]).join(', ');
  $('duplicates').querySelector('.count').textContent = sameName.size;
  $('aliases').querySelector('.count').textContent = sameRect.size;
  fill($('duplicates'), (s, i) => sameName.has(i), (s, i) =>
       `${sameName.get(i).indexOf(i) + 1} of ${sameName.get(i).length}: ${s[1]}, ${s[2]}, ${s[3]} x ${s[4]}`);
  fill($('aliases'), (s, i) => sameRect.has(i), (s, i) => 'same rectangle as ' + others(sameRect.get(i), i));

  // Every subtexture in a table: sorted by a click on a header (again: the
  // other way), filtered by name; the first rows shown, a click goes to the
  // sprite.
  const shownRows = 1000;
  const table = $('subtextures'), filter = $('filter'), allList = $('all');
  const psnrKey = s => !reported(s) ? NaN : s[8] !== null ? s[8] : s[9] === 0 ? Infinity : NaN;
  const keys = {name: i => i, size: i => subs[i][3] * subs[i][4], pages: i => subs[i][2],
                psnr: i => psnrKey(subs[i]), alpha: i => reported(subs[i]) ? subs[i][6] : NaN};
  let sortKey = 'name', sortWay = 1, sorted = null;
  const pagesText = s => { const p = pagesOf(s).map(q => q[0]); return p.length > 1 ? `${p[0]}-${p[p.length - 1]}` : String(p[0] ?? Math.floor(s[2] / side)); };
  const cell = (tr, text) => { const td = document.createElement('td'); td.textContent = text; tr.append(td); };
  const render = () => {
    if (!sorted) {
      const key = keys[sortKey], values = subs.map((s, i) => key(i));
      sorted = subs.map((s, i) => i).sort((a, b) => {
        const x = values[a], y = values[b];
        if (Number.isNaN(x) || Number.isNaN(y)) return Number.isNaN(x) - Number.isNaN(y) || a - b;
        return (x < y ? -1 : x > y ? 1 : 0) * sortWay || a - b;
      });
    }
    const needle = filter.value.toLowerCase();
    if (needle && !lower) lower = subs.map(s => s[0].toLowerCase());
    const list = needle ? sorted.filter(i => lower[i].includes(needle)) : sorted;
    const rows = document.createDocumentFragment();
    for (const i of list.slice(0, shownRows)) {
      const s = subs[i], tr = document.createElement('tr'), td = document.createElement('td');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = s[0];
      button.dataset.go = i;
      td.append(button);
      tr.append(td);
      cell(tr, `${s[3]} x ${s[4]}`);
      cell(tr, pagesText(s));
      if (data.report) {
        cell(tr, reported(s) ? (s[8] !== null ? s[8].toFixed(2) : s[9] === 0 ? '\u221e' : '-') : '');
        cell(tr, reported(s) ? String(s[6]) : '');
      }
      rows.append(tr);
    }
    table.tBodies[0].replaceChildren(rows);
    $('shown').textContent = list.length > shownRows ?
        `the first ${shownRows} of ${list.length} shown; filter by name to narrow` :
        `${list.length} of ${subs.length} shown`;
  };
  allList.addEventListener('toggle', () => { if (allList.open) render(); });
  filter.addEventListener('input', render);
  table.tHead.addEventListener('click', e => {
    const th = e.target.closest('th');
    if (!th) return;
    sortWay = th.dataset.key === sortKey ? -sortWay : 1;
    sortKey = th.dataset.key;
    sorted = null;
    for (const other of table.tHead.querySelectorAll('th'))
      other.setAttribute('aria-sort', other === th ? (sortWay > 0 ? 'ascending' : 'descending') : 'none');
    render();
  });
  table.addEventListener('click', e => { if (e.target.dataset.go) select(+e.target.dataset.go); });

  // The background of the pictures: the checkerboard, black, white or a
  // colour.
  const colour = $('colour');
  const backdrop = choice => document.body.style.setProperty('--backdrop',
      choice === 'checkerboard' ? 'var(--checkerboard)' : choice === 'colour' ? colour.value : choice);
  for (const radio of document.querySelectorAll('input[name=background]'))
    radio.addEventListener('change', () => backdrop(radio.value));
  colour.addEventListener('input', () => {
    document.querySelector('[data-background=colour]').checked = true;
    backdrop('colour');
  });

  // The sprite picked: in the address (page.html#NAME opens with it), and
  // with a report its 8-bit source beside what the target shows, at the
  // zoom chosen.
  const compare = $('compare');
  const sources = compare ? JSON.parse($('sources').textContent) : [];
  const sourceImages = [], pageImages = [];
  for (const image of atlas.querySelectorAll('img[data-page]')) pageImages[+image.dataset.page] = image;
  const sourceOf = k => {
    if (!sources[k]) return null;
    if (!sourceImages[k]) { sourceImages[k] = new Image(); sourceImages[k].src = sources[k]; }
    return sourceImages[k];
  };
  let comparing = -1;
  const zoom = () => +getComputedStyle(atlas).getPropertyValue('--z') || 1;
  const sizeCompare = () => {
    if (comparing < 0) return;
    const s = subs[comparing], z = zoom();
    for (const canvas of compare.querySelectorAll('canvas')) {
      canvas.style.width = s[3] * z + 'px';
      canvas.style.height = s[4] * z + 'px';
    }
  };
  const showCompare = i => {
    const s = subs[i];
    comparing = i;
    compare.hidden = false;
    compare.querySelector('.name').textContent = s[0];
    for (const canvas of compare.querySelectorAll('canvas')) {
      const source = canvas.dataset.side === 'source';
      canvas.width = s[3];
      canvas.height = s[4];
      canvas.dataset.i = i;
      canvas.nextElementSibling.textContent = source ?
          (reported(s) ? '8-bit source' : 'no source: not in the report') : 'what the target shows';
      const context = canvas.getContext('2d');
      context.imageSmoothingEnabled = false;
      let top = 0;
      for (const [page, local, rows] of pagesOf(s)) {
        const image = source ? (reported(s) ? sourceOf(page) : null) :
            pageImages[page];
        const at = top;
        top += rows;
        if (!image) continue;
        const draw = () => {
          if (comparing === i) context.drawImage(image, s[1], local, s[3], rows, 0, at, s[3], rows);
        };
        image.decode().then(draw, () => {});  // decoded away from the page's own work
      }
    }
    sizeCompare();
  };
  // Drawn when the browser is idle: the search or the click is answered and
  // painted first.
  let pendingCompare = 0;
  const picked = i => {
    history.replaceState(null, '', '#' + encodeURIComponent(subs[i][0]));
    if (!compare) return;
    cancelIdleCallback(pendingCompare);
    pendingCompare = requestIdleCallback(() => showCompare(i), {timeout: 500});
  };
  const fromAddress = () => {
    let name;
    try { name = decodeURIComponent(location.hash.slice(1)); } catch (e) { return; }
    const i = name ? subs.findIndex(s => s[0] === name) : -1;
    if (i >= 0) select(i);
  };
  addEventListener('hashchange', fromAddress);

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
    radio.addEventListener('change', () => { zoomTo(+radio.value); if (compare) sizeCompare(); });

  fromAddress();
})();
)js";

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
  // The element is an array opened here and closed after the loop, and it is written page by page,
  // so no more than one page's picture and its text are held at a time.
  page.write("<script type=\"application/json\" id=\"sources\">[");
  // One buffer lives across the loops and is handed to each read_source() call.
  read_buffer file;
  // The pages are the outer loop and the entries are gone through again for each one. This keeps a
  // single page-sized picture in memory, at the price of reading a source once for each page its
  // sprite touches.
  for (size_t k = 0; k < out.pages.size(); ++k) {
    picture sources;
    bool placed = false;
    for (const index_entry& e : out.entries) {
      const page_span pages = pages_touched(e.y, e.height);
      auto r = report.find({e.x, e.y, e.width, e.height});
      // A sprite is placed only if the report has its rectangle, it touches page k, it has an area
      // and it passes inside_pages(). The copy below computes its indices with no bounds check of
      // its own, so these tests have to come before it. They also come before the read, so that no
      // file is opened for a sprite that will not be drawn.
      if (r == report.end() || k < pages.first || k >= pages.end || e.width == 0 || e.height == 0 ||
          !inside_pages(e, out.pages.size()))
        continue;
      // The pixels cover the whole sprite, not just its part on this page, with e.width of them to
      // a row. A failed read skips this sprite and leaves the others on the page in place.
      std::optional<std::vector<uint32_t>> upright = read_source(r->second, file, err);
      if (!upright) continue;
      // The picture gets its size and its zero pixels when the first source is ready for it. A
      // page without any usable source thus costs no allocation, and `placed` stays false so that
      // it is written as null.
      if (!placed) {
        sources.width = sources.height = page_side;
        sources.pixels.assign(sources.width * sources.height, 0);
        placed = true;
      }
      // The row numbers count from the top of the atlas, so each is used twice: less the page's
      // first row for the place in the picture, and less e.y for the row of the sprite. With pages
      // of 1024 rows and a sprite at y 1000, atlas row 1024 is row 0 of the picture for page 1 and
      // row 24 of the sprite.
      const row_span rows = rows_on_page(e.y, e.height, k);
      for (size_t row = rows.first; row < rows.end; ++row)  // atlas rows
        for (size_t column = 0; column < e.width; ++column)
          sources.pixels[(row - k * page_side) * page_side + e.x + column] =
              swap_red_blue((*upright)[(row - e.y) * e.width + column]);
    }
    // The comma goes before each element but the first, because JSON allows none after the last.
    std::string text = k ? "," : "";
    std::vector<uint8_t> png;
    // An encoder that gives no result leaves `png` empty, and the page is then treated like one
    // without sources instead of stopping the whole output.
    if (placed) {
      std::fprintf(err, "Encoding the sources on page %zu as PNG ...\n", k);
      png = encode_png(sources).value_or(std::vector<uint8_t>());
    }
    // A null still takes its place in the list, because the script looks sources up by page
    // number; leaving it out would shift the later pages. For a null the script draws nothing on
    // the source side.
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

// Writes the document from top to bottom while a second thread encodes the pages. The order of the
// parts matters to the script, which runs as soon as the browser reaches it: the markup, the data
// and the sources it looks up all have to stand before it. Errors leave as exceptions, which
// write_html() catches; the caller must also call finish() on the stream afterwards.
void write_page(file_stream& page, const output_dir& out, const std::string& report_path,
                const std::map<rectangle, report_entry>& report, int jobs, std::FILE* err) {
  // Whether there is a report is decided by its path, not by the map: a report with no entries
  // still gets its columns, its list and its comparison box. The markup, the data and the sources
  // all follow this one flag, and the script relies on them agreeing.
  const bool have_report = !report_path.empty();
  const size_t page_count = out.pages.size();
  // The pages are encoded while the header is put together; what stops the
  // encoding (no thread or memory to be had) is thrown again here.
  std::vector<encoded_png> pngs;
  // An exception that leaves a thread's function ends the whole program, so it is caught inside
  // the thread and kept here for the writing thread to throw again after the join.
  std::exception_ptr encoding_failed;
  // The thread fills `pngs` and `encoding_failed` by reference, so it must be declared after them:
  // it is then destroyed first, and its destructor waits for the thread. If the code below throws
  // before the join, the encoding still finishes while both variables exist. Until the join, this
  // function may read `out` alongside the thread but must not touch those two variables.
  std::jthread encoding([&] {
    try {
      // The callback makes a page's picture when the encoder asks for it, so the pictures need not
      // all exist at once. An empty page gives nullopt, and its slot in the result is not looked
      // at later.
      pngs = encode_pngs(page_count, jobs, [&](size_t k) -> std::optional<picture> {
        if (out.pages[k].empty()) return std::nullopt;
        return page_picture(out.pages[k]);
      });
    } catch (...) {
      encoding_failed = std::current_exception();
    }
  });
  // At least one row, because this is a divisor both in the percentages here and in the script; an
  // output without pages would otherwise divide by zero.
  const size_t rows = std::max<size_t>(1, page_count * page_side);
  const std::vector<page_counts> counts = count_pages(out);
  // Gives the bare number, without a percent sign, to five significant digits. The second of three
  // pages starts at 33.333.
  auto percent = [](double part, double whole) {
    return format_number(100.0 * part / whole, "%.5g");
  };
  // A share of one page between 0 and 1 for the JSON, while the labels show the same counts as
  // percentages. A quarter of a page is 0.2500 here and 25.0 on its label.
  auto fraction = [](uint64_t part) {
    return format_number(double(part) / (double(page_side) * atlas_width), "%.4f");
  };
  // These totals stand in the headings of two lists whose items the script makes when they are
  // opened. The tests below therefore have to agree with the ones the script uses to pick the
  // items, or a heading would not match its list.
  size_t crossing = 0, lost = 0;
  for (const index_entry& e : out.entries) {
    auto r = report.find({e.x, e.y, e.width, e.height});
    // An entry counts as lost only with a partial alpha above zero; a value the report does not
    // give is taken as 0, as it is in the data further down.
    if (r != report.end() && r->second.partial_alpha.value_or(0) > 0) ++lost;
    // The span's end is one past the last page touched, so an end more than one past the first
    // means at least two pages: first 0 and end 2 is a crossing, first 0 and end 1 is not.
    if (const page_span pages = pages_touched(e.y, e.height); pages.end > pages.first + 1)
      ++crossing;
  }

  // Escaped once and used twice, in the title and in the heading. The data further down needs JSON
  // escaping instead and starts again from `out.dir`.
  std::string dir = html_escape(out.dir);
  std::string text = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  text += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  text += "<title>texpage: " + dir + "</title>\n<style>" + std::string(page_style) +
          "</style>\n</head>\n<body>\n<header>\n<h1>" + dir + "</h1>\n<p class=\"summary\">";
  text += std::to_string(out.entries.size()) + " subtextures on " + std::to_string(page_count) +
          (page_count == 1 ? " page" : " pages");
  text += have_report ? "; report: " + html_escape(report_path)
                      : "; no report (no input paths, PSNR or partial alpha)";
  text += "</p>\n";
  // Without faults the list is left out altogether. A negative offset marks a fault that has no
  // position in its file, and then just the file and the message are shown. Both are escaped,
  // since they are put straight into the markup.
  if (!out.faults.empty()) {
    text += "<ul class=\"faults\">";
    for (const fault& f : out.faults)
      text += "<li>" + html_escape(f.file) +
              (f.offset >= 0 ? ": offset " + std::to_string(f.offset) : std::string()) + ": " +
              html_escape(f.message) + "</li>";
    text += "</ul>\n";
  }
  text += "<div class=\"tools\">\n";
  text +=
      "<input type=\"search\" id=\"search\" placeholder=\"Find a sprite by name ( / )\" "
      "aria-label=\"Find a sprite by name\" autocomplete=\"off\">";
  text += "<span id=\"result\" aria-live=\"polite\"></span>\n";
  text += "<fieldset class=\"zoom\"><legend>Zoom</legend>";
  // The checked choice must be the zoom the atlas starts with, the --z:1 in its style attribute.
  // The script takes each value as a number, so a further zoom needs just another element in this
  // list.
  for (int z : {1, 2, 4})
    text += "<label><input type=\"radio\" name=\"zoom\" value=\"" + std::to_string(z) + "\"" +
            (z == 1 ? " checked" : "") + "> " + std::to_string(z) + "x</label>";
  text += "</fieldset>\n";
  // The pictures' background: white glyphs vanish on the checkerboard.
  text += "<fieldset class=\"zoom\" id=\"background\"><legend>Background</legend>";
  // The script hands black and white to the style as they are, so a plain choice must be a valid
  // CSS colour; checkerboard and colour are the two it treats specially. The checked one has to
  // match the --backdrop set in the style. The comparison goes through a string_view because two
  // char pointers would compare addresses, not text.
  for (const char* choice : {"checkerboard", "black", "white", "colour"})
    text += std::string("<label><input type=\"radio\" name=\"background\" value=\"") + choice +
            "\" data-background=\"" + choice + "\"" +
            (choice == std::string_view("checkerboard") ? " checked" : "") + "> " + choice +
            "</label>";
  // Moving this picker also selects the colour choice, which the script finds by its
  // data-background attribute.
  text +=
      "<input type=\"color\" id=\"colour\" value=\"#4080c0\" aria-label=\"background "
      "colour\"></fieldset>\n";
  // Each data-key must be a key of the script's table of sort values, since a click on a header
  // looks it up there. The name column is marked ascending because the script starts out sorted
  // that way. The body stays empty until the list is opened, and then holds no more than the first
  // 1000 matching rows.
  text += "<details id=\"all\"><summary>All subtextures (" + std::to_string(out.entries.size()) +
          ")</summary><div class=\"list table\"><input type=\"text\" id=\"filter\" "
          "placeholder=\"Filter by name\" aria-label=\"Filter the list by name\" "
          "autocomplete=\"off\"><table id=\"subtextures\"><thead><tr>"
          "<th data-key=\"name\" aria-sort=\"ascending\">name</th><th data-key=\"size\">size</th>"
          "<th data-key=\"pages\">pages</th>";
  // The script adds two more cells to each row under the same condition, read from `report` in the
  // data. If these differed, the headings and the columns would no longer line up.
  if (have_report)
    text += "<th data-key=\"psnr\">PSNR</th><th data-key=\"alpha\">partial alpha</th>";
  text +=
      "</tr></thead><tbody></tbody></table><p class=\"note\" id=\"shown\"></p></div></details>\n";
  text += "<details id=\"crossing\"><summary>Crossing a page border (" + std::to_string(crossing) +
          ")</summary><ul class=\"list\"></ul></details>\n";
  // The script looks this list up when the data names a report and would fail on a missing
  // element, so it must be written in exactly that case.
  if (have_report)
    text += "<details id=\"lost\"><summary>Lost partial alpha (" + std::to_string(lost) +
            ")</summary><ul class=\"list\"></ul></details>\n";
  // The zeros here and in the aliases below are placeholders. The script groups the subtextures by
  // name and by rectangle and puts in the counts, which include each member of a group: two names
  // for one rectangle count as 2.
  text +=
      "<details id=\"duplicates\"><summary>Names given twice or more (<span "
      "class=\"count\">0</span>)</summary><ul class=\"list\"></ul></details>\n";
  text +=
      "<details id=\"aliases\"><summary>Aliases: one rectangle, more names (<span "
      "class=\"count\">0</span>)</summary><ul class=\"list\"></ul></details>\n";
  text += "</div>\n</header>\n<main id=\"view\">\n<div id=\"frame\">\n";
  // The number of rows is given to the style here and to the script in the data, and both must be
  // the same value, because the page pictures are placed by one and the sprites by the other. The
  // script appends the sprites inside this element.
  text += "<div id=\"atlas\" style=\"--z:1;--rows:" + std::to_string(rows) + "\">\n";
  // The header goes out before the wait for the encoder, and `text` is then used again for each
  // page.
  page.write(text);

  // The thread's results are shared without a lock, so neither `pngs` nor `encoding_failed` may be
  // read above this line. The exception is checked first, because after a failure `pngs` may not
  // have been filled at all and indexing it would be wrong.
  encoding.join();
  if (encoding_failed) std::rethrow_exception(encoding_failed);
  for (size_t k = 0; k < page_count; ++k) {
    // Page k starts at k / page_count of the height, and the label and the seam use the same
    // figure, so the three stay aligned at any zoom.
    std::string top = percent(double(k * page_side), double(rows));
    std::string file = page_file_name(int(k));
    text = "<div class=\"page\" style=\"top:" + top +
           "%;height:" + percent(page_side, double(rows)) + "%\">";
    std::vector<uint8_t> png;
    if (!out.pages[k].empty()) {
      std::fprintf(err, "Encoding page %zu as PNG ...\n", k);
      // Lack of memory stops the whole output, while another encoding failure costs just this one
      // picture. The two are told apart by the text of the reason, so this string must stay the
      // same as the one the encoder gives.
      if (!pngs[k].bytes && pngs[k].why == "not enough memory") throw std::bad_alloc();
      // The bytes are moved out of the result, so that a large PNG is not copied before it is
      // turned into base64.
      png = std::move(pngs[k].bytes).value_or(std::vector<uint8_t>());
    }
    // An empty `png` means that the page had no bytes or that its encoding gave none; both end in
    // the same notice. The script collects just the img elements with a page number, so the
    // comparison draws nothing for such a page.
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
    // The label stands beside the page at the same top, outside the atlas's left edge. It is
    // written for an unread page as well: its fill comes from the index, and its opaque share is
    // 0.
    text += "</div>\n<div class=\"label\" style=\"top:" + top + "%\"><b>page " + std::to_string(k) +
            "</b>" + html_escape(file) + "<br>fill " +
            format_number(100.0 * double(counts[k].covered) / (page_side * atlas_width), "%.1f") +
            "%<br>opaque " +
            format_number(100.0 * double(counts[k].opaque) / (page_side * atlas_width), "%.1f") +
            "%</div>\n";
    // A seam marks a border between two pages, so the first page has none at its top: three pages
    // have two seams.
    if (k > 0) text += "<div class=\"seam\" style=\"top:" + top + "%\"></div>\n";
    page.write(text);
  }
  // Closes the atlas, the frame and the scrolling view. The tooltip stands outside them, because
  // it is placed in window coordinates and must not scroll or be clipped with the pictures.
  text = "</div>\n</div>\n</main>\n<div id=\"tip\" role=\"tooltip\" hidden></div>\n";
  // The presence of this box is the script's switch for comparing. With it, the script also parses
  // the sources element, so the two must be written under the same condition; without it, picking
  // a sprite changes just the address. The script tells the canvases apart by data-side and writes
  // into the element right after each, so a caption has to follow its canvas directly.
  if (have_report)
    text +=
        "<aside id=\"compare\" hidden aria-label=\"The sprite picked: its source beside the "
        "target\"><div class=\"name\"></div><div class=\"pair\"><figure><canvas "
        "data-side=\"source\"></canvas><figcaption>8-bit source</figcaption></figure><figure>"
        "<canvas data-side=\"target\"></canvas><figcaption>what the target "
        "shows</figcaption></figure></div></aside>\n";

  // The data: the sprite elements are made from it by the script.
  text += "<script type=\"application/json\" id=\"data\">{\"dir\":" + script_json(out.dir) +
          ",\"report\":" + (have_report ? script_json(report_path) : "null") +
          ",\"rows\":" + std::to_string(rows) + ",\"side\":" + std::to_string(page_side) +
          ",\n\"pages\":[";
  // The separator chosen by the conditional is a plain char pointer, so the text after it is made
  // a std::string for the + to join them.
  for (size_t k = 0; k < page_count; ++k)
    text += (k ? "," : "") + std::string("{\"file\":") + script_json(page_file_name(int(k))) +
            ",\"fill\":" + fraction(counts[k].covered) +
            ",\"opaque\":" + fraction(counts[k].opaque) + "}";
  text += "],\n\"subs\":[";
  // The entries are written one at a time from here on, so the text for tens of thousands of them
  // is never held at once.
  page.write(text);
  // An entry is an array read by position, so the order of the values here and the indices in the
  // script must change together. A sprite without a report entry has five values, such as
  // ["hero",0,0,32,48], and one with an entry has ten; the script takes a length above five to
  // mean that the report names it. An entry's place in the array is its sprite's number throughout
  // the script.
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const index_entry& e = out.entries[i];
    text = i ? ",\n[" : "\n[";
    append_text_or_hex(text, e.name);
    text += "," + std::to_string(e.x) + "," + std::to_string(e.y) + "," + std::to_string(e.width) +
            "," + std::to_string(e.height);
    // The lookup is by rectangle and not by name, so two names for the same rectangle both get the
    // values of the one report entry.
    if (auto r = report.find({e.x, e.y, e.width, e.height}); r != report.end()) {
      const report_entry& q = r->second;
      text += ",";
      append_text_or_hex(text, q.path);
      // Missing counts are written as 0 to keep the later values in their places. The last two
      // values are read together: for a null PSNR the script shows "no error" if the mean squared
      // error is 0, and "no opaque pixel" otherwise.
      text += "," + std::to_string((long long)q.partial_alpha.value_or(0)) + "," +
              std::to_string((long long)q.opaque.value_or(0)) + "," + json_number(q.psnr) + "," +
              json_number(q.mean_squared_error);
    }
    text += "]";
    page.write(text);
  }
  // Ends the array of subtextures and the object around it, which was opened before the loop.
  page.write("]}</script>\n");
  // The sources have to be complete before the script below, which parses them as it starts.
  if (have_report) write_sources(page, out, report, err);
  // The script is written as it is, with no escaping, because a script element's text is not
  // decoded by the browser; it must therefore never contain that element's end tag.
  page.write("<script>");
  page.write(page_script);
  page.write("</script>\n</body>\n</html>\n");
}

}  // namespace

// Returns false in two different cases: when the page could not be written, and when it was
// written but the report did not fit the output. A caller cannot take false to mean that there is
// no file. The errors caught below are reported on `err` and do not reach the caller as
// exceptions.
bool write_html(const output_dir& out, const std::string& report_path, const std::string& html_path,
                int jobs, std::FILE* err) {
  // Cleared by a mismatch that does not stop the work, while a failure that does returns false
  // directly.
  bool ok = true;
  try {
    // The report's subtextures by rectangle (rectangles of one output do
    // not meet, so each names one subtexture).
    std::map<rectangle, report_entry> report;
    // An empty path means no report was asked for, and the map stays empty. A report that cannot
    // be loaded ends the call here, before the output is opened.
    if (!report_path.empty()) {
      std::optional<std::vector<report_entry>> entries = load_report(report_path, out, err);
      if (!entries) return false;
      // The key is a copy of the four numbers, finished before emplace() starts to move the entry
      // into the map. Should a rectangle come twice, emplace() keeps the first entry.
      for (report_entry& entry : *entries)
        report.emplace(rectangle{entry.x, entry.y, entry.width, entry.height}, std::move(entry));
      size_t matched = 0;
      for (const index_entry& e : out.entries)
        matched += report.count({e.x, e.y, e.width, e.height});
      if (matched < report.size()) {
        std::fprintf(err, "%s: %zu of its subtextures have no rectangle in %s\n",
                     report_path.c_str(), report.size() - matched, out.dir.c_str());
        // The page is still made with the entries that do match; just the return value tells of
        // the others.
        ok = false;
      }
    }
    // Opened after the report has been read, so a bad report does not get as far as the output
    // file.
    file_stream page(html_path, "Error opening %s for writing\n");
    write_page(page, out, report_path, report, jobs, err);
    // Reached only if write_page() returned normally, so a page cut short by an exception is not
    // finished as if it were whole.
    page.finish();
  } catch (const fatal_error& error) {
    std::fputs(error.what(), err);
    return false;
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "%s: not written, not enough memory\n", html_path.c_str());
    return false;
  } catch (const std::system_error& error) {  // a thread that could not be started
    // The standard library reports a thread that cannot be started for want of resources as
    // resource_unavailable_try_again, so that code is put under memory as well. Any other code is
    // printed with the system's own text.
    bool memory = error.code() == std::errc::not_enough_memory ||
                  error.code() == std::errc::resource_unavailable_try_again;
    std::fprintf(err, "%s: not written, %s\n", html_path.c_str(),
                 memory ? "not enough memory" : error.what());
    return false;
  }
  // Each path that gave up has returned by now, so this line appears just for a finished file,
  // including one whose report did not fully match and for which false is returned.
  std::fprintf(err, "Wrote %s\n", html_path.c_str());
  return ok;
}

}  // namespace texpage::view
