// The navigation as each role sees it: every link from the dashboard, and every link on the
// pages those lead to, opens (no 404, no 403, no 500); the sections are the user's own;
// a cashier lands on the till; the top bar folds into one menu on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, text } from '../lib/harness.mjs';
import { crawl } from '../lib/crawl.mjs';
import { checkA11y, checkNoOverflow, PHONE } from '../lib/a11y.mjs';
import { buildShop, signIn, ROLE_SECTIONS } from '../lib/shop.mjs';

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  await buildShop(await context.newPage(), server.url);
  await context.close();
});
after(async () => {
  await server?.stop();
  await browser?.close();
});

const USERS = { admin: 'owner', manager: 'manager1', cashier: 'cashier1', viewer: 'viewer1' };

for (const role of Object.keys(USERS)) {
  test(`${role}: every link from the dashboard two levels deep opens, in the role's sections only`, async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const u = server.url;
    try {
      await signIn(page, u, USERS[role]);
      const landed = new URL(page.url()).pathname;
      assert.equal(landed, role === 'cashier' ? '/fnb/till' : '/dashboard', 'where sign-in leads');
      await page.goto(u + '/dashboard');
      await checkA11y(page);
      // The sections shown are the granted ones that hold a page of this role.
      const shown = await page.$$eval('nav.sections a[data-section]', (els) => els.map((e) => e.dataset.section));
      for (const s of shown) assert.ok(ROLE_SECTIONS[role].includes(s), `${role} sees section ${s}`);
      assert.ok(shown.length > 0);
      const openTill = await page.locator('[data-role=open-till]').count();
      assert.equal(openTill, role === 'viewer' ? 0 : 1, 'the dashboard offers the till to who may open it');
      if (openTill) assert.equal((await page.textContent('[data-role=open-till]')).trim(), text('dash.open_till', 'en'));

      // Each section opens a landing page that lists its pages.
      for (const s of shown) {
        await page.click(`nav.sections a[data-section=${s}]`);
        await page.waitForSelector(`.section-landing[data-section=${s}]`);
        assert.ok(await page.locator('.page-cards a').count() > 0, `the ${s} landing lists pages`);
        assert.equal(await page.locator(`nav.sections a[data-section=${s}].active`).count(), 1);
      }
      await checkA11y(page, 'a section landing');

      const seen = await crawl(page, u);
      const bad = [...seen].filter(([, e]) => e.status >= 400);
      assert.deepEqual(bad.map(([url, e]) => `${e.status} ${url} (linked from ${e.from})`), [], 'links that do not open');
      assert.ok(seen.size > 5, `only ${seen.size} pages reached`);
    } finally {
      await context.close();
    }
  });
}

test('phone: the top bar is one row with a menu that opens the sections', async () => {
  const context = await browser.newContext({ locale: 'en-US', viewport: PHONE });
  const page = await context.newPage();
  try {
    await signIn(page, server.url, 'owner');
    await page.goto(server.url + '/dashboard');
    const bar = await page.locator('header.topbar').boundingBox();
    assert.ok(bar.height < 64, `the top bar is ${bar.height}px high`);
    assert.equal(await page.locator('nav.sections').isVisible(), false);
    const toggle = page.locator('.menu-toggle');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    await page.locator('nav.sections a[data-section=warehouse]').waitFor({ state: 'visible' });
    assert.ok(await page.locator('form[action="/logout"]').isVisible());
    await checkA11y(page, 'the phone menu open');
    await checkNoOverflow(page, 'the phone menu open');
    await Promise.all([page.waitForURL('**/warehouse'), page.click('nav.sections a[data-section=warehouse]')]);
    assert.equal(await page.locator('nav.sections').isVisible(), false, 'the menu is closed on the next page');
    await checkNoOverflow(page, '/warehouse');
  } finally {
    await context.close();
  }
});
