// A long list pages on the server: the item list searched, then moved to its second page and
// back with the pager, at a phone's width and at a desktop's. The search stays in the field
// and in the rows on every page, and the pages pass the accessibility check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, submit, text, setUpShop } from '../lib/harness.mjs';
import { checkA11y, checkNoOverflow, PHONE, DESKTOP } from '../lib/a11y.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Follows a pager link and waits for the page it leads to.
async function follow(page, link, urlPattern) {
  await Promise.all([page.waitForEvent('load'), link.click()]);
  assert.match(page.url(), urlPattern);
}

test('the item list: a search survives moving to page 2 and back', async () => {
  const server = await startServer();
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = server.url;
  try {
    await setUpShop(page, u);

    // 60 teas and 20 cakes: the teas fill one page of 50 and ten rows of a second.
    const made = await page.evaluate(async () => {
      let ok = 0;
      for (let i = 1; i <= 80; i++) {
        const name = (i <= 60 ? 'Green tea ' : 'Honey cake ') + String(i).padStart(2, '0');
        const r = await fetch('/api/items/create', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name }),
        });
        if (r.ok) ok++;
      }
      return ok;
    });
    assert.equal(made, 80);

    for (const size of [PHONE, DESKTOP]) {
      const where = `@${size.width}`;
      await page.setViewportSize(size);
      await page.goto(u + '/items');
      const search = page.locator('form[role=search]');
      await search.locator('input[name=q]').fill('tea');
      await submit(page, search, /\/items\?q=tea/);
      const count = page.locator('[data-role=pager-count]');
      assert.equal((await count.textContent()).trim(), '1–50 of 60', where);
      assert.equal(await page.locator('tr[data-item-id]').count(), 50, where);

      await follow(page, page.locator('[data-role=pager-next]'), /\/items\?q=tea&sort=name&page=2$/);
      assert.equal(await page.locator('input[name=q]').inputValue(), 'tea', where);
      assert.equal((await count.textContent()).trim(), '51–60 of 60', where);
      const names = await page.locator('tr[data-item-id] td:nth-child(2)').allTextContents();
      assert.equal(names.length, 10, where);
      assert.ok(names.every((n) => n.startsWith('Green tea ')), `${where}: ${names}`);
      assert.equal((await page.locator('.pager [aria-current=page]').textContent()).trim(), '2', where);
      assert.equal(await page.locator('[data-role=pager-next]').count(), 0, where);
      assert.equal(await page.locator('.pager').getAttribute('aria-label'), text('pager.label', 'en'));
      await checkA11y(page, '/items page 2 ' + where);
      await checkNoOverflow(page, '/items page 2 ' + where);
      await page.screenshot({ path: `/tmp/paging-items-${size.width}.png`, fullPage: true });

      // Back by the page number: the first page of the same search.
      await follow(page, page.locator('.pager a', { hasText: /^1$/ }), /\/items\?q=tea&sort=name$/);
      assert.equal((await count.textContent()).trim(), '1–50 of 60', where);
      assert.equal(await page.locator('input[name=q]').inputValue(), 'tea', where);
    }
  } finally {
    await context.close();
    await server.stop();
  }
});
