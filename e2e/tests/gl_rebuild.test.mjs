// The ledger rebuild page as an admin uses it: the button opens its confirmation, the
// rebuild starts and the page follows it with a progress bar (held on the write lock by a
// second program, as a busy till would hold it), then shows the counts and totals; a
// rebuild the gate refuses shows its reason and leaves the ledger as it was. The page at
// each stage passes the accessibility check at both widths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { serverAndBrowser, setUpShop } from '../lib/harness.mjs';
import { auditPage } from '../lib/a11y.mjs';

const shared = serverAndBrowser();

// A second program holding the shop file's write lock until release() is called.
async function holdWriteLock(db) {
  const child = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => { out += c; });
  child.stdin.write('PRAGMA busy_timeout=10000;\nBEGIN IMMEDIATE;\nSELECT \'held\';\n');
  await new Promise((resolve, reject) => {
    const timer = setInterval(() => { if (out.includes('held')) { clearInterval(timer); resolve(); } }, 10);
    child.on('exit', (code) => { clearInterval(timer); reject(new Error('sqlite3 exited with ' + code)); });
  });
  return {
    release: () => new Promise((resolve) => {
      child.removeAllListeners('exit');
      child.on('exit', resolve);
      child.stdin.end('ROLLBACK;\n.quit\n');
    }),
  };
}

function sql(db, statement) {
  return execFileSync('sqlite3', ['-cmd', 'PRAGMA busy_timeout=10000', db, statement], { encoding: 'utf8' }).trim();
}

test('rebuild the ledger: confirm, follow the progress, see the result; a refusal shows its reason', async () => {
  const context = await shared.browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  const u = shared.server.url;
  const db = join(shared.server.dataDir, 'quillmar.db');
  try {
    await setUpShop(page, u);
    await page.evaluate(() => fetch('/settings/lang', { method: 'POST', body: new URLSearchParams({ lang: 'en' }) }));
    const made = await page.evaluate(async () => (await fetch('/parties/new', {
      method: 'POST', body: new URLSearchParams({ type: 'C', name: 'Aman', opening_balance_tmt: '100' }),
    })).status);
    assert.ok(made < 400, 'party answered ' + made);

    await page.goto(u + '/reports/gl/rebuild');
    await auditPage(page, '/reports/gl/rebuild before a rebuild');
    const start = page.locator('[data-role=rebuild-start]');
    assert.equal(await start.isVisible(), false);
    await page.click('[data-role=rebuild-confirm] summary');
    await start.waitFor({ state: 'visible' });

    const lock = await holdWriteLock(db);
    let released = false;
    try {
      await Promise.all([page.waitForEvent('load'), start.click()]);
      assert.equal(new URL(page.url()).pathname, '/reports/gl/rebuild');
      await page.waitForSelector('[data-role=rebuild-running] progress[data-role=rebuild-progress]');
      await auditPage(page, '/reports/gl/rebuild while it runs');
      // The page keeps asking while the rebuild waits for the lock.
      await page.waitForResponse((r) => r.url().endsWith('/reports/gl/rebuild/status') && r.status() === 200);
      assert.equal(await page.locator('[data-role=rebuild-start]').count(), 0);
      await lock.release();
      released = true;
    } finally {
      if (!released) await lock.release();
    }
    await page.waitForSelector('[data-role=rebuild-result]', { timeout: 30000 });
    assert.equal(await page.locator('[data-role=rebuild-summary]').textContent(),
      'Ledger rebuilt — sales: 0, purchases: 0, payments: 0, entries: 4.');
    assert.equal(await page.locator('[data-role=rebuild-debit]').textContent(), '200.00');
    await auditPage(page, '/reports/gl/rebuild with its result');

    // Stock on a shelf no document brought in: the gate refuses and the ledger stays.
    const saved = await page.evaluate(async () => (await fetch('/items/save', {
      method: 'POST', body: new URLSearchParams({ name: 'Beans', retail_tmt: '5' }),
    })).status);
    assert.ok(saved < 400, 'item answered ' + saved);
    sql(db, 'INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, received_at) ' +
      "VALUES((SELECT MAX(id) FROM item), (SELECT MIN(id) FROM warehouse), 10, 10, 5, '2026-06-01')");
    const before = sql(db, 'SELECT group_concat(id || coa_code || debit_tmt || credit_tmt) FROM gl_entry');
    await page.click('[data-role=rebuild-confirm] summary');
    await Promise.all([page.waitForEvent('load'), page.locator('[data-role=rebuild-start]').click()]);
    await page.waitForSelector('[data-role=rebuild-refused]', { timeout: 30000 });
    assert.equal(await page.locator('[data-role=rebuild-error]').textContent(),
      "Rebuild rejected — control accounts don't match subledgers: Inventory at cost (1300) subledger 50.00 vs GL 0.00 (Δ50.00)");
    assert.equal(sql(db, 'SELECT group_concat(id || coa_code || debit_tmt || credit_tmt) FROM gl_entry'), before);
    await auditPage(page, '/reports/gl/rebuild refused');
    await page.screenshot({ path: '/tmp/gl_rebuild_refused.png', fullPage: true });
  } finally {
    await context.close();
  }
});
