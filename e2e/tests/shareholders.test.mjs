// The owners' page through the real forms: the administrator sets a 60/40 split (adding a
// row, the running total following the typing, a refused 99.99% kept as typed), records a
// capital injection split by those shares, pays a dividend to one partner and finds both
// in the equity transactions, then voids the dividend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, setUpShop, submit } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

test('set the split, inject capital, pay a dividend', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    await setUpShop(page, u, { currency: 'tmt' });
    await page.goto(u + '/shareholders');
    const split = page.locator('form[data-role=split-form]');
    const rows = split.locator('tr[data-role=split-row]');
    const total = split.locator('[data-role=split-total]');
    assert.equal(await rows.count(), 1);
    await rows.nth(0).locator('input[name=code]').fill('ak');
    await rows.nth(0).locator('input[name=name]').fill('Akmyrat');
    await rows.nth(0).locator('input[name=share_pct]').fill('60');
    await split.locator('[data-role=add-row]').click();
    assert.equal(await rows.count(), 2);
    await rows.nth(1).locator('input[name=code]').fill('BE');
    await rows.nth(1).locator('input[name=name]').fill('Berdi');
    await rows.nth(1).locator('input[name=share_pct]').fill('39,99');
    assert.equal(await total.textContent(), '99.99');
    await checkA11y(page);

    // Short of 100%: refused, and the form comes back as typed.
    await submit(page, split, /\/shareholders$/);
    assert.match(await split.locator('[data-role=split-error]').textContent(), /got 99\.99%/);
    assert.equal(await rows.nth(1).locator('input[name=share_pct]').inputValue(), '39,99');
    await rows.nth(1).locator('input[name=share_pct]').fill('40');
    assert.equal(await total.textContent(), '100.00');
    await submit(page, split, /\/shareholders$/);
    assert.equal(await page.locator('[data-role=split-error]').count(), 0);
    const partner = (code) => page.locator(`table[data-role=shareholders] tr[data-code=${code}]`);
    assert.equal((await partner('AK').locator('[data-role=share]').textContent()).trim(), '60.00');

    // 1000 into the cash account, split 600 / 400.
    const inject = page.locator('form[data-role=inject-form]');
    await inject.locator('input[name=amount]').fill('1000');
    await inject.locator('input[name=notes]').fill('Seed money');
    await submit(page, inject, /\/shareholders$/);
    assert.match(await page.locator('.flashes').textContent(), /Capital injection recorded/);
    assert.equal((await partner('AK').locator('[data-role=capital-tmt]').textContent()).trim(), '600.00');
    assert.equal((await partner('BE').locator('[data-role=capital-tmt]').textContent()).trim(), '400.00');

    // A dividend of 150 to Berdi from the cash the injection brought.
    const dividend = page.locator('form[data-role=dividend-form]');
    await dividend.locator('select[name=shareholder_code]').selectOption('BE');
    await dividend.locator('input[name=amount_tmt]').fill('150');
    await submit(page, dividend, /\/shareholders$/);
    assert.match(await page.locator('.flashes').textContent(), /Dividend paid/);
    assert.equal((await partner('BE').locator('[data-role=dividends]').textContent()).trim(), '150.00');
    const txns = page.locator('table[data-role=equity-txns] tbody tr');
    assert.equal(await txns.count(), 2);
    assert.match(await txns.nth(0).textContent(), /DIV-\d{8}-0001[\s\S]*Berdi \(BE\)/);
    assert.match(await txns.nth(1).textContent(), /Seed money/);
    await checkA11y(page);

    // The dividend voided from the page.
    await txns.nth(0).locator('summary').click();
    await submit(page, txns.nth(0).locator('form[data-role=void]'), /\/shareholders$/);
    assert.equal(await txns.count(), 1);
    assert.equal((await partner('BE').locator('[data-role=dividends]').textContent()).trim(), '0.00');
  } finally {
    await context.close();
  }
});
