// The till through its own page: a day opened with a float, a table check of a latte with oat
// milk in a large size, a croissant and a water, moved to another table, paid in cash and by
// card with change, its receipt, refunds, the day closed on a blind count and its Z report.
// Then the network failing under the cashier: a line whose answer is lost after the server
// kept it, and a close whose first two requests never arrive, ending with one line and one
// sale. And the stock badges of the tiles as bottles come in and lines promise them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, text } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';
import { tillSuite, newShop, call, openTill, tapItem, lines, pay, reason, openDay } from '../lib/till.mjs';

const withTill = tillSuite();
const shots = process.env.QM_SCREENSHOTS || join(repoRoot, 'build', 'e2e-screenshots');

test('a till day: table check, split payment, receipt, refund, blind close and Z report', () => withTill(async ({ page, context, u }) => {
    await newShop(page, u);
    for (const label of ['5', '6']) {
      const table = await call(page, 'POST', '/fnb/tables', { label, seats: 4 });
      assert.equal(table.status, 200, JSON.stringify(table.data));
    }

    // The day opens with a float of 100 from the till itself.
    await openTill(page, u);
    assert.equal(await page.locator('[data-role=day-banner]').isVisible(), true);
    await openDay(page, '100');

    // A check on table 5, from the tables view.
    await page.click('[data-view=tables]');
    await page.waitForSelector('.till-table[data-state=free]');
    await auditPage(page, 'till tables');
    await page.locator('.till-table[data-state=free]', { hasText: '5' }).click();
    await page.waitForFunction(() => /\b5\b/.test(document.querySelector('[data-role=check-title]').textContent));

    // A large latte with oat milk through the option picker, a croissant and a water.
    await tapItem(page, 'Latte');
    const mods = page.locator('dialog[data-role=mods-dialog]');
    await mods.waitFor({ state: 'visible' });
    await mods.locator('[data-role=mods-add]').click({ force: true });  // the size is required: refused here
    assert.equal(await mods.locator('[data-role=mods-error]').textContent(), text('till.err.required_group', 'en').replace('{group}', 'Size'));
    await mods.locator('label', { hasText: 'Large' }).locator('input').check();
    await mods.locator('label', { hasText: 'Oat' }).locator('input').check();
    assert.equal(await mods.locator('[data-role=mods-price]').textContent(), '35.00');
    await auditPage(page, 'till options');
    await mods.locator('[data-role=mods-add]').click();
    await tapItem(page, 'Butter Croissant');
    await tapItem(page, 'Still Water');
    await page.waitForFunction(() => document.querySelectorAll('[data-role=lines] li[data-line-id]').length === 3 &&
      !document.querySelector('[data-role=lines] li[data-pending]'));
    assert.equal(await page.textContent('[data-role=total]'), '61.00');
    assert.match(await lines(page).first().textContent(), /Large, Oat/);

    // The guests move to table 6.
    await page.click('[data-role=move-btn]');
    await page.locator('dialog[data-role=move-dialog] .till-table', { hasText: '6' }).click();
    await page.waitForFunction(() => /\b6\b/.test(document.querySelector('[data-role=check-title]').textContent));
    const floor = (await call(page, 'GET', '/fnb/floor')).data;
    const held = Object.fromEntries(floor.areas.flatMap((a) => a.tables).map((tb) => [tb.label, tb.check && tb.check.total_tmt]));
    assert.deepEqual(held, { 5: null, 6: 61 });

    mkdirSync(shots, { recursive: true });
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: width > 500 ? 800 : 780 });
      await page.screenshot({ path: join(shots, `till-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    // 21 by card, the cash payment takes the other 40 by itself; 50 handed over gives 10 change.
    const done = await pay(page, [['cash', null], ['card', '21']], '50', true);
    assert.match(await done.locator('[data-role=done-title]').textContent(), /S[A-Z]*-\d{8}-\d{4}/);
    assert.equal(await done.locator('[data-role=done-change]').textContent(), '10.00');
    const receiptUrl = await done.locator('[data-role=receipt-link]').getAttribute('href');
    const saleId = Number(receiptUrl.split('/').pop());

    // The receipt, as the cashier prints it.
    const receipt = await context.newPage();
    await receipt.goto(u + receiptUrl);
    await receipt.emulateMedia({ media: 'print' });
    assert.equal(await receipt.locator('table[data-role=receipt-lines] tbody tr').count(), 3);
    assert.match(await receipt.locator('table[data-role=receipt-lines]').textContent(), /Large[\s\S]*Oat/);
    assert.equal((await receipt.textContent('[data-role=change]')).trim(), '10.00');
    await receipt.close();

    // A sale split over two accounts goes back through the back office, the till says so.
    await page.click('[data-role=recent-btn]');
    await page.locator(`[data-role=recent-list] li[data-sale-id="${saleId}"] button`).click();
    await reason(page, 'Still Water');
    await page.waitForSelector('[data-role=error]:not([hidden])');
    assert.equal(await page.textContent('[data-role=error]'), text('till.err.split_tender_refund', 'en'));

    // A takeaway water paid in cash is refunded from the till.
    await page.click('[data-role=new-takeaway]');
    await tapItem(page, 'Still Water');
    await page.waitForFunction(() => document.querySelectorAll('[data-role=lines] li[data-line-id]').length === 1);
    const second = await pay(page, [['cash', '8']], '10');
    assert.equal(await second.locator('[data-role=done-change]').textContent(), '2.00');
    await second.locator('[data-role=done-refund]').click();
    await reason(page, 'Still Water');
    // An earlier notice (the day opened) may still be on screen: wait for this one's text.
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-role=notice]');
      return box && !box.hidden && box.textContent.startsWith('Refund ');
    });
    assert.match(await page.textContent('[data-role=notice]'), /^Refund .+ recorded$/);
    const secondId = Number((await second.locator('[data-role=receipt-link]').getAttribute('href')).split('/').pop());
    const after = await call(page, 'GET', `/receipt/${secondId}/json`);
    assert.equal(after.data.refunded_line_ids.length, 1);

    // The day closes on a blind count: 100 + 40 + 8 − 8 = 140 expected, 140 counted.
    await page.click('[data-role=day-btn]');
    await page.fill('[data-role=counted]', '140');
    await page.locator('dialog[data-role=day-dialog] button[value=close]').click();
    await page.waitForSelector('[data-role=day-result]:not([hidden])');
    assert.equal(await page.textContent('[data-role=expected]'), '140.00');
    assert.equal(await page.textContent('[data-role=over-short]'), '0.00');
    const zUrl = await page.getAttribute('[data-role=z-link]', 'href');
    await page.goto(u + zUrl);
    const zFigure = async (role) => (await page.textContent(`[data-role=z-report] [data-role=${role}]`)).trim();
    assert.deepEqual({
      sales: await zFigure('sales'), cash: await zFigure('tender-cash'), card: await zFigure('tender-card'),
      refunds: await zFigure('refunds'), expected: await zFigure('expected'), counted: await zFigure('counted'),
      overShort: await zFigure('over-short'),
    }, { sales: '2 · 69.00', cash: '48.00', card: '21.00', refunds: '1 · 8.00', expected: '140.00', counted: '140.00', overShort: '0.00' });
}));

test('the network drops under the cashier: one line, one sale', () => withTill(async ({ page, context, u }) => {
    await newShop(page, u);
    await openTill(page, u);

    // The server keeps the line but its answer never reaches the page: the till reads the
    // check again, finds the line and does not send it twice.
    let lost = 0;
    await page.route('**/fnb/checks/*/lines', async (route) => {
      if (lost++ === 0) { await route.fetch(); await route.abort('connectionreset'); } else await route.continue();
    });
    await tapItem(page, 'Butter Croissant');
    await page.waitForFunction(() => document.querySelectorAll('[data-role=lines] li[data-line-id]').length === 1 &&
      !document.querySelector('[data-role=lines] li[data-pending]'));
    assert.equal(lost, 1);
    const checkId = await page.evaluate(() => Number(sessionStorage.getItem('qm-till-check')));
    const check = await call(page, 'GET', '/fnb/checks/' + checkId);
    assert.equal(check.data.lines.length, 1);

    // The first two close requests never arrive: the page says it is retrying and closes the
    // check on the third.
    let dropped = 0;
    await page.route('**/fnb/checks/*/close', (route) => (dropped++ < 2 ? route.abort('internetdisconnected') : route.continue()));
    const retrying = page.waitForFunction(() => /retrying/.test(document.querySelector('[data-role=net]').textContent));
    const done = await pay(page, [['cash', '18']], '20');
    await retrying;
    assert.equal(dropped, 3);
    const saleId = Number((await done.locator('[data-role=receipt-link]').getAttribute('href')).split('/').pop());
    assert.equal((await call(page, 'GET', `/receipt/${saleId}/json`)).data.sale.total_tmt, 18);
    assert.equal((await call(page, 'GET', `/receipt/${saleId + 1}/json`)).status, 404);
    const closed = await call(page, 'GET', '/fnb/checks/' + checkId);
    assert.equal(closed.data.status, 'closed');
    assert.equal(await page.locator('[data-role=net]').isHidden(), true);
}));

test('stock badges follow purchases and open checks; names stay text', () => withTill(async ({ page, context, u }) => {
    await newShop(page, u);
    // Two bottles of still water come in from a supplier.
    await page.goto(u + '/suppliers');
    const party = page.locator('form[data-role=new-party]');
    await party.locator('input[name=name]').fill('Springs Ltd');
    await Promise.all([page.waitForURL(/\/suppliers$/), party.locator('button[type=submit]').first().click()]);
    const supplierId = (await page.locator('table[data-role=parties] tr', { hasText: 'Springs Ltd' }).locator('a').getAttribute('href')).split('/').pop();
    await page.goto(u + '/purchases/new');
    const warehouseId = await page.evaluate(() =>
      document.getElementById('purchase-line').content.querySelector('[data-field=warehouse_id] option').value);
    const bottle = (await call(page, 'GET', '/api/items/search?q=' + encodeURIComponent('Still water bottle'))).data[0];
    const bought = await call(page, 'POST', '/purchases/save', {
      supplier_id: supplierId, doc_date: '', currency: '', fx_rate: '1', pay_account_id: '', paid_tmt: '0', notes: '',
      lines: [{ item_id: String(bottle.id), warehouse_id: warehouseId, qty: '2', unit_cost: '3', retail: '', wholesale: '' }],
    });
    assert.equal(bought.status, 200, JSON.stringify(bought.data));

    await openTill(page, u);
    const badge = () => page.locator('.till-tile', { has: page.locator('.till-tile-name', { hasText: /^Still Water$/ }) })
      .locator('[data-role=badge]');
    await page.fill('[data-role=search]', 'Still Water');
    assert.equal(await badge().textContent(), text('till.n_left', 'en').replace('{n}', '2'));
    await tapItem(page, 'Still Water');
    await page.waitForFunction((want) => [...document.querySelectorAll('.till-tile [data-role=badge]')].some((b) => b.textContent === want),
      text('till.n_left', 'en').replace('{n}', '1'));
    await tapItem(page, 'Still Water');
    await page.waitForFunction((want) => [...document.querySelectorAll('.till-tile [data-role=badge]')].some((b) => b.textContent === want),
      text('till.out', 'en'));
    assert.equal(await page.locator('.till-tile.is-out').count(), 1);

    // Names are shown as the staff typed them, never read as markup.
    const label = '<img src=x onerror="window.pwned=1">7';
    assert.equal((await call(page, 'POST', '/fnb/tables', { label })).status, 200);
    await page.click('[data-view=tables]');
    await page.waitForSelector('.till-table[data-state=free]');
    assert.equal(await page.locator('.till-table-label').first().textContent(), label);
    assert.equal(await page.locator('[data-role=floor] img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
}));
