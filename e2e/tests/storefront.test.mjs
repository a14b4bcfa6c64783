// The guest side on a 360 px phone: the storefront and the QR table menu of a published
// shop with the starter menu (categories, an item's options sheet, the cart), the language
// switch, the about page, the accessibility of every public page; and, on one origin with
// two stores whose slugs share a prefix, each store's service worker installing, the
// storefront opening offline with the reconnect page, and the other store's cache untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, setUpShop, call, text } from '../lib/harness.mjs';
import { auditPage, PHONE } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The starter menu installed from the welcome page, the storefront published from the
// company settings; resolves to the storefront's path.
async function publish(page, u) {
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
  await page.goto(u + '/settings/company');
  await page.check('input[name=guest_enabled]');
  await Promise.all([page.waitForEvent('load'), page.click('form[action="/settings/company"] button[type=submit]')]);
  await page.goto(u + '/fnb/menu-studio');
  return page.getAttribute('a[href^="/g/"]', 'href');
}

test('a guest reads the storefront and the QR menu on a phone', async () => {
  const server = await startServer();
  const u = server.url;
  const staff = await browser.newContext({ locale: 'en-US' });
  const guest = await browser.newContext({ locale: 'en-US', viewport: PHONE });
  try {
    const owner = await staff.newPage();
    await setUpShop(owner, u, { company: 'Kofe Öý', currency: 'tmt' });
    const root = await publish(owner, u);
    assert.equal(root, '/g/kofe-oy');
    const table = await call(owner, 'POST', '/fnb/tables', { label: 'T7', seats: 2 });
    assert.equal(table.status, 200, JSON.stringify(table.data));

    const page = await guest.newPage();
    await page.goto(u + root + '/');
    assert.equal(await page.textContent('h1'), 'Kofe Öý');
    const chips = page.locator('.g-cats a');
    assert.ok(await chips.count() >= 3);
    assert.equal(await chips.count(), await page.locator('section.g-cat').count());
    await auditPage(page, 'storefront');

    // A category chip brings its section into view.
    const coffee = chips.filter({ hasText: 'Coffee' });
    await coffee.click();
    await page.waitForFunction(() => location.hash.startsWith('#cat-'));
    const section = page.locator(await coffee.getAttribute('href'));
    await section.locator('h2').waitFor();
    assert.ok(await section.locator('h2').isVisible());

    // An item with a required choice: the sheet refuses until it is made, then adds.
    const latte = page.locator('.g-item', { has: page.locator('.g-item-name', { hasText: /^Latte$/ }) });
    await latte.locator('.g-add').click();
    const sheet = page.locator('[data-role=sheet]');
    await sheet.waitFor({ state: 'visible' });
    assert.equal(await sheet.locator('#g-sheet-title').textContent(), 'Latte');
    assert.ok(await sheet.locator('fieldset.g-group').count() >= 1);
    await auditPage(page, 'storefront item sheet');
    const required = sheet.locator('fieldset.g-group', { has: page.locator('.g-req') });
    if (await required.count()) {
      await sheet.locator('.g-sheet-foot .g-btn').click();
      await sheet.locator('[data-role=sheet-error]').filter({ hasText: text('guest.choose_required', 'en') }).waitFor();
      for (let i = 0; i < await required.count(); i++) await required.nth(i).locator('.g-choice').first().click();
    }
    await sheet.locator('.g-sheet-foot .g-btn').click();
    await sheet.waitFor({ state: 'hidden' });
    await page.locator('[data-role=cart-count]', { hasText: '1' }).waitFor();
    await page.click('[data-role=open-cart]');
    await sheet.locator('.g-line', { hasText: 'Latte' }).waitFor();
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'hidden' });

    // The language switch comes back to the same page, in Russian, with a cookie of this store.
    await page.click('.g-lang summary');
    await Promise.all([page.waitForEvent('load'), page.click('.g-lang-menu button[value=ru]')]);
    assert.equal(new URL(page.url()).pathname, root + '/');
    assert.equal(await page.getAttribute('html', 'lang'), 'ru');
    const cookie = (await guest.cookies()).find((c) => c.name === 'quillmar_guest_lang');
    assert.equal(cookie.value, 'ru');
    assert.equal(cookie.path, root);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Lax');
    await page.locator('[data-role=cart-count]', { hasText: '1' }).waitFor();

    await page.click('a.g-icon-btn[href$="/about"]');
    await page.waitForURL('**' + root + '/about');
    await auditPage(page, 'about page');

    // The QR menu keeps its own language, and a table's own code has the table chosen.
    await page.goto(u + '/fnb/menu/kofe-oy?table=' + table.data.table_id);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.inputValue('[data-role=table]'), String(table.data.table_id));
    await auditPage(page, 'QR menu');
    await page.locator('.g-item-open').first().click();
    await sheet.waitFor({ state: 'visible' });
    await page.click('[data-role=sheet-close]');
    await sheet.waitFor({ state: 'hidden' });

    // Usable before its photos arrive: with every photo held back, the names and prices are
    // there, each photo's box keeps its size, and an item goes into the cart.
    // (A guest of its own: the first one's worker would answer the photos from its cache.)
    const fresh = await browser.newContext({ locale: 'en-US', viewport: PHONE, serviceWorkers: 'block' });
    const slow = await fresh.newPage();
    const held = [];
    await slow.route(/\.(webp|jpg)(\?|$)|\/image\?v=/, (route) => { held.push(route); });
    await slow.goto(u + root + '/', { waitUntil: 'domcontentloaded' });
    await slow.waitForSelector('body[data-ready="1"]');
    const box = await slow.locator('.g-item .g-ph').first().boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [88, 88]);
    assert.ok(await slow.locator('.g-item .g-price').first().isVisible());
    const plain = await slow.evaluate(() =>
      JSON.parse(document.getElementById('g-data').textContent).items.find((i) => !i.groups.length).id);
    await slow.click(`.g-item[data-item="${plain}"] .g-add`);
    await slow.locator('[data-role=cart-count]', { hasText: '1' }).waitFor();
    assert.ok(held.length > 0, 'no photo was asked for');
    await fresh.close();

    // The staff pages that show the guest side.
    await owner.setViewportSize(PHONE);
    await owner.goto(u + '/fnb/menu-studio/preview');
    await auditPage(owner, 'storefront preview');
    await owner.goto(u + '/fnb/menu-studio/qr');
    assert.ok(await owner.locator('.qr-card').count() >= 3);
    await auditPage(owner, 'QR codes');
  } finally {
    await guest.close();
    await staff.close();
    await server.stop();
  }
});

