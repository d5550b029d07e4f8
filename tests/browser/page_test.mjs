// Loads one page that texpage-view --html wrote in headless Chromium and
// checks what a person and a tool rely on: one element per subtexture at its
// rectangle, one image per page holding the page's PNG, the search, the
// tooltip on hover and focus, the lists, the zoom; no script error and no
// request for anything outside the file.
//   node page_test.mjs PAGE.html INDEX.json PNG_DIR [REPORT.json]
// INDEX.json is what texpage-view --json printed for the same output, PNG_DIR
// what texpage-view --png wrote, REPORT.json what texpage --report wrote.
// Prints each check and the load and search times; exits 1 on a failure.
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {open_browser} from './browser.mjs';

const [pagePath, indexPath, pngDir, reportPath] = process.argv.slice(2);
const index = JSON.parse(fs.readFileSync(indexPath, 'utf8'));
const report = reportPath ? JSON.parse(fs.readFileSync(reportPath, 'utf8')) : null;
const subs = index.subtextures;
const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
const side = 1024;

let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
};

const {browser, page} = await open_browser();
try {
  const errors = [], outside = [];
  page.on('pageerror', e => errors.push('page error: ' + e.message));
  page.on('console', m => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
  await page.setRequestInterception(true);
  page.on('request', request => {
    const url = request.url();
    if (url === pageUrl || url.startsWith('data:')) return request.continue();
    outside.push(url);
    return request.abort();
  });

  const started = performance.now();
  await page.goto(pageUrl, {waitUntil: 'load', timeout: 120000});
  await page.evaluate(() => new Promise(done => requestAnimationFrame(() => setTimeout(done))));
  const loadMs = performance.now() - started;

  // Structure: the head, one element per sprite, one per page.
  const head = await page.evaluate(() => ({
    doctype: document.doctype && document.doctype.name,
    charset: document.characterSet,
    title: document.title,
  }));
  check(head.doctype === 'html' && head.charset === 'UTF-8' && head.title.length > 0,
        `HTML5 page with charset and title (${JSON.stringify(head)})`);

  // By index number; the positions relative to the atlas.
  const shown = await page.evaluate(() => {
    const atlas = document.getElementById('atlas').getBoundingClientRect(), out = [];
    for (const el of document.querySelectorAll('[data-name]')) {
      const box = el.getBoundingClientRect();
      out[+el.dataset.i] = [el.dataset.name, box.left - atlas.left, box.top - atlas.top, box.width, box.height];
    }
    return out;
  });
  const count = await page.evaluate(() => document.querySelectorAll('[data-name]').length);
  check(count === subs.length, `${count} sprite elements for ${subs.length} subtextures`);
  const misplaced = subs.filter((s, i) => {
    const e = shown[i];
    return !e || e[0] !== s.name || Math.abs(e[1] - s.x) > 0.5 || Math.abs(e[2] - s.y) > 0.5 ||
           Math.abs(e[3] - s.width) > 0.5 || Math.abs(e[4] - s.height) > 0.5;
  });
  check(misplaced.length === 0, 'every element has its name and lies on its rectangle' +
        (misplaced.length ? ` (first wrong: ${JSON.stringify(misplaced[0])})` : ''));

  const pages = await page.evaluate(() => [...document.querySelectorAll('[data-page]')].map(el => ({
    page: +el.dataset.page, src: el.src || '', width: el.naturalWidth, height: el.naturalHeight,
    rendering: getComputedStyle(el).imageRendering})));
  check(pages.length === index.pages.length, `${pages.length} page images for ${index.pages.length} pages`);
  for (const p of pages) {
    const png = fs.readFileSync(path.join(pngDir, `page-${p.page.toString(16)}.png`));
    const prefix = 'data:image/png;base64,';
    const embedded = p.src.startsWith(prefix) ? Buffer.from(p.src.slice(prefix.length), 'base64') : null;
    check(embedded && embedded.equals(png) && p.width === side && p.height === side &&
          p.rendering === 'pixelated',
          `page ${p.page}: decoded ${p.width}x${p.height}, pixelated, the bytes of --png's page-${p.page.toString(16)}.png`);
  }

  // Search: an exact name is found first, marked and scrolled into view.
  const search = async text => {
    await page.$eval('input[type=search]', (box, value) => {
      box.value = value;
      box.dispatchEvent(new Event('input', {bubbles: true}));
    }, text);
    return page.evaluate(() => {
      const current = document.querySelector('.found.current');
      const view = document.getElementById('view').getBoundingClientRect();
      const box = current && current.getBoundingClientRect();
      return {
        found: [...document.querySelectorAll('.found')].map(el => el.dataset.name),
        current: current && current.dataset.name,
        inView: !!box && box.right > view.left && box.left < view.right &&
                box.bottom > view.top && box.top < view.bottom,
        tip: document.querySelector('[role=tooltip]').textContent,
      };
    });
  };
  const targets = [subs[subs.length - 1], subs[Math.floor(subs.length / 2)], subs[0]];
  let searchMs = 0;
  for (const s of targets) {
    const t0 = performance.now();
    const got = await search(s.name);
    searchMs = Math.max(searchMs, performance.now() - t0);
    check(got.current === s.name && got.found.includes(s.name) && got.inView &&
          got.tip.includes(s.name),
          `search ${JSON.stringify(s.name)}: marked found, first, in view, in the tooltip`);
  }
  const needle = subs[Math.floor(subs.length / 3)].name.slice(0, 3).toUpperCase();
  const want = subs.filter(s => s.name.toLowerCase().includes(needle.toLowerCase())).length;
  const some = await search(needle);
  check(some.found.length === want, `search ${JSON.stringify(needle)}: ${some.found.length} found, ${want} names hold it`);
  const none = await search('\u0001no such sprite\u0001');
  check(none.found.length === 0, 'a search for no name marks none');
  await search('');

  // Tooltip on hover and on focus.
  const reported = new Map((report ? report.subtextures : []).map(r =>
    [`${r.x},${r.y},${r.width},${r.height}`, r]));
  const tipFor = s => {
    const parts = [s.name, `${s.x}, ${s.y}, ${s.width} x ${s.height}`];
    if (s.name_hex) parts.push(s.name_hex);
    for (let row = s.y; row < s.y + s.height; row = (Math.floor(row / side) + 1) * side)
      parts.push(`page ${Math.floor(row / side)}: row ${row % side}`);
    const r = reported.get(`${s.x},${s.y},${s.width},${s.height}`);
    if (r) {
      parts.push(r.path);
      parts.push(r.psnr_db !== null ? r.psnr_db.toFixed(2) + ' dB' : 'PSNR');
      parts.push(`partial alpha: ${r.partial_alpha_pixels} pixel`);
    }
    return parts;
  };
  const crossing = subs.filter(s => s.height > 0 && Math.floor(s.y / side) !== Math.floor((s.y + s.height - 1) / side));
  const hovered = [...new Set([subs[0], subs[subs.length - 1], crossing[0], subs.find(s => s.name_hex)].filter(Boolean))];
  for (const s of hovered) {
    const selector = `[data-i="${subs.indexOf(s)}"]`;
    await page.$eval(selector, el => el.scrollIntoView({block: 'center', inline: 'center'}));
    await page.hover(selector);
    const tip = await page.$eval('[role=tooltip]', el => ({hidden: el.hidden, text: el.textContent}));
    const missing = tipFor(s).filter(part => !tip.text.includes(part));
    check(!tip.hidden && missing.length === 0,
          `hover ${JSON.stringify(s.name)}: tooltip shows ${missing.length ? 'all but ' + JSON.stringify(missing) + ' in ' + JSON.stringify(tip.text) : 'name, rectangle, pages' + (report ? ', path, PSNR, partial alpha' : '')}`);
  }
  await page.mouse.move(1, 1);
  const s = subs[subs.length - 1];
  await page.$eval(`[data-i="${subs.length - 1}"]`, el => el.focus());
  const focusTip = await page.$eval('[role=tooltip]', el => ({hidden: el.hidden, text: el.textContent}));
  check(!focusTip.hidden && focusTip.text.includes(s.name), `focus ${JSON.stringify(s.name)}: tooltip shows it`);

  // The lists: sprites across a page border, and (with a report) those that
  // lost partial alpha; a click goes to the sprite.
  const openList = id => page.evaluate(id => {
    const details = document.getElementById(id);
    if (!details) return null;
    details.open = true;
    return new Promise(done => setTimeout(() =>
      done([...details.querySelectorAll('.list button')].map(b => b.textContent)), 50));
  }, id);
  const crossingShown = await openList('crossing');
  check(JSON.stringify(crossingShown) === JSON.stringify(crossing.map(s => s.name)),
        `crossing list: ${crossingShown.length} sprites, ${crossing.length} cross a page border`);
  if (report) {
    const lost = report.subtextures.filter(r => r.partial_alpha_pixels > 0).map(r => r.name);
    const lostShown = await openList('lost');
    check(JSON.stringify(lostShown) === JSON.stringify(lost),
          `lost-alpha list: ${lostShown ? lostShown.length : 'no'} sprites, ${lost.length} in the report`);
    if (lost.length) {
      await page.click('#lost .list button');
      const picked = await page.evaluate(() => document.activeElement.dataset.name);
      check(picked === lost[0], `a click on the list focuses ${JSON.stringify(lost[0])}`);
    }
  }

  // Zoom: 2x and 4x double and quadruple everything, pixels kept sharp.
  for (const z of [2, 4, 1]) {
    await page.click(`input[name=zoom][value="${z}"]`);
    const got = await page.evaluate(() => {
      const el = document.querySelector('[data-i="0"]'), img = document.querySelector('[data-page]');
      const atlas = document.getElementById('atlas').getBoundingClientRect(), box = el.getBoundingClientRect();
      return [box.left - atlas.left, box.top - atlas.top, box.width, box.height, img.getBoundingClientRect().width];
    });
    const f = subs[0];
    const want = [f.x * z, f.y * z, f.width * z, f.height * z, side * z];
    check(got.every((v, k) => Math.abs(v - want[k]) <= 0.5), `zoom ${z}x: ${JSON.stringify(got)}`);
  }

  check(errors.length === 0, 'no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
  check(outside.length === 0, 'no request outside the file' + (outside.length ? ': ' + outside.join(' ') : ''));
  const bytes = fs.statSync(pagePath).size;
  console.log(`${subs.length} subtextures, ${index.pages.length} pages, ${(bytes / 1e6).toFixed(2)} MB: ` +
              `loaded in ${loadMs.toFixed(0)} ms, slowest exact search ${searchMs.toFixed(0)} ms`);
} finally {
  await browser.close();
}
console.log(failures ? `${failures} checks failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
