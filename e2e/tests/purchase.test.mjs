// A purchase received through the real pages: an administrator sets the shop up, adds a
// supplier and two items, puts money in the till's cash account, receives both items with
// part paid in cash, and finds the goods, the debt and the cash movement where they belong.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, submit, text } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function newItem(page, url, name) {
  await page.goto(url + '/items/new');
  const form = page.locator('form[data-role=item-form]');
  await form.locator('input[name=name]').fill(name);
  await submit(page, form, /\/items\/\d+$/);
  return Number(new URL(page.url()).pathname.split('/').pop());
}

async function pickItem(row, text) {
  await row.locator('[data-field=item_search]').fill(text);
  const hit = row.locator('[data-role=hits] button', { hasText: text });
  await hit.first().click();
}

test('receive a purchase with part paid in cash', async () => {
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

    // The supplier.
    await page.goto(server.url + '/suppliers');
    const partyForm = page.locator('form[data-role=new-party]');
    await partyForm.locator('input[name=name]').fill('Beans & Co');
    await submit(page, partyForm, /\/suppliers$/);
    const supplierLink = page.locator('table[data-role=parties] tr', { hasText: 'Beans & Co' }).locator('a');
    const supplierId = Number((await supplierLink.getAttribute('href')).split('/').pop());

    // Two items.
    const teaId = await newItem(page, server.url, 'Green tea');
    const jamId = await newItem(page, server.url, 'Cherry jam');

    // Money into the cash account, so it can pay.
    await page.goto(server.url + '/accounts');
    const cashRow = page.locator('tr[data-account-id]', { has: page.locator('input[name=code][value="CASH"]') });
    await cashRow.locator('details summary').click();
    const adjust = cashRow.locator('form[data-role=adjust]');
    await adjust.locator('select[name=direction]').selectOption('in');
    await adjust.locator('input[name=amount_tmt]').fill('500');
    await submit(page, adjust, /\/accounts$/);
    assert.equal((await cashRow.locator('[data-role=balance]').textContent()).trim(), '500.00');
    const cashId = await cashRow.getAttribute('data-account-id');

    // The purchase: 10 × 12.50 of tea and 4 × 20 of jam, 100 paid from the cash.
    await page.goto(server.url + '/purchases/new');
    const form = page.locator('form[data-role=purchase-form]');
    await form.locator('select[name=supplier_id]').selectOption(String(supplierId));
    await form.locator('select[name=pay_account_id]').selectOption(cashId);
    await form.locator('input[name=paid_tmt]').fill('100');
    const first = form.locator('tr[data-role=line]').nth(0);
    await pickItem(first, 'Green tea');
    await first.locator('[data-field=qty]').fill('10');
    await first.locator('[data-field=unit_cost]').fill('12.50');
    await form.locator('[data-role=add-line]').click();
    const second = form.locator('tr[data-role=line]').nth(1);
    await pickItem(second, 'Cherry jam');
    await second.locator('[data-field=qty]').fill('4');
    await second.locator('[data-field=unit_cost]').fill('20');
    assert.equal((await form.locator('[data-role=doc-total]').textContent()).trim(), '205.00');
    await checkA11y(page);
    await Promise.all([page.waitForURL(/\/purchases\/\d+$/), form.locator('[data-role=save]').click()]);

    // The document.
    const doc = page.locator('section.purchase-detail');
    assert.match(await doc.locator('h1').textContent(), /P-\d{8}-0001/);
    assert.equal(await doc.locator('table[data-role=purchase-lines] tbody tr').count(), 2);
    assert.equal((await doc.locator('[data-role=total]').textContent()).trim(), '205.00');
    assert.match(await doc.locator('[data-role=paid]').textContent(), /100\.00 · Cash/);
    assert.equal((await doc.locator('[data-role=outstanding]').textContent()).trim(), '105.00');
    assert.match(await doc.locator('[data-role=supplier]').textContent(), /Beans & Co/);
    await checkA11y(page);

    // The item page shows the new lot.
    await page.goto(server.url + '/items/' + teaId);
    const lot = page.locator('section[data-role=lots] tbody tr');
    assert.equal(await lot.count(), 1);
    const cells = (await lot.locator('td').allTextContents()).map((t) => t.trim());
    assert.equal(cells[2], 'Beans & Co');
    assert.equal(cells[3], '10');
    assert.equal(cells[4], '10');
    await checkA11y(page);
    await page.goto(server.url + '/items/' + jamId);
    assert.equal(await page.locator('section[data-role=lots] tbody tr').count(), 1);

    // The supplier is owed what was not paid.
    await page.goto(server.url + '/parties/' + supplierId);
    assert.equal((await page.textContent('[data-role=balance]')).trim(), '-105.00');

    // The cash account paid 100.
    await page.goto(server.url + '/cash');
    const move = page.locator('table[data-role=cash-moves] tr[data-direction=out]');
    assert.equal(await move.count(), 1);
    const moveCells = (await move.locator('td').allTextContents()).map((t) => t.trim());
    assert.equal(moveCells[3], '100.00');
    assert.equal(moveCells[4], text('lbl.src.purchase', 'en'));
    await checkA11y(page);
    assert.match(moveCells[5], /P-\d{8}-0001/);
    assert.equal((await page.textContent('[data-role=account-balances] [data-account-id="' + cashId + '"] [data-role=balance]')).trim().split(' ')[0], '400.00');
  } finally {
    await context.close();
    await server.stop();
  }
});