test('each store has its own service worker: offline reconnect page, the other cache untouched', async () => {
  const server = await startServer({ cloud: true });
  const u = server.url;
  const guest = await browser.newContext({ locale: 'en-US', viewport: PHONE });
  try {
    for (const owner of ['first', 'second']) {
      const staff = await browser.newContext({ locale: 'en-US' });
      const page = await staff.newPage();
      await page.goto(u + '/start');
      await page.fill('input[name=company]', 'Cafe');
      await page.fill('input[name=username]', owner);
      await page.fill('input[name=password]', 'password-' + owner);
      await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/start"] button[type=submit]')]);
      await publish(page, u);
      await staff.close();
    }
    const page = await guest.newPage();
    // The worker of the page's own store, once it is activated: its scope.
    const activated = () => page.evaluate(async () => {
      const reg = await navigator.serviceWorker.ready;
      const w = reg.active;
      if (w.state !== 'activated') await new Promise((r) => w.addEventListener('statechange', () => w.state === 'activated' && r()));
      return new URL(reg.scope).pathname;
    });

    await page.goto(u + '/g/cafe-2/');
    assert.equal(await activated(), '/g/cafe-2/');
    // Caches an older version of each store left behind.
    await page.evaluate(async () => {
      await caches.open('quillmar-guest:cafe:old');
      await caches.open('quillmar-guest:cafe-2:old');
    });

    await page.goto(u + '/g/cafe/');
    assert.equal(await activated(), '/g/cafe/');
    const state = await page.evaluate(async () => {
      const names = await caches.keys();
      const mine = names.find((n) => /^quillmar-guest:cafe:\d+$/.test(n));
      const kept = mine ? (await (await caches.open(mine)).keys()).map((r) => new URL(r.url).pathname) : [];
      const scopes = (await navigator.serviceWorker.getRegistrations()).map((r) => new URL(r.scope).pathname).sort();
      return { names: names.sort(), kept, scopes };
    });
    assert.deepEqual(state.scopes, ['/g/cafe-2/', '/g/cafe/']);
    assert.ok(!state.names.includes('quillmar-guest:cafe:old'), state.names.join());
    assert.ok(state.names.includes('quillmar-guest:cafe-2:old'), state.names.join());
    assert.ok(state.names.some((n) => /^quillmar-guest:cafe-2:\d+$/.test(n)), state.names.join());
    assert.ok(state.kept.includes('/static/guest.css'), state.kept.join());

    // Offline, the installed storefront answers with the reconnect page, never a stale menu.
    await guest.setOffline(true);
    const r = await page.goto(u + '/g/cafe/');
    assert.equal(r.status(), 503);
    assert.equal(await page.textContent('[data-role=offline] h1'), text('guest.offline_title', 'en'));
    await auditPage(page, 'offline page');
    await guest.setOffline(false);
    await page.goto(u + '/g/cafe/');
    assert.equal(await page.textContent('h1'), 'Cafe');
  } finally {
    await guest.close();
    await server.stop();
  }
});
