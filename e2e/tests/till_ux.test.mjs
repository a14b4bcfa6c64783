// The till as a cashier of a busy café meets it: an item paid in exact cash in three taps on
// a desktop and on a phone, with the sale recorded beside the check while the next tap
// starts the next one; the first tiles and "Add to check" on a phone's first screen; the day
// dialog offering only what applies; a search that puts "Cola" before "Hot Chocolate" and
// pays on Enter once it is empty; names and refusals in Russian and Turkmen; and the day's
// sales read from the server after a new sign-in, found by number and refunded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, text } from '../lib/harness.mjs';
import { auditPage, checkA11y, checkNoOverflow, PHONE } from '../lib/a11y.mjs';
import { tillSuite, newShop, call, openTill, tapItem, lines, settled, reason, openDay } from '../lib/till.mjs';

const withTill = tillSuite();
const shots = process.env.QM_SCREENSHOTS || join(repoRoot, 'build', 'e2e-screenshots');

// The first item of the first tab that needs no options.
async function plainTile(page) {
  const menu = (await call(page, 'GET', '/fnb/menu')).data;
  const first = menu.items.find((it) => it.category_id === menu.categories[0].id && !it.modifier_groups.length);
  return { item: first, tile: page.locator(`.till-tile[data-item-id="${first.id}"]`) };
}

const openDialogs = (page) => page.locator('dialog[open]').count();

test('one item paid in exact cash: 3 taps on a desktop, at most 4 on a phone; the sale never blocks the next', () => withTill(async ({ page, browser, u }) => {
  await newShop(page, u);
  mkdirSync(shots, { recursive: true });
  const phone = await browser.newContext({ locale: 'en-US', viewport: PHONE, isMobile: true, hasTouch: true,
    storageState: await page.context().storageState() });
  try {
    for (const [name, p, limit] of [['desktop', page, 3], ['phone', await phone.newPage(), 4]]) {
      await openTill(p, u);
      const { item, tile } = await plainTile(p);
      let taps = 0;
      const tap = async (loc) => { taps++; if (name === 'phone') await loc.tap(); else await loc.click(); };
      if (name === 'phone') {
        const box = await tile.boundingBox();
        assert.ok(box && box.y + box.height <= PHONE.height, `the first tile is on the first screen (${JSON.stringify(box)})`);
      }
      await tap(tile);
      await tap(p.locator(name === 'phone' ? '[data-role=jump-pay]' : '[data-role=pay-btn]'));
      const exact = p.locator('dialog[data-role=pay-dialog] [data-role=quick-cash] button').first();
      assert.equal(await exact.textContent(), text('till.exact', 'en') + ' ' + item.retail_tmt.toFixed(2));
      await tap(exact);
      const done = p.locator('[data-role=done]');
      await done.waitFor({ state: 'visible' });
      assert.ok(taps <= limit, `${name}: ${taps} taps`);
      assert.equal(await done.locator('[data-role=done-change]').textContent(), '0.00');
      const saleId = Number((await done.locator('[data-role=receipt-link]').getAttribute('href')).split('/').pop());
      const sale = (await call(p, 'GET', `/receipt/${saleId}/json`)).data.sale;
      assert.equal(sale.total_tmt, item.retail_tmt);
      await p.screenshot({ path: join(shots, `till-sold-${name}.png`) });
      if (name === 'phone') await auditPage(p, 'till after a sale');

      // Nothing to dismiss: the next tap is the next check's first line.
      assert.equal(await openDialogs(p), 0);
      await tap(tile);
      await settled(p, 1);
      await p.waitForFunction(() => document.querySelector('[data-role=done]').hidden);
      const checks = (await call(p, 'GET', '/fnb/checks?status=open')).data.checks;
      assert.equal(checks.length, 1);
      assert.equal(checks[0].total_tmt, item.retail_tmt);
      const voided = await call(p, 'POST', `/fnb/checks/${checks[0].id}/void`, { reason: 'test' });
      assert.equal(voided.status, 200);
    }

    // On a small phone the options sheet keeps "Add to check" in view, whatever its length.
    const p = phone.pages()[0];
    await p.setViewportSize({ width: 360, height: 640 });
    await openTill(p, u);
    await tapItem(p, 'Latte');
    const add = p.locator('dialog[data-role=mods-dialog] [data-role=mods-add]');
    await add.waitFor({ state: 'visible' });
    const box = await add.boundingBox();
    assert.ok(box.y + box.height <= 640, `"Add to check" in view (${JSON.stringify(box)})`);
    await p.screenshot({ path: join(shots, 'till-options-phone.png') });
    await checkA11y(p, 'till options @360');
  } finally {
    await phone.close();
  }
}));

