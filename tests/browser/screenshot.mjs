// A picture of a texpage-view --html page in headless Chromium, as the
// README shows it: the table of every subtexture sorted by PSNR, the worst
// first, and the sprite of row ROW (default 1) picked (with a report, its
// source beside what the target shows), at the zoom ZOOM (default 2).
//   node screenshot.mjs PAGE.html OUT.png [ZOOM [ROW]]
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {open_browser} from './browser.mjs';

const [pagePath, outPath, zoom = '2', row = '1'] = process.argv.slice(2);
const {browser, page} = await open_browser();
try {
  await page.goto(pathToFileURL(path.resolve(pagePath)).href, {waitUntil: 'load'});
  await page.click(`input[name=zoom][value="${zoom}"]`);
  await page.evaluate(() => { document.getElementById('all').open = true; });
  await page.click('th[data-key=psnr]');
  await page.click(`#subtextures tbody tr:nth-child(${row}) [data-go]`);
  await page.evaluate(() => { document.getElementById('all').open = true; });
  await page.evaluate(() => document.activeElement.blur());
  await page.mouse.move(1, 1);
  await new Promise(done => setTimeout(done, 300));
  await page.screenshot({path: outPath});
} finally {
  await browser.close();
}
