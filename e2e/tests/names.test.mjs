// Every page the owner reaches from the dashboard, in Turkmen, Russian and English, shows
// names: no snake_case code, no "a/b" status pair, no bare stored value, no translation key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser } from '../lib/harness.mjs';
import { crawl, rawCodes } from '../lib/crawl.mjs';
import { buildShop } from '../lib/shop.mjs';

const shared = serverAndBrowser();

test('every page the owner reaches shows names in tk, ru and en, never raw codes', async () => {
  const context = await shared.browser.newContext();
  const page = await context.newPage();
  const u = shared.server.url;
  try {
    const ids = await buildShop(page, u);
    const pages = [...(await crawl(page, u))].filter(([, e]) => e.status === 200 && e.type.includes('text/html')).map(([url]) => url);
    // Printed documents, further down than the crawl goes.
    pages.push(`${u}/receipt/${ids.sale}`, `${u}/payments/${ids.payment}/receipt`);
    const faults = [];
    for (const lang of ['tk', 'ru', 'en']) {
      await page.request.post(u + '/settings/lang', { form: { lang }, maxRedirects: 0 });
      for (const url of pages) {
        await page.goto(url);
        if (new URL(url).pathname === '/fnb/till') await page.waitForSelector('#till[data-ready="1"]');
        const where = new URL(url).pathname + new URL(url).search;
        for (const f of await rawCodes(page, lang)) faults.push(`${lang} ${where}: ${f}`);
      }
    }
    assert.deepEqual(faults, []);
  } finally {
    await context.close();
  }
});