test('the day dialog shows only what applies: the float to open, the blind count to close', () => withTill(async ({ page, u }) => {
  await newShop(page, u);
  await openTill(page, u);
  const dlg = page.locator('dialog[data-role=day-dialog]');
  assert.equal(await page.locator('[data-role=day-btn]').isVisible(), false);
  await page.click('[data-role=day-open-inline]');
  await dlg.waitFor({ state: 'visible' });
  const shown = async () => ({
    float: await dlg.locator('[data-role=float]').isVisible(),
    open: await dlg.locator('button[value=open]').isVisible(),
    isOpen: await dlg.getByText(text('day.session_open', 'en'), { exact: true }).isVisible(),
    counted: await dlg.locator('[data-role=counted]').isVisible(),
    close: await dlg.locator('button[value=close]').isVisible(),
  });
  assert.deepEqual(await shown(), { float: true, open: true, isOpen: false, counted: false, close: false });
  await dlg.locator('button[value=cancel]').click();

  await openDay(page, '50');
  await page.click('[data-role=day-btn]');
  await dlg.waitFor({ state: 'visible' });
  assert.deepEqual(await shown(), { float: false, open: false, isOpen: true, counted: true, close: true });
  await auditPage(page, 'till day dialog');

  // Enter in the count closes the day, the open part never answers it.
  await dlg.locator('[data-role=counted]').fill('50');
  await dlg.locator('[data-role=counted]').press('Enter');
  await page.waitForSelector('[data-role=day-result]:not([hidden])');
  assert.equal(await page.textContent('[data-role=over-short]'), '0.00');
  assert.deepEqual(await shown(), { float: false, open: false, isOpen: false, counted: false, close: false });
}));

test('search puts exact and starting names first; Enter adds the best match, then pays', () => withTill(async ({ page, u }) => {
  await newShop(page, u);
  await openTill(page, u);
  assert.equal(await page.textContent('.till-help'), text('till.keys_help', 'en'));
  await page.fill('[data-role=search]', 'cola');
  const names = await page.locator('.till-tile-name').allTextContents();
  assert.equal(names[0], 'Cola');
  assert.ok(names.includes('Hot Chocolate'), names.join(', '));
  await page.fill('[data-role=search]', 'latte');
  assert.deepEqual((await page.locator('.till-tile-name').allTextContents()).slice(0, 2), ['Latte', 'Iced Latte']);

  // "cola", Enter, Enter, Enter: one cola, the pay sheet, the sale.
  await page.fill('[data-role=search]', 'cola');
  await page.press('[data-role=search]', 'Enter');
  assert.equal(await page.inputValue('[data-role=search]'), '');
  await settled(page, 1);
  await page.press('[data-role=search]', 'Enter');
  await page.locator('dialog[data-role=pay-dialog]').waitFor({ state: 'visible' });
  assert.equal(await lines(page).count(), 1);
  assert.match(await lines(page).first().textContent(), /^Cola/);
  await page.keyboard.press('Enter');
  await page.locator('[data-role=done]').waitFor({ state: 'visible' });
  assert.equal(await openDialogs(page), 0);
}));

