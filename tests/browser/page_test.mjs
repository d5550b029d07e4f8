// Loads one page that texpage-view --html wrote in headless Chromium and
// checks what a person and a tool rely on: one element per subtexture at its
// rectangle, one image per page holding the page's PNG, the search, the
// tooltip on hover and focus, the lists (page border, lost alpha, names
// given twice, aliases), the table of every subtexture (sorted, filtered, a
// click going to the sprite), the background choice, the address of a
// sprite (page.html#NAME), the zoom and, with the report, the source beside
// the target; no script error and no request for anything outside the file.
//   node page_test.mjs PAGE.html INDEX.json PNG_DIR [REPORT.json [COMPARE_DIR]]
// INDEX.json is what texpage-view --json printed for the same output, PNG_DIR
// what texpage-view --png wrote, REPORT.json what texpage --report wrote,
// COMPARE_DIR what texpage-view --compare wrote with it.
// Prints each check and the load and search times; exits 1 on a failure.
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {open_browser} from './browser.mjs';

const [pagePath, indexPath, pngDir, reportPath, compareDir] = process.argv.slice(2);
const index = JSON.parse(fs.readFileSync(indexPath, 'utf8'));
const report = reportPath ? JSON.parse(fs.readFileSync(reportPath, 'utf8')) : null;
const subs = index.subtextures;
const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
const side = 1024;
// The address of sprite i: #NAME for the first of its name, #NAME~K for the
// K-th of a name more than one has.
const ofName = new Map();
subs.forEach((s, i) => ofName.has(s.name) ? ofName.get(s.name).push(i) : ofName.set(s.name, [i]));
const fromAddress = text => {
  const k = /^(.*)~([1-9][0-9]*)$/.exec(text), list = k && ofName.get(k[1]);
  return list && +k[2] <= list.length ? list[+k[2] - 1] : ofName.has(text) ? ofName.get(text)[0] : -1;
};
const addressOf = i => {
  const name = subs[i].name, list = ofName.get(name);
  return list[0] === i && fromAddress(name) === i ? name : `${name}~${list.indexOf(i) + 1}`;
};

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
    if (url.split('#')[0] === pageUrl || url.startsWith('data:')) return request.continue();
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
  // (A sprite with an alias may lie under it: not hovered.)
  const rectangles = new Map();
  for (const s of subs) {
    const key = `${s.x},${s.y},${s.width},${s.height}`;
    rectangles.set(key, (rectangles.get(key) || 0) + 1);
  }
  const alone = s => s && rectangles.get(`${s.x},${s.y},${s.width},${s.height}`) === 1;
  const hovered = [...new Set([subs[0], subs[subs.length - 1], crossing[0], subs.find(s => s.name_hex)].filter(alone))];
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

  // A click at the centre of every sprite (of a set of at most 2000; else
  // of 500 spread over it) picks that sprite, or one of the names of its
  // rectangle: no element lies over it. (The source beside the target, shown
  // once the browser is idle, is closed by its button after each.)
  const clicked = subs.length <= 2000 ? subs.map((s, i) => i) :
      Array.from({length: 500}, (_, k) => Math.floor(k * subs.length / 500));
  const missed = [];
  for (const i of clicked) {
    const s = subs[i];
    if (s.width === 0 || s.height === 0) continue;
    // Clicked once the browser has drawn the band that came into view (a
    // band out of view is skipped, its sprites not yet there to be hit).
    const at = await page.$eval(`[data-i="${i}"]`, el => {
      el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
      return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => {
        const box = el.getBoundingClientRect();
        done([box.left + box.width / 2, box.top + box.height / 2]);
      })));
    });
    await page.mouse.click(at[0], at[1]);
    const got = await page.evaluate(() => new Promise(done => requestIdleCallback(() => {
      const panel = document.getElementById('compare');
      if (panel && !panel.hidden) panel.querySelector('.close').click();
      done(+document.activeElement.dataset.i);
    }, {timeout: 1000})));
    const g = subs[got];
    if (!g || g.x !== s.x || g.y !== s.y || g.width !== s.width || g.height !== s.height)
      missed.push(s.name);
  }
  check(missed.length === 0, `a click at the centre of ${clicked.length} sprites picks each` +
        (missed.length ? ` but ${missed.length}, the first ${JSON.stringify(missed.slice(0, 3))}` : ''));
  await page.mouse.move(1, 1);
  await page.evaluate(() => document.activeElement.blur());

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

  // The names given to more than one subtexture and the aliases (one
  // rectangle, more names), listed in index order.
  const many = (key) => {
    const count = new Map();
    for (const s of subs) count.set(key(s), (count.get(key(s)) || 0) + 1);
    return subs.filter(s => count.get(key(s)) > 1).map(s => s.name);
  };
  for (const [id, want] of [['duplicates', many(s => s.name_hex || s.name)],
                            ['aliases', many(s => `${s.x},${s.y},${s.width},${s.height}`)]]) {
    const got = await openList(id);
    const count = await page.$eval(`#${id} .count`, el => +el.textContent);
    check(JSON.stringify(got) === JSON.stringify(want) && count === want.length,
          `${id} list: ${got ? got.length : 'no'} sprites (count ${count}), ${want.length} in the index`);
  }
  // Where names of one rectangle are equal, the aliases list tells them
  // apart by their input paths (the report lists the index's entries in
  // order).
  const notes = await page.evaluate(() => [...document.querySelectorAll('#aliases .note')].map(n => n.textContent));
  const ofRect = new Map();
  subs.forEach((s, i) => {
    const key = `${s.x},${s.y},${s.width},${s.height}`;
    ofRect.has(key) ? ofRect.get(key).push(i) : ofRect.set(key, [i]);
  });
  const groupOf = i => ofRect.get(`${subs[i].x},${subs[i].y},${subs[i].width},${subs[i].height}`);
  const aliased = subs.map((s, i) => i).filter(i => groupOf(i).length > 1);
  const alike = aliased.filter(i => groupOf(i).some(j => j !== i && subs[j].name === subs[i].name));
  if (report && alike.length) {
    const untold = alike.filter(i => {
      const note = notes[aliased.indexOf(i)];
      return !note || !groupOf(i).filter(j => alike.includes(j))
                                 .every(j => note.includes(report.subtextures[j].path));
    });
    check(untold.length === 0, `aliases list: ${alike.length} names alike each told by the paths of its rectangle` +
          (untold.length ? ` but ${JSON.stringify(notes[aliased.indexOf(untold[0])])}` : ''));
  }

  // The table of every subtexture: a header cell sorts it (again: the other
  // way), the filter narrows it, a click goes to the sprite and puts it in
  // the address.
  await page.evaluate(() => {
    for (const details of document.querySelectorAll('details')) details.open = false;
    document.getElementById('all').open = true;
  });
  const tableRows = () => page.evaluate(() => {
    const table = document.querySelector('table');
    return {head: [...table.tHead.querySelectorAll('th')].map(th => th.dataset.key),
            rows: [...table.tBodies[0].rows].map(tr => +tr.querySelector('[data-go]').dataset.go)};
  });
  const first = await tableRows();
  const shownRows = Math.min(1000, subs.length);
  // By name a run of digits is its number (NAME_2 before NAME_10), else
  // index order (the names' byte order).
  const natural = (a, b) => {
    const p = subs[a].name.split(/(\d+)/), q = subs[b].name.split(/(\d+)/);
    for (let k = 0; k < Math.min(p.length, q.length); ++k) {
      if (p[k] === q[k]) continue;
      if (k % 2 === 0) break;
      const d = BigInt(p[k]) - BigInt(q[k]);
      if (d !== 0n) return d < 0n ? -1 : 1;
    }
    return a - b;
  };
  const byName = subs.map((s, i) => i).sort(natural).slice(0, shownRows);
  const rowOf = new Map(first.rows.map((i, k) => [subs[i].name, k]));
  const frame = subs.find(s => /_10$/.test(s.name) && rowOf.has(s.name.replace(/10$/, '2')));
  check(first.rows.length === shownRows && JSON.stringify(first.rows) === JSON.stringify(byName) &&
        (!frame || rowOf.get(frame.name.replace(/10$/, '2')) < rowOf.get(frame.name)) &&
        first.head.join() === (report ? 'name,size,pages,psnr,alpha' : 'name,size,pages'),
        `table: ${first.rows.length} rows by name, numbers as numbers` +
        (frame ? ` (${frame.name.replace(/10$/, '2')} before ${frame.name})` : '') +
        `, headers ${first.head.join(', ')}`);
  // Every column within the window and the list, in a wide and a narrow one.
  for (const width of [1280, 800]) {
    await page.setViewport({width, height: 800});
    const edges = await page.evaluate(() => new Promise(done => {
      const all = document.getElementById('all');
      all.open = false;
      setTimeout(() => {
        all.open = true;
        setTimeout(() => {
          const list = all.querySelector('.list'), box = list.getBoundingClientRect();
          // (clientWidth is rounded to a whole pixel.)
          const right = Math.min(innerWidth, box.left + list.clientLeft + list.clientWidth);
          done([...all.querySelectorAll('th')].map(th => {
            const b = th.getBoundingClientRect();
            return [th.dataset.key, b.left >= Math.max(0, box.left) - 1 && b.right <= right + 1];
          }));
        }, 50);
      }, 0);
    }));
    const hidden = edges.filter(e => !e[1]).map(e => e[0]);
    check(hidden.length === 0, `table in a ${width}-pixel window: every column in view` +
          (hidden.length ? ` but ${hidden.join(', ')}` : ''));
  }
  await page.setViewport({width: 1280, height: 800});
  const byReport = new Map((report ? report.subtextures : []).map(r => [`${r.x},${r.y},${r.width},${r.height}`, r]));
  const psnrOf = s => {
    const r = byReport.get(`${s.x},${s.y},${s.width},${s.height}`);
    return !r ? NaN : r.psnr_db !== null ? r.psnr_db : r.mean_squared_error === 0 ? Infinity : NaN;
  };
  const sorts = [['size', s => s.width * s.height]];
  if (report) sorts.push(['psnr', psnrOf]);
  for (const [key, value] of sorts) {
    for (const way of [1, -1]) {
      await page.click(`th[data-key=${key}]`);
      const got = await tableRows();
      const values = got.rows.map(i => value(subs[i]));
      const numbers = values.filter(v => !Number.isNaN(v));
      const ordered = numbers.every((v, k) => k === 0 || v === numbers[k - 1] ||
                                              (v - numbers[k - 1]) * way > 0) &&
                      values.slice(numbers.length).every(v => Number.isNaN(v));
      const all = subs.map(value).filter(v => !Number.isNaN(v));
      const best = all.length ? (way > 0 ? Math.min(...all) : Math.max(...all)) : NaN;
      const sortState = await page.$eval(`th[data-key=${key}]`, th => th.getAttribute('aria-sort'));
      check(got.rows.length === shownRows && ordered && (Number.isNaN(best) || values[0] === best) &&
            sortState === (way > 0 ? 'ascending' : 'descending'),
            `table sorted by ${key}, ${sortState}: first ${JSON.stringify(values[0])}`);
    }
  }
  const tableNeedle = subs[Math.floor(subs.length / 2)].name.slice(0, 2);
  await page.$eval('#filter', (box, value) => {
    box.value = value;
    box.dispatchEvent(new Event('input', {bubbles: true}));
  }, tableNeedle);
  const filtered = await tableRows();
  const holding = subs.filter(s => s.name.toLowerCase().includes(tableNeedle.toLowerCase())).length;
  check(filtered.rows.length === Math.min(1000, holding) &&
        filtered.rows.every(i => subs[i].name.toLowerCase().includes(tableNeedle.toLowerCase())),
        `table filtered by ${JSON.stringify(tableNeedle)}: ${filtered.rows.length} rows, ${holding} names hold it`);
  const goTo = filtered.rows[filtered.rows.length - 1];
  await page.click(`table [data-go="${goTo}"]`);
  const went = await page.evaluate(() => ({
    current: document.querySelector('.found.current')?.dataset.i,
    focused: document.activeElement.dataset.i, hash: location.hash}));
  check(+went.current === goTo && +went.focused === goTo &&
        went.hash === '#' + encodeURIComponent(addressOf(goTo)),
        `a click in the table goes to ${JSON.stringify(subs[goTo].name)}, the address ${went.hash}`);
  await page.evaluate(() => { document.getElementById('all').open = false; });

  // The background of the pictures.
  for (const [choice, want] of [['black', 'rgb(0, 0, 0)'], ['white', 'rgb(255, 255, 255)'],
                                ['colour', 'rgb(16, 32, 48)'], ['checkerboard', 'conic']]) {
    if (choice === 'colour')
      await page.$eval('input[type=color]', box => {
        box.value = '#102030';
        box.dispatchEvent(new Event('input', {bubbles: true}));
      });
    else
      await page.click(`[data-background=${choice}]`);
    const got = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.page'));
      return style.backgroundImage + ' ' + style.backgroundColor;
    });
    const checked = await page.$eval(`[data-background=${choice}]`, el => el.checked);
    check(got.includes(want) && checked, `background ${choice}: ${got}`);
  }

  // With the report: the sprite picked, its source beside what the target
  // shows, pixel for pixel as --compare draws them, at the zoom chosen.
  if (report && compareDir) {
    const compared = [...new Set([subs[0], crossing[0], subs.find(s => s.name_hex), subs[subs.length - 1]]
        .filter(s => s && s.width > 0 && s.height > 0 && byReport.has(`${s.x},${s.y},${s.width},${s.height}`)))];
    const pictures = new Map();
    for (const s of compared) {
      for (let k = Math.floor(s.y / side); k <= Math.floor((s.y + s.height - 1) / side); ++k)
        if (!pictures.has(k))
          pictures.set(k, 'data:image/png;base64,' +
                       fs.readFileSync(path.join(compareDir, `compare-${k.toString(16)}.png`)).toString('base64'));
    }
    for (const s of compared) {
      const i = subs.indexOf(s);
      await page.evaluate(i => {
        const search = document.querySelector('input[type=search]');
        search.value = '';
        search.dispatchEvent(new Event('input', {bubbles: true}));
        document.querySelector(`[data-i="${i}"]`).click();
      }, i);
      const parts = [];
      for (let row = s.y; row < s.y + s.height; ) {
        const k = Math.floor(row / side), next = Math.min(s.y + s.height, (k + 1) * side);
        parts.push([k, row - k * side, next - row, row - s.y]);
        row = next;
      }
      let same = null;
      for (let attempt = 0; attempt < 30 && !(same && same.ok); ++attempt) {
        await new Promise(done => setTimeout(done, 100));
        same = await page.evaluate(async (s, parts, pictures) => {
          const panel = document.getElementById('compare');
          if (panel.hidden) return {ok: false, why: 'hidden'};
          const canvases = {};
          for (const c of panel.querySelectorAll('canvas')) canvases[c.dataset.side] = c;
          const picture = new Map();
          for (const [k, url] of pictures) {
            const image = new Image();
            image.src = url;
            await image.decode();
            const c = document.createElement('canvas');
            c.width = image.width;
            c.height = image.height;
            c.getContext('2d').drawImage(image, 0, 0);
            picture.set(k, c.getContext('2d'));
          }
          for (const side of ['source', 'target']) {
            const c = canvases[side];
            if (!c || c.width !== s.width || c.height !== s.height) return {ok: false, why: side + ' size'};
            const mine = c.getContext('2d');
            for (const [k, local, rows, top] of parts) {
              const a = mine.getImageData(0, top, s.width, rows).data;
              const b = picture.get(k).getImageData(side === 'source' ? 1024 + s.x : s.x, local, s.width, rows).data;
              for (let n = 0; n < a.length; ++n) if (a[n] !== b[n]) return {ok: false, why: `${side} byte ${n}`};
            }
          }
          return {ok: panel.querySelector('.name').textContent === s.name, why: 'name'};
        }, s, parts, [...pictures]);
      }
      check(same.ok, `picked ${JSON.stringify(s.name)}: source and target beside each other as --compare draws them` +
            (same.ok ? '' : ` (${same.why})`));
    }
    const last = compared[compared.length - 1];
    for (const z of [2, 1]) {
      await page.click(`input[name=zoom][value="${z}"]`);
      const size = await page.evaluate(() => [...document.querySelectorAll('#compare canvas')].map(c => c.getBoundingClientRect().width));
      check(size.every(w => Math.abs(w - last.width * z) <= 0.5), `source beside target at zoom ${z}x: ${size.join(', ')} px wide`);
    }
  }

  // Zoom: 2x and 4x double and quadruple everything, 0.5x halves it, pixels
  // kept sharp; "fit" shows a whole page in the view.
  await page.click('input[name=zoom][value="fit"]');
  const fit = await page.evaluate(() => {
    const view = document.getElementById('view'), img = document.querySelector('[data-page]').getBoundingClientRect();
    return {z: +getComputedStyle(document.getElementById('atlas')).getPropertyValue('--z'),
            fits: img.width <= view.clientWidth && img.height <= view.clientHeight};
  });
  check(fit.z > 0 && fit.z < 1 && fit.fits, `zoom fit: ${fit.z.toFixed(3)}x, a whole page in the view`);
  for (const z of [2, 4, 0.5, 1]) {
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

  // The address of a sprite: page.html#NAME opens with it found and shown.
  const linked = subs.find(s => s.name_hex) || subs[Math.floor(subs.length / 2)];
  await page.goto('about:blank');
  await page.goto(pageUrl + '#' + encodeURIComponent(linked.name), {waitUntil: 'load', timeout: 120000});
  await page.evaluate(() => new Promise(done => requestAnimationFrame(() => setTimeout(done))));
  const opened = await page.evaluate(() => {
    const current = document.querySelector('.found.current');
    const view = document.getElementById('view').getBoundingClientRect();
    const box = current && current.getBoundingClientRect();
    return {name: current && current.dataset.name,
            inView: !!box && box.right > view.left && box.left < view.right &&
                    box.bottom > view.top && box.top < view.bottom,
            tip: document.querySelector('[role=tooltip]').textContent};
  });
  check(opened.name === linked.name && opened.inView && opened.tip.includes(linked.name),
        `the address #${encodeURIComponent(linked.name)} opens with ${JSON.stringify(linked.name)} found, in view, in the tooltip`);

  // #NAME~K opens with the K-th sprite of a name more than one has.
  const later = [...ofName.values()].filter(list => list.length > 1).map(list => list[list.length - 1])[0];
  if (later !== undefined) {
    await page.goto('about:blank');
    await page.goto(pageUrl + '#' + encodeURIComponent(addressOf(later)), {waitUntil: 'load', timeout: 120000});
    await page.evaluate(() => new Promise(done => requestAnimationFrame(() => setTimeout(done))));
    const current = await page.evaluate(() => document.querySelector('.found.current')?.dataset.i);
    check(+current === later, `the address #${encodeURIComponent(addressOf(later))} opens with sprite ${later}`);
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
