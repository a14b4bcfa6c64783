// Guest orders on a 360 px phone meeting the till: a guest orders a latte with oat milk for
// pickup, the cashier hears it arrive (the badge and the chime's play), accepts it, marks it
// ready and closes the check, while the guest's tracking page follows each step; a table
// guest scans the QR menu, orders, and the order reaches the till bound to the table. The
// tracking pages are in the accessibility walk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, setUpShop, call } from '../lib/harness.mjs';
import { auditPage, PHONE } from '../lib/a11y.mjs';
import { openTill, openDay, pay } from '../lib/till.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function publish(page, u) {
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
  await page.goto(u + '/settings/company');
  await page.check('input[name=guest_enabled]');
  await Promise.all([page.waitForEvent('load'), page.click('form[action="/settings/company"] button[type=submit]')]);
  await page.goto(u + '/fnb/menu-studio');
  return page.getAttribute('a[href^="/g/"]', 'href');
}

// Every play() of a sound on the page is counted in window.qmPlayed.
const countPlays = () => {
  window.qmPlayed = 0;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () { window.qmPlayed += 1; return play.call(this).catch(() => {}); };
};

// Puts a latte with oat milk into the cart: the required choices first, then the milk.
async function latteWithOat(page) {
  const latte = page.locator('.g-item', { has: page.locator('.g-item-name', { hasText: /^Latte$/ }) });
  await latte.locator('.g-add').click();
  const sheet = page.locator('[data-role=sheet]');
  await sheet.waitFor({ state: 'visible' });
  const required = sheet.locator('fieldset.g-group', { has: page.locator('.g-req') });
  for (let i = 0; i < await required.count(); i++) await required.nth(i).locator('.g-choice').first().click();
  await sheet.locator('.g-choice', { hasText: /^\s*Oat/ }).click();
  await sheet.locator('.g-sheet-foot .g-btn').click();
  await sheet.waitFor({ state: 'hidden' });
}

// The audit leaves a page at a desktop's width; the guest goes on on the phone.
async function audit(page, what) {
  await auditPage(page, what);
  await page.setViewportSize(PHONE);
}

const status = (page, value) => page.locator(`[data-role=order-status][data-status=${value}]`).waitFor({ timeout: 30000 });

test('a pickup order from the phone is heard, accepted, made ready and closed at the till', async () => {
  const server = await startServer();
  const u = server.url;
  const staff = await browser.newContext({ locale: 'en-US' });
  const guest = await browser.newContext({ locale: 'en-US', viewport: PHONE });
  try {
    const owner = await staff.newPage();
    await setUpShop(owner, u, { company: 'Kofe Öý', currency: 'tmt' });
    const root = await publish(owner, u);
    await owner.addInitScript(countPlays);
    await openTill(owner, u);
    await openDay(owner, '0');
    await owner.waitForSelector('#till[data-guest-ready="1"]');
    const heard = owner.evaluate(() => new Promise((resolve) =>
      document.getElementById('till').addEventListener('qm:guest-order-new', (e) => resolve(e.detail.orders.length), { once: true })));

    const page = await guest.newPage();
    await page.goto(u + root + '/');
    await latteWithOat(page);
    await page.click('[data-role=open-cart]');
    const form = page.locator('form.g-checkout');
    await form.locator('input[name=customer_name]').fill('<b>Aýna</b>');
    await form.locator('input[name=phone]').fill('+993 65 000000');
    await audit(page, 'storefront checkout');
    await Promise.all([page.waitForURL(/\/orders\/[0-9a-f-]{36}$/), form.locator('[data-role=place-order]').click()]);
    await status(page, 'awaiting');
    const ref = (await page.textContent('[data-role=order-ref]')).trim();
    assert.match(ref, /^G-\d{5}$/);
    await audit(page, 'order tracking');

    // The till hears it: the badge, the chime, the event.
    assert.equal(await heard, 1);
    await owner.locator('[data-role=guest-badge]', { hasText: '1' }).waitFor();
    assert.ok(await owner.evaluate(() => window.qmPlayed) >= 1, 'the chime was played');
    await owner.click('[data-role=guest-btn]');
    const queue = owner.locator('dialog[data-role=guest-dialog]');
    const entry = queue.locator('.till-guest-order', { hasText: ref });
    await entry.waitFor();
    // The guest's name is text on the staff page too.
    assert.equal(await entry.locator('b').count(), 0);
    assert.ok((await entry.textContent()).includes('<b>Aýna</b>'));
    assert.ok((await entry.textContent()).includes('Oat'));
    await entry.locator('[data-role=guest-accept]').click();
    await status(page, 'accepted');
    await queue.locator('[data-guest-list=accepted]').click();
    await queue.locator('.till-guest-order', { hasText: ref }).locator('[data-role=guest-stage-ready]').click();
    await status(page, 'ready');
    await owner.keyboard.press('Escape');
    await queue.waitFor({ state: 'hidden' });
    await owner.locator('[data-role=guest-badge]').waitFor({ state: 'hidden' });
    // The accepted order is the till's current check: pay it.
    await owner.locator('[data-role=lines] li[data-line-id]').first().waitFor();
    await pay(owner, [['cash', null]]);
    await status(page, 'completed');
  } finally {
    await guest.close();
    await staff.close();
    await server.stop();
  }
});

test('a table guest scans the QR menu and orders; accepting binds the table', async () => {
  const server = await startServer();
  const u = server.url;
  const staff = await browser.newContext({ locale: 'en-US' });
  const guest = await browser.newContext({ locale: 'en-US', viewport: PHONE });
  try {
    const owner = await staff.newPage();
    await setUpShop(owner, u, { company: 'Kofe Öý', currency: 'tmt' });
    const root = await publish(owner, u);
    const table = await call(owner, 'POST', '/fnb/tables', { label: 'T<i>7</i>', seats: 2 });
    assert.equal(table.status, 200, JSON.stringify(table.data));
    const slug = root.split('/').pop();

    const page = await guest.newPage();
    await page.goto(`${u}/fnb/menu/${slug}?table=${table.data.table_id}`);
    await latteWithOat(page);
    await page.click('[data-role=open-cart]');
    await Promise.all([page.waitForURL(/\/fnb\/menu\/[^/]+\/orders\/[0-9a-f-]{36}$/),
      page.locator('form.g-checkout [data-role=place-order]').click()]);
    await status(page, 'awaiting');
    assert.ok((await page.textContent('main')).includes('T<i>7</i>'));
    assert.equal(await page.locator('main i:not(.bi)').count(), 0);
    await audit(page, 'QR order tracking');

    await openTill(owner, u);
    await owner.click('[data-role=guest-btn]');
    const entry = owner.locator('dialog[data-role=guest-dialog] .till-guest-order').first();
    await entry.waitFor();
    assert.ok((await entry.textContent()).includes('T<i>7</i>'));
    await entry.locator('[data-role=guest-accept]').click();
    await status(page, 'accepted');
    const open = await call(owner, 'GET', '/fnb/checks?status=open');
    assert.equal(open.data.checks.length, 1);
    assert.equal(open.data.checks[0].table_label, 'T<i>7</i>');
    const floor = await call(owner, 'GET', '/fnb/floor');
    const bound = floor.data.areas.flatMap((a) => a.tables).find((t) => t.id === table.data.table_id);
    assert.equal(bound.check.id, open.data.checks[0].id);
  } finally {
    await guest.close();
    await staff.close();
    await server.stop();
  }
});