test('names and refusals in the cashier\'s language: Russian, then Turkmen', () => withTill(async ({ page, u }) => {
  await newShop(page, u);
  for (const [lang, cola, coffee, water] of [['ru', 'Кола', 'Кофе', 'Вода без газа'], ['tk', 'Kola', 'Kofe', 'Gazsyz suw']]) {
    assert.equal((await page.request.post(u + '/settings/lang', { form: { lang }, maxRedirects: 0 })).status(), 303);
    await openTill(page, u);
    assert.equal(await page.locator('[data-role=tabs] [role=tab]', { hasText: new RegExp('^' + coffee + '$') }).count(), 1);
    // The base name finds the translated item too ("Still Water"; its code says "WATER").
    await page.fill('[data-role=search]', 'still');
    assert.equal(await page.locator('.till-tile-name').first().textContent(), water);
    await page.fill('[data-role=search]', cola.toLowerCase());
    assert.equal(await page.locator('.till-tile-name').first().textContent(), cola);
    await page.press('[data-role=search]', 'Enter');
    await settled(page, 1);
    assert.match(await lines(page).first().locator('.till-line-name').textContent(), new RegExp('^' + cola + '$'));

    // A manager voids this check at another till: the next line is refused with the reason.
    const checkId = await page.evaluate(() => Number(sessionStorage.getItem('qm-till-check')));
    assert.equal((await call(page, 'POST', `/fnb/checks/${checkId}/void`, { reason: 'x' })).status, 200);
    await page.fill('[data-role=search]', cola.toLowerCase());
    await page.press('[data-role=search]', 'Enter');
    await page.waitForSelector('[data-role=error]:not([hidden])');
    assert.equal(await page.textContent('[data-role=error]'), text('till.err.check_not_open', lang));
    if (lang === 'ru') await checkNoOverflow(page, 'till in Russian @' + page.viewportSize().width);
  }
}));

test('the day\'s sales come from the server: found after a new sign-in, by number, and refunded', () => withTill(async ({ page, browser, u }) => {
  await newShop(page, u);
  await openTill(page, u);
  await openDay(page, '0');
  const docs = [];
  for (const name of ['Still Water', 'Cola']) {
    await tapItem(page, name);
    await settled(page, 1);
    await page.click('[data-role=pay-btn]');
    await page.locator('dialog[data-role=pay-dialog] [data-role=quick-cash] button').first().click();
    await page.locator('[data-role=done]').waitFor({ state: 'visible' });
    docs.push((await page.textContent('[data-role=done-title]')).match(/S[A-Z]*-\d{8}-\d{4}/)[0]);
  }

  // Another browser, another sign-in: nothing of the first till's memory.
  const other = await browser.newContext({ locale: 'en-US' });
  try {
    const p = await other.newPage();
    await p.goto(u + '/login');
    await p.fill('input[name=username]', 'owner');
    await p.fill('input[name=password]', 'secret-1');
    await Promise.all([p.waitForURL((url) => !url.pathname.startsWith('/login')), p.click('form[action="/login"] button[type=submit]')]);
    await openTill(p, u);
    await p.click('[data-role=recent-btn]');
    const list = p.locator('[data-role=recent-list] li[data-sale-id]');
    await list.first().waitFor();
    assert.deepEqual(await list.locator('span:first-child').allTextContents(), [docs[1], docs[0]]);
    await auditPage(p, 'till recent sales');

    // The number's last digits find the first sale alone; its refund goes from here.
    await p.fill('[data-role=recent-search]', docs[0].slice(-4));
    await p.waitForFunction(() => document.querySelectorAll('[data-role=recent-list] li[data-sale-id]').length === 1);
    assert.equal(await list.locator('span:first-child').textContent(), docs[0]);
    await list.locator('button', { hasText: text('till.refund', 'en') }).click();
    await reason(p, 'Still Water');
    await p.waitForFunction(() => /^Refund .+ recorded$/.test(document.querySelector('[data-role=notice]').textContent));
    await p.click('[data-role=recent-btn]');
    await p.waitForFunction(() => document.querySelectorAll('[data-role=recent-list] li[data-sale-id]').length === 2);
    const first = p.locator(`[data-role=recent-list] li[data-sale-id]`, { hasText: docs[0] });
    assert.equal(await first.locator('.tag').textContent(), text('till.refunded', 'en'));
    assert.equal(await first.locator('button').count(), 0);
  } finally {
    await other.close();
  }
}));
