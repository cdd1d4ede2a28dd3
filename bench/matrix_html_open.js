// SPDX-License-Identifier: MIT
// Opens a page of velk-matrix --html in Debian's chromium RUNS times, each in a fresh tab, and
// prints per run the milliseconds from the start of navigation until the page marks itself
// usable (counts and grid drawn), and until the frame after that mark is painted.
//   node bench/matrix_html_open.js PAGE.html RUNS CHROMIUM   (puppeteer-core found by NODE_PATH)
'use strict';
const path = require('path');
const puppeteer = require('puppeteer-core');

const [pagePath, runs, chromium] = process.argv.slice(2);
(async () => {
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
  try {
    for (let run = 0; run < Number(runs); ++run) {
      const page = await browser.newPage();
      await page.setViewport({ width: 1400, height: 900 });
      await page.goto('file://' + path.resolve(pagePath), { waitUntil: 'domcontentloaded' });
      await page.waitForSelector('html[data-ready]', { timeout: 30000 });
      const times = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() =>
        setTimeout(() => done({ ready: window.velkReadyAt, painted: performance.now(),
          rows: document.querySelectorAll('#grid tbody tr').length })))));
      console.log(`run ${run + 1}: usable ${times.ready.toFixed(1)} ms, painted ${times.painted.toFixed(1)} ms, ${times.rows} rows`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
