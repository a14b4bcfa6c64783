// The owner of a shop after its first purchase and sales: the dashboard with the day's
// figures and the chart of the last 30 days (its table too), then what to buy and the stock
// on hand reached from the navigation, each looked at on a phone and on a desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { serverAndBrowser, repoRoot } from '../lib/harness.mjs';
import { buildShop, call } from '../lib/shop.mjs';
import { PHONE, DESKTOP, auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();
const shots = process.env.QM_SCREENSHOTS || join(repoRoot, 'build', 'e2e-screenshots');

test('the owner reads the day on the dashboard, then what to buy and what is on the shelf', async () => {
  mkdirSync(shots, { recursive: true });
  const u = shared.server.url;
  const context = await shared.browser.newContext({ locale: 'en-US', viewport: DESKTOP });
  const page = await context.newPage();
  try {
    // Ten teas bought at 12.50; two sold today for 50.00 (35 in cash, 15 on account).
    const ids = await buildShop(page, u);
    const more = await call(page, 'POST', '/sales/create', {
      customer_id: ids.customer, lines: [{ item_id: ids.tea, qty: 1, unit_price: 25 }],
      payments: [{ method: 'cash', amount: 25, account_id: ids.cash }],
    });
    assert.equal(more.status, 200, JSON.stringify(more.body));
    await call(page, 'POST', '/settings/ccy', { ccy: 'TMT' }, { form: true });

    await page.goto(u + '/dashboard');
    assert.equal((await page.locator('[data-role=sales-today]').textContent()).trim(), '75.00');
    assert.equal((await page.locator('[data-role=sales-count]').textContent()).trim(), '2');
    assert.equal((await page.locator('[data-role=inventory]').textContent()).trim(), '87.50');
    assert.equal((await page.locator('[data-role=open-checks]').textContent()).trim(), '1');
    // The chart: thirty bars, named and described, today's the tallest, its table the same.
    const chart = page.locator('[data-role=takings-chart] svg');
    assert.equal(await chart.locator('rect').count(), 30);
    assert.equal(await chart.getAttribute('role'), 'img');
    assert.match(await chart.locator('desc').textContent(), /75\.00 in all/);
    const heights = await chart.locator('rect').evaluateAll((rs) => rs.map((r) => Number(r.getAttribute('height'))));
    assert.equal(Math.max(...heights), heights[29]);
    await page.locator('[data-role=takings-chart] summary').click();
    const today = page.locator('[data-role=takings-chart] tr[data-day]').last();
    await today.waitFor();
    assert.equal((await today.locator('td.num').textContent()).trim(), '75.00');
    for (const [name, size] of [['360', PHONE], ['1280', DESKTOP]]) {
      await page.setViewportSize(size);
      const box = await chart.boundingBox();
      assert.ok(box.width > 200 && box.width <= size.width, `the chart fits ${name} px: ${box.width}`);
      await page.screenshot({ path: join(shots, `dashboard-owner-${name}.png`), fullPage: true });
    }
    await auditPage(page, '/dashboard with sales and its chart');

    // What to buy, from the reports section: 3 sold on the only day of sales, 7 left.
    await Promise.all([page.waitForURL('**/reports'), page.click('nav.sections a[href="/reports"]')]);
    await Promise.all([page.waitForURL('**/reports/to-buy'), page.click('a.page-card[href="/reports/to-buy"]')]);
    const tea = page.locator(`table[data-role=to-buy] tr[data-item-id="${ids.tea}"]`);
    assert.equal((await tea.locator('[data-role=days-left]').textContent()).trim(), '2.3');
    assert.equal((await tea.locator('[data-role=suggest]').textContent()).trim(), '83');
    assert.match(await tea.textContent(), /Beans & Co/);
    await page.screenshot({ path: join(shots, 'to-buy-owner-1280.png'), fullPage: true });

    // Stock on hand: the tea's seven at 12.50.
    await page.goto(u + '/reports');
    await Promise.all([page.waitForURL('**/reports/stock'), page.click('a.page-card[href="/reports/stock"]')]);
    assert.equal((await page.locator('[data-role=total]').textContent()).trim(), '87.50');
    assert.equal(await page.locator(`table[data-role=stock] tr[data-item-id="${ids.tea}"]`).count(), 1);
    await page.setViewportSize(PHONE);
    await page.screenshot({ path: join(shots, 'stock-owner-360.png'), fullPage: true });
  } finally {
    await context.close();
  }
});
