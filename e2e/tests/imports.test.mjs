// A new shop brings its shelves and its contacts in from spreadsheets: the opening stock
// template downloaded, 200 items filled in (saved by LibreOffice), checked, previewed and
// confirmed twice in a row (one import), then the contacts with their balances; the books
// checker finds nothing and the balance sheet reconciles. The import pages at both widths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serverAndBrowser, setUpShop, submit, serverBinary } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

// A workbook LibreOffice makes from CSV text, as a person saving from Calc would.
function xlsxFromCsv(csv) {
  const dir = mkdtempSync(join(tmpdir(), 'qm-imp-'));
  writeFileSync(join(dir, 'stock.csv'), csv);
  execFileSync('soffice', ['--headless', '--norestore', '--infilter=CSV:44,34,76,1', '--convert-to', 'xlsx',
    '--outdir', dir, join(dir, 'stock.csv')], { env: { ...process.env, HOME: join(dir, 'home') }, stdio: 'ignore' });
  const out = join(dir, 'stock.xlsx');
  assert.ok(existsSync(out), 'LibreOffice wrote the workbook');
  return out;
}

test('opening stock and contacts imported once, the books sound', async () => {
  const u = shared.server.url;
  const context = await shared.browser.newContext({ locale: 'en-US', acceptDownloads: true });
  const page = await context.newPage();
  try {
    await setUpShop(page, u);
    await page.evaluate(() => fetch('/settings/lang', { method: 'POST', body: new URLSearchParams({ lang: 'en' }) }));
    await page.goto(u + '/onboarding/import');
    await Promise.all([page.waitForURL('**/inventory/opening'), page.click('[data-way=inventory] a')]);
    await auditPage(page);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-role=template]')]);
    assert.equal(download.suggestedFilename(), 'Quillmar_Opening_Inventory_template.xlsx');
    assert.equal(readFileSync(await download.path()).subarray(0, 2).toString(), 'PK');

    let csv = 'name,barcode,unit,quantity,unit_cost,sell_price,wholesale_price,warehouse_code\n';
    for (let i = 1; i <= 200; i++) csv += `Item ${i},BC${1000 + i},pcs,${i},2.5,4,,\n`;
    const upload = page.locator('form[data-role=import-upload]');
    await upload.locator('input[type=file]').setInputFiles(xlsxFromCsv(csv));
    await submit(page, upload, /\/inventory\/opening\/upload$/);
    assert.equal(await page.locator('table[data-role=import-rows] tbody tr').count(), 200);
    await auditPage(page, 'opening preview');

    // Two clicks in a row: the second post is answered "already submitted", nothing doubled.
    const confirm = page.locator('form[data-role=import-confirm]');
    const posts = [];
    page.on('response', (r) => { if (r.url().endsWith('/inventory/opening/confirm')) posts.push(r.status()); });
    await confirm.evaluate((f) => { f.requestSubmit(); });
    await confirm.evaluate((f) => { f.requestSubmit(); }).catch(() => {});
    await page.waitForSelector('[data-role=import-done], [data-role=import-errors]');
    await page.goBack();
    await page.waitForSelector('form[data-role=import-confirm]');
    await Promise.all([page.waitForEvent('load'), page.locator('form[data-role=import-confirm] button[type=submit]').click()]);
    assert.match(await page.textContent('[data-role=import-errors]'), /already submitted or expired/);
    assert.ok(posts.includes(409), 'a second confirmation was refused');

    // The contacts with their balances.
    await page.goto(u + '/contacts/import');
    await auditPage(page);
    const people = 'type (C/S),name,phone,address,tax_id,opening_balance\nC,Bahar,,,,1200\nS,Mill,,,,-800\n';
    const cu = page.locator('form[data-role=import-upload]');
    await cu.locator('input[type=file]').setInputFiles(xlsxFromCsv(people));
    await submit(page, cu, /\/contacts\/import\/upload$/);
    await auditPage(page, 'contacts preview');
    await submit(page, page.locator('form[data-role=import-confirm]'), /\/contacts\/import\/confirm$/);
    assert.match(await page.textContent('[data-role=import-done]'), /2 contacts created, 2 with an opening balance/);

    const db = join(shared.server.dataDir, 'quillmar.db');
    const q = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, sql], { encoding: 'utf8' }).trim();
    assert.equal(q('SELECT COUNT(*) FROM lot'), '200');
    assert.equal(q('SELECT CAST(SUM(qty_received) AS INTEGER) FROM lot'), String(200 * 201 / 2));

    await page.goto(u + '/reports/balance-sheet');
    assert.equal(await page.locator('section[data-role=recon]').getAttribute('data-reconciled'), 'yes');
    const books = execFileSync(serverBinary(), ['--check-books', db],
      { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    assert.match(books, /no violations/);
  } finally {
    await context.close();
  }
});
