// Times a texpage-view --html page in headless Chromium: from the start of
// the navigation to the first frame after the load event, and, for each name
// given, from the search box's input event to the next frame (the sprite
// marked, scrolled to and painted). Prints one line of figures in ms.
//   node measure.mjs PAGE.html NAME...
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {open_browser} from './browser.mjs';

const [pagePath, ...names] = process.argv.slice(2);
const {browser, page} = await open_browser();
try {
  const t0 = performance.now();
  await page.goto(pathToFileURL(path.resolve(pagePath)).href, {waitUntil: 'load', timeout: 120000});
  await page.evaluate(() => new Promise(done => requestAnimationFrame(() => setTimeout(done))));
  const figures = [`load ${(performance.now() - t0).toFixed(0)}`];
  for (const name of names) {
    const ms = await page.evaluate(name => {
      const box = document.querySelector('input[type=search]'), start = performance.now();
      box.value = name;
      box.dispatchEvent(new Event('input', {bubbles: true}));
      if (!document.querySelector('.found')) return -1;
      return new Promise(done => requestAnimationFrame(() => setTimeout(() => done(performance.now() - start))));
    }, name);
    figures.push(`search ${name} ${ms.toFixed(0)}`);
  }
  console.log(figures.join(', '));
} finally {
  await browser.close();
}
