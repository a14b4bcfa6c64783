// The tables page, as a cashier uses it on a tablet: reached from the Sales section, areas
// and tables added, renamed, moved and removed; a refused change says why beside the form
// and keeps what was typed; a table holding an open check is not removed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, text } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';
import { buildShop, signIn, call } from '../lib/shop.mjs';

const shared = serverAndBrowser();

const TABLET = { width: 820, height: 1180 };

// Submits a form (or presses a button) of the tables page and waits for the page to be
// shown again from the server.
async function reloads(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

async function floor(page) {
  const r = await call(page, 'GET', '/fnb/floor');
  return r.body.areas.map((a) => ({ name: a.name, tables: a.tables.map((t) => `${t.label}:${t.seats}:${t.shape}`) }));
}

test('a cashier lays out areas and tables from the Sales section', async () => {
  const owner = await shared.browser.newContext({ locale: 'en-US' });
  await buildShop(await owner.newPage(), shared.server.url);  // the area "Terrace" with T1, which holds an open check
  await owner.close();

  const context = await shared.browser.newContext({ locale: 'en-US', viewport: TABLET, hasTouch: true });
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  try {
    await signIn(page, shared.server.url, 'cashier1');
    await Promise.all([page.waitForURL('**/sales'), page.click('nav.sections a[data-section=sales]')]);
    await Promise.all([page.waitForURL('**/fnb/tables'), page.click(`.page-cards a:has-text("${text('floor.tables', 'en')}")`)]);
    await auditPage(page);
    await page.setViewportSize(TABLET);

    // A new area; a blank name is refused beside the field.
    const addArea = page.locator('form[data-role=add-area]');
    await addArea.locator('input[name=name]').fill('   ');
    await addArea.locator('button[type=submit]').click();
    await addArea.locator('[data-error-for=name]:not([hidden])').waitFor();
    assert.equal((await addArea.locator('[data-error-for=name]').textContent()).trim(), text('floor.err.name_required', 'en'));
    assert.equal(await addArea.locator('input[name=name]').getAttribute('aria-invalid'), 'true');
    await addArea.locator('input[name=name]').fill('Garden');
    await reloads(page, () => addArea.locator('button[type=submit]').click());
    const garden = page.locator('article.area-card', { has: page.locator('input[name=name][value=Garden]') });
    await garden.waitFor();

    // A table in it; 41 seats are refused and what was typed stays.
    const addTable = garden.locator('form[data-role=add-table]');
    await addTable.locator('input[name=label]').fill('G1');
    await addTable.locator('input[name=seats]').fill('41');
    await addTable.locator('select[name=shape]').selectOption('round');
    await addTable.locator('button[type=submit]').click();
    await addTable.locator('[data-error-for=form]:not([hidden])').waitFor();
    assert.equal((await addTable.locator('[data-error-for=form]').textContent()).trim(), text('floor.err.bad_seats', 'en'));
    assert.equal(await addTable.locator('input[name=label]').inputValue(), 'G1');
    assert.equal(await addTable.locator('input[name=seats]').inputValue(), '41');
    assert.equal(await addTable.locator('select[name=shape]').inputValue(), 'round');
    await auditPage(page, '/fnb/tables with a refusal');
    await page.setViewportSize(TABLET);
    await addTable.locator('input[name=seats]').fill('6');
    await reloads(page, () => addTable.locator('button[type=submit]').click());
    assert.deepEqual(await floor(page), [{ name: 'Terrace', tables: ['T1:4:square'] }, { name: 'Garden', tables: ['G1:6:round'] }]);

    // Renamed; the table made smaller and moved to the terrace.
    const rename = garden.locator('form[data-role=rename-area]');
    await rename.locator('input[name=name]').fill('Back garden');
    await reloads(page, () => rename.locator('button[type=submit]').click());
    const g1 = page.locator('li[data-table]', { has: page.locator('input[name=label][value=G1]') }).locator('form');
    await g1.locator('input[name=seats]').fill('2');
    await g1.locator('select[name=area_id]').selectOption({ label: 'Terrace' });
    await reloads(page, () => g1.locator('button[type=submit]').click());
    assert.deepEqual(await floor(page), [{ name: 'Terrace', tables: ['T1:4:square', 'G1:2:round'] }, { name: 'Back garden', tables: [] }]);

    // T1 holds an open check: not removed, and the page says why. G1 and the empty area go.
    const t1 = page.locator('li[data-table]', { has: page.locator('input[name=label][value=T1]') }).locator('form');
    await t1.locator('[data-role=delete-table]').click();
    await t1.locator('[data-error-for=form]:not([hidden])').waitFor();
    assert.equal((await t1.locator('[data-error-for=form]').textContent()).trim(), text('floor.err.table_occupied', 'en'));
    const g1again = page.locator('li[data-table]', { has: page.locator('input[name=label][value=G1]') }).locator('form');
    await reloads(page, () => g1again.locator('[data-role=delete-table]').click());
    const back = page.locator('article.area-card', { has: page.locator('input[name=name][value="Back garden"]') });
    await reloads(page, () => back.locator('[data-role=delete-area]').click());
    assert.deepEqual(await floor(page), [{ name: 'Terrace', tables: ['T1:4:square'] }]);
    await auditPage(page);
  } finally {
    await context.close();
  }
});
