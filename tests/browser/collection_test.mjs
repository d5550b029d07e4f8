// Loads the page that texpage-view --html wrote for a collection folder in
// headless Chromium and checks its choice of set: the chooser lists every
// set, the page shows set 0 with its sprites and pictures, choosing a set
// opens PAGE.html?set=K with that set's, PAGE.html?set=K#NAME opens with
// the sprite picked, and no script error.
//   node collection_test.mjs PAGE.html INDEX.json
// INDEX.json is what texpage-view --json printed for the collection.
// Prints each check; exits 1 on a failure.
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {checker, open_browser} from './browser.mjs';

const [pagePath, indexPath] = process.argv.slice(2);
const sets = JSON.parse(fs.readFileSync(indexPath, 'utf8')).sets;
const pageUrl = pathToFileURL(path.resolve(pagePath)).href;

const {check, failures} = checker();

const {browser, page} = await open_browser();
try {
  const errors = [];
  page.on('pageerror', e => errors.push('page error: ' + e.message));
  page.on('console', m => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
  // What the page shows: the set chosen, its heading, sprite names and
  // pictures, and the sprite picked.
  const shown = () => page.evaluate(() => ({
    chosen: document.getElementById('set').value,
    options: document.getElementById('set').options.length,
    inHeader: !!document.querySelector('header #set'),
    heading: document.querySelector('h1').textContent,
    names: [...document.querySelectorAll('#atlas .s')].map(s => s.dataset.name).sort(),
    pictures: document.querySelectorAll('#atlas img[data-page]').length,
    current: document.querySelector('.s.current')?.dataset.name ?? null,
  }));
  const names = set => set.subtextures.map(s => s.name).sort();
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  await page.goto(pageUrl, {waitUntil: 'load'});
  let view = await shown();
  check(view.options === sets.length, `the chooser lists the ${sets.length} sets`);
  check(view.inHeader, 'the chooser stands in the header');
  check(view.chosen === '0' && view.heading.endsWith('/' + sets[0].dir), 'set 0 is shown first');
  check(same(view.names, names(sets[0])), "set 0's sprites, one element each");
  check(view.pictures === sets[0].pages.length, "set 0's pages as pictures");

  const last = sets.length - 1;
  await Promise.all([
    page.waitForNavigation({waitUntil: 'load'}),
    page.select('#set', String(last)),
  ]);
  view = await shown();
  check(new URL(page.url()).search === `?set=${last}`, `choosing set ${last} opens ?set=${last}`);
  check(view.chosen === String(last) && view.heading.endsWith('/' + sets[last].dir),
        `set ${last} is shown`);
  check(same(view.names, names(sets[last])), `set ${last}'s sprites, one element each`);
  check(view.pictures === sets[last].pages.length, `set ${last}'s pages as pictures`);

  const sprite = sets[last].subtextures[0].name;
  await page.goto(`${pageUrl}?set=${last}#${encodeURIComponent(sprite)}`, {waitUntil: 'load'});
  view = await shown();
  check(view.chosen === String(last) && view.current === sprite,
        `?set=${last}#NAME opens set ${last} with ${sprite} picked`);

  await page.goto(`${pageUrl}?set=99`, {waitUntil: 'load'});
  view = await shown();
  check(view.chosen === '0', 'a set that is not there shows set 0');
  check(errors.length === 0, 'no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
} finally {
  await browser.close();
}
process.exit(failures() ? 1 : 0);
