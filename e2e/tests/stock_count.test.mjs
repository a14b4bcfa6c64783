// A stock count on the count form as a counter uses it: every item of the warehouse loaded,
// items found by the search, a shortage and a surplus typed in and saved as they go, the
// draft still there after a reload, the count completed and then reversed — with the books
// checked at the end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { serverAndBrowser, setUpShop, call, serverBinary } from '../lib/harness.mjs';

const shared = serverAndBrowser();
const ITEMS = 60;

test('count a warehouse: load all, search, shortage and surplus, reload, complete, reverse', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    await setUpShop(page, u);
    await page.evaluate(() => fetch('/settings/lang', { method: 'POST', body: new URLSearchParams({ lang: 'en' }) }));
    const ids = [];
    for (let i = 1; i <= ITEMS; i++) {
      const name = 'Item ' + String(i).padStart(3, '0');
      const r = await page.evaluate(async (n) => {
        const res = await fetch('/items/save', { method: 'POST', body: new URLSearchParams({ name: n, retail_tmt: '5' }) });
        return res.url;
      }, name);
      ids.push(Number(new URL(r).pathname.split('/').pop()));
    }
    await page.goto(u + '/suppliers');
    const supplier = await page.evaluate(async () => {
      const res = await fetch('/parties/new', { method: 'POST', body: new URLSearchParams({ type: 'S', name: 'Beans & Co' }) });
      return res.status;
    });
    assert.ok(supplier < 400);
    await page.goto(u + '/suppliers');
    const supplierId = Number((await page.locator('table[data-role=parties] tr', { hasText: 'Beans & Co' })
      .locator('a').first().getAttribute('href')).split('/').pop());
    await page.goto(u + '/purchases/new');
    const warehouseId = await page.evaluate(() =>
      document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
    const bought = await call(page, 'POST', '/purchases/save', {
      supplier_id: String(supplierId), doc_date: '', currency: '', fx_rate: '1', paid_tmt: '0', notes: '',
      lines: ids.map((id) => ({ item_id: String(id), warehouse_id: warehouseId, qty: '10', unit_cost: '2' })),
    });
    assert.equal(bought.status, 200, JSON.stringify(bought.data));

    page.on('dialog', (d) => d.accept());
    await page.goto(u + '/stock-counts/new');
    await page.waitForSelector('#count-form[data-ready="1"]');
    const state = page.locator('[data-role=save-state]');
    await page.click('[data-role=load-all]');
    await page.waitForFunction((n) => document.querySelectorAll('tr[data-role=line]').length === n, ITEMS);

    // The search narrows the lines; a shortage of 3 on one item, a surplus of 2 on another.
    const count = async (name, qty) => {
      await page.fill('[data-role=search]', name);
      const rows = page.locator('tr[data-role=line]:not([hidden])');
      await page.waitForFunction(() => document.querySelectorAll('tr[data-role=line]:not([hidden])').length === 1);
      assert.equal(await rows.count(), 1);
      const saved = page.waitForResponse((r) => r.url().endsWith('/stock-counts/save') && r.status() === 200);
      await page.locator('[data-role=search]').press('Enter');
      await rows.locator('[data-field=counted]').fill(qty);
      await saved;
    };
    await count('Item 007', '7');
    await count('item 042', '12');
    // A negative count is not sent: the form says why and keeps it unsaved until corrected.
    await page.fill('[data-role=search]', 'Item 010');
    const ten = page.locator('tr[data-role=line]:not([hidden]) [data-field=counted]');
    await ten.fill('-2');
    await page.waitForSelector('[data-role=error]:not([hidden])');
    assert.equal(await state.getAttribute('data-state'), 'unsaved');
    await ten.fill('');
    await page.fill('[data-role=search]', 'item 042');
    await page.waitForSelector('[data-role=save-state][data-state=saved]');
    assert.equal(await page.locator('tr[data-role=line]:not([hidden])').locator('[data-field=variance]').textContent(), '2');
    assert.match(page.url(), /\/stock-counts\/new\?cid=\d+$/);
    const cid = Number(new URL(page.url()).searchParams.get('cid'));

    // The draft survives a reload: the counted lines, their frozen book and the counts.
    await page.reload();
    await page.waitForSelector('#count-form[data-ready="1"]');
    assert.equal(await state.getAttribute('data-state'), 'saved');
    const lines = await page.$$eval('tr[data-role=line]', (rows) => rows.map((r) => [
      r.querySelector('[data-field=name]').textContent, r.querySelector('[data-field=book]').textContent,
      r.querySelector('[data-field=counted]').value, r.querySelector('[data-field=variance]').textContent]));
    assert.deepEqual(lines, [['Item 007', '10', '7', '-3'], ['Item 042', '10', '12', '2']]);
    assert.ok(await page.locator('select[name=warehouse_id]').isDisabled());

    // Complete: the document page with the shrink and the surplus.
    await Promise.all([page.waitForURL('**/stock-counts/' + cid), page.click('[data-role=complete]')]);
    assert.equal((await page.locator('[data-role=shrink]').textContent()).trim(), '6.00');
    assert.equal((await page.locator('[data-role=surplus]').textContent()).trim(), '4.00');
    assert.equal(await page.locator('[data-role=capped]').count(), 0);

    // Reverse it.
    await page.locator('details[data-role=reverse] summary').click();
    await Promise.all([page.waitForEvent('load'), page.locator('details[data-role=reverse] button[type=submit]').click()]);
    assert.equal(new URL(page.url()).pathname, '/stock-counts/' + cid);
    assert.match(await page.locator('.flash').first().textContent(), /Stock count reversed/);
    assert.equal(await page.locator('section[data-status=reversed]').count(), 1);

    const books = execFileSync(serverBinary(), ['--check-books', join(shared.server.dataDir, 'quillmar.db')],
      { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    assert.match(books, /no violations/);
  } finally {
    await context.close();
  }
});
