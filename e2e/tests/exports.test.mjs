// The consolidated workbook as a manager gets it: after a few documents, the export page
// builds it on the background worker, follows the build and offers the download, which is a
// workbook; the report pages' own download links give workbooks too. The page passes the
// accessibility check at both widths before and after the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { serverAndBrowser, setUpShop } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

// The download's bytes, checked to be an XLSX package (a zip holding the workbook part).
async function workbookOf(download) {
  const bytes = readFileSync(await download.path());
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK', 'not a zip');
  assert.ok(bytes.includes('xl/workbook.xml'), 'no workbook part');
  return bytes;
}

test('the consolidated workbook: build it, follow it, download it; report pages download theirs', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US', acceptDownloads: true });
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    await setUpShop(page, u);
    await page.evaluate(() => fetch('/settings/lang', { method: 'POST', body: new URLSearchParams({ lang: 'en' }) }));
    for (const [type, name, balance] of [['C', 'Aman', '100'], ['S', 'Roastery', '250']]) {
      const made = await page.evaluate(async ([t, n, b]) => (await fetch('/parties/new', {
        method: 'POST', body: new URLSearchParams({ type: t, name: n, opening_balance_tmt: b }),
      })).status, [type, name, balance]);
      assert.ok(made < 400, 'party answered ' + made);
    }

    await page.goto(u + '/reports/all');
    await auditPage(page, '/reports/all before a build');
    assert.equal(await page.locator('[data-role=export-download]').count(), 0);
    await Promise.all([page.waitForEvent('load'), page.click('[data-role=export-start]')]);
    assert.equal(new URL(page.url()).pathname, '/reports/all');
    // Running or already done: the page reloads itself until the download is offered.
    await page.waitForSelector('[data-role=export-ready] [data-role=export-download]', { timeout: 60000 });
    await auditPage(page, '/reports/all with the workbook ready');
    await page.screenshot({ path: '/tmp/export_all_ready.png', fullPage: true });
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('[data-role=export-download]')]);
    assert.match(dl.suggestedFilename(), /^Quillmar_AllReports_\d{4}-\d{2}-\d{2}_to_\d{4}-\d{2}-\d{2}\.xlsx$/);
    const bytes = await workbookOf(dl);
    assert.ok(bytes.length > 5000, 'a workbook of ' + bytes.length + ' bytes');

    // Handed over once: the page offers a new build again.
    await page.goto(u + '/reports/all');
    assert.equal(await page.locator('[data-role=export-download]').count(), 0);

    await page.goto(u + '/reports/aged');
    const [aged] = await Promise.all([page.waitForEvent('download'), page.click('[data-role=export-xlsx]')]);
    assert.match(aged.suggestedFilename(), /^Quillmar_AgedReceivables_\d{4}-\d{2}-\d{2}\.xlsx$/);
    await workbookOf(aged);
  } finally {
    await context.close();
  }
});
