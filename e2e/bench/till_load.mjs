// How long the till page takes, in headless Chromium on loopback, from the start of the
// navigation until a cashier can tap an item: the page, its script and stylesheet, the menu
// (500 items, the starter menu's photographs among them), the stock badges and the open
// checks, all drawn. Prints the median and the slowest of the measured loads against the
// 150 ms target; asserts nothing.
//
//   QM_SERVER_BIN=build/release/quillmar-server node e2e/bench/till_load.mjs [runs]
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, launchBrowser } from '../lib/harness.mjs';

const runs = Number(process.argv[2] || 15);
const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const u = server.url;
  await page.goto(u + '/setup');
  await page.fill('input[name=company]', 'Load Öý');
  await page.fill('input[name=username]', 'owner');
  await page.fill('input[name=password]', 'secret-1');
  await page.fill('input[name=currency]', 'tmt');
  await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);
  await Promise.all([page.waitForURL('**/fnb/modifier-groups'), page.click('button[data-role=seed-menu]')]);

  // The rest of a 500-item menu, written beside the starter menu across its categories.
  const db = join(server.dataDir, 'quillmar.db');
  const have = Number(execFileSync('sqlite3', [db, 'SELECT COUNT(*) FROM menu_listing']).toString());
  const cats = execFileSync('sqlite3', [db, 'SELECT id FROM menu_category WHERE active = 1 ORDER BY id']).toString().trim().split('\n');
  const sql = ['BEGIN;'];
  for (let i = have + 1; i <= 500; i++) {
    sql.push(`INSERT INTO item(code, name, uom, retail_tmt) VALUES('LOAD-${i}', 'Load item ${i}', 'pcs', ${10 + (i % 30)});`);
    sql.push(`INSERT INTO menu_listing(item_id, category_id, sort_order, visible_till, visible_guest)
      VALUES(last_insert_rowid(), ${cats[i % cats.length]}, ${i}, 1, 0);`);
  }
  sql.push('COMMIT;');
  execFileSync('sqlite3', [db], { input: sql.join('\n') });
  const items = await page.evaluate(async () => (await (await fetch('/fnb/menu')).json()).items.length);

  const ready = [];
  const dcl = [];
  const menu = [];
  for (let i = 0; i < runs + 2; i++) {
    await page.goto(u + '/fnb/till');
    await page.waitForSelector('#till[data-ready="1"]');
    const t = await page.evaluate(() => {
      const menu = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/fnb/menu'));
      return {
        ready: performance.getEntriesByName('till-ready')[0].startTime,
        dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
        menu: menu ? menu.duration : NaN,
      };
    });
    if (i >= 2) { ready.push(t.ready); dcl.push(t.dcl); menu.push(t.menu); }  // two warm-ups fill the caches
  }
  const stat = (xs) => {
    const s = xs.slice().sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
  };
  const r = stat(ready);
  const d = stat(dcl);
  console.log(`till page load on loopback, ${items} menu items, ${runs} loads after 2 warm-ups`);
  const m = stat(menu);
  console.log(`DOMContentLoaded   median ${d.median.toFixed(1)} ms   max ${d.max.toFixed(1)} ms`);
  console.log(`GET /fnb/menu      median ${m.median.toFixed(1)} ms   max ${m.max.toFixed(1)} ms`);
  console.log(`ready to tap       median ${r.median.toFixed(1)} ms   max ${r.max.toFixed(1)} ms   (target < 150 ms)`);
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}
