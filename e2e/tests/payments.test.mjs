// A customer receipt through the real pages: an administrator adds a customer who owes an
// opening balance, records a receipt from them, opens the printable voucher and finds the
// opening balance it covered, then voids the receipt and sees the balance restored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, submit } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('record a receipt, print its voucher, void it', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  try {
    await page.goto(server.url + '/setup');
    await page.fill('input[name=company]', 'Kofe Öý');
    await page.fill('input[name=full_name]', 'Aýna Owner');
    await page.fill('input[name=username]', 'owner');
    await page.fill('input[name=password]', 'secret-1');
    await page.fill('input[name=currency]', 'tmt');
    await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);

    // A customer who owes 120 from before the shop went live.
    await page.goto(server.url + '/customers');
    const partyForm = page.locator('form[data-role=new-party]');
    await partyForm.locator('input[name=name]').fill('Merdan Aga');
    await partyForm.locator('input[name=opening_balance_tmt]').fill('120');
    await submit(page, partyForm, /\/customers$/);
    const link = page.locator('table[data-role=parties] tr', { hasText: 'Merdan Aga' }).locator('a');
    const customerId = Number((await link.getAttribute('href')).split('/').pop());

    // The receipt of 50 in cash.
    await page.goto(server.url + '/payments');
    await checkA11y(page);
    await Promise.all([page.waitForURL(/\/payments\/new\?direction=in/), page.click('[data-role=new-in]')]);
    const form = page.locator('form[data-role=payment-form]');
    await form.locator('select[name=party_id]').selectOption(String(customerId));
    await form.locator('input[name=amount_tmt]').fill('50');
    await checkA11y(page);
    await submit(page, form, /\/payments\/\d+\/receipt\?auto_print=1$/);

    // The voucher shows the amount and the opening balance it covered.
    const voucher = page.locator('section.voucher');
    assert.match(await voucher.locator('h1').textContent(), /PAY-\d{8}-0001/);
    assert.equal((await voucher.locator('[data-role=amount]').textContent()).trim(), '50.00');
    assert.match(await voucher.locator('[data-role=party]').textContent(), /Merdan Aga/);
    const covered = voucher.locator('table[data-role=covered-docs] tbody tr');
    assert.equal(await covered.count(), 1);
    assert.match(await covered.textContent(), /Opening AR balance/);
    assert.equal((await covered.locator('[data-role=applied]').textContent()).trim(), '50.00');
    await checkA11y(page);

    await page.goto(server.url + '/parties/' + customerId);
    assert.equal((await page.textContent('[data-role=balance]')).trim(), '70.00');

    // Void it from the detail page: the balance is 120 again.
    await page.goto(server.url + '/payments');
    const row = page.locator('table[data-role=payments] tr[data-payment-id]');
    assert.equal(await row.count(), 1);
    await Promise.all([page.waitForURL(/\/payments\/\d+$/), row.locator('a').first().click()]);
    await checkA11y(page);
    await page.locator('details[data-role=void] summary').click();
    await submit(page, page.locator('details[data-role=void] form'), /\/payments$/);
    assert.equal(await page.locator('table[data-role=payments] tr[data-status=reversed]').count(), 1);
    await page.goto(server.url + '/parties/' + customerId);
    assert.equal((await page.textContent('[data-role=balance]')).trim(), '120.00');
  } finally {
    await context.close();
    await server.stop();
  }
});
