// Headless Chromium for the page's checks and timings: Debian's chromium
// (or $CHROMIUM), one 1280 x 800 tab; and the checks' tally.
import puppeteer from 'puppeteer-core';

export async function open_browser() {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    protocolTimeout: 600000,
  });
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 800});
  return {browser, page};
}

// A page test's checks: check(ok, what) prints each ("ok" or "FAIL" and
// what it checks); failures() counts those that failed.
export function checker() {
  let failed = 0;
  const check = (ok, what) => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failed++;
  };
  return {check, failures: () => failed};
}
