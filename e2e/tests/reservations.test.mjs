// A guest books a table from the storefront on a 360 px phone; staff confirm the request in
// the till's reservation queue (the server gives it the smallest table that fits) and seat
// the party, which opens a dine-in check on that table; the guest's tracking page follows
// each step. The guest's name, made of markup, stays text on the staff side. The booking
// form, the tracking page and the till's queue are checked for accessibility at both widths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, setUpShop, call } from '../lib/harness.mjs';
import { auditPage, PHONE, DESKTOP } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const NAME = '<b>Ann</b> & "Co"';

// The shop's wall clock as the booking form gives it (its input's minimum), a day later.
function dayAfter(min) {
  const [d, hm] = min.split('T');
  const next = new Date(d + 'T00:00:00Z');
  next.setUTCDate(next.getUTCDate() + 1);
  return next.toISOString().slice(0, 10) + 'T' + (hm < '20:00' ? '19:30' : hm);
}

test('a guest books a table, staff confirm and seat the party, the status follows', async () => {
  const server = await startServer();
  const u = server.url;
  const staff = await browser.newContext({ locale: 'en-US' });
  const guest = await browser.newContext({ locale: 'en-US', viewport: PHONE, serviceWorkers: 'block' });
  try {
    const owner = await staff.newPage();
    await setUpShop(owner, u, { company: 'Masa Öý', currency: 'tmt' });
    for (const [label, seats] of [['T2', 2], ['T4', 4], ['T8', 8]]) {
      const r = await call(owner, 'POST', '/fnb/tables', { label, seats });
      assert.equal(r.status, 200, JSON.stringify(r.data));
    }
    await owner.goto(u + '/settings/company');
    await owner.check('input[name=guest_enabled]');
    await owner.check('input[name=guest_reservations_enabled]');
    await Promise.all([owner.waitForEvent('load'), owner.click('form[action="/settings/company"] button[type=submit]')]);

    // The guest finds the booking form from the storefront.
    const page = await guest.newPage();
    await page.goto(u + '/g/masa-oy/');
    await Promise.all([page.waitForURL('**/g/masa-oy/reserve'), page.click('[data-role=reserve-link]')]);
    await auditPage(page, 'booking form');
    await page.screenshot({ path: '/tmp/resv-book-1280.png', fullPage: true });
    await page.setViewportSize(PHONE);
    await page.screenshot({ path: '/tmp/resv-book-360.png', fullPage: true });

    // A phone too short is refused on the page and nothing is sent.
    await page.fill('input[name=customer_name]', NAME);
    await page.fill('input[name=phone]', '123');
    await page.click('[data-role=reserve-submit]');
    await page.locator('[data-role=reserve-error]').filter({ hasText: 'phone' }).waitFor();
    await page.fill('input[name=phone]', '+993 65 123456');
    await page.selectOption('select[name=party_size]', '3');
    const slot = dayAfter(await page.getAttribute('input[name=requested_for]', 'min'));
    await page.fill('input[name=requested_for]', slot);
    await Promise.all([
      page.waitForURL(/\/g\/masa-oy\/reservations\/[0-9a-f-]{36}$/),
      page.click('[data-role=reserve-submit]'),
    ]);
    const title = page.locator('[data-role=res-title]');
    assert.equal(await title.getAttribute('data-status'), 'awaiting');
    assert.equal(await page.textContent('[data-role=res-when]'), slot.replace('T', ' '));
    assert.equal(await page.textContent('[data-role=res-party]'), '3');
    assert.ok(!(await page.content()).includes('Ann'), 'the tracking page shows no name');
    await auditPage(page, 'reservation status');
    await page.setViewportSize(PHONE);
    await page.screenshot({ path: '/tmp/resv-status-360.png', fullPage: true });

    // Staff open the queue in the till: the badge counts the request, the name is text.
    await owner.goto(u + '/fnb/till');
    await owner.waitForSelector('#till[data-ready="1"]');
    await owner.locator('[data-role=resv-badge]', { hasText: '1' }).waitFor();
    await owner.click('[data-role=guest-btn]');
    const dialog = owner.locator('[data-role=guest-dialog]');
    await dialog.locator('[data-guest-tab=resv]').click();
    const row = dialog.locator('.till-resv-row').first();
    await row.waitFor();
    assert.equal(await row.locator('.till-resv-name').textContent(), NAME);
    assert.equal(await row.locator('.till-resv-name b').count(), 0);
    await owner.screenshot({ path: '/tmp/resv-till-1280.png' });
    await auditPage(owner, 'till reservations');
    await owner.setViewportSize(PHONE);
    await owner.screenshot({ path: '/tmp/resv-till-360.png' });
    await owner.setViewportSize(DESKTOP);

    const confirmed = owner.waitForResponse((r) => r.url().endsWith('/confirm') && r.status() === 200);
    await row.locator('[data-action=confirm]').click();
    await confirmed;
    await dialog.locator('.till-resv', { hasText: 'No reservations here.' }).waitFor();
    await title.filter({ hasText: 'Table confirmed' }).waitFor({ timeout: 20000 });
    assert.match(await page.textContent('[data-role=res-table]'), /^T4 · /);

    await dialog.locator('[data-resv-list=confirmed]').click();
    const booked = dialog.locator('.till-resv-row[data-status=confirmed]');
    await booked.locator('.tag', { hasText: 'T4' }).waitFor();
    const seated = owner.waitForResponse((r) => r.url().endsWith('/seat') && r.status() === 200);
    await booked.locator('[data-action=seat]').click();
    const checkId = (await (await seated).json()).check_id;
    await dialog.waitFor({ state: 'hidden' });
    // The party's dine-in check is on T4 and is the one the till shows.
    const open = await call(owner, 'GET', '/fnb/checks?status=open');
    assert.equal(open.status, 200);
    const check = open.data.checks.find((c) => c.id === checkId);
    assert.equal(check.table_label, 'T4');
    assert.equal(check.order_type, 'dine_in');
    assert.equal(check.label, NAME);
    await owner.locator('[data-role=check-title]', { hasText: NAME }).waitFor();

    await page.locator('[data-role=res-title][data-status=seated]').waitFor({ timeout: 20000 });
  } finally {
    await staff.close();
    await guest.close();
    await server.stop();
  }
});
