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

  // An open list lies within the window: moved left as far as it would
  // reach past the right edge (its width is capped by the style).
  const placeList = details => {
    const list = details.querySelector('.list');
    if (!details.open || !list) return;
    list.style.left = '0px';
    const box = list.getBoundingClientRect(), over = box.right - (innerWidth - 8);
    if (over > 0) list.style.left = -Math.min(over, box.left - 8) + 'px';
  };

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
  // Where names of one rectangle are equal, each is told by its input path
  // (with the report) or its number in the index.
  const alike = (list, j) => list.filter(k => subs[k][0] === subs[j][0]).length > 1;
  const which = j => reported(subs[j]) ? subs[j][5] : 'number ' + j;
  const told = (list, j) => alike(list, j) ? `${subs[j][0]} (${which(j)})` : subs[j][0];
  const others = (list, i) => (alike(list, i) ? which(i) + ': ' : '') + 'same rectangle as ' +
      list.filter(j => j !== i).map(j => told(list, j)).join(', ');
  $('duplicates').querySelector('.count').textContent = sameName.size;
  $('aliases').querySelector('.count').textContent = sameRect.size;
  fill($('duplicates'), (s, i) => sameName.has(i), (s, i) =>
       `${sameName.get(i).indexOf(i) + 1} of ${sameName.get(i).length}: ${s[1]}, ${s[2]}, ${s[3]} x ${s[4]}`);
  fill($('aliases'), (s, i) => sameRect.has(i), (s, i) => others(sameRect.get(i), i));

  // Every subtexture in a table: sorted by a click on a header (again: the
  // other way), filtered by name; the first rows shown, a click goes to the
  // sprite.
  const shownRows = 1000;
  const table = $('subtextures'), filter = $('filter'), allList = $('all');
  const psnrKey = s => !reported(s) ? NaN : s[8] !== null ? s[8] : s[9] === 0 ? Infinity : NaN;
  // By name, a run of digits counts as its number (frame NAME_2 before
  // NAME_10); otherwise in index order, which is the names' byte order.
  let byName = null;
  const nameRanks = () => {
    if (byName) return byName;
    const parts = subs.map(s => s[0].split(/(\d+)/));
    const compare = (a, b) => {
      const p = parts[a], q = parts[b];
      for (let k = 0; k < p.length && k < q.length; ++k) {
        if (p[k] === q[k]) continue;
        if (k % 2) {  // digits
          const x = p[k].replace(/^0+/, ''), y = q[k].replace(/^0+/, '');
          if (x.length !== y.length) return x.length - y.length;
          if (x !== y) return x < y ? -1 : 1;
          continue;  // the same number written with other zeros
        }
        return a - b;  // the first text that differs: byte order
      }
      return a - b;
    };
    const order = subs.map((s, i) => i).sort(compare);
    byName = new Float64Array(subs.length);
    order.forEach((i, rank) => { byName[i] = rank; });
    return byName;
  };
  const keys = {name: i => nameRanks()[i], size: i => subs[i][3] * subs[i][4], pages: i => subs[i][2],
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
    placeList(allList);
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
  let comparing = -1, pendingCompare = 0;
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
  // Closed by its button (it lies over the sprites below it) until the next
  // sprite is picked.
  if (compare) compare.querySelector('.close').addEventListener('click', () => {
    cancelIdleCallback(pendingCompare);
    comparing = -1;
    compare.hidden = true;
  });
  // Drawn when the browser is idle: the search or the click is answered and
  // painted first.
  // The address of a sprite: #NAME for the first of its name, #NAME~K for
  // the K-th (in index order) of a name that more than one has.
  const ofName = new Map();  // name shown -> its sprites in index order
  subs.forEach((s, i) => { const list = ofName.get(s[0]); list ? list.push(i) : ofName.set(s[0], [i]); });
  const fromName = text => {
    const k = /^(.*)~([1-9][0-9]*)$/.exec(text), list = k && ofName.get(k[1]);
    if (list && +k[2] <= list.length) return list[+k[2] - 1];
    return ofName.has(text) ? ofName.get(text)[0] : -1;
  };
  const addressOf = i => {
    const name = subs[i][0], list = ofName.get(name);
    return list[0] === i && fromName(name) === i ? name : `${name}~${list.indexOf(i) + 1}`;
  };
  const picked = i => {
    history.replaceState(null, '', '#' + encodeURIComponent(addressOf(i)));
    if (!compare) return;
    cancelIdleCallback(pendingCompare);
    pendingCompare = requestIdleCallback(() => showCompare(i), {timeout: 500});
  };
  const fromAddress = () => {
    let name;
    try { name = decodeURIComponent(location.hash.slice(1)); } catch (e) { return; }
    const i = name ? fromName(name) : -1;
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
  // "fit": a whole page in the view, as the window's size changes.
  const frame = $('frame');
  const fitZoom = () => {
    const style = getComputedStyle(frame);
    const wide = view.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const high = view.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    return Math.max(1 / 16, Math.min(wide, high) / side);
  };
  const zoomOf = value => value === 'fit' ? fitZoom() : +value;
  for (const radio of document.querySelectorAll('input[name=zoom]'))
    radio.addEventListener('change', () => { zoomTo(zoomOf(radio.value)); if (compare) sizeCompare(); });
  addEventListener('resize', () => {
    const fit = document.querySelector('input[name=zoom][value=fit]');
    if (fit && fit.checked) { zoomTo(fitZoom()); if (compare) sizeCompare(); }
  });

  // (After the lists' own handlers, which fill them.)
  for (const details of document.querySelectorAll('details'))
    details.addEventListener('toggle', () => placeList(details));
  addEventListener('resize', () => { for (const d of document.querySelectorAll('details[open]')) placeList(d); });

  fromAddress();
})();
