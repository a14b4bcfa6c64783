// A journal entry through the real page: the owner types a balanced entry with a cash line
// (the money-account picker appears for it, the totals say when it balances), adds and
// removes a line, posts it, sees a refused entry come back as typed with its reason, and
// voids the posted one after confirming. Each state passes the accessibility check at a
// desktop's and a phone's width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, setUpShop, submit } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

test('post a journal entry with a cash line, see a refusal as typed, void it', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    await setUpShop(page, u, { fullName: 'Aýna Owner' });
    await page.goto(u + '/journal');
    await auditPage(page, '/journal empty');

    const form = page.locator('form[data-role=journal-form]');
    const lines = form.locator('tbody tr[data-role=line]');
    const balance = form.locator('[data-role=balance]');
    assert.equal(await lines.count(), 2);
    await form.locator('input[name=memo]').fill('Float from the owner');

    // A cash line: the money-account picker shows, with only the cash accounts in it.
    const first = lines.nth(0);
    const money = first.locator('select[name=account_id]');
    assert.equal(await money.isVisible(), false);
    await first.locator('select[name=coa_code]').selectOption('1000');
    await money.waitFor({ state: 'visible' });
    const offered = await money.locator('option:not([hidden])').allTextContents();
    assert.deepEqual(offered.filter((t) => t !== '—'), ['Cash (CASH)']);
    assert.equal(await money.inputValue() !== '', true, 'the only cash account is chosen');
    await first.locator('input[name=debit]').fill('250');
    assert.match(await balance.textContent(), /Difference: 250\.00/);

    // A third line added and removed again; the second line takes the credit.
    await form.locator('[data-role=add-line]').click();
    assert.equal(await lines.count(), 3);
    await lines.nth(2).locator('select[name=coa_code]').selectOption('6900');
    await lines.nth(2).locator('[data-role=remove-line]').click();
    assert.equal(await lines.count(), 2);
    const second = lines.nth(1);
    await second.locator('select[name=coa_code]').selectOption('9999');
    assert.equal(await second.locator('select[name=account_id]').isVisible(), false);
    await second.locator('input[name=credit]').fill('250');
    await page.waitForFunction(() => document.querySelector('[data-role=balance]').textContent === 'Balanced');
    assert.equal((await form.locator('[data-role=total-debit]').textContent()).trim(), '250.00');
    await auditPage(page, '/journal typed');
    await submit(page, form, /\/journal$/);

    const entry = page.locator('article[data-role=entry]').first();
    assert.match(await entry.locator('h3').textContent(), /^JE-\d{8}-0001$/);
    assert.match(await entry.textContent(), /Float from the owner/);
    assert.match(await entry.locator('tbody').textContent(), /1000 — Cash & equivalents\s*·\s*Cash\s*250\.00/);
    assert.match(await page.locator('.flashes').textContent(), /Settings saved/);
    await auditPage(page, '/journal with an entry');

    // More cash out than the till holds: refused, and the form comes back as typed.
    const again = page.locator('form[data-role=journal-form]');
    await again.locator('input[name=memo]').fill('Rent paid in cash');
    const out = again.locator('tbody tr[data-role=line]');
    await out.nth(0).locator('select[name=coa_code]').selectOption('6200');
    await out.nth(0).locator('input[name=debit]').fill('300');
    await out.nth(1).locator('select[name=coa_code]').selectOption('1000');
    await out.nth(1).locator('input[name=credit]').fill('300');
    await submit(page, again, /\/journal$/);
    const error = page.locator('form[data-role=journal-form] [data-role=error]');
    assert.match(await error.textContent(), /Cannot pay 300\.00 TMT from Cash \(CASH\) — current balance is only 250\.00 TMT/);
    const kept = page.locator('form[data-role=journal-form] tbody tr[data-role=line]');
    assert.equal(await page.locator('form[data-role=journal-form] input[name=memo]').inputValue(), 'Rent paid in cash');
    assert.equal(await kept.nth(0).locator('select[name=coa_code]').inputValue(), '6200');
    assert.equal(await kept.nth(1).locator('input[name=credit]').inputValue(), '300');
    assert.equal(await kept.nth(1).locator('select[name=account_id]').isVisible(), true);
    assert.equal(await page.locator('article[data-role=entry]').count(), 1);
    await auditPage(page, '/journal refused');

    // The void asks first, then takes the entry out.
    const voiding = entry.locator('details[data-role=void]');
    await voiding.locator('summary').click();
    await auditPage(page, '/journal void open');
    await submit(page, voiding, /\/journal$/);
    const voided = page.locator('article[data-role=entry]').first();
    assert.equal((await voided.locator('[data-role=status]').textContent()).trim(), 'Voided');
    assert.equal(await voided.locator('details[data-role=void]').count(), 0);
    await page.goto(u + '/accounts');
    const cashRow = page.locator('tr[data-account-id]', { has: page.locator('input[name=code][value="CASH"]') });
    assert.equal((await cashRow.locator('[data-role=balance]').textContent()).trim(), '0.00');
  } finally {
    await context.close();
  }
});
