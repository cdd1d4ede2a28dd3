// SPDX-License-Identifier: MIT
// The page of velk-matrix --html in Debian's chromium, headless, driven by puppeteer-core: the
// counts, a cell's diff, the same change named once, a changed line followed to its script line,
// a comparison with another selection that holds hostile text, a long diff collapsed, a redacted
// file, the filters and the coverage view; a screenshot goes to the artifact directory.
//   node report_test.js PAGE.html ARTIFACT-DIR CHROMIUM
'use strict';
const path = require('path');
const puppeteer = require('puppeteer-core');

const [pagePath, artifacts, chromium] = process.argv.slice(2);
let failed = 0;
function check(what, ok, detail) {
  if (ok) console.log('ok: ' + what);
  else { console.log('FAIL: ' + what + (detail === undefined ? '' : ': ' + JSON.stringify(detail))); failed = 1; }
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // As root chromium runs only without its sandbox; no GPU here.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--allow-file-access-from-files'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    const errors = [], requests = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('request', (r) => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:')) requests.push(r.url()); });
    await page.goto('file://' + path.resolve(pagePath));
    await page.waitForSelector('html[data-ready]', { timeout: 10000 });

    const counts = await page.$$eval('#counts .count', (cards) =>
      Object.fromEntries(cards.map((c) => [c.id.replace('count-', ''), c.dataset.count])));
    check('the counts', JSON.stringify(counts) === JSON.stringify({ selections: '5', passed: '1', failed: '1', changed: '3', files: '3' }), counts);

    // The grid's cell of a selection and a file, found by their names.
    const cell = async (selection, file) => page.evaluate((selection, file) => {
      const heads = [...document.querySelectorAll('#grid thead th')].map((th) => th.textContent);
      const row = [...document.querySelectorAll('#grid tbody tr')].find((tr) => tr.firstChild.textContent === selection);
      if (!row || heads.indexOf(file) < 0) return null;
      const td = row.children[heads.indexOf(file)];
      return { status: td.textContent, i: td.dataset.i, c: td.dataset.c };
    }, selection, file);
    const open = async (selection, file) => {
      const found = await cell(selection, file);
      await page.click('#grid td[data-i="' + found.i + '"][data-c="' + found.c + '"]');
      await page.waitForSelector('#detail:not([hidden])');
      return found;
    };
    const statuses = {};
    for (const name of ['h1', 'h3', 'h4', 'h5']) statuses[name] = (await cell(name, 'etc/app.conf')).status;
    check('the cells\' statuses', JSON.stringify(statuses) === JSON.stringify({ h1: 'changed', h3: 'same', h4: 'same', h5: 'failed' }), statuses);

    await open('h1', 'etc/app.conf');
    const detail = await page.$eval('#detail', (d) => ({
      title: d.querySelector('h2').textContent,
      added: [...d.querySelectorAll('.diff .add')].map((r) => r.firstChild.textContent),
      removed: [...d.querySelectorAll('.diff .del')].map((r) => r.firstChild.textContent),
      same: (d.querySelector('.same-in') || {}).textContent || '',
    }));
    check('a click on a cell shows its diff', detail.title === 'h1 \u2014 etc/app.conf' &&
      detail.added.includes('+feature=off') && detail.removed.includes('-feature=on'), detail);
    check('the same change is shown once, with its selections', detail.same.includes('The same change is in 2 selections') &&
      detail.same.includes('h1, h2'), detail.same);
    await page.screenshot({ path: path.join(artifacts, 'page.png'), fullPage: true });

    await page.click('#detail .add a.origin');
    await page.waitForSelector('#script-view:not([hidden]) .picked');
    const picked = await page.evaluate(() => ({
      pick: document.getElementById('script-pick').textContent,
      line: document.querySelector('.script .picked .t').textContent,
      id: document.querySelector('.script .picked').id,
      gridShown: document.getElementById('grid').offsetParent !== null,
    }));
    check('a changed line leads to its script line and condition', picked.pick === 'site.ini(15) when A' &&
      picked.line.includes('feature=off') && picked.id === 'src0-L15' && !picked.gridShown, picked);
    const coverage = await page.evaluate(() => ({
      summary: document.getElementById('coverage-summary').textContent,
      never: [...document.querySelectorAll('.script .never .t')].map((t) => t.textContent.trim()),
      shaded: document.querySelectorAll('.script .text').length,
    }));
    check('the coverage marks the line no selection emits', coverage.never.length === 1 &&
      coverage.never[0].endsWith('never emitted') && coverage.summary.includes('1 emitted by no selection') && coverage.shaded > 3, coverage);
    await page.screenshot({ path: path.join(artifacts, 'coverage.png'), fullPage: false });

    // Against another selection whose file holds markup: text, not elements.
    await page.click('#tabs button[data-view="grid"]');
    await open('h1', 'etc/app.conf');
    const h3 = await page.evaluate(() => [...document.querySelectorAll('#against option')].find((o) => o.textContent === 'selection h3').value);
    await page.select('#against', h3);
    const against = await page.$eval('#detail', (d) => [...d.querySelectorAll('.diff .add, .diff .del')].map((r) => r.firstChild.textContent));
    const injected = await page.evaluate(() => ({ pwned: window.pwned === undefined ? null : window.pwned, images: document.images.length }));
    check('a diff against another selection', against.includes('-evil=</script><img src=x onerror=window.pwned=1>') &&
      against.includes('+feature=off'), against);
    check('hostile output stays text', injected.pwned === null && injected.images === 0, injected);

    await page.select('#against', '-1');
    await open('h3', 'big.conf');
    const collapsed = await page.$eval('#detail', (d) => (d.querySelector('.collapsed') || {}).textContent || '');
    check('a long diff is collapsed with its count', /This diff has \d+ lines \(\+400 \u2212400\), collapsed/.test(collapsed), collapsed);
    await page.click('#detail button.show-diff');
    const shown = await page.$$eval('#detail .diff .add', (rows) => rows.length);
    check('and shown when asked', shown === 400, shown);

    await open('h1', 'etc/site.key');
    const secret = await page.$eval('#detail', (d) => d.textContent);
    const html = await page.content();
    check('a redacted file shows as changed, without content', secret.includes('redacted') && secret.includes('changed against the snapshot') &&
      !html.includes('SECRET') && !html.includes('hunter2'), secret);

    const shownRows = () => page.$$eval('#grid tbody tr', (rows) => rows.map((r) => r.firstChild.textContent));
    const shownFiles = () => page.$$eval('#grid thead th', (heads) => heads.slice(2).map((h) => h.textContent));
    await page.type('#filter-selections', 'h3');
    const one = await shownRows();
    await page.type('#filter-files', '*.conf');
    const confs = await shownFiles();
    check('the filters', JSON.stringify(one) === '["h3"]' && JSON.stringify(confs) === '["big.conf","etc/app.conf"]', { one, confs });
    await page.$eval('#filter-selections', (input) => { input.value = ''; input.dispatchEvent(new Event('input')); });
    await page.click('#filter-changed');
    const changedRows = await shownRows();
    check('only selections with a change or a failure', JSON.stringify(changedRows) === '["h1","h2","h3","h5"]', changedRows);

    await page.click('#tabs button[data-view="changes"]');
    const changes = await page.$$eval('#changes-view .change', (list) => list.map((c) => c.textContent));
    check('the changes view lists each change once', changes.some((c) => c.startsWith('etc/app.conf') && c.includes('in 2 selections: h1, h2')), changes);

    check('no script error', errors.length === 0, errors);
    check('no request outside the page', requests.length === 0, requests);
  } finally {
    await browser.close();
  }
  process.exit(failed);
})().catch((e) => { console.log('FAIL: ' + (e && e.stack || e)); process.exit(1); });
