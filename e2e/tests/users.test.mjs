// An administrator gives a new cashier the sales section only; the cashier, signed in on
// another browser, sees only what that section opens; switched off by the administrator,
// the cashier's next click lands on the sign-in page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, text } from '../lib/harness.mjs';
import { checkA11y } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a cashier limited to sales, then switched off', async () => {
  const server = await startServer();
  const adminContext = await browser.newContext({ locale: 'en-US' });
  const cashierContext = await browser.newContext({ locale: 'en-US' });
  const admin = await adminContext.newPage();
  const cashier = await cashierContext.newPage();
  const u = server.url;
  try {
    await admin.goto(u + '/setup');
    await admin.fill('input[name=company]', 'Kofe Öý');
    await admin.fill('input[name=username]', 'owner');
    await admin.fill('input[name=password]', 'secret-1');
    await Promise.all([admin.waitForURL('**/welcome'), admin.click('form[action="/setup"] button[type=submit]')]);

    // The administrator creates the cashier with the sales section only.
    await admin.goto(u + '/settings/users');
    const create = admin.locator('form[data-role=new-user]');
    await create.locator('input[name=username]').fill('kassa');
    await create.locator('input[name=full_name]').fill('Merjen Kassa');
    await create.locator('select[name=role]').selectOption('cashier');
    await create.locator('input[name=password]').fill('kassa-1');
    await create.locator('input[name=sections][value=sales]').check();
    await Promise.all([admin.waitForURL(/\/settings\/users$/), create.locator('button[type=submit]').click()]);
    assert.equal((await admin.textContent('.flash-success')).trim(), text('usr.added', 'en'));
    const card = admin.locator('article[data-user=kassa]');
    assert.equal((await card.locator('[data-role=sections-text]').textContent()).trim(), text('grp.sales', 'en'));
    await checkA11y(admin);

    // The cashier signs in elsewhere and finds only the sales section.
    await cashier.goto(u + '/login');
    await cashier.fill('input[name=username]', 'kassa');
    await cashier.fill('input[name=password]', 'kassa-1');
    // A cashier with the sales section lands on the till.
    await Promise.all([cashier.waitForURL('**/fnb/till'), cashier.click('form[action="/login"] button[type=submit]')]);
    const sections = await cashier.$$eval('nav.sections a[data-section]', (els) => els.map((e) => e.dataset.section));
    assert.deepEqual(sections, ['sales']);
    assert.equal((await cashier.textContent('.who')).trim(), 'Merjen Kassa');
    const warehouse = await cashier.goto(u + '/items');
    assert.equal(warehouse.status(), 403);
    assert.equal((await cashier.goto(u + '/settings/users')).status(), 403);
    await cashier.goto(u + '/dashboard');

    // The administrator switches the cashier off.
    await admin.goto(u + '/settings/users');
    await card.locator('details[data-role=edit] summary').click();
    await Promise.all([admin.waitForURL(/\/settings\/users$/), card.locator('form[data-role=active] button').click()]);
    assert.equal((await admin.textContent('.flash-success')).trim(), text('usr.active_set', 'en'));
    assert.equal((await card.locator('[data-role=status]').textContent()).trim(), text('usr.inactive', 'en'));

    // The cashier's next click ends on the sign-in page, and signing in again is refused.
    await Promise.all([cashier.waitForURL('**/login'), cashier.click('nav.sections a[href="/dashboard"]')]);
    await cashier.fill('input[name=username]', 'kassa');
    await cashier.fill('input[name=password]', 'kassa-1');
    await cashier.click('form[action="/login"] button[type=submit]');
    await cashier.waitForSelector('.flash-danger');
    assert.equal(new URL(cashier.url()).pathname, '/login');
  } finally {
    await adminContext.close();
    await cashierContext.close();
    await server.stop();
  }
});
