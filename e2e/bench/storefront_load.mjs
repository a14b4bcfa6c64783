// How long the storefront takes on a slow phone, in headless Chromium on loopback: a 360 px
// window with the CPU slowed 4x, from the start of the navigation until the guest can tap
// an item (the page's script has run), for a menu of 500 items. A first visit (a new
// browser context: nothing cached, no service worker) and a return visit (the worker and
// the browser's cache in place). Prints medians and the slowest against the 1 s target;
// asserts nothing.
//
//   QM_SERVER_BIN=build/release/quillmar-server node e2e/bench/storefront_load.mjs [runs]
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, launchBrowser, setUpShop } from '../lib/harness.mjs';

const runs = Number(process.argv[2] || 9);
const server = await startServer();
const browser = await launchBrowser();
const phone = { viewport: { width: 360, height: 740 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: 'en-US' };
try {
  const u = server.url;
  const staff = await browser.newContext({ locale: 'en-US' });
  const page = await staff.newPage();
  await setUpShop(page, u, { company: 'Load Öý', currency: 'tmt' });
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);
  await page.goto(u + '/settings/company');
  await page.check('input[name=guest_enabled]');
  await Promise.all([page.waitForEvent('load'), page.click('form[action="/settings/company"] button[type=submit]')]);
  await page.goto(u + '/fnb/menu-studio');
  const root = await page.getAttribute('a[href^="/g/"]', 'href');
  await staff.close();

  // The rest of a 500-item menu beside the starter menu, every third with a packaged photo.
  const db = join(server.dataDir, 'quillmar.db');
  const have = Number(execFileSync('sqlite3', [db, 'SELECT COUNT(*) FROM menu_listing']).toString());
  const cats = execFileSync('sqlite3', [db, 'SELECT id FROM menu_category WHERE active = 1 ORDER BY id']).toString().trim().split('\n');
  const sql = ['BEGIN;'];
  for (let i = have + 1; i <= 500; i++) {
    sql.push(`INSERT INTO item(code, name, uom, retail_tmt, is_service, menu_image_key) VALUES('LOAD-${i}', 'Load item ${i}', 'pcs', ${10 + (i % 30)}, 1, ${i % 3 ? 'NULL' : "'latte'"});`);
    sql.push(`INSERT INTO menu_listing(item_id, category_id, description, sort_order, visible_till, visible_guest)
      VALUES(last_insert_rowid(), ${cats[i % cats.length]}, 'A fine thing to have with a friend on a slow afternoon', ${i}, 1, 1);`);
  }
  sql.push('COMMIT;');
  execFileSync('sqlite3', [db], { input: sql.join('\n') });

  async function load(p) {
    const cdp = await p.context().newCDPSession(p);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    await p.goto(u + root + '/', { waitUntil: 'commit' });
    await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
    const t = await p.evaluate(() => ({
      ready: performance.getEntriesByName('guest-ready')[0].startTime,
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      items: document.querySelectorAll('.g-item').length,
      bytes: performance.getEntriesByType('navigation')[0].transferSize,
    }));
    await cdp.detach();
    return t;
  }
  const first = [], back = [];
  let items = 0, bytes = 0;
  for (let i = 0; i < runs + 1; i++) {
    const ctx = await browser.newContext(phone);
    const p = await ctx.newPage();
    const a = await load(p);
    await p.waitForFunction(async () => !!(navigator.serviceWorker && (await navigator.serviceWorker.getRegistration())?.active));
    const b = await load(p);
    if (i >= 1) { first.push(a); back.push(b); }  // one warm-up for the server
    items = a.items;
    bytes = a.bytes;
    await ctx.close();
  }
  const stat = (xs, k) => {
    const s = xs.map((x) => x[k]).sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms   max ${s[s.length - 1].toFixed(0)} ms`;
  };
  console.log(`storefront load on loopback, 360 px, CPU slowed 4x: ${items} items, page ${bytes} bytes, ${runs} loads each`);
  console.log(`first visit   DOMContentLoaded ${stat(first, 'dcl')}   interactive ${stat(first, 'ready')}   (target < 1000 ms)`);
  console.log(`return visit  DOMContentLoaded ${stat(back, 'dcl')}   interactive ${stat(back, 'ready')}`);
} finally {
  await browser.close();
  await server.stop();
}
